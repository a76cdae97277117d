#include "clock.h"

#include "log_time.h"

#include <time.h>

#include <cstdio>

namespace shell {

std::uint32_t Clock::TickCount() const {
    if (fake_.running) return fake_.tick;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::chrono::system_clock::time_point Clock::CurrentTimePoint() const {
    using namespace std::chrono;
    if (fake_.running) {
        return system_clock::from_time_t(fake_.start) +
               milliseconds(static_cast<milliseconds::rep>(fake_.elapsed));
    }
    return system_clock::now();
}

// Whole seconds of the same clock: time() may read a coarser clock that
// lags a few milliseconds behind at the turn of a second.
std::time_t Clock::CurrentTime() const {
    using namespace std::chrono;
    const auto since = CurrentTimePoint().time_since_epoch();
    return static_cast<std::time_t>(duration_cast<seconds>(since).count());
}

std::string Clock::TimeText() const {
    return catalogue::TimeText(CurrentTime());
}

void Clock::UseFake(std::time_t now, std::uint32_t tick) {
    fake_.running = true;
    fake_.start = now;
    fake_.tick = tick;
    fake_.elapsed = 0;
}

void Clock::Advance(std::uint32_t ms) {
    fake_.tick += ms;
    fake_.elapsed += ms;
}

}  // namespace shell
