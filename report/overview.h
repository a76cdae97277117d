// The overview of a selection counted by the store: runs per day and per
// test by outcome, the first-pass yield, how many units, and the most
// recently tested units. No run is read into the program.
#pragma once

#include <string>
#include <vector>

#include "report_model.h"

namespace report {

bool ReadOverview(results::ResultsReader& store, const Selection& selection, Report* report,
                  std::string* error);

// The faults and failed measurements of the selected runs, counted by the
// store: the events are the runs' faults alone, and the failed rows are
// found through their own index, so no passing measurement is read.
bool ReadFailures(results::ResultsReader& store, const Selection& selection,
                  std::vector<FailureCount>* failures, std::string* error);

// One line of a Pareto: a cause, its count and the share of all failures
// up to and including it, most frequent first (ties by name).
struct ParetoLine {
    std::string label;
    long count = 0;
    double cumulative = 0;  // percent
};
// By cause ("fault: KIND", "measurement: NAME").
std::vector<ParetoLine> ParetoByCause(const std::vector<FailureCount>& failures);
// By the runs' station, operator or software version.
std::vector<ParetoLine> ParetoBy(const std::vector<FailureCount>& failures,
                                 std::string FailureCount::*field);

}  // namespace report
