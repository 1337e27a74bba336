// Supervision of the call's time, once every poll: the two-minute warning,
// the end of the call when the caller's time or the idle time is gone, and
// the once-a-second refresh of the status line's time fields; and the
// sysop's changes to the caller's time.
#pragma once

#include <cstdint>

namespace doorlib {

inline constexpr int32_t kWarningSeconds = 120;

// The poll hook for supervision. May end the program (shutdown, then exit
// code 0).
void SuperviseTime();

// Adds `delta` seconds to the caller's time and redraws the time fields of
// the status line when it is on.
void AdjustTimeLeft(int16_t delta);

}  // namespace doorlib
