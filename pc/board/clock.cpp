// The BIOS tick counter: the host's local time of day at the first reading,
// moved on by the host's monotonic clock; or a manual clock in tests.
#include "pc/board/clock.h"

#include <time.h>

#include <algorithm>

#include "pc/board/host_events.h"

namespace pc {

namespace {

// The PIT runs at 1193182 Hz and the BIOS counts every 65536th cycle.
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitCyclesPerTick = 65536;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr uint64_t kMicrosPerSecond = 1000000;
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
    uint32_t readsPerTick = 0;  // 0: the manual clock moves only when told
    uint32_t reads = 0;
    uint32_t midnights = 0;  // times the counter has restarted, as of its last reading
    HostClockSources sources{ReadRealtime, ReadMonotonic};
    // Taken at the first reading: the local time of day and the machine's
    // time at that moment.
    bool started = false;
    int64_t startNanosOfDay = 0;
    uint64_t startMachineNanos = 0;
    // The machine's own time: the monotonic clock at its first reading,
    // moved on by the clock's steps forward only, so that a host whose
    // monotonic clock is set back (a resumed virtual machine) neither turns
    // the counter back nor has it go round a day.
    bool monotonicRead = false;
    int64_t lastMonotonicNanos = 0;
    uint64_t machineNanos = 0;
};

ClockState Clock;

int64_t Nanos(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec; }

// The monotonic clock's step since the last reading added to the machine's
// time, unless it went back.
uint64_t MachineNanos() {
    const int64_t now = Nanos(Clock.sources.monotonic());
    if (!Clock.monotonicRead) {
        Clock.machineNanos = static_cast<uint64_t>(std::max<int64_t>(now, 0));
    } else if (now > Clock.lastMonotonicNanos) {
        Clock.machineNanos += static_cast<uint64_t>(now - Clock.lastMonotonicNanos);
    }
    Clock.lastMonotonicNanos = now;
    Clock.monotonicRead = true;
    return Clock.machineNanos;
}

void StartHostClock(uint64_t machineNanos) {
    const timespec wall = Clock.sources.wall();
    struct tm local {};
    localtime_r(&wall.tv_sec, &local);
    const int64_t seconds = (static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    Clock.startNanosOfDay = (seconds % kSecondsPerDay) * kNanosPerSecond + wall.tv_nsec;
    Clock.startMachineNanos = machineNanos;
    Clock.started = true;
}

// Nanoseconds of machine time since the local midnight before the first
// reading (more than a day once the program has run past midnight).
uint64_t HostNanosSinceMidnight() {
    const uint64_t machineNanos = MachineNanos();
    if (!Clock.started) StartHostClock(machineNanos);
    return static_cast<uint64_t>(Clock.startNanosOfDay) + (machineNanos - Clock.startMachineNanos);
}

// Ticks since that midnight, not yet taken round the day. The PIT cycles
// are floor(nanos * kPitHz / 1e9), worked out with whole seconds and the
// rest apart so the products stay within 64 bits however long the program
// runs.
uint64_t HostTicksSinceMidnight(uint64_t nanos) {
    constexpr auto kNanos = static_cast<uint64_t>(kNanosPerSecond);
    const uint64_t cycles = nanos / kNanos * kPitHz + nanos % kNanos * kPitHz / kNanos;
    return cycles / kPitCyclesPerTick;
}

uint32_t HostTicks() {
    const uint64_t ticks = HostTicksSinceMidnight(HostNanosSinceMidnight());
    Clock.midnights = static_cast<uint32_t>(ticks / kTicksPerDay);
    return static_cast<uint32_t>(ticks % kTicksPerDay);
}

}  // namespace

uint32_t BiosTicks() {
    PollHost();
    if (Clock.readsPerTick != 0 && ++Clock.reads % Clock.readsPerTick == 0) AdvanceTicks(1);
    return CurrentTicks();
}

uint32_t CurrentTicks() { return Clock.manual ? Clock.manualTicks : HostTicks(); }

uint64_t NanosUntilTick(uint32_t tick) {
    if (Clock.manual) return 0;
    const uint64_t nanos = HostNanosSinceMidnight();
    const uint64_t now = HostTicksSinceMidnight(nanos);
    const uint64_t ahead = (tick % kTicksPerDay + kTicksPerDay - now % kTicksPerDay) % kTicksPerDay;
    // The first nanosecond whose cycle count reaches the tick's first cycle:
    // ceil(cycles * 1e9 / kPitHz), whole seconds of cycles and the rest apart.
    const uint64_t cycles = (now + ahead) * kPitCyclesPerTick;
    constexpr auto kNanos = static_cast<uint64_t>(kNanosPerSecond);
    const uint64_t starts = cycles / kPitHz * kNanos + (cycles % kPitHz * kNanos + kPitHz - 1) / kPitHz;
    return starts > nanos ? starts - nanos : 0;
}

void UseManualClock(uint32_t ticks) {
    Clock.manual = true;
    Clock.midnights = 0;
    Clock.readsPerTick = 0;
    Clock.reads = 0;
    SetManualTicks(ticks);
}

void RunManualClockWithReads(uint32_t readsPerTick) {
    Clock.readsPerTick = readsPerTick;
    Clock.reads = 0;
}

void SetManualTicks(uint32_t ticks) { Clock.manualTicks = ticks % kTicksPerDay; }

void AdvanceTicks(uint32_t ticks) {
    const uint64_t total = uint64_t{Clock.manualTicks} + ticks;
    Clock.manualTicks = static_cast<uint32_t>(total % kTicksPerDay);
    Clock.midnights += static_cast<uint32_t>(total / kTicksPerDay);
    Clock.manualCycles += uint64_t{ticks} * kPitCyclesPerTick;
}

void UseHostClock(HostClockSources sources) {
    Clock = ClockState{};
    if (sources.wall != nullptr) Clock.sources.wall = sources.wall;
    if (sources.monotonic != nullptr) Clock.sources.monotonic = sources.monotonic;
}

bool ManualClockInUse() { return Clock.manual; }

uint32_t BiosMidnights() { return Clock.midnights; }

uint64_t MachineMicros() {
    if (Clock.manual) return Clock.manualCycles * kMicrosPerSecond / kPitHz;
    return MachineNanos() / 1000;
}

uint64_t HostMillis() { return MachineNanos() / 1000000; }

}  // namespace pc
