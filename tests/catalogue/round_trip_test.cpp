// Every test's log grammar both ways: the facts a run records, rendered as
// its log text, give the bytes the station writes (tests/report's
// station_logs, the formats written out by hand), and that text read back by
// the same test's reader gives the same facts and the run's ending. One case
// per ending: complete, fault lines, the abort, the hand's stop (a lost link
// and a hand not responding), and the errors of each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "fingerprint.h"
#include "grammar.h"
#include "log_time.h"
#include "record_names.h"
#include "station_logs.h"
#include "test_logs.h"
#include "tests.h"

namespace {

using namespace catalogue;
using station_logs::HandStop;
using station_logs::LoggedFault;

// A fact as far as the log carries it: no run, sequence number, time or
// verdict (the recorder and the import add those).
using FactKey =
    std::tuple<int, std::string, double, std::optional<std::string>, std::optional<double>,
               std::optional<double>, std::optional<int>, std::optional<std::string>, std::string>;

FactKey KeyOf(const results::Fact& fact) {
    if (const auto* m = std::get_if<results::Measurement>(&fact))
        return {0, m->name, m->value, m->unit, m->low, m->high, m->cycle, std::nullopt, ""};
    const auto& e = std::get<results::Event>(fact);
    return {1, e.kind, 0, std::nullopt, std::nullopt, std::nullopt, e.cycle, e.motor, e.text};
}

std::vector<FactKey> KeysOf(const std::vector<results::Fact>& facts) {
    std::vector<FactKey> keys;
    for (const results::Fact& fact : facts) keys.push_back(KeyOf(fact));
    return keys;
}

// The facts a reader finds, in order, and the times of its events.
class Collected final : public FactSink {
  public:
    void Measure(results::Measurement m) override { facts.emplace_back(std::move(m)); }
    void Note(results::Event e, std::time_t at) override {
        facts.emplace_back(std::move(e));
        times.push_back(at);
        ++errors;
    }
    void Stop(results::Event e, std::time_t at) override {
        facts.emplace_back(std::move(e));
        times.push_back(at);
    }
    void Saw(std::time_t) override {}
    int Errors() const override { return errors; }

    std::vector<results::Fact> facts;
    std::vector<std::time_t> times;
    int errors = 0;
};

struct Read {
    Finished finished;
    std::vector<results::Fact> facts;
    std::vector<std::time_t> times;
    int sections = 1;
};

// Reads a log of one run through the catalogue: its banners, then the
// reader of the test the first one names.
Read ReadBack(const std::string& text, const TestInfo& test) {
    const std::vector<Line> lines = SplitLines(text);
    std::vector<BannerLines> banners;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text != kBannerRule) continue;
        if (!banners.empty()) banners.back().bodyEnd = i;
        banners.push_back(ReadBanner(lines, i));
        i += 3;
    }
    if (banners.empty()) throw Refusal{0, "no banner"};
    banners.back().bodyEnd = lines.size();
    Collected run;
    Body body(lines, banners[0], test.name, 1);
    const int planned = PlannedCycles(test, banners[0].cycles.value_or(1));
    RunText first{body, run, banners[0].time, planned};
    Read read{{results::kError, 0, 0}, {}, {}, 1};
    if (test.kind == Kind::Fingerprint) {
        std::size_t k = 0;
        std::deque<Body> bodies;
        FingerprintText sections{first, [&](std::string_view title) -> Body& {
                                     const BannerLines& banner = banners.at(++k);
                                     EXPECT_EQ(banner.title, title);
                                     return bodies.emplace_back(lines, banner, title, 1);
                                 }};
        read.finished = ReadFingerprint(sections, &read.sections);
    } else {
        read.finished = ReaderOf(test)(first);
        body.ExpectEnd();
    }
    read.facts = std::move(run.facts);
    read.times = std::move(run.times);
    return read;
}

class RoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
};

constexpr std::time_t kT0 = 1796892792;  // Thu Dec 10 09:53:12 2026 in the test's zone

struct Case {
    std::string label;
    const TestInfo* test;
    Piece log;            // rendered from the run's facts
    std::string golden;   // the bytes the station writes
    const char* outcome;  // as read back
    int cyclesDone;
    int errors;
    // Facts the log cannot carry, not expected back: Finger Movement's
    // failing cycle and its motors seen.
    std::vector<results::Fact> notInLog = {};
};

Piece Faults(const std::vector<LoggedFault>& faults) {
    Piece piece;
    for (const LoggedFault& f : faults) piece += FaultLine({f.motor, f.kind, f.cycle, f.at});
    return piece;
}

Piece Stop(const HandStop& stop) {
    return StopLine(stop.words, stop.cycle, stop.at);
}

std::vector<Case> Cases() {
    const std::vector<LoggedFault> faults = {{"F2", "NO BREAKAWAY", 3, kT0 + 30},
                                             {"Spread", "DID NOT FULLY OPEN", 4, kT0 + 40},
                                             {"F1", results::kNoPositionReading, 4, kT0 + 41}};
    const std::vector<LoggedFault> grasp = {{"F3", "JAMMED CLOSE", 2, kT0 + 20}};
    const HandStop lost{results::kLinkLost, 3, kT0 + 50};
    const HandStop silent{results::kHandNotResponding, 1, kT0 + 5};
    const StrainReadings strain = {{{0, 240, 510, 990, 1510, 2004},
                                    {1, 251, 499, 1002, 1498, 1990},
                                    {-2, 260, 505, 1000, 1500, 2001}}};
    const std::array<long long, 3> drift = {12, -7, 0};
    const std::array<int, 3> drift32 = {12, -7, 0};
    const std::array<int, 3> init = {5, 7, 9}, final = {12, -3, 8};
    const std::array<int, 3> zeros = {0, 0, 0};
    const std::array<int, 1> spreadInit = {20}, spreadFinal = {31}, spreadZero = {0};

    std::vector<Case> cases;
    // Finger Movement.
    cases.push_back({"finger movement passed", &kFingerMovement,
                     [&] {
                         Piece p = Banner(kFingerMovement.title, 2, kT0);
                         p += MotorSeen(3, 1);
                         p += FingerMovementPassed();
                         return p;
                     }(),
                     station_logs::FingerMovement(2, kT0), results::kPass, 2, 0,
                     MotorSeen(3, 1).facts});
    cases.push_back({"finger movement failed", &kFingerMovement,
                     Banner(kFingerMovement.title, 2, kT0) += FingerMovementFailed(4, 2),
                     station_logs::FingerMovement(2, kT0, 4), results::kFail, 0, 1,
                     FingerMovementFailed(4, 2).facts});
    cases.push_back({"finger movement, link lost", &kFingerMovement,
                     Banner(kFingerMovement.title, 2, kT0) += Stop({lost.words, 2, lost.at}),
                     station_logs::FingerMovement(2, kT0, {}, HandStop{lost.words, 2, lost.at}),
                     results::kError, 1, 0});
    // Cable Tension.
    cases.push_back({"cable tension done", &kCableTension,
                     Banner(kCableTension.title, 3, kT0) += CableTensionDone(),
                     station_logs::CableTension(3, kT0), results::kPass, 1, 0});
    cases.push_back({"cable tension, hand not responding", &kCableTension,
                     Banner(kCableTension.title, 1, kT0) += Stop(silent),
                     station_logs::CableTension(1, kT0, silent), results::kError, 0, 0});
    // Strain Gages.
    cases.push_back({"strain gages table", &kStrainGages,
                     Banner(kStrainGages.title, 1, kT0) += StrainTable(strain),
                     station_logs::StrainGages(1, kT0, strain), results::kPass, 1, 0});
    cases.push_back({"strain gages, link lost", &kStrainGages,
                     [&] {
                         Piece p = Banner(kStrainGages.title, 3, kT0);
                         p += Stop(lost);
                         p += StrainTable(strain);
                         return p;
                     }(),
                     station_logs::StrainGages(3, kT0, strain, lost), results::kError, 2, 0});
    // Vibration Grasp.
    cases.push_back({"vibration grasp with faults", &kVibrationGrasp,
                     [&] {
                         Piece p = Banner(kVibrationGrasp.title, 500, kT0);
                         p += Faults(faults);
                         p += VibrationSummary(3, drift);
                         return p;
                     }(),
                     station_logs::VibrationGrasp(500, kT0, faults, {}, drift32), results::kFail,
                     500, 3});
    cases.push_back({"vibration grasp aborted", &kVibrationGrasp,
                     [&] {
                         Piece p = Banner(kVibrationGrasp.title, 500, kT0);
                         p += Faults(faults);
                         p += AbortLine(7, 500);
                         p += VibrationSummary(3, drift);
                         return p;
                     }(),
                     station_logs::VibrationGrasp(500, kT0, faults, 7, drift32), results::kAborted,
                     7, 3});
    cases.push_back({"vibration grasp, hand not responding", &kVibrationGrasp,
                     [&] {
                         Piece p = Banner(kVibrationGrasp.title, 500, kT0);
                         p += Stop(silent);
                         p += VibrationSummary(0, drift);
                         return p;
                     }(),
                     station_logs::VibrationGrasp(500, kT0, {}, {}, drift32, silent),
                     results::kError, 0, 0});
    // Multi-Axis and After-Freezer.
    for (const TestInfo* test : {&kMultiAxis, &kAfterFreezer}) {
        const std::string name(test->name);
        cases.push_back({name + " complete", test,
                         Banner(test->title, 1500, kT0) += MultiAxisSummary(0, 41),
                         station_logs::MultiAxis(std::string(test->title), 1500, kT0, {}, {}, 41),
                         results::kPass, 1500, 0});
        cases.push_back(
            {name + " with faults", test,
             [&] {
                 Piece p = Banner(test->title, 1500, kT0);
                 p += Faults(faults);
                 p += MultiAxisSummary(3, 44);
                 return p;
             }(),
             station_logs::MultiAxis(std::string(test->title), 1500, kT0, faults, {}, 44),
             results::kFail, 1500, 3});
        cases.push_back(
            {name + " aborted", test,
             [&] {
                 Piece p = Banner(test->title, 1500, kT0);
                 p += Faults(faults);
                 p += AbortLine(12, 1500);
                 p += MultiAxisSummary(3, 44);
                 return p;
             }(),
             station_logs::MultiAxis(std::string(test->title), 1500, kT0, faults, 12, 44),
             results::kAborted, 12, 3});
        cases.push_back({name + ", link lost", test,
                         [&] {
                             Piece p = Banner(test->title, 1500, kT0);
                             p += Faults(faults);
                             p += Stop({lost.words, 5, lost.at});
                             p += MultiAxisSummary(3, 44);
                             return p;
                         }(),
                         station_logs::MultiAxis(std::string(test->title), 1500, kT0, faults, {},
                                                 44, HandStop{lost.words, 5, lost.at}),
                         results::kError, 4, 3});
    }
    // Every fault words of the position checks, on every motor that has them.
    std::vector<LoggedFault> everyFault;
    int cycle = 1;
    for (const char* words : {"JAMMED OPEN", "PREMATURE BREAKAWAY", "NO BREAKAWAY", "JAMMED CLOSE",
                              results::kNoPositionReading}) {
        for (const char* finger : {"F1", "F2", "F3"}) {
            everyFault.push_back({finger, words, cycle, kT0 + 10 * cycle});
            ++cycle;
        }
    }
    for (const char* words :
         {"DID NOT FULLY CLOSE", "DID NOT FULLY OPEN", results::kNoPositionReading}) {
        everyFault.push_back({"Spread", words, cycle, kT0 + 10 * cycle});
        ++cycle;
    }
    cases.push_back({"multi-axis, every fault line", &kMultiAxis,
                     [&] {
                         Piece p = Banner(kMultiAxis.title, 20, kT0);
                         p += Faults(everyFault);
                         p += MultiAxisSummary(static_cast<int>(everyFault.size()), 39);
                         return p;
                     }(),
                     station_logs::MultiAxis("Multi-Axis", 20, kT0, everyFault, {}, 39),
                     results::kFail, 20, static_cast<int>(everyFault.size())});
    // Encoder slip - Grasp.
    cases.push_back({"encoder slip grasp complete", &kEncoderSlipGrasp,
                     [&] {
                         Piece p = Banner(kEncoderSlipGrasp.title, 20, kT0);
                         p += Faults(grasp);
                         p += EncoderPositions(1, init, true, final, true);
                         return p;
                     }(),
                     station_logs::EncoderSlipGrasp(20, kT0, grasp, {}, init, final),
                     results::kFail, 20, 1});
    cases.push_back({"encoder slip grasp aborted", &kEncoderSlipGrasp,
                     [&] {
                         Piece p = Banner(kEncoderSlipGrasp.title, 20, kT0);
                         p += Faults(grasp);
                         p += AbortLine(3, 20);
                         p += Summary(1);
                         p += EncoderPositions(1, init, true, final, true);
                         return p;
                     }(),
                     station_logs::EncoderSlipGrasp(20, kT0, grasp, 3, init, final),
                     results::kAborted, 3, 1});
    cases.push_back({"encoder slip grasp, link lost", &kEncoderSlipGrasp,
                     [&] {
                         Piece p = Banner(kEncoderSlipGrasp.title, 20, kT0);
                         p += Faults(grasp);
                         p += Stop(lost);
                         p += Summary(1);
                         p += EncoderPositions(1, init, true, zeros, false);
                         return p;
                     }(),
                     station_logs::EncoderSlipGrasp(20, kT0, grasp, {}, init, zeros, lost),
                     results::kError, 2, 1});
    // Encoder slip - Spread.
    const std::vector<LoggedFault> breakaway = {{"F2", "PREMATURE BREAKAWAY", 25, kT0 + 60}};
    cases.push_back({"encoder slip spread with breakaway", &kEncoderSlipSpread,
                     [&] {
                         Piece p = Banner(kEncoderSlipSpread.title, 20, kT0);
                         p += Faults({faults[1]});
                         p += EncoderPositions(4, spreadInit, true, spreadFinal, true);
                         p += Faults(breakaway);
                         return p;
                     }(),
                     station_logs::EncoderSlipSpread(20, kT0, {faults[1]}, 20, 31, breakaway),
                     results::kFail, 20, 2});
    cases.push_back({"encoder slip spread, hand not responding", &kEncoderSlipSpread,
                     [&] {
                         Piece p = Banner(kEncoderSlipSpread.title, 20, kT0);
                         p += Stop(silent);
                         p += EncoderPositions(4, spreadInit, true, spreadZero, false);
                         return p;
                     }(),
                     station_logs::EncoderSlipSpread(20, kT0, {}, 20, 0, {}, silent),
                     results::kError, 0, 0});
    // Fingerprint.
    station_logs::FingerprintFigures fp;
    EncoderTable encoder{};
    SpeedTimes speeds{};
    for (int m = 0; m < 4; ++m) {
        fp.encoder[m] = {15990L + m, 16000, 16012, 40, 50, 61};
        for (int f = 0; f < 6; ++f) encoder[m][f] = fp.encoder[m][f];
    }
    for (int f = 0; f < 3; ++f)
        for (int t = 0; t < 8; ++t)
            speeds[f][t] = fp.milliseconds[f][t] = 101u + 100u * static_cast<unsigned>(t) + f;
    const auto fingerprint = [&](std::optional<HandStop> stop, int stoppedIn, bool failures) {
        Piece p = Section(kSpreadVelocitySection, kT0);
        if (stop && stoppedIn == 1) return p += Stop(*stop);
        p += MinimumVelocityLine(23);
        p += Section(kEncoderSection, kT0 + 60);
        if (stop && stoppedIn == 2) return p += Stop(*stop);
        p += EncoderAccuracy(encoder);
        p += Section(kSpeedsSection, kT0 + 120);
        if (failures) {
            p += SpeedFailure(2, 20);
            p += SpeedFailure(3, -100);
        }
        if (stop) return p += Stop(*stop);
        return p += SpeedTable(speeds);
    };
    station_logs::FingerprintFigures fpFailing = fp;
    fpFailing.failures = {"F2 failed to fully close at V=20", "F3 failed to fully open at V=100"};
    cases.push_back({"fingerprint", &kFingerprint, fingerprint({}, 3, false),
                     station_logs::Fingerprint(kT0, fp), results::kPass, 1, 0});
    cases.push_back({"fingerprint with failures", &kFingerprint, fingerprint({}, 3, true),
                     station_logs::Fingerprint(kT0, fpFailing), results::kFail, 1, 2});
    for (int in = 1; in <= 3; ++in) {
        station_logs::FingerprintFigures stopped = in == 3 ? fpFailing : fp;
        stopped.stop = HandStop{lost.words, 1, kT0 + 200};
        stopped.stoppedIn = in;
        cases.push_back({"fingerprint, link lost in section " + std::to_string(in), &kFingerprint,
                         fingerprint(stopped.stop, in, in == 3),
                         station_logs::Fingerprint(kT0, stopped), results::kError, 0,
                         in == 3 ? 2 : 0});
    }
    // Parameter Check.
    cases.push_back({"parameter check", &kParameterCheck,
                     [&] {
                         Piece p = Banner(kParameterCheck.title, 1, kT0);
                         p += ParameterNotFound("MXS", 1);
                         p += ParameterWithoutValues("MCV", 1);
                         const Piece fixed = ParameterDifference("MOV", 2, 80, 90, 1);
                         p += fixed;
                         p += ParameterAnswer(fixed.text, results::kFixed, 2, 1);
                         const Piece refused = ParameterDifference("MCV", 4, 3, 35, 1);
                         p += refused;
                         p += ParameterAnswer(refused.text, results::kNotFixed, 4, 1);
                         const Piece stuck = ParameterDifference("P", 1, -1, 0, 1);
                         p += stuck;
                         p += ParameterAnswer(stuck.text, results::kCannotFix, 1, 1);
                         p += BadDefaultsRecord(7, 1);
                         p += Summary(4);
                         return p;
                     }(),
                     station_logs::ParameterCheck(1, kT0,
                                                  {{"MXS", 0, 0, 0, ""},
                                                   {"MCV", -1, 0, 0, ""},
                                                   {"MOV", 2, 80, 90, " -Fixed.\n"},
                                                   {"MCV", 4, 3, 35, " -User chose not to fix\n"},
                                                   {"P", 1, -1, 0, " -Can not fix!\n"}},
                                                  4, 7),
                     results::kFail, 1, 4});
    cases.push_back(
        {"parameter check, link lost", &kParameterCheck,
         [&] {
             Piece p = Banner(kParameterCheck.title, 1, kT0);
             p += Stop({lost.words, 1, lost.at});
             p += Summary(0);
             return p;
         }(),
         station_logs::ParameterCheck(1, kT0, {}, 0, {}, HandStop{lost.words, 1, lost.at}),
         results::kError, 0, 0});
    // The station names the installed copy it fell back on; the import
    // passes over the line.
    cases.push_back({"parameter check on the installed defaults", &kParameterCheck,
                     [&] {
                         Piece p = Banner(kParameterCheck.title, 1, kT0);
                         p += InstalledDefaultsLine("/usr/share/zhand/Defaults.dat");
                         p += Summary(0);
                         return p;
                     }(),
                     station_logs::Banner("Parameter Check", 1, kT0) +
                         "No Defaults.dat here: using /usr/share/zhand/Defaults.dat\n"
                         "\n\nSUMMARY:\nErrors: 0\n",
                     results::kPass, 1, 0});
    cases.push_back({"parameter check without defaults", &kParameterCheck,
                     Banner(kParameterCheck.title, 1, kT0) += NoDefaultsFile(1),
                     station_logs::ParameterCheckWithoutDefaults(1, kT0), results::kError, 0, 0});
    return cases;
}

TEST_F(RoundTrip, EveryTestsFactsGiveTheStationsBytesAndComeBack) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.log.text, c.golden);
        Read read;
        try {
            read = ReadBack(c.log.text, *c.test);
        } catch (const Refusal& refusal) {
            ADD_FAILURE() << "refused at line " << refusal.line << ": " << refusal.message;
            continue;
        }
        EXPECT_STREQ(read.finished.outcome, c.outcome);
        EXPECT_EQ(read.finished.cyclesDone, c.cyclesDone);
        EXPECT_EQ(read.finished.errors, c.errors);

        std::vector<FactKey> expected;
        const std::vector<FactKey> lost = KeysOf(c.notInLog);
        for (const FactKey& key : KeysOf(c.log.facts)) {
            const bool carried = std::find(lost.begin(), lost.end(), key) == lost.end();
            if (carried) expected.push_back(key);
        }
        std::vector<FactKey> got = KeysOf(read.facts);
        // Finger Movement's failure comes back without its cycle, which the
        // log does not say.
        if (c.test == &kFingerMovement) {
            for (const results::Fact& fact : c.notInLog) {
                const auto* e = std::get_if<results::Event>(&fact);
                if (e == nullptr || e->kind != results::kNotFunctioning) continue;
                results::Event uncycled = *e;
                uncycled.cycle.reset();
                expected.push_back(KeyOf(uncycled));
            }
        }
        EXPECT_EQ(got, expected);
    }
}

// Each fault line and stop line carries its time: read back, the event is
// at the time the fact was rendered with.
TEST_F(RoundTrip, FaultAndStopLinesKeepTheirTimes) {
    Piece p = Banner(kMultiAxis.title, 10, kT0);
    p += FaultLine({"F3", "JAMMED OPEN", 2, kT0 + 61});
    p += FaultLine({"Spread", "DID NOT FULLY CLOSE", 3, kT0 + 3600});
    p += StopLine(results::kHandNotResponding, 4, kT0 + 86400);
    p += MultiAxisSummary(2, 40);
    const Read read = ReadBack(p.text, kMultiAxis);
    EXPECT_EQ(read.times, (std::vector<std::time_t>{kT0 + 61, kT0 + 3600, kT0 + 86400}));
    EXPECT_STREQ(read.finished.outcome, results::kError);
    EXPECT_EQ(read.finished.cyclesDone, 3);
}

// The time text is written and read by the same grammar, across a year's
// days and the change to summer time.
TEST_F(RoundTrip, TheTimeTextReadsBackToItsSecond) {
    for (std::time_t t = kT0 - 365 * 86400; t < kT0; t += 86400 / 3 + 7) {
        const std::string text = TimeText(t);
        ASSERT_EQ(text.size(), 25u) << text;
        ASSERT_EQ(ParseTimeText(std::string_view(text).substr(0, 24)), t) << text;
    }
}

// Every test of the table has a reader of its log; the banner titles name
// one test each.
TEST(Catalogue, EveryTestHasOneTitleAndAReader) {
    for (const TestInfo& test : kTests) {
        SCOPED_TRACE(std::string(test.name));
        EXPECT_EQ(TestNamed(test.name), &test);
        EXPECT_EQ(TestTitled(test.title), &test);
        EXPECT_EQ(&kTests[static_cast<std::size_t>(test.slot - 1)], &test);
        EXPECT_EQ(ReaderOf(test) == nullptr, test.kind == Kind::Fingerprint);
    }
}

}  // namespace
