// Parameter Check (slot 10): every parameter of the defaults file is compared
// with the value the hand holds; each difference is reported and, on the
// technician's word, written into the hand and stored there.
#include <cstdio>
#include <optional>
#include <string>

#include "defaults_file.h"
#include "framework.h"
#include "procedures.h"
#include "record.h"
#include "record_names.h"
#include "test_logs.h"
#include "test_run.h"

namespace procedures {

namespace {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return text;
}

// A line that counts an error: to the log and the record as a fault, and
// the screen.
void ReportFault(TestRun& run, const catalogue::Piece& line) {
    run.Fault(line);
    run.console().Print(line.text);
}

// A line that counts no error but is an event all the same: to the log, the
// record and the screen.
void ReportEvent(TestRun& run, const catalogue::Piece& line) {
    run.log().Record(line);
    run.console().Print(line.text);
}

// Offers to fix motor m's value; counts an error when it stays wrong.
void OfferFix(TestRun& run, int pass, const DefaultsRecord& record, int m, int handValue) {
    Console& console = run.console();
    const int expected = record.values[m - 1];
    const catalogue::Piece difference =
        catalogue::ParameterDifference(record.name, m, handValue, expected, pass);
    run.log().Record(difference);
    console.Printf("%s\n", difference.text.c_str());
    console.Print("Try to fix (Y/N)? ");
    const int key = FoldUpper(console.GetKey());

    const char* outcome = results::kFixed;
    // A keyboard that has gone gives no word to change the hand.
    if (key == 'N' || console.InputEnded()) {
        outcome = results::kNotFixed;
    } else {
        const std::string motor = std::to_string(m);
        run.SetParameter(motor.c_str(), record.name.c_str(), expected);
        run.Command("FSAVE");
        // Starts different from the expected value, so that a reading the
        // hand does not give can never pass as fixed.
        int stored[1] = {expected ^ 1};
        if (!run.Read(motor.c_str(), record.name.c_str(), stored) || stored[0] != expected) {
            outcome = results::kCannotFix;
        }
    }
    run.AddErrors(catalogue::AnswerErrors(outcome));
    const catalogue::Piece answer = catalogue::ParameterAnswer(difference.text, outcome, m, pass);
    run.log().Record(answer);
    run.console().Print(answer.text);
}

void WriteSummary(TestRun& run) {
    run.log().Record(catalogue::Summary(run.Errors()));
}

// Compares one record with the hand's lists.
void CheckRecord(TestRun& run, int pass, const DefaultsRecord& record, const std::string& names,
                 const std::string& values) {
    const std::optional<int> line = FindParameterLine(names, record.name);
    if (!line) {
        ReportEvent(run, catalogue::ParameterNotFound(record.name, pass));
        return;
    }
    const auto handValues = ParameterValues(values, *line);
    if (!handValues) {
        ReportFault(run, catalogue::ParameterWithoutValues(record.name, pass));
        return;
    }
    for (int m = 1; m <= 4; ++m) {
        if ((*handValues)[m - 1] != record.values[m - 1]) {
            OfferFix(run, pass, record, m, (*handValues)[m - 1]);
        }
    }
}

}  // namespace

int ParameterCheckTest(Station& station, int test) {
    if (auto answer = RegistrationAnswer(station.tests, test, catalogue::kParameterCheck)) {
        return *answer;
    }

    TestRun run(station, test);
    run.ShowHeader({"I am verifying the hand parameters.\n"});
    if (!run.OpenLog()) return 1;
    run.WriteBanner(catalogue::kParameterCheck.title);

    // The summary reports the errors of the last pass only.
    bool namedInstalled = false;
    const auto ending = run.RunCycles(
        [&](int pass) {
            run.ResetErrors();
            std::string values;
            std::string names;
            run.Command("FLISTAV", &values);
            run.Command("FLISTA", &names);
            if (run.HandStopped()) return;  // the cycle loop ends the run
            const DefaultsChoice choice = ChooseDefaultsFile(station.installedDefaults);
            if (choice.installed && !namedInstalled) {
                ReportEvent(run, catalogue::InstalledDefaultsLine(choice.path));
                namedInstalled = true;
            }
            const std::optional<std::string> text = ReadWholeFile(choice.path);
            if (!text) {
                // The station cannot go on without its expected values.
                ReportEvent(run, catalogue::NoDefaultsFile(pass));
                run.End(results::kError);
                run.StopCycles();
                return;
            }
            const DefaultsFile defaults = ParseDefaults(*text);
            for (const DefaultsRecord& record : defaults.records) {
                CheckRecord(run, pass, record, names, values);
            }
            if (defaults.badLine > 0) {
                ReportFault(run, catalogue::BadDefaultsRecord(defaults.badLine, pass));
            }
        },
        [&] { WriteSummary(run); }, {.status = false, .commands = false});
    if (ending != TestRun::Ending::Completed) return 1;

    WriteSummary(run);
    run.CompleteWithCountdown();
    return 0;
}

}  // namespace procedures
