#include "station_alarms.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <map>

#include "capability.h"
#include "figures.h"

namespace report {

namespace {

long Count(const std::optional<std::string>& text) {
    long value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

// Each station's latest values of each name: the rows of its latest run
// (running or over), read through the run's key, the last kAlarmValues of
// each name judged against the line's centre and within sigma; flagged
// when its newest value breaks a rule.
bool RuleAlarms(results::ResultsReader& store, std::vector<StationAlarm>* alarms,
                std::string* error) {
    std::vector<NameFigures> figures;
    if (!ReadFigures(store, Selection{}, &figures, error)) return false;
    std::map<std::string, ProcessFigures> line;
    for (const NameFigures& f : figures) line[f.name] = Summarise(f);
    struct Value {
        double value;
        std::optional<int> cycle;
    };
    struct Latest {
        std::string run;
        std::map<std::string, std::deque<Value>> byName;
    };
    std::map<std::string, Latest> stations;
    std::string why;
    const bool read = store.ForEach(
        "SELECT s.station, s.uuid, m.name, m.value, m.cycle FROM (SELECT r.id, r.station, r.uuid,"
        " ROW_NUMBER() OVER (PARTITION BY r.station ORDER BY r.started DESC, r.id DESC) AS n"
        " FROM runs r) s JOIN measurements m ON m.run_id = s.id WHERE s.n = 1"
        " ORDER BY s.station, m.seq",
        {},
        [&](const results::Row& row) {
            Latest& l = stations[row[0].value_or("")];
            l.run = row[1].value_or("");
            double value = 0;
            const std::string& text = row[3].value_or("");
            std::from_chars(text.data(), text.data() + text.size(), value);
            std::optional<int> cycle;
            if (row[4]) cycle = static_cast<int>(Count(row[4]));
            std::deque<Value>& values = l.byName[row[2].value_or("")];
            values.push_back({value, cycle});
            if (values.size() > static_cast<std::size_t>(kAlarmValues)) values.pop_front();
        },
        &why);
    if (!read) {
        *error = "cannot read the store: " + why;
        return false;
    }
    for (const auto& [station, latest] : stations) {
        for (const auto& [name, values] : latest.byName) {
            const auto it = line.find(name);
            if (it == line.end() || !it->second.mean || !it->second.sdWithin) continue;
            std::vector<double> numbers;
            for (const Value& v : values) numbers.push_back(v.value);
            const std::vector<RuleBreak> breaks =
                BrokenRules(numbers, *it->second.mean, *it->second.sdWithin);
            // Only a rule the newest value breaks: one that broke earlier
            // and no longer holds has been seen, and over a run's
            // thousand points the rules break now and then by chance.
            if (breaks.empty() || breaks.back().index + 1 != numbers.size()) continue;
            const RuleBreak& last = breaks.back();
            std::string reason = name + ": rule " + std::to_string(last.rule) + " (" +
                                 RuleText(last.rule) + ") in run " + latest.run;
            if (values[last.index].cycle)
                reason += ", cycle " + std::to_string(*values[last.index].cycle);
            alarms->push_back({station, reason});
        }
    }
    return true;
}

// Each station's yield over its latest first runs against the line's.
bool YieldAlarms(results::ResultsReader& store, std::vector<StationAlarm>* alarms,
                 std::string* error) {
    struct Yield {
        long runs = 0;
        long passed = 0;
    };
    std::map<std::string, Yield> stations;
    Yield line;
    std::string why;
    // Each unit's first run of a test, as the store keeps it.
    const bool read = store.ForEach(
        "SELECT f.station, f.outcome, ROW_NUMBER() OVER (PARTITION BY f.station"
        " ORDER BY f.started DESC, f.id DESC) AS k FROM (SELECT r.station, r.outcome, r.started,"
        " r.id FROM unit_firsts u JOIN runs r ON r.id = u.run_id WHERE r.outcome <> 'running') f",
        {},
        [&](const results::Row& row) {
            const bool pass = row[1].value_or("") == "pass";
            ++line.runs;
            line.passed += pass;
            if (Count(row[2]) > kAlarmRuns) return;
            Yield& y = stations[row[0].value_or("")];
            ++y.runs;
            y.passed += pass;
        },
        &why);
    if (!read) {
        *error = "cannot read the store: " + why;
        return false;
    }
    if (line.runs == 0) return true;
    const double lineYield = 100.0 * static_cast<double>(line.passed) / line.runs;
    for (const auto& [station, y] : stations) {
        if (y.runs < kAlarmMinimumRuns) continue;
        const double yield = 100.0 * static_cast<double>(y.passed) / y.runs;
        if (yield > lineYield - kAlarmYieldPoints) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "first-pass yield %.1f %% over its last %ld first runs, the line's %.1f %%",
                      yield, y.runs, lineYield);
        alarms->push_back({station, text});
    }
    return true;
}

}  // namespace

bool StationAlarms(results::ResultsReader& store, std::vector<StationAlarm>* alarms,
                   std::string* error) {
    alarms->clear();
    if (!RuleAlarms(store, alarms, error) || !YieldAlarms(store, alarms, error)) return false;
    std::stable_sort(
        alarms->begin(), alarms->end(),
        [](const StationAlarm& a, const StationAlarm& b) { return a.station < b.station; });
    return true;
}

}  // namespace report
