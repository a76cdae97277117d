// Finger Movement's log: after the banner, one line: the test passed, or the
// motor the technician did not see move. Each motor seen is an event with no
// line of its own.
#include "record_names.h"
#include "test_logs.h"

namespace catalogue {

std::string MotorFailedMessage(int motor) {
    return Format("TEST FAILED: M%d IS NOT FUNCTIONING PROPERLY!", motor);
}

Piece MotorSeen(int motor, int cycle) {
    return {
        {},
        {Note(results::kMotorSeen, Format("M%d moved", motor), cycle, results::MotorName(motor))}};
}

Piece FingerMovementPassed() {
    return {"\n" + std::string(kFingerMovementPassed) + "\n\n", {}};
}

Piece FingerMovementFailed(int motor, int cycle) {
    const std::string message = MotorFailedMessage(motor);
    return {"\n" + message + "\n\n",
            {Note(results::kNotFunctioning, message, cycle, results::MotorName(motor))}};
}

Finished ReadFingerMovement(RunText& text) {
    Body& body = text.body;
    if (const std::optional<int> stopped = ReadStop(body, text.run, text.planned))
        return StoppedIn(*stopped, text.run.Errors());
    const Line& line = body.Take("the test's result");
    if (line.text == kFingerMovementPassed) return {results::kPass, text.planned, 0};
    int motor = 0;
    if (ReadFigure(line.text, "TEST FAILED: M", &motor, " IS NOT FUNCTIONING PROPERLY!") &&
        motor >= 1 && motor <= 4) {
        // The log does not say in which cycle the motor failed.
        text.run.Note(
            Note(results::kNotFunctioning, line.text, std::nullopt, results::MotorName(motor)),
            text.at);
        return {results::kFail, 0, 1};
    }
    body.Unexpected(line,
                    "\"TEST COMPLETED SUCCESSFULLY\", \"TEST FAILED: ...\" or the hand's stop");
}

}  // namespace catalogue
