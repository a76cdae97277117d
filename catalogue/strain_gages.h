// The Strain Gages log: after the banner, the table of the readings the
// technician accepted, one row per finger and one column per force:
//     "\t0g\t250g\t500g\t1000g\t1500g\t2000g\nF1\t<r>...\nF2...\nF3...\n\n"
// each cell the measurement "F<finger> <force>g". When the hand stopped the
// run, the line of the stop comes between the banner and the table.
#pragma once

#include <array>
#include <string>

namespace catalogue {

inline constexpr int kStrainFingers = 3;
// The forces of the table's columns, in grams.
inline constexpr std::array<int, 6> kStrainForces = {0, 250, 500, 1000, 1500, 2000};

// The table's header line without its line end: "\t0g\t250g...\t2000g".
std::string StrainTableHeader();
// The measurement of a cell: "F2 500g" for finger 2 (1..3) and force index 2.
std::string StrainCellName(int finger, std::size_t force);

}  // namespace catalogue
