// The BIOS tick counter: the host's local time of day at the first reading,
// moved on by the host's monotonic clock; or a manual clock in tests.
#include "pc/clock.h"

#include <time.h>

#include "pc/host_events.h"

namespace pc {

namespace {

// The PIT runs at 1193182 Hz and the BIOS counts every 65536th cycle.
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitCyclesPerTick = 65536;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

timespec ReadClock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return now;
}
timespec ReadRealtime() { return ReadClock(CLOCK_REALTIME); }
timespec ReadMonotonic() { return ReadClock(CLOCK_MONOTONIC); }

struct ClockState {
    bool manual = false;
    uint32_t manualTicks = 0;
    uint64_t manualCycles = 0;  // PIT cycles the manual clock has advanced
    HostClockSources sources{ReadRealtime, ReadMonotonic};
    // Taken at the first reading: the local time of day and the monotonic
    // clock at that moment.
    bool started = false;
    int64_t startNanosOfDay = 0;
    int64_t startMonotonicNanos = 0;
};

ClockState Clock;

int64_t Nanos(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec; }

void StartHostClock(int64_t monotonicNanos) {
    const timespec wall = Clock.sources.wall();
    struct tm local {};
    localtime_r(&wall.tv_sec, &local);
    const int64_t seconds = (static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    Clock.startNanosOfDay = (seconds % kSecondsPerDay) * kNanosPerSecond + wall.tv_nsec;
    Clock.startMonotonicNanos = monotonicNanos;
    Clock.started = true;
}

uint32_t HostTicks() {
    const int64_t now = Nanos(Clock.sources.monotonic());
    if (!Clock.started) StartHostClock(now);
    const auto sinceMidnight = static_cast<uint64_t>(Clock.startNanosOfDay + (now - Clock.startMonotonicNanos));
    // PIT cycles: whole seconds and the rest apart, so the products stay
    // within 64 bits however long the program runs.
    constexpr auto kNanos = static_cast<uint64_t>(kNanosPerSecond);
    const uint64_t cycles = sinceMidnight / kNanos * kPitHz + sinceMidnight % kNanos * kPitHz / kNanos;
    return static_cast<uint32_t>(cycles / kPitCyclesPerTick % kTicksPerDay);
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

void UseHostClock(HostClockSources sources) {
    Clock = ClockState{};
    if (sources.wall != nullptr) Clock.sources.wall = sources.wall;
    if (sources.monotonic != nullptr) Clock.sources.monotonic = sources.monotonic;
}

bool ManualClockInUse() { return Clock.manual; }

uint64_t MachineMicros() {
    if (Clock.manual) return Clock.manualCycles * kMicrosPerSecond / kPitHz;
    const timespec now = ReadMonotonic();
    return static_cast<uint64_t>(now.tv_sec) * kMicrosPerSecond + static_cast<uint64_t>(now.tv_nsec / 1000);
}

uint64_t HostMillis() {
    const timespec now = ReadMonotonic();
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

}  // namespace pc
