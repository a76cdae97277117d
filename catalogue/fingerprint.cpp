// The Fingerprint's log (fingerprint.h): its three sections rendered and
// read back as one run. When the hand stopped the run, the section of the
// measurement under way holds the line of the stop instead of its figures
// (after the failure lines of the trials run, in the speeds section), and
// ends the run.
#include "fingerprint.h"

#include "record_names.h"
#include "test_logs.h"

namespace catalogue {

namespace {

constexpr std::string_view kVelocityLine = "Minimum velocity for sucessful vertical close = ";
// The spelling a corrected station might write; read all the same.
constexpr std::string_view kVelocityLineSpelled =
    "Minimum velocity for successful vertical close = ";

}  // namespace

Piece MinimumVelocityLine(int velocity) {
    return {"\n" + std::string(kVelocityLine) + std::to_string(velocity) + "\n",
            {Figure(results::kMinimumVelocity, velocity)}};
}

Piece EncoderAccuracy(const EncoderTable& figures) {
    Piece piece{TableHeader(kEncoderFigures) + "\n", {}};
    for (std::size_t m = 0; m < figures.size(); ++m) {
        const int motor = static_cast<int>(m + 1);
        piece.text += Format("M%d", motor);
        for (std::size_t f = 0; f < kEncoderFigures.size(); ++f) {
            const auto value = static_cast<long long>(figures[m][f]);
            piece.text += Format("\t%lld", value);
            piece.facts.emplace_back(Figure(Format("M%d ", motor) + std::string(kEncoderFigures[f]),
                                            static_cast<double>(value), results::kCounts));
        }
        piece.text += "\n";
    }
    return piece;
}

Piece SpeedFailure(int finger, int velocity) {
    const char* words = velocity > 0 ? results::kFailedToClose : results::kFailedToOpen;
    Piece piece{Format("F%d %s at V=%d\n", finger, words, velocity > 0 ? velocity : -velocity), {}};
    piece.facts.emplace_back(Note(words, piece.text.substr(0, piece.text.size() - 1), std::nullopt,
                                  results::MotorName(finger)));
    return piece;
}

Piece SpeedTable(const SpeedTimes& milliseconds) {
    Piece piece{"\n\n" + TableHeader(kSpeedTrials), {}};
    for (std::size_t f = 0; f < milliseconds.size(); ++f) {
        piece.text += Format("\nF%d\t", static_cast<int>(f + 1));
        for (std::size_t t = 0; t < kSpeedTrials.size(); ++t) {
            const double seconds = milliseconds[f][t] / 1000.0;
            piece.text += Format("%.3f\t", seconds);
            piece.facts.emplace_back(
                Figure(Format("F%d ", static_cast<int>(f + 1)) + std::string(kSpeedTrials[t]),
                       seconds, results::kSeconds));
        }
    }
    return piece;
}

Finished ReadFingerprint(FingerprintText& text, int* sections) {
    FactSink& run = text.first.run;
    // The run ends with section k (0-based), which held the stop in `cycle`.
    const auto stoppedIn = [&](Body& body, int k, int cycle) {
        body.ExpectEnd();
        *sections = k + 1;
        return StoppedIn(cycle, run.Errors());
    };
    {
        Body& body = text.first.body;
        if (const std::optional<int> stopped = ReadStop(body, run, 1))
            return stoppedIn(body, 0, *stopped);
        const Line& line = body.Take("the minimum velocity");
        int velocity = 0;
        if (!ReadFigure(line.text, kVelocityLine, &velocity) &&
            !ReadFigure(line.text, kVelocityLineSpelled, &velocity))
            body.Unexpected(line,
                            "\"Minimum velocity for sucessful vertical close = N\" or the "
                            "hand's stop");
        run.Measure(Figure(results::kMinimumVelocity, velocity));
        body.ExpectEnd();
    }
    {
        Body& body = text.next(kEncoderSection);
        if (const std::optional<int> stopped = ReadStop(body, run, 1))
            return stoppedIn(body, 1, *stopped);
        ReadTable(body, run, TableHeader(kEncoderFigures), {"M1", "M2", "M3", "M4"},
                  results::kCounts, true);
        body.ExpectEnd();
    }
    Body& body = text.next(kSpeedsSection);
    while (const Line* line = body.Peek()) {
        int finger = 0, velocity = 0;
        const char* kind = nullptr;
        for (const char* words : {results::kFailedToClose, results::kFailedToOpen}) {
            const std::string middle = std::string(" ") + words + " at V=";
            const std::size_t at = line->text.find(middle);
            if (line->text.size() > 2 && line->text[0] == 'F' && at == 2 &&
                ParseNumber(line->text.substr(1, 1), &finger) && finger >= 1 && finger <= 3 &&
                ParseNumber(line->text.substr(at + middle.size()), &velocity)) {
                kind = words;
            }
        }
        if (kind == nullptr) break;
        body.Take("");
        run.Note(Note(kind, line->text, std::nullopt, results::MotorName(finger)), text.first.at);
    }
    // The trials run before the stop keep their failure lines.
    if (const std::optional<int> stopped = ReadStop(body, run, 1))
        return stoppedIn(body, 2, *stopped);
    ReadTable(body, run, TableHeader(kSpeedTrials), {"F1", "F2", "F3"}, results::kSeconds, false);
    body.ExpectEnd();
    *sections = 3;
    const int errors = run.Errors();
    return {OutcomeOf(false, errors), 1, errors};
}

}  // namespace catalogue
