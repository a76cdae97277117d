// zhand-report as a technician runs it: every command's help, bad stores,
// bad arguments, import of a folder of logs into a real SQLite file and the
// export of what it holds, and that only import writes to the store.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "local_zone.h"
#include "run_program.h"
#include "station_logs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using station_logs::LoggedFault;

const std::time_t kT0 = Utc(2026, 12, 10, 8, 53, 12);
const char* kZone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

class ReportCli : public LocalZone {
  protected:
    void SetUp() override {
        LocalZone::SetUp();
        store_ = (dir_ / "results.db").string();
    }

    ProgramResult Report(std::vector<std::string> args, std::vector<std::string> env = {}) {
        env.push_back(kZone);
        return RunProgram(ZHAND_REPORT_PATH, args, env, dir_);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::vector<nlohmann::json> Export(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"export", "--results", store_});
        const ProgramResult r = Report(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> runs;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            runs.push_back(nlohmann::json::parse(line));
        return runs;
    }
    // Two days of logs for two units, as the station leaves them in its folder.
    std::vector<std::string> WriteLogs() {
        Write("Prefs.dat", "HND123\nAB\n261211\nHND123\t1\nHND7\t-2\n");
        Write("HND123AB261210_1.txt",
              station_logs::FingerMovement(2, kT0) +
                  station_logs::MultiAxis("Multi-Axis", 1500, kT0 + 60,
                                          {{"F2", "NO BREAKAWAY", 3, kT0 + 90},
                                           {"Spread", "DID NOT FULLY OPEN", 4, kT0 + 95}},
                                          {}, 41));
        Write("HND7QA261210_2.txt",
              station_logs::MultiAxis("Multi-Axis", 1500, kT0 + 200, {}, 12, 39) +
                  station_logs::CableTension(1, kT0 + 300));
        Write("HND7QA261211_1.txt",
              station_logs::MultiAxis("Multi-Axis", 1500, kT0 + 86400, {}, {}, 40));
        return {"HND123AB261210_1.txt", "HND7QA261210_2.txt", "HND7QA261211_1.txt"};
    }
    std::vector<std::string> Import(const std::vector<std::string>& files) {
        std::vector<std::string> args = {"import", "--results", store_};
        args.insert(args.end(), files.begin(), files.end());
        return args;
    }

    TempDir tmp_{"zhand-report-cli"};
    fs::path dir_ = tmp_.path();
    std::string store_;
};

TEST_F(ReportCli, EveryCommandHasHelp) {
    for (const char* command : {"export", "html", "import", "serve", "summary"}) {
        SCOPED_TRACE(command);
        const ProgramResult r = Report({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with(std::string("usage: zhand-report ") + command)) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const ProgramResult general = Report({"--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_NE(general.out.find("Commands:"), std::string::npos);
    EXPECT_FALSE(fs::exists(store_)) << "help opened the store";
}

TEST_F(ReportCli, ABadOrMissingStoreIsOneClearMessage) {
    fs::create_directory(dir_ / "folder.db");
    Write("corrupt.db", std::string(4096, 'x'));
    Write("empty.db", "");
    struct Case {
        std::string store;
        const char* words;
    };
    const Case cases[] = {
        {"missing.db", "missing.db: no such file"},
        {"folder.db", "folder.db: not a file"},
        {"corrupt.db", "corrupt.db: not a results store"},
        {"empty.db", "empty.db: not a results store of this version"},
        {"off", "\"off\""},
        {"mysql://db.example/zhand", "not supported"},
        // No server listens on port 1; the message names it, not the login.
        {"postgresql://zhand:pw-Secret@127.0.0.1:1/zhand", "127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"export", "html", "serve", "summary"}) {
            // serve waits for a server that is down (the shared store tests).
            if (command == std::string("serve") && c.store.starts_with("postgresql:")) continue;
            SCOPED_TRACE(c.store + " " + command);
            const ProgramResult r = Report({command, "--results", c.store});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("zhand-report: ")) << r.err;
            EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
            // A password on the command line adds its one warning.
            const bool warned = c.store.find("pw-Secret") != std::string::npos;
            EXPECT_EQ(r.err.starts_with("zhand-report: warning: a password on the command line"),
                      warned)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), warned ? 2 : 1) << r.err;
            EXPECT_EQ(r.err.find("pw-Secret"), std::string::npos) << r.err;
        }
    }
    // The environment names the store when --results does not.
    const ProgramResult fromEnv =
        Report({"summary"}, {"ZHAND_RESULTS=" + (dir_ / "corrupt.db").string()});
    EXPECT_EQ(fromEnv.status, 1);
    EXPECT_NE(fromEnv.err.find("corrupt.db"), std::string::npos);
    EXPECT_EQ(SlurpFile(dir_ / "corrupt.db"), std::string(4096, 'x'));
    EXPECT_EQ(SlurpFile(dir_ / "empty.db"), "");
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
    EXPECT_FALSE(fs::exists(dir_ / "report.html"));
    // Import writes, but not into what is no store.
    Write("good_261210_1.txt", station_logs::CableTension(1, kT0));
    const ProgramResult import = Report({"import", "--results", "corrupt.db", "good_261210_1.txt"});
    EXPECT_EQ(import.status, 1);
    EXPECT_EQ(SlurpFile(dir_ / "corrupt.db"), std::string(4096, 'x'));
}

TEST_F(ReportCli, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"export", "--since", "last week"},
        {"export", "--since", "2026-02-30"},
        {"html", "--baseline", "2026-12-01"},
        {"html", "--baseline", "2026-12-01..soon"},
        {"import"},
        {"summary", "--baseline", "2026-12-01..2026-12-02"},
        {"stats", "--until", "tomorrow"},
        {"stats", "-o", "x"},
        {"export", "--serial"},
        {"export", "--serial", "A", "--serial", "B"},
        {"export", "stray"},
        {"--serial", "A", "export"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const ProgramResult r = Report(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("zhand-report: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ReportCli, ImportedLogsExportAsTheirRuns) {
    const std::vector<std::string> files = WriteLogs();
    const ProgramResult imported = Report(Import(files));
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("imported 3 of 3 files: 5 runs, 5 new to the store"),
              std::string::npos)
        << imported.out;

    const std::vector<nlohmann::json> runs = Export();
    ASSERT_EQ(runs.size(), 5u);
    const nlohmann::json& multiAxis = runs[1];
    EXPECT_EQ(multiAxis["test"], "Multi-Axis");
    EXPECT_EQ(multiAxis["serial"], "HND123");
    EXPECT_EQ(multiAxis["operator"], "AB");
    EXPECT_EQ(multiAxis["station"], "imported");
    EXPECT_EQ(multiAxis["started"], "2026-12-10T08:54:12.000Z");
    EXPECT_EQ(multiAxis["outcome"], "fail");
    EXPECT_EQ(multiAxis["errors"], 2);
    EXPECT_EQ(multiAxis["cycles_done"], 1500);
    EXPECT_EQ(multiAxis["log_file"], "HND123AB261210_1.txt");
    ASSERT_EQ(multiAxis["events"].size(), 2u);
    EXPECT_EQ(multiAxis["events"][0]["kind"], "NO BREAKAWAY");
    EXPECT_EQ(multiAxis["events"][0]["motor"], "F2");
    EXPECT_EQ(multiAxis["events"][0]["cycle"], 3);
    EXPECT_EQ(multiAxis["events"][0]["at"], "2026-12-10T08:54:42.000Z");
    EXPECT_EQ(multiAxis["measurements"][0]["name"], "Maximum temperature");
    EXPECT_EQ(multiAxis["measurements"][0]["value"], 41.0);
    EXPECT_EQ(multiAxis["measurements"][0]["unit"], "C");
    // The serial number HND7 comes from Prefs.dat; the rest are the initials.
    EXPECT_EQ(runs[2]["serial"], "HND7");
    EXPECT_EQ(runs[2]["operator"], "QA");
    EXPECT_EQ(runs[2]["outcome"], "aborted");
    EXPECT_EQ(runs[2]["cycles_done"], 12);

    // The same logs again add nothing.
    const ProgramResult again = Report(Import(files));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("5 runs, 0 new to the store"), std::string::npos) << again.out;
    EXPECT_EQ(Export(), runs);

    // Selections.
    EXPECT_EQ(Export({"--serial", "HND7"}).size(), 3u);
    EXPECT_EQ(Export({"--test", "Multi-Axis"}).size(), 3u);
    EXPECT_EQ(Export({"--since", "2026-12-11"}).size(), 1u);
    EXPECT_EQ(Export({"--serial", "HND7", "--test", "Cable Tension/BreakAway"}).size(), 1u);
    EXPECT_EQ(Export({"--serial", "nobody"}).size(), 0u);
}

TEST_F(ReportCli, ABadFileIsNamedWithItsLineAndLeavesNoTrace) {
    WriteLogs();
    const std::string whole = station_logs::CableTension(1, kT0) +
                              station_logs::MultiAxis("Multi-Axis", 10, kT0 + 60, {}, {}, 40);
    Write("HND9XX261210_1.txt", whole.substr(0, whole.find("SUMMARY")));
    Write("notes.txt", "not a log\n");
    const ProgramResult r =
        Report(Import({"HND123AB261210_1.txt", "HND9XX261210_1.txt", "notes.txt",
                       "absent261210_1.txt", "HND7QA261211_1.txt"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("zhand-report: HND9XX261210_1.txt:17: the file breaks off in the Multi-Axis "
                   "section begun on line 12"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zhand-report: notes.txt: not a test log's name"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zhand-report: absent261210_1.txt: no such file"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_NE(r.out.find("imported 2 of 5 files: 3 runs"), std::string::npos) << r.out;
    const std::vector<nlohmann::json> runs = Export();
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs)
        EXPECT_NE(run["serial"], "HND9XX") << "the bad file was half imported";
}

TEST_F(ReportCli, SerialGivenOnTheCommandLine) {
    Write("HND123AB261210_1.txt", station_logs::CableTension(1, kT0));
    const ProgramResult r =
        Report({"import", "--results", store_, "--serial", "HND12", "HND123AB261210_1.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto runs = Export();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["serial"], "HND12");
    EXPECT_EQ(runs[0]["operator"], "3AB");
    const ProgramResult wrong =
        Report({"import", "--results", store_, "--serial", "XY", "HND123AB261210_1.txt"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("does not begin with the serial number XY"), std::string::npos)
        << wrong.err;
    // Without Prefs.dat or --serial the whole front is the serial number.
    Write("ZZ9XY261210_1.txt", station_logs::CableTension(1, kT0 + 5));
    ASSERT_EQ(Report(Import({"ZZ9XY261210_1.txt"})).status, 0);
    const auto more = Export({"--serial", "ZZ9XY"});
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0]["operator"], "");
}

TEST_F(ReportCli, SummaryIsAShortTable) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    const ProgramResult r = Report({"summary", "--results", store_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("5 runs of 2 units, 2026-12-10 to 2026-12-11 (UTC)"), std::string::npos)
        << r.out;
    // Multi-Axis: HND123 failed first, HND7 was aborted first: no first pass.
    EXPECT_NE(
        r.out.find(
            "Multi-Axis                   3     1     1       1     0      0       0  0/2   0.0%"),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(
            "Finger Movement              1     1     0       0     0      0       0  1/1 100.0%"),
        std::string::npos)
        << r.out;
    const ProgramResult one = Report({"summary", "--results", store_, "--serial", "HND7"});
    EXPECT_NE(one.out.find("Unit HND7: 3 runs of 1 unit"), std::string::npos) << one.out;
}

// The selection of summary and stats: test names in any case, station,
// until; a selection that matches nothing says so.
TEST_F(ReportCli, SummaryAndStatsTakeTheSameSelection) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    const ProgramResult any = Report({"summary", "--results", store_, "--test", "multi-axis"});
    ASSERT_EQ(any.status, 0) << any.err;
    EXPECT_NE(any.out.find("3 runs of 2 units"), std::string::npos) << any.out;
    const ProgramResult until =
        Report({"summary", "--results", store_, "--until", "2026-12-10", "--station", "imported"});
    EXPECT_NE(until.out.find("4 runs of 2 units, 2026-12-10 to 2026-12-10"), std::string::npos)
        << until.out;
    const ProgramResult none = Report({"summary", "--results", store_, "--test", "Vibration"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("No runs match the selection."), std::string::npos) << none.out;
    const ProgramResult nothing = Report({"stats", "--results", store_, "--name", "no such"});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
    EXPECT_NE(nothing.err.find("no measurements match the selection"), std::string::npos);
}

TEST_F(ReportCli, StatsGivesEachNameItsFiguresFromTheStoreOrTheRows) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    // From the kept figures (the line) and from the rows (one unit): the
    // same fields, and one unit's figures are its own.
    for (const std::string& serial : {std::string(), std::string("HND7")}) {
        std::vector<std::string> args = {"stats", "--results", store_, "--name",
                                         "Maximum temperature"};
        if (!serial.empty()) args.insert(args.end(), {"--serial", serial});
        const ProgramResult r = Report(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::ordered_json line =
            nlohmann::ordered_json::parse(r.out.substr(0, r.out.find('\n')));
        std::vector<std::string> keys;
        for (const auto& [key, value] : line.items()) keys.push_back(key);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"name", "unit", "count", "mean", "sd", "sd_within",
                                            "min", "max", "low", "high", "out_of_spec", "cp", "cpk",
                                            "pp", "ppk", "in_control", "rules"}));
        // The Multi-Axis logs end at 41, 39 and 40 degrees.
        const std::vector<double> values =
            serial.empty() ? std::vector<double>{41, 39, 40} : std::vector<double>{39, 40};
        double mean = 0;
        for (double v : values) mean += v / static_cast<double>(values.size());
        double squares = 0;
        for (double v : values) squares += (v - mean) * (v - mean);
        EXPECT_EQ(line["count"], values.size()) << line;
        EXPECT_NEAR(line["mean"].get<double>(), mean, 1e-9) << line;
        EXPECT_NEAR(line["sd"].get<double>(),
                    std::sqrt(squares / static_cast<double>(values.size() - 1)), 1e-9)
            << line;
        EXPECT_EQ(line["min"], *std::min_element(values.begin(), values.end()));
        EXPECT_EQ(line["max"], *std::max_element(values.begin(), values.end()));
        EXPECT_TRUE(line["cpk"].is_null()) << "no limits, no capability";
    }
}

TEST_F(ReportCli, OnlyImportWritesToTheStore) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    // Checkpointed and closed: the file alone holds the store.
    const std::string before = SlurpFile(store_);
    ASSERT_FALSE(fs::exists(store_ + "-wal"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "--results", store_},
          std::vector<std::string>{"summary", "--results", store_},
          std::vector<std::string>{"html", "--results", store_, "-o", "out.html"}}) {
        const ProgramResult r = Report(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(SlurpFile(store_), before) << args[0] << " changed the store";
    }
    EXPECT_TRUE(fs::exists(dir_ / "out.html"));
}

TEST_F(ReportCli, HtmlIsWrittenWholeOrNotAtAll) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    const ProgramResult r = Report({"html", "--results", store_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = SlurpFile(dir_ / "report.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // Everything inline: nothing for the browser to fetch.
    for (const char* fetch : {"<script src", "<link", "@import", "url("})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    fs::create_directory(dir_ / "taken.html");
    const ProgramResult directory = Report({"html", "--results", store_, "-o", "taken.html"});
    EXPECT_EQ(directory.status, 1);
    EXPECT_NE(directory.err.find("taken.html: is a directory"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    const ProgramResult toStdout = Report({"html", "--results", store_, "-o", "-"});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_TRUE(toStdout.out.starts_with("<!DOCTYPE html>"));
}

// A pipe or a device named as the output (a fifo here, /dev/null in a script)
// gets the page and stays what it was: nothing is renamed over it.
TEST_F(ReportCli, HtmlIntoAFifoLeavesTheFifo) {
    ASSERT_EQ(Report(Import(WriteLogs())).status, 0);
    const fs::path fifo = dir_ / "page.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both ends held here, so neither side waits for the other to open.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string page;
    std::atomic<bool> written{false};
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                if (written) break;
                continue;
            }
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) page.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const ProgramResult r = Report({"html", "--results", store_, "-o", fifo.string()});
    written = true;
    reader.join();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
