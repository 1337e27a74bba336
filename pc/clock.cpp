// The BIOS tick counter, derived from the host's local time of day, or from
// a manual clock in tests.
#include "pc/clock.h"

#include <time.h>

#include "pc/host_events.h"

namespace pc {

namespace {

// The PIT runs at 1193182 Hz and the BIOS counts every 65536th cycle.
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitCyclesPerTick = 65536;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr int64_t kSecondsPerDay = 86400;

struct ClockState {
    bool manual = false;
    uint32_t manualTicks = 0;
    uint64_t manualCycles = 0;  // PIT cycles the manual clock has advanced
    // The local time of day is worked out once per host second.
    time_t cachedSecond = -1;
    int64_t cachedSecondsSinceMidnight = 0;
};

ClockState Clock;

int64_t SecondsSinceLocalMidnight(time_t now) {
    if (now != Clock.cachedSecond) {
        struct tm local {};
        localtime_r(&now, &local);
        Clock.cachedSecond = now;
        Clock.cachedSecondsSinceMidnight =
            (static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    }
    return Clock.cachedSecondsSinceMidnight;
}

uint32_t HostTicks() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t seconds = SecondsSinceLocalMidnight(now.tv_sec) % kSecondsPerDay;
    const uint64_t micros = static_cast<uint64_t>(seconds) * kMicrosPerSecond +
                            static_cast<uint64_t>(now.tv_nsec / 1000);
    return static_cast<uint32_t>(micros * kPitHz / (kPitCyclesPerTick * kMicrosPerSecond) % kTicksPerDay);
}

uint64_t HostMonotonicMicros() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kMicrosPerSecond + static_cast<uint64_t>(now.tv_nsec / 1000);
}

}  // namespace

uint32_t BiosTicks() {
    PollHost();
    return Clock.manual ? Clock.manualTicks : HostTicks();
}

void UseManualClock(uint32_t ticks) {
    Clock.manual = true;
    SetManualTicks(ticks);
}

void SetManualTicks(uint32_t ticks) { Clock.manualTicks = ticks % kTicksPerDay; }

void AdvanceTicks(uint32_t ticks) {
    Clock.manualTicks = static_cast<uint32_t>((uint64_t{Clock.manualTicks} + ticks) % kTicksPerDay);
    Clock.manualCycles += uint64_t{ticks} * kPitCyclesPerTick;
}

void UseHostClock() { Clock = ClockState{}; }

bool ManualClockInUse() { return Clock.manual; }

uint64_t MachineMicros() {
    if (Clock.manual) return Clock.manualCycles * kMicrosPerSecond / kPitHz;
    return HostMonotonicMicros();
}

uint64_t HostMillis() { return HostMonotonicMicros() / 1000; }

}  // namespace pc
