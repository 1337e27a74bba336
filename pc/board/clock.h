// The BIOS tick counter at 0040:006C: ticks since local midnight at
// 1193182/65536 Hz, restarting after a full day like a real PC.
#pragma once

#include <cstdint>
#include <ctime>

namespace pc {

inline constexpr uint32_t kTicksPerDay = 1573040;

// Reads the counter. This is a poll point: host events are taken in here.
uint32_t BiosTicks();

// The counter as BiosTicks reads it, without taking host events in (for
// the layer's own idle wait).
uint32_t CurrentTicks();
// Host nanoseconds until the counter first reads `tick`, counted forward
// from now (up to a day); 0 on the manual clock or when it reads `tick` now.
uint64_t NanosUntilTick(uint32_t tick);

// Tests run on a manual clock that only moves when told to.
void UseManualClock(uint32_t ticks);
void SetManualTicks(uint32_t ticks);
void AdvanceTicks(uint32_t ticks);  // wraps at midnight
// Time passing while a program works: the manual clock moves one tick at
// every `readsPerTick`-th reading of the counter by BiosTicks (0: only when
// told). A program that waits on something by reading the counter then
// sees its wait's time run out, as it would on a PC.
void RunManualClockWithReads(uint32_t readsPerTick);

// The host's two clocks: the wall clock gives the local time of day once, at
// the first reading of the counter, and the monotonic clock moves it on from
// there, so a step of the wall clock (NTP, summer time, `date`) is never
// counted as time that passed; a step back of the monotonic clock itself
// counts as no time at all. Tests may put in clocks of their own.
struct HostClockSources {
    timespec (*wall)() = nullptr;       // nullptr: CLOCK_REALTIME
    timespec (*monotonic)() = nullptr;  // nullptr: CLOCK_MONOTONIC
};
void UseHostClock(HostClockSources sources = {});
bool ManualClockInUse();

// The times the counter has restarted at midnight since the machine started,
// as of its last reading (the BIOS notes each restart for DOS's date): the
// whole days that a reading of the counter alone cannot tell. A manual
// SetManualTicks is not counted.
uint32_t BiosMidnights();

// Machine time in microseconds, never going back (for the timing of
// devices such as the UART's character time-out): the host's monotonic
// clock, or on the manual clock the time its AdvanceTicks have added up to.
uint64_t MachineMicros();

// Host milliseconds since an arbitrary start, never going back (for the
// layer's own pacing, never seen by the programs).
uint64_t HostMillis();

}  // namespace pc
