// Time accounting on the BIOS tick counter: the caller's seconds left, the
// idle time-out and the once-a-second status refresh. All results are whole
// seconds; a result of 0 or less means that counter has run out.
#pragma once

#include <cstdint>

namespace doorlib {

inline constexpr double kTicksPerSecond = 18.2;
inline constexpr int32_t kIdleSeconds = 300;
inline constexpr int32_t kStatusRefreshSeconds = 1;

// Whole seconds from the tick reading `start` to now. A reading taken
// before midnight still counts forward after the counter has restarted.
int32_t ElapsedSeconds(int32_t start);

// CallerRecord.SecondsLeft less the time spent in the door, whole days the
// counter went round included.
int32_t TimeLeft();
// Seconds until the idle time-out.
int32_t IdleSecondsLeft();
// Seconds until the status line's next refresh.
int32_t StatusRefreshLeft();

// Names to the host's idle wait the tick at which ElapsedSeconds(start)
// reaches `seconds`: a timer that a waiting loop acts on. Nothing is named
// for one due now or more than half a day ahead.
void DueAfterSeconds(int32_t start, int64_t seconds);

}  // namespace doorlib
