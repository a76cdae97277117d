// Each test's log grammar, side by side: what the station writes to the log
// for a test (rendered from its facts) and how the import reads it back.
// The pieces of one test are rendered and read in its own file
// (catalogue/<test>.cpp); this header names them all, with the reader of
// each test's section.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grammar.h"
#include "tests.h"

namespace catalogue {

// ---- Finger Movement (finger_movement.cpp) ----
inline constexpr std::string_view kFingerMovementPassed = "TEST COMPLETED SUCCESSFULLY";
// "TEST FAILED: M<m> IS NOT FUNCTIONING PROPERLY!".
std::string MotorFailedMessage(int motor);
// The technician saw motor m move in `cycle`: an event, no log text.
Piece MotorSeen(int motor, int cycle);
// The test's last line: "\n<message>\n\n"; a failure is the event of the
// motor in `cycle` (the log does not say the cycle).
Piece FingerMovementPassed();
Piece FingerMovementFailed(int motor, int cycle);
Finished ReadFingerMovement(RunText& text);

// ---- Cable Tension/BreakAway (cable_tension.cpp) ----
Piece CableTensionDone();  // "\nTEST COMPLETED\n\n"
Finished ReadCableTension(RunText& text);

// ---- Strain Gages (strain_gages.h, strain_gages.cpp) ----
using StrainReadings = std::array<std::array<int, 6>, 3>;  // [finger][force]
Piece StrainTable(const StrainReadings& readings);
Finished ReadStrainGages(RunText& text);

// ---- Vibration Grasp (vibration_grasp.cpp) ----
// The summary and "\nMax gage drift\n", "F<f>: <drift>\n" with the
// measurements "F<f> gage drift".
Piece VibrationSummary(int errors, const std::array<long long, 3>& drift);
Finished ReadVibrationGrasp(RunText& text);

// ---- Multi-Axis and After-Freezer (multi_axis.cpp) ----
// The summary and "Maximum temperature: <t>\n" with its measurement.
Piece MultiAxisSummary(int errors, int maxTemperature);
Finished ReadMultiAxis(RunText& text);

// ---- Encoder slip - Grasp and - Spread (encoder_slip.cpp) ----
// "\n\tInit\tFinal\n", then "M<n>\t<initial>\t<final>\n" for motors
// firstMotor, firstMotor + 1, ...; a side the hand did not give shows 0s
// and is no measurement.
Piece EncoderPositions(int firstMotor, std::span<const int> initial, bool initialRead,
                       std::span<const int> final, bool finalRead);
Finished ReadEncoderSlipGrasp(RunText& text);
Finished ReadEncoderSlipSpread(RunText& text);

// ---- Fingerprint (fingerprint.h, fingerprint.cpp) ----
Piece MinimumVelocityLine(int velocity);
// [motor][figure] in the order of kEncoderFigures.
using EncoderTable = std::array<std::array<std::int64_t, 6>, 4>;
Piece EncoderAccuracy(const EncoderTable& figures);
// "F<finger> failed to fully close at V=<v>\n" (velocity > 0) or "... open
// ...", the fault of that finger.
Piece SpeedFailure(int finger, int velocity);
// [finger][trial] in milliseconds, in the order of kSpeedTrials.
using SpeedTimes = std::array<std::array<std::uint32_t, 8>, 3>;
Piece SpeedTable(const SpeedTimes& milliseconds);
// The Fingerprint's run: its first section is text.body; `next(title)`
// gives the run's next section, which must have that heading.
struct FingerprintText {
    RunText& first;
    // The body of the run's section after the last one read, which must be
    // headed `title`; its time goes to the run.
    std::function<Body&(std::string_view title)> next;
};
// Finished, with the sections the run took (1..3).
Finished ReadFingerprint(FingerprintText& text, int* sections);

// ---- Parameter Check (parameter_check.cpp) ----
// "The <name> parameter for M<m> is <v>, but should be <e>." and its
// measurement "M<m> <name>" in the pass.
Piece ParameterDifference(const std::string& name, int motor, int value, int expected, int pass);
// The end of that line with the technician's word (results::kFixed,
// kNotFixed, kCannotFix), and its event.
Piece ParameterAnswer(const std::string& difference, const char* kind, int motor, int pass);
// The errors an answer leaves.
int AnswerErrors(const char* kind);
Piece ParameterNotFound(const std::string& name, int pass);
Piece ParameterWithoutValues(const std::string& name, int pass);
Piece BadDefaultsRecord(int line, int pass);
Piece NoDefaultsFile(int pass);
// "No Defaults.dat here: using <path>\n": the pass reads the installed
// copy. No fact; the import passes over it.
Piece InstalledDefaultsLine(const std::string& path);
Finished ReadParameterCheck(RunText& text);

// The reader of a test's section opened by a banner with a cycle count
// (every test but the Fingerprint).
using SectionReader = Finished (*)(RunText& text);
SectionReader ReaderOf(const TestInfo& test);

}  // namespace catalogue
