// Where failures come from and the first-pass yield, read from a real store
// as the report reads them, against the same counts worked out here from
// every row: for a table of stores and selections (some answered from the
// store's kept counts, some from the runs), with runs the station
// itself could not finish (error, interrupted) among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "overview.h"
#include "record_names.h"
#include "sqlite_store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace report;

struct Line {
    const char* what;
    int runs;
    int faultEvery;   // a fault in every n-th run (0: none)
    int failEvery;    // a failed measurement in every n-th run (0: none)
    bool unfinished;  // some runs end in the station's error or are interrupted
};

constexpr const char* kKinds[] = {"NO BREAKAWAY", "JAMMED OPEN", results::kMotorSeen,
                                  "DID NOT FULLY OPEN"};
constexpr const char* kNames[] = {"F1 closed", "F2 open", "Spread closed"};

std::vector<results::Fact> Facts(const Line& line) {
    std::vector<results::Fact> facts;
    std::vector<std::string> running;
    for (int i = 0; i < line.runs; ++i) {
        const std::string uuid = "run-" + std::to_string(i);
        char started[48];
        // Runs of a unit out of order now and then: the first run of a unit
        // is the earliest, not the first stored.
        const int hour = (i * 7) % line.runs;
        std::snprintf(started, sizeof started, "2026-12-%02dT%02d:%02d:00.000Z", 1 + hour / 24,
                      hour % 24, i % 60);
        facts.push_back(
            results::RunStart{uuid, i % 3 == 0 ? "s1" : "s2", i % 4 == 0 ? "3.1.0" : "3.0.0",
                              "HND" + std::to_string(i % 5), i % 2 ? "AB" : "CD",
                              i % 6 == 5 ? "Fingerprint" : "Multi-Axis", 10, started, "x.txt"});
        int seq = 0;
        for (int k = 0; k < 4; ++k) {
            const bool fail = line.failEvery && (i + k) % line.failEvery == 0;
            facts.push_back(results::Measurement{
                uuid, ++seq, kNames[(i + k) % 3], fail ? 16000.0 : 15200.0, "counts", 15100.0,
                15300.0, std::string(fail ? "fail" : "pass"), k + 1});
            if (k == 1 && (i + k) % 5 == 0)  // no limits, no outcome
                facts.push_back(results::Measurement{
                    uuid, ++seq, "Maximum temperature", 41, "C", {}, {}, {}, {}});
        }
        if (line.faultEvery && i % line.faultEvery == 0)
            for (int k = 0; k <= i % 3; ++k)
                facts.push_back(results::Event{uuid, ++seq, started, k + 1, "F2",
                                               kKinds[(i + k) % 4], "fault line"});
        const char* end = i % 7 == 3 ? "fail" : "pass";
        if (line.unfinished && i % 5 == 2) end = "error";
        if (line.unfinished && i % 11 == 4) {
            running.push_back(uuid);  // found interrupted at the next start
            continue;
        }
        facts.push_back(results::RunEnd{uuid, started, end, 10, 0});
    }
    return facts;
}

// Counted from every row: events, measurements and runs read whole.
struct Direct {
    std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, long>
        failures;
    std::map<std::string, std::pair<long, long>> firsts;       // test -> units, passed first
    std::map<std::pair<std::string, std::string>, long> runs;  // (day, outcome) -> runs
};

bool Selected(const results::Row& run, const Selection& s) {
    const std::string station = run[1].value_or(""), started = run[5].value_or("");
    return (!s.station || *s.station == station) && (!s.since || started >= *s.since) &&
           (!s.until || started <= *s.until);
}

Direct Count(results::ResultsReader& store, const Selection& selection) {
    Direct d;
    results::Rows runs, events, measurements;
    std::string error;
    EXPECT_TRUE(
        store.Query("SELECT id, station, operator, software, serial, started, test,"
                    " outcome FROM runs",
                    &runs, &error))
        << error;
    EXPECT_TRUE(store.Query("SELECT run_id, kind FROM events", &events, &error)) << error;
    EXPECT_TRUE(
        store.Query("SELECT run_id, name, outcome FROM measurements", &measurements, &error))
        << error;
    std::map<std::string, const results::Row*> byId;
    for (const results::Row& r : runs) {
        byId[*r[0]] = &r;
        if (Selected(r, selection)) ++d.runs[{r[5]->substr(0, 10), *r[7]}];
    }
    const auto add = [&](const std::string& source, const results::Row& run,
                         const std::string& what) {
        if (Selected(run, selection)) ++d.failures[{source, what, *run[1], *run[2], *run[3]}];
    };
    for (const results::Row& e : events)
        if (*e[1] != results::kMotorSeen) add("fault", *byId.at(*e[0]), *e[1]);
    for (const results::Row& m : measurements)
        if (m[2] == std::optional<std::string>("fail")) add("measurement", *byId.at(*m[0]), *m[1]);
    // Each unit's first run of a test the station finished, earliest first.
    std::vector<const results::Row*> order;
    for (const results::Row& r : runs) order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const results::Row* a, const results::Row* b) {
        return std::make_pair(*(*a)[5], std::stoll(*(*a)[0])) <
               std::make_pair(*(*b)[5], std::stoll(*(*b)[0]));
    });
    std::map<std::pair<std::string, std::string>, const results::Row*> first;
    for (const results::Row* r : order) {
        const std::string outcome = *(*r)[7];
        if (outcome != "error" && outcome != "interrupted") first.insert({{*(*r)[4], *(*r)[6]}, r});
    }
    for (const auto& [unit, r] : first) {
        if (*(*r)[7] == "running" || !Selected(*r, selection)) continue;
        auto& [units, passed] = d.firsts[*(*r)[6]];
        ++units;
        passed += *(*r)[7] == "pass";
    }
    return d;
}

class Failures : public ::testing::Test {
  protected:
    TempDir scratch_{"zhand-failures"};
    const fs::path& dir_ = scratch_.path();
};

TEST_F(Failures, TheParetoAndTheYieldAreTheRowsCounted) {
    const Line lines[] = {
        {"empty", 0, 0, 0, false},
        {"one run, no failure", 1, 0, 0, false},
        {"one fault", 1, 1, 0, false},
        {"faults and failed measurements", 40, 3, 4, false},
        {"with runs the station could not finish", 60, 2, 5, true},
    };
    Selection s1;
    s1.station = "s1";
    Selection days;
    days.since = "2026-12-01T10:00:00.000Z";
    days.until = "2026-12-02T05:00:00.000Z";
    Selection day;  // answered from the kept counts
    day.since = "2026-12-02T00:00:00.000Z";
    day.until = "2026-12-02T23:59:59.999Z";
    const std::pair<const char*, Selection> selections[] = {
        {"all", Selection{}}, {"station s1", s1}, {"some hours", days}, {"a whole day", day}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        const std::string db = (dir_ / (std::string(line.what) + ".db")).string();
        {
            std::string error;
            auto store =
                results::SqliteStore::Open(db, results::SqliteStore::Mode::ReadWrite, 2000, &error);
            ASSERT_NE(store, nullptr) << error;
            ASSERT_TRUE(store->ApplyAll(Facts(line), &error)) << error;
            ASSERT_GE(store->MarkInterrupted("s1", &error), 0) << error;
            ASSERT_GE(store->MarkInterrupted("s2", &error), 0) << error;
        }
        std::string error;
        auto store = results::OpenResults(db, &error);
        ASSERT_NE(store, nullptr) << error;
        for (const auto& [what, selection] : selections) {
            SCOPED_TRACE(what);
            const Direct direct = Count(*store, selection);
            if (selection.station == std::nullopt && !selection.since)
                EXPECT_EQ(direct.failures.empty(), !line.faultEvery && !line.failEvery);
            std::vector<FailureCount> failures;
            ASSERT_TRUE(ReadFailures(*store, selection, &failures, &error)) << error;
            std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>,
                     long>
                read;
            for (const FailureCount& f : failures)
                read[{f.source, f.what, f.station, f.operatorInitials, f.software}] += f.count;
            EXPECT_EQ(read, direct.failures);

            // The Pareto's lines add up, most frequent first, to 100 %.
            long total = 0;
            for (const auto& [key, n] : direct.failures) total += n;
            for (auto field : {&FailureCount::station, &FailureCount::operatorInitials,
                               &FailureCount::software}) {
                const std::vector<ParetoLine> by = ParetoBy(failures, field);
                long sum = 0;
                for (std::size_t i = 0; i < by.size(); ++i) {
                    sum += by[i].count;
                    if (i > 0) {
                        EXPECT_LE(by[i].count, by[i - 1].count);
                    }
                }
                EXPECT_EQ(sum, total);
                if (!by.empty()) {
                    EXPECT_DOUBLE_EQ(by.back().cumulative, 100.0);
                }
            }
            std::map<std::string, long> causes;
            for (const auto& [key, n] : direct.failures)
                causes[std::get<0>(key) + ": " + std::get<1>(key)] += n;
            for (const ParetoLine& l : ParetoByCause(failures)) EXPECT_EQ(l.count, causes[l.label]);

            Report report;
            ASSERT_TRUE(ReadOverview(*store, selection, &report, &error)) << error;
            std::map<std::string, std::pair<long, long>> yields;
            for (const TestTally& t : report.tests)
                if (t.firstRuns > 0) yields[t.test] = {t.firstRuns, t.firstPassed};
            EXPECT_EQ(yields, direct.firsts);
            std::map<std::pair<std::string, std::string>, long> perDay;
            for (std::size_t day = 0; day < report.days.size(); ++day)
                for (std::size_t o = 0; o < kOutcomes.size(); ++o)
                    if (report.perDay[day][o] > 0)
                        perDay[{report.days[day], std::string(kOutcomes[o])}] =
                            report.perDay[day][o];
            EXPECT_EQ(perDay, direct.runs);
        }
    }
}

}  // namespace
