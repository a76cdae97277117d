// The station's ten tests as everything else knows them: the name in the
// test table (and in the record), the title of its log banner, its slot,
// the cycle count it registers at start-up, and its kind. The procedures
// register from here, the import reads banners by these titles, and the
// report orders and groups tests by this table.
#pragma once

#include <array>
#include <string_view>

namespace catalogue {

enum class Kind {
    Cycling,      // endurance: cycles counted by the slot, checks every cycle
    OneSession,   // one session whatever the count (Cable Tension)
    Guided,       // the technician takes part in every cycle
    Fingerprint,  // three measurements made once, each in its own log section
};

struct TestInfo {
    std::string_view name;   // in the test table and the record
    std::string_view title;  // in the log banner ("<title>, <n> cycles")
    int slot;                // 1..10
    int defaultCycles;
    Kind kind;
};

inline constexpr TestInfo kFingerMovement{"Finger Movement", "Finger Movement", 1, 2, Kind::Guided};
inline constexpr TestInfo kCableTension{"Cable Tension/BreakAway", "Cable Tension/BreakAway", 2, 1,
                                        Kind::OneSession};
inline constexpr TestInfo kStrainGages{"Strain Gages", "Strain Gages", 3, 1, Kind::Guided};
inline constexpr TestInfo kVibrationGrasp{"Vibration Grasp", "Vibration Grasp", 4, 500,
                                          Kind::Cycling};
inline constexpr TestInfo kMultiAxis{"Multi-Axis", "Multi-Axis", 5, 1500, Kind::Cycling};
inline constexpr TestInfo kEncoderSlipGrasp{"Encoder slip - Grasp", "Encoder slip - Grasp", 6, 20,
                                            Kind::Cycling};
inline constexpr TestInfo kEncoderSlipSpread{"Encoder slip - Spread", "Encoder slip - Spread", 7,
                                             20, Kind::Cycling};
// Its first section's heading opens the run; the run has no banner of
// cycles (see fingerprint.h).
inline constexpr TestInfo kFingerprint{"Fingerprint", "Minimum Spread Velocity", 8, 1,
                                       Kind::Fingerprint};
inline constexpr TestInfo kAfterFreezer{"After-Freezer", "After Freezer", 9, 500, Kind::Cycling};
inline constexpr TestInfo kParameterCheck{"Parameter Check", "Parameter Check", 10, 1,
                                          Kind::Guided};

// In slot order: kTests[k - 1] is slot k's.
inline constexpr std::array<TestInfo, 10> kTests = {
    kFingerMovement,   kCableTension,      kStrainGages, kVibrationGrasp, kMultiAxis,
    kEncoderSlipGrasp, kEncoderSlipSpread, kFingerprint, kAfterFreezer,   kParameterCheck};

// The test of that name in the test table, or nullptr.
const TestInfo* TestNamed(std::string_view name);
// The test whose banner has that title, or nullptr.
const TestInfo* TestTitled(std::string_view title);

// The run is planned for this many cycles when the slot holds `slotCycles`:
// one for a test made once whatever the count.
int PlannedCycles(const TestInfo& test, int slotCycles);

}  // namespace catalogue
