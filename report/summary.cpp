#include "summary.h"

#include <cstdio>
#include <set>

#include "overview.h"
#include "report_model.h"

namespace report {

namespace {

std::string Yield(long passed, long units) {
    if (units == 0) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%ld/%ld %5.1f%%", passed, units,
                  100.0 * static_cast<double>(passed) / static_cast<double>(units));
    return text;
}

// Names typed at the station may hold bytes a terminal would act on.
std::string Printable(const std::string& text, std::size_t width) {
    std::string shown;
    for (unsigned char c : text) shown += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    if (shown.size() > width) shown = shown.substr(0, width - 1) + "~";
    return shown;
}

// The most frequent few of a Pareto on one line: "s1 10, s2 5, 1 more 2".
std::string Few(const std::vector<ParetoLine>& lines, std::size_t most) {
    std::string text;
    long rest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= most) {
            rest += lines[i].count;
            continue;
        }
        text += (i == 0 ? "" : ", ") + Printable(lines[i].label, 24) + " " +
                std::to_string(lines[i].count);
    }
    if (rest > 0)
        text += ", " + std::to_string(lines.size() - most) + " more " + std::to_string(rest);
    return text;
}

// Where failures come from, the most frequent causes first.
void WriteFailures(const std::vector<FailureCount>& failures, std::ostream& out) {
    const std::vector<ParetoLine> causes = ParetoByCause(failures);
    if (causes.empty()) return;
    constexpr std::size_t kCauses = 5;
    out << "\nWhere failures come from" << (causes.size() > kCauses ? " (the most frequent)" : "")
        << ":\n";
    char line[256];
    for (std::size_t i = 0; i < causes.size() && i < kCauses; ++i) {
        std::snprintf(line, sizeof line, "  %-44s %6ld %6.1f%%\n",
                      Printable(causes[i].label, 44).c_str(), causes[i].count,
                      causes[i].cumulative);
        out << line;
    }
    out << "By station: " << Few(ParetoBy(failures, &FailureCount::station), 3) << "\n"
        << "By operator: " << Few(ParetoBy(failures, &FailureCount::operatorInitials), 3) << "\n"
        << "By software: " << Few(ParetoBy(failures, &FailureCount::software), 3) << "\n";
}

}  // namespace

bool WriteSummary(StoreReader& reader, const Selection& selection, std::ostream& out,
                  std::string* error) {
    std::vector<RunRow> runs;
    std::vector<FirstRun> firsts;
    if (!reader.Runs(
            selection, [&](const RunRow& r) { runs.push_back(r); }, error) ||
        !reader.FirstRuns(
            selection.serial, [&](const FirstRun& f) { firsts.push_back(f); }, error))
        return false;
    std::set<std::string> units;
    for (const RunRow& r : runs) units.insert(r.serial);
    const std::vector<TestTally> tallies = TallyTests(runs, firsts, selection);

    char line[256];
    if (selection.serial) {
        out << "Unit " << Printable(*selection.serial, 40) << ": ";
    }
    out << runs.size() << (runs.size() == 1 ? " run" : " runs") << " of " << units.size()
        << (units.size() == 1 ? " unit" : " units");
    if (!runs.empty()) {
        out << ", " << runs.front().started.substr(0, 10) << " to "
            << runs.back().started.substr(0, 10) << " (UTC)";
    }
    out << "\n";
    if (runs.empty()) {
        if (selection.serial || selection.test || selection.since || selection.until ||
            selection.station)
            out << "No runs match the selection.\n";
        return true;
    }
    out << "\n";
    std::snprintf(line, sizeof line, "%-24s %5s %5s %5s %7s %5s %6s %7s  %s\n", "test", "runs",
                  "pass", "fail", "aborted", "error", "interr", "running", "first-pass yield");
    out << line;
    TestTally all;
    all.test = "all tests";
    for (const TestTally& t : tallies) {
        std::snprintf(line, sizeof line, "%-24s %5ld %5ld %5ld %7ld %5ld %6ld %7ld  %s\n",
                      Printable(t.test, 24).c_str(), t.runs, t.outcomes[0], t.outcomes[1],
                      t.outcomes[2], t.outcomes[3], t.outcomes[4], t.outcomes[5],
                      Yield(t.firstPassed, t.firstRuns).c_str());
        out << line;
        all.runs += t.runs;
        for (std::size_t i = 0; i < all.outcomes.size(); ++i) all.outcomes[i] += t.outcomes[i];
        all.firstRuns += t.firstRuns;
        all.firstPassed += t.firstPassed;
    }
    std::snprintf(line, sizeof line, "%-24s %5ld %5ld %5ld %7ld %5ld %6ld %7ld  %s\n",
                  all.test.c_str(), all.runs, all.outcomes[0], all.outcomes[1], all.outcomes[2],
                  all.outcomes[3], all.outcomes[4], all.outcomes[5],
                  Yield(all.firstPassed, all.firstRuns).c_str());
    out << line;
    std::vector<FailureCount> failures;
    if (!ReadFailures(reader.Store(), selection, &failures, error)) return false;
    WriteFailures(failures, out);
    return true;
}

}  // namespace report
