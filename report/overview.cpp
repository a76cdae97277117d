#include "overview.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "figures.h"
#include "record_names.h"

namespace report {

namespace {

using results::Row;

long Count(const std::optional<std::string>& text) {
    long value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

bool ForEach(results::ResultsReader& store, const std::string& sql, const Params& params,
             const std::function<void(const Row&)>& each, std::string* error) {
    std::string why;
    if (store.ForEach(sql, params, each, &why)) return true;
    *error = "cannot read the store: " + why;
    return false;
}

// The selection's terms after a WHERE of one's own.
std::string And(const Selection& selection, Params* values) {
    std::string where = SelectionWhere(selection, values);
    if (!where.empty()) where.replace(0, 7, " AND ");
    return where;
}

// The runs counted per day, test and outcome: from the store's kept counts
// when they serve the selection, else grouped from the selected runs.
std::string RunCounts(const Selection& selection, bool byDay, Params* values) {
    if (KeptFiguresServe(selection))
        return std::string("SELECT ") + (byDay ? "s.day" : "s.test") +
               ", s.outcome, sum(s.n) FROM run_days s WHERE true" +
               KeptWhere(selection, true, values) + " GROUP BY 1, 2 HAVING sum(s.n) > 0";
    return std::string("SELECT ") + (byDay ? "substr(r.started, 1, 10)" : "r.test") +
           ", r.outcome, count(*) FROM runs r" + SelectionWhere(selection, values) +
           " GROUP BY 1, 2";
}

bool PerDay(results::ResultsReader& store, const Selection& selection, Report* r,
            std::string* error) {
    Params values;
    return ForEach(
        store, RunCounts(selection, true, &values) + " ORDER BY 1", values,
        [&](const Row& row) {
            const std::string day = row[0].value_or("");
            if (r->days.empty() || r->days.back() != day) {
                r->days.push_back(day);
                r->perDay.push_back({});
            }
            const long n = Count(row[2]);
            r->perDay.back()[OutcomeIndex(row[1].value_or(""))] += n;
            r->runCount += n;
        },
        error);
}

bool PerTest(results::ResultsReader& store, const Selection& selection, Report* r,
             std::string* error) {
    std::map<std::string, TestTally> byTest;
    Params values;
    const bool counted = ForEach(
        store, RunCounts(selection, false, &values), values,
        [&](const Row& row) {
            TestTally& t = byTest[row[0].value_or("")];
            t.test = row[0].value_or("");
            const long n = Count(row[2]);
            t.runs += n;
            t.outcomes[OutcomeIndex(row[1].value_or(""))] += n;
        },
        error);
    if (!counted) return false;
    // Each unit's first finished run of a test, among all its runs (kept by
    // the store); counted when that run lies in the selection and is over.
    Params firstValues;
    const bool firsts = ForEach(
        store,
        "SELECT r.test, count(*), sum(CASE WHEN r.outcome = 'pass' THEN 1 ELSE 0 END)"
        " FROM unit_firsts f JOIN runs r ON r.id = f.run_id WHERE r.outcome <> 'running'" +
            And(selection, &firstValues) + " GROUP BY r.test",
        firstValues,
        [&](const Row& row) {
            TestTally& t = byTest[row[0].value_or("")];
            t.test = row[0].value_or("");
            t.firstRuns = Count(row[1]);
            t.firstPassed = Count(row[2]);
        },
        error);
    if (!firsts) return false;
    for (auto& [test, tally] : byTest) r->tests.push_back(std::move(tally));
    std::sort(r->tests.begin(), r->tests.end(),
              [](const TestTally& a, const TestTally& b) { return TestBefore(a.test, b.test); });
    return true;
}

bool Units(results::ResultsReader& store, const Selection& selection, Report* r,
           std::string* error) {
    const auto latest = [&](const Row& row) {
        r->latestUnits.push_back({row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
                                  row[3].value_or(""), Count(row[4])});
    };
    const std::string limit = " LIMIT " + std::to_string(kLatestUnits);
    Params values;
    const std::string where = SelectionWhere(selection, &values);
    if (where.empty()) {
        // The whole store: each unit's latest run as the store keeps it.
        return ForEach(
                   store, "SELECT count(*) FROM unit_latest", {},
                   [&](const Row& row) { r->unitCount = Count(row[0]); }, error) &&
               ForEach(store,
                       "SELECT u.serial, u.started, r.test, r.outcome, u.runs FROM unit_latest u"
                       " JOIN runs r ON r.id = u.run_id ORDER BY u.started DESC, u.serial" +
                           limit,
                       {}, latest, error);
    }
    const bool counted = ForEach(
        store, "SELECT count(DISTINCT r.serial) FROM runs r" + where, values,
        [&](const Row& row) { r->unitCount = Count(row[0]); }, error);
    if (!counted) return false;
    return ForEach(
        store,
        "SELECT u.serial, u.started, u.test, u.outcome, u.k FROM (SELECT r.serial, r.started,"
        " r.test, r.outcome, ROW_NUMBER() OVER (PARTITION BY r.serial ORDER BY r.started DESC,"
        " r.id DESC) AS n, count(*) OVER (PARTITION BY r.serial) AS k FROM runs r" +
            where + ") u WHERE u.n = 1 ORDER BY u.started DESC, u.serial" + limit,
        values, latest, error);
}

std::vector<ParetoLine> Pareto(const std::map<std::string, long>& counts) {
    std::vector<ParetoLine> lines;
    long total = 0;
    for (const auto& [label, n] : counts) {
        lines.push_back({label, n, 0});
        total += n;
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ParetoLine& a, const ParetoLine& b) { return a.count > b.count; });
    long sum = 0;
    for (ParetoLine& l : lines) {
        sum += l.count;
        l.cumulative = 100.0 * static_cast<double>(sum) / static_cast<double>(total);
    }
    return lines;
}

}  // namespace

std::vector<ParetoLine> ParetoByCause(const std::vector<FailureCount>& failures) {
    std::map<std::string, long> counts;
    for (const FailureCount& f : failures) counts[f.source + ": " + f.what] += f.count;
    return Pareto(counts);
}

std::vector<ParetoLine> ParetoBy(const std::vector<FailureCount>& failures,
                                 std::string FailureCount::*field) {
    std::map<std::string, long> counts;
    for (const FailureCount& f : failures) counts[f.*field] += f.count;
    return Pareto(counts);
}

bool ReadFailures(results::ResultsReader& store, const Selection& selection,
                  std::vector<FailureCount>* failures, std::string* error) {
    failures->clear();
    const auto add = [&](const char* source) {
        return [failures, source](const Row& row) {
            failures->push_back({source, row[0].value_or(""), row[1].value_or(""),
                                 row[2].value_or(""), row[3].value_or(""), Count(row[4])});
        };
    };
    Params faultValues;
    Params failedValues;
    const std::string groups = " GROUP BY 1, 2, 3, 4";
    return ForEach(store,
                   std::string("SELECT e.kind, r.station, r.operator, r.software, count(*)"
                               " FROM events e JOIN runs r ON r.id = e.run_id WHERE e.kind <> '") +
                       results::kMotorSeen + "'" + And(selection, &faultValues) + groups,
                   faultValues, add("fault"), error) &&
           ForEach(store,
                   // From the failed rows to their runs, whatever the runs.
                   "SELECT m.name, r.station, r.operator, r.software, count(*)"
                   " FROM measurements m CROSS JOIN runs r"
                   " WHERE r.id = m.run_id AND m.outcome = 'fail'" +
                       And(selection, &failedValues) + groups,
                   failedValues, add("measurement"), error);
}

bool ReadOverview(results::ResultsReader& store, const Selection& selection, Report* report,
                  std::string* error) {
    // The measurement name narrows measurements, not runs.
    Selection runs = selection;
    runs.name.reset();
    if (!PerDay(store, runs, report, error) || !PerTest(store, runs, report, error) ||
        !Units(store, runs, report, error) || !ReadFailures(store, runs, &report->failures, error))
        return false;
    if (!report->days.empty()) {
        report->firstDay = report->days.front();
        report->lastDay = report->days.back();
    }
    return true;
}

}  // namespace report
