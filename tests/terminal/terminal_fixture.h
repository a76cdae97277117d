// The terminal suite's tests against the program's hand on an in-process
// simulator (sim_hand.h) whose directory is the working directory, for COM1
// and the loader files; the hand has short time-outs, and the station's
// screen output is read with StdoutCapture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "sim_hand.h"
#include "std_redirect.h"
#include "test_station.h"

// The read time-out the tests give a single byte, in ms: long enough for a
// loaded machine, short enough that a silent hand is found quickly.
constexpr int kReadMs = 1000;

// Each test starts with a hand in command mode at 9600 baud, no faults, and
// no commands recorded.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Sim().ClearFaults();
        UseShortTimeouts();
        // A bare CR also ends a firmware loader left waiting for packets.
        ASSERT_EQ(hand.Command(""), 0);
        TakeCommands();
    }

    static void UseShortTimeouts(int readMs = kReadMs) {
        ASSERT_EQ(ProgramHand().SetTimeouts(0, 0, readMs, 10, 2000), 0);
    }
    zhandsim::Simulator& Sim() { return SimHandEnvironment::Get().Sim(); }
    // The command lines the hand received since the last call, as the
    // simulator shows them (CR and control bytes escaped).
    std::vector<std::string> TakeCommands() { return SimHandEnvironment::Get().TakeCommands(); }
    // True when the hand answers a command normally, so the port is back at
    // 9600 baud and the hand in command mode.
    static bool HandAnswers() { return ProgramHand().Command("") == 0; }

    ZHand& hand = ProgramHand();
};

// One simulated hand for the test program, in the working directory.
inline ::testing::Environment* const kSimHand = ::testing::AddGlobalTestEnvironment(
    new SimHandEnvironment(ProgramHand(), {.prefix = "zhand-terminal", .enter = true}));
