// The board's alarms from a real store: a station whose latest values break
// a run rule (its own latest run's, however much the line ran since), a
// station whose first-pass yield falls behind the line's, and none for
// stations that keep to the line or are back on it.
#include "station_alarms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "alarm_line.h"
#include "sqlite_store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace report;

class Alarms : public ::testing::Test {
  protected:
    // A new store for each case.
    void Fresh() {
        Clean();
        tmp_.emplace("zhand-alarms");
        dir_ = tmp_->path();
        std::string error;
        store_ = results::SqliteStore::Open((dir_ / "results.db").string(),
                                            results::SqliteStore::Mode::ReadWrite, 2000, &error);
        ASSERT_NE(store_, nullptr) << error;
    }
    void Clean() {
        store_.reset();
        tmp_.reset();
        dir_.clear();
    }
    void TearDown() override { Clean(); }
    std::vector<StationAlarm> Read() {
        std::string error;
        auto reader = results::OpenResults((dir_ / "results.db").string(), &error);
        EXPECT_NE(reader, nullptr) << error;
        std::vector<StationAlarm> alarms;
        if (reader != nullptr) {
            EXPECT_TRUE(StationAlarms(*reader, &alarms, &error)) << error;
        }
        return alarms;
    }

    std::optional<TempDir> tmp_;
    fs::path dir_;
    std::unique_ptr<results::SqliteStore> store_;
};

TEST_F(Alarms, AStationOffTheLineIsFlaggedWithItsReason) {
    struct Case {
        const char* what;
        bool drift;     // bench-2's latest values jump
        bool failures;  // bench-3 fails most of its first runs
        // After that: 0 nothing; 1 bench-1 runs two long runs (more values
        // than the line's latest kept); 2 bench-2 runs steady again.
        int then;
        std::vector<std::string> flagged;
    };
    const Case cases[] = {
        {"all keep to the line", false, false, 0, {}},
        {"values that jump", true, false, 0, {"bench-2"}},
        {"a jump, then another station runs long", true, false, 1, {"bench-2"}},
        {"a jump, then steady again", true, false, 2, {}},
        {"a yield behind the line's", false, true, 0, {"bench-3"}},
        {"both", true, true, 0, {"bench-2", "bench-3"}},
    };
    std::vector<double> longRun;
    for (int i = 0; i < 600; ++i) longRun.push_back(15200 + (i % 2 == 0 ? 3 : -3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        AlarmLine line(*store_);
        line.Write(c.drift, c.failures);
        for (int i = 0; c.then == 1 && i < 2; ++i) line.Run("bench-1", "pass", longRun);
        if (c.then == 2) line.Run("bench-2", "pass", {15200, 15204, 15198, 15203});
        std::vector<std::string> flagged;
        for (const StationAlarm& a : Read()) {
            if (flagged.empty() || flagged.back() != a.station) flagged.push_back(a.station);
            if (a.station == "bench-2") {
                EXPECT_NE(a.reason.find("F2 closed: rule 1"), std::string::npos) << a.reason;
                EXPECT_NE(a.reason.find("cycle 3"), std::string::npos) << a.reason;
            }
            if (a.station == "bench-3") {
                EXPECT_NE(a.reason.find("first-pass yield 25.0 %"), std::string::npos) << a.reason;
            }
        }
        EXPECT_EQ(flagged, c.flagged);
    }
}

}  // namespace
