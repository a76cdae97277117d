#include "strain_gages.h"

#include "test_logs.h"

namespace catalogue {

std::string StrainTableHeader() {
    std::string header;
    for (int grams : kStrainForces) header += "\t" + std::to_string(grams) + "g";
    return header;
}

std::string StrainCellName(int finger, std::size_t force) {
    return "F" + std::to_string(finger) + " " + std::to_string(kStrainForces[force]) + "g";
}

}  // namespace catalogue

// ---- The log ----

namespace catalogue {

Piece StrainTable(const StrainReadings& readings) {
    Piece piece{StrainTableHeader(), {}};
    for (int finger = 1; finger <= kStrainFingers; ++finger) {
        piece.text += Format("\nF%d", finger);
        for (std::size_t force = 0; force < kStrainForces.size(); ++force) {
            const int reading = readings[finger - 1][force];
            piece.text += Format("\t%d", reading);
            piece.facts.emplace_back(Figure(StrainCellName(finger, force), reading));
        }
    }
    piece.text += "\n\n";
    return piece;
}

Finished ReadStrainGages(RunText& text) {
    // When the hand stopped the run, the line of the stop comes before the
    // table of the readings accepted so far.
    const std::optional<int> stopped = ReadStop(text.body, text.run, text.planned);
    ReadTable(text.body, text.run, StrainTableHeader(), {"F1", "F2", "F3"}, nullptr, true);
    if (stopped) return StoppedIn(*stopped, text.run.Errors());
    return {results::kPass, text.planned, 0};
}

}  // namespace catalogue
