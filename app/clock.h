// Time as the station sees it: the millisecond tick, calendar time and the
// 25-character time text. A test runs the clock fake, so that waits and
// countdowns take no time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace shell {

// The clock as the station's parts reach it.
class Clock {
  public:
    // Milliseconds from a monotonic clock, wrapping at 32 bits; take
    // differences as unsigned.
    std::uint32_t TickCount() const;
    // The current calendar time.
    std::time_t CurrentTime() const;
    // The same time to the millisecond: CurrentTime is always its whole
    // second, so a record stamped with it agrees with the time texts of the log.
    std::chrono::system_clock::time_point CurrentTimePoint() const;
    // The local time as "Wed Jun 30 21:49:08 1999\n" (C locale, 25 characters).
    std::string TimeText() const;
    // Milliseconds from `since` to now as an unsigned 32-bit difference, so a
    // wrap of the tick counter does not disturb it.
    std::uint32_t TicksSince(std::uint32_t since) const { return TickCount() - since; }

    // For tests: starts a fake clock at the given calendar time and tick.
    // While it runs, the readings above come from it, and a console wait
    // (WaitForKey with no key waiting) advances it by the time waited instead
    // of sleeping.
    void UseFake(std::time_t now, std::uint32_t tick = 0);
    // Moves the fake clock on by ms milliseconds.
    void Advance(std::uint32_t ms);
    // Back to the real clock.
    void UseReal() { fake_.running = false; }
    // True while the fake clock runs.
    bool FakeRunning() const { return fake_.running; }

  private:
    struct Fake {
        bool running = false;
        std::time_t start = 0;      // calendar time when started
        std::uint32_t tick = 0;     // current tick
        std::uint64_t elapsed = 0;  // ms since started
    };
    Fake fake_;
};

}  // namespace shell
