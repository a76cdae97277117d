// The station's hand on an in-process simulator, for the suites that drive
// the hand through the real driver: zhand-sim served on a pty by a thread of
// this process, its COM1 and loader files in a temporary directory of its
// own, the hand opened on port 1 there, the simulator's trace kept for the
// test, and the faults the tests give the hand.
//
// The driver lets a process open its port once, so a test program keeps one
// SimHand for its life: a SimHandEnvironment makes it before the first test
// and removes it after the last.
//
//   const auto* const env = ::testing::AddGlobalTestEnvironment(
//       new SimHandEnvironment(ProgramHand(), {.prefix = "zhand-guided", .seed = 7}));
//   ... SimHandEnvironment::Get().Sim().InjectFault(...);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zhand.h"
#include "zhand_sim.h"

// What of the simulator's trace a SimHand keeps for the test. Keeping a line
// costs the simulator's thread time while it holds its lock, and a test that
// times the hand feels it: keep no more than the suite reads.
enum class SimTrace {
    None,      // nothing; the simulator traces nothing
    Commands,  // the command lines the hand received ("<- ")
    All,       // commands, replies ("-> "), mode changes and faults
};

struct SimHandOptions {
    const char* prefix = "zhand-sim-hand";  // of the temporary directory
    double speed = 100;                     // model time runs this much faster
    std::uint64_t seed = 1;                 // the simulator's noise and scatter
    int minSpreadVelocity = zhandsim::SimulatorOptions{}.minSpreadVelocity;
    int priority = 15;   // the driver's I/O thread, as ZHand::Initialize takes it
    bool enter = false;  // the directory is the working directory while the hand lives
    SimTrace trace = SimTrace::Commands;
};

class SimHand {
  public:
    // Starts the simulator as an instant peer (no time on the wire) and opens
    // `hand` on its COM1; Open() says whether both went well.
    explicit SimHand(ZHand& hand, const SimHandOptions& options = {});
    // Stops the simulator (the hand sees its line hang up) and removes the
    // directory.
    ~SimHand();
    SimHand(const SimHand&) = delete;
    SimHand& operator=(const SimHand&) = delete;

    bool Open() const { return problem_.empty(); }
    // What kept the hand from opening ("" when it is open).
    const std::string& Problem() const { return problem_; }

    zhandsim::Simulator& Sim() { return *sim_; }
    ZHand& Hand() { return hand_; }
    const std::filesystem::path& Dir() const { return dir_.path(); }

    // The command lines the hand received since the last call, as the
    // simulator traces them (CR and control bytes escaped); forgets the
    // trace up to now. Empty with SimTrace::None.
    std::vector<std::string> TakeCommands();
    // The trace kept since the last call, one line each (see SimTrace);
    // forgets it.
    std::vector<std::string> TakeTrace();

    // --- faults ---
    // `fault` (a line fault: Silent, Noise or Hangup) from the command line
    // `ahead` lines from now on (0: the next one).
    void LineFaultAhead(zhandsim::Fault fault, int ahead);
    // A motion fault of `motor` on its closing (or opening) move `ahead`
    // moves from now, and on that move only; the motor stops at `at`.
    void FaultOnMove(zhandsim::FaultKind kind, int motor, bool closing, int ahead, int at);
    // The driver opens the port again by the name it opened it with, COM1 of
    // the working directory: links that to the simulator's link, which the
    // simulator points at its new device after a hang-up. Nothing is done
    // where COM1 is already there (the simulator's own directory).
    void LinkComHere() const;

  private:
    ZHand& hand_;
    TempDir dir_;
    std::mutex traceMutex_;  // the simulator's thread writes the trace
    std::vector<std::string> trace_;
    std::unique_ptr<zhandsim::Simulator> sim_;
    std::string problem_;
};

// A motion fault of `motor` on every move from the first: it stops at `at`.
zhandsim::Fault MotionFault(zhandsim::FaultKind kind, int motor, int at);

// One SimHand for the whole test program. A program whose hand does not
// open fails as a whole, rather than reporting its tests as skipped.
class SimHandEnvironment : public ::testing::Environment {
  public:
    SimHandEnvironment(ZHand& hand, const SimHandOptions& options)
        : hand_(hand), options_(options) {}
    static SimHand& Get() { return *instance_; }

    void SetUp() override;
    void TearDown() override;

  private:
    ZHand& hand_;
    SimHandOptions options_;
    std::optional<SimHand> simHand_;
    static inline SimHand* instance_ = nullptr;
};
