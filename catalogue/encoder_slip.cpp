// Encoder slip's logs. Grasp: after the banner, the fault lines of the
// checks, on an abort or the hand's stop its line and the summary, then the
// table of the fingers' positions before the first cycle and after the
// last. Spread: the fault lines, the hand's stop if it came, the spread's
// positions, then the fault lines of the breakaway check after a complete
// run (an aborted run logs only its positions, so it reads as complete).
#include "record_names.h"
#include "test_logs.h"

namespace catalogue {

namespace {

constexpr std::string_view kHeader = "\tInit\tFinal";

// The positions before the first cycle and after the last. A run the hand
// stopped could not read the final ones: its log shows them as 0, which
// are no readings.
void ReadPositions(Body& body, FactSink& run, std::initializer_list<std::string_view> motors,
                   bool finalRead) {
    ReadTable(body, run, kHeader, motors, results::kCounts, true, finalRead ? 2 : 1);
}

}  // namespace

Piece EncoderPositions(int firstMotor, std::span<const int> initial, bool initialRead,
                       std::span<const int> final, bool finalRead) {
    Piece piece{"\n" + std::string(kHeader) + "\n", {}};
    for (std::size_t i = 0; i < initial.size(); ++i) {
        const int motor = firstMotor + static_cast<int>(i);
        piece.text += Format("M%d\t%d\t%d\n", motor, initial[i], final[i]);
        if (initialRead)
            piece.facts.emplace_back(
                Figure(Format("M%d Init", motor), initial[i], results::kCounts));
        if (finalRead)
            piece.facts.emplace_back(
                Figure(Format("M%d Final", motor), final[i], results::kCounts));
    }
    return piece;
}

Finished ReadEncoderSlipGrasp(RunText& text) {
    ReadFaults(text.body, text.run);
    const EarlyEnd end = ReadEarlyEnd(text.body, text.run, text.planned);
    int errors = text.run.Errors();
    if (end.Early()) errors = ReadSummary(text.body);
    ReadPositions(text.body, text.run, {"M1", "M2", "M3"}, !end.stopped);
    return FinishedAfter(end, text.planned, errors);
}

Finished ReadEncoderSlipSpread(RunText& text) {
    ReadFaults(text.body, text.run);
    const std::optional<int> stopped = ReadStop(text.body, text.run, text.planned);
    ReadPositions(text.body, text.run, {"M4"}, !stopped);
    if (stopped) return StoppedIn(*stopped, text.run.Errors());
    ReadFaults(text.body, text.run);  // the breakaway check after the last cycle
    return {OutcomeOf(false, text.run.Errors()), text.planned, text.run.Errors()};
}

}  // namespace catalogue
