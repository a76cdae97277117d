// Cable Tension/BreakAway's log: after the banner, "TEST COMPLETED", or the
// line of the hand's stop. One session, planned as one cycle.
#include "test_logs.h"

namespace catalogue {

namespace {
constexpr std::string_view kDone = "TEST COMPLETED";
}

Piece CableTensionDone() {
    return {"\n" + std::string(kDone) + "\n\n", {}};
}

Finished ReadCableTension(RunText& text) {
    // A session the hand stopped holds only the line of the stop.
    if (const std::optional<int> stopped = ReadStop(text.body, text.run, text.planned))
        return StoppedIn(*stopped, text.run.Errors());
    const Line& line = text.body.Take("\"TEST COMPLETED\"");
    if (line.text != kDone) text.body.Unexpected(line, "\"TEST COMPLETED\" or the hand's stop");
    return {results::kPass, text.planned, 0};
}

}  // namespace catalogue
