// The Fingerprint's log: three sections of one run, each opened by a
// heading without a cycle count. "Minimum Spread Velocity" (the velocity
// found), "Encoder Accuracy (Encoder counts)" (a table of the four motors'
// scatter) and "Finger Speeds (seconds)" (the failure lines of the trials,
// then a table of the eight trial times of the three fingers).
#pragma once

#include <array>
#include <string_view>

#include "tests.h"

namespace catalogue {

inline constexpr std::string_view kSpreadVelocitySection = kFingerprint.title;
inline constexpr std::string_view kEncoderSection = "Encoder Accuracy (Encoder counts)";
inline constexpr std::string_view kSpeedsSection = "Finger Speeds (seconds)";

// The eight speed trials as the speeds table's columns name them, and
// their velocities: each velocity closes, then opens.
inline constexpr std::array<std::string_view, 8> kSpeedTrials = {
    "Clse20", "Open20", "Clse55", "Open55", "Clse75", "Open75", "Clse100", "Open100"};
inline constexpr std::array<int, 4> kSpeedVelocities = {20, 55, 75, 100};
// The six figures of the encoder table's columns, closed then open.
inline constexpr std::array<std::string_view, 6> kEncoderFigures = {
    "MinClse", "AvgClse", "MaxClse", "MinOpen", "AvgOpen", "MaxOpen"};

}  // namespace catalogue
