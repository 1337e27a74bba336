// Time-outs counted in BIOS ticks (surviving the counter's restart at
// midnight), the time-out-or-abort test of waits, the wait for the transmit
// buffer to drain, and the transmit free-space query.
#pragma once

#include <cstdint>

#include "serial/port_record.h"

namespace serial {

inline constexpr int32_t kTicksPerDay = 1573040;

struct TickTimer {
    int32_t Start = 0;  // tick count when started
    int32_t End = 0;    // Start + duration; may lie past midnight
};

// Starts `timer` for `ticks` (capped at one day).
void StartTimer(TickTimer& timer, int32_t ticks);
bool TimerExpired(TickTimer timer);
// True with PortStatus 2923 when the timer ran out, or 2926 when the port's
// abort function gives up (asked only while the timer runs).
bool TimedOutOrAborted(PortHandle handle, TickTimer timer);
// Waits up to `ticks` for the transmit buffer to empty. PortStatus 0 when it
// did; otherwise the time-out or abort is reported (12923 / 12926).
void WaitTransmitDrain(PortHandle handle, uint16_t ticks);

}  // namespace serial
