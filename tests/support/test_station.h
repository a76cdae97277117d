// A station for the in-process tests: the test program's one hand, a console
// and a clock over the seams, a recorder (text logs only, or into a journal),
// a test table and an identity, put together as `main` puts them.
#pragma once

#include "recorder.h"
#include "station.h"

// The driver opens one port per process: a test program keeps one hand for
// its life, and every station of it drives that hand.
inline ZHand& ProgramHand() {
    static ZHand hand;
    return hand;
}

struct TestStation {
    explicit TestStation(results::Journal* journal = nullptr, ZHand& hand = ProgramHand())
        : console(clock),
          recorder(clock, journal),
          station(hand, console, clock, recorder, tests, identity) {}

    shell::Clock clock;
    shell::Console console;
    shell::Recorder recorder;
    shell::TestTable tests;
    shell::Identity identity;
    shell::Station station;
};
