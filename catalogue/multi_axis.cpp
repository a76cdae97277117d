// Multi-Axis's and After-Freezer's log: after the banner, the fault lines of
// the checks, the abort or the hand's stop if one came, the summary and the
// highest temperature the hand reported.
#include "record_names.h"
#include "test_logs.h"

namespace catalogue {

namespace {
constexpr std::string_view kTemperature = "Maximum temperature: ";
}

Piece MultiAxisSummary(int errors, int maxTemperature) {
    Piece piece = Summary(errors);
    piece.text += std::string(kTemperature) + std::to_string(maxTemperature) + "\n";
    piece.facts.emplace_back(
        Figure(results::kMaximumTemperature, maxTemperature, results::kCelsius));
    return piece;
}

Finished ReadMultiAxis(RunText& text) {
    Body& body = text.body;
    ReadFaults(body, text.run);
    const EarlyEnd end = ReadEarlyEnd(body, text.run, text.planned);
    const int errors = ReadSummary(body);
    const Line& line = body.Take("\"Maximum temperature: N\"");
    int temperature = 0;
    if (!ReadFigure(line.text, kTemperature, &temperature))
        body.Unexpected(line, "\"Maximum temperature: N\"");
    text.run.Measure(Figure(results::kMaximumTemperature, temperature, results::kCelsius));
    return FinishedAfter(end, text.planned, errors);
}

}  // namespace catalogue
