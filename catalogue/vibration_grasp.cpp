// Vibration Grasp's log: after the banner, the fault lines of the checks,
// the abort or the hand's stop if one came, the summary, and the drift of
// each finger's strain gauge.
#include "test_logs.h"

namespace catalogue {

namespace {
constexpr std::string_view kDriftHeading = "Max gage drift";
}

Piece VibrationSummary(int errors, const std::array<long long, 3>& drift) {
    Piece piece = Summary(errors);
    piece.text += "\n" + std::string(kDriftHeading) + "\n";
    for (int finger = 1; finger <= 3; ++finger) {
        const long long value = drift[finger - 1];
        piece.text += Format("F%d: %lld\n", finger, value);
        piece.facts.emplace_back(
            Figure(Format("F%d gage drift", finger), static_cast<double>(value)));
    }
    return piece;
}

Finished ReadVibrationGrasp(RunText& text) {
    Body& body = text.body;
    ReadFaults(body, text.run);
    const EarlyEnd end = ReadEarlyEnd(body, text.run, text.planned);
    const int errors = ReadSummary(body);
    body.Expect(kDriftHeading);
    for (int finger = 1; finger <= 3; ++finger) {
        const std::string prefix = "F" + std::to_string(finger) + ": ";
        const Line& line = body.Take(Shown(prefix + "N"));
        int drift = 0;
        if (!ReadFigure(line.text, prefix, &drift)) body.Unexpected(line, Shown(prefix + "N"));
        text.run.Measure(Figure("F" + std::to_string(finger) + " gage drift", drift));
    }
    return FinishedAfter(end, text.planned, errors);
}

}  // namespace catalogue
