// A line of three benches written to a real store as stations record it,
// for the board's alarms: each bench's units run Multi-Axis once with six
// steady values of F2 closed; on request bench-2's last run jumps off the
// line (rule 1 in its cycle 3) and bench-3 fails three of every four runs
// (a first-pass yield of 25 % against the line's).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sqlite_store.h"

class AlarmLine {
  public:
    explicit AlarmLine(results::SqliteStore& store) : store_(store) {}

    // One unit's first run on `station`, with `values` of F2 closed.
    void Run(const std::string& station, const std::string& outcome,
             const std::vector<double>& values) {
        const std::string uuid = "run-" + std::to_string(++runs_);
        char started[48];
        std::snprintf(started, sizeof started, "2026-12-%02dT%02d:00:00.000Z", 1 + runs_ / 24,
                      runs_ % 24);
        std::vector<results::Fact> facts = {results::RunStart{uuid, station, "3",
                                                               "HND" + std::to_string(runs_), "AB",
                                                               "Multi-Axis", 1, started, "x.txt"}};
        int seq = 0;
        for (double v : values)
            facts.push_back(results::Measurement{
                uuid, ++seq, "F2 closed", v, "counts", 15100.0, 15300.0, {}, seq});
        facts.push_back(results::RunEnd{uuid, started, outcome, 1, 0});
        std::string error;
        ASSERT_TRUE(store_.ApplyAll(facts, &error)) << error;
    }

    void Write(bool drift, bool failures) {
        const std::vector<double> steady = {15200, 15204, 15198, 15203, 15197, 15201};
        for (int i = 0; i < 12; ++i) {
            Run("bench-1", "pass", steady);
            Run("bench-2", "pass", steady);
            Run("bench-3", failures && i % 4 != 0 ? "fail" : "pass", steady);
        }
        if (drift) Run("bench-2", "pass", {15260, 15262, 15261});
    }

  private:
    results::SqliteStore& store_;
    int runs_ = 0;
};
