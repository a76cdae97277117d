// The random motor order of the Finger Movement test. The draws come from the
// station's RandomDraws, which a test can fix.
#pragma once

#include <array>
#include <functional>

namespace procedures {

// Draws one cycle's order: for each of the four positions a draw r gives motor
// 1 + (r mod 4), drawn again while that motor already stands earlier. The
// result is a permutation of 1..4.
std::array<int, 4> DrawMotorOrder(const std::function<unsigned()>& draw);

}  // namespace procedures
