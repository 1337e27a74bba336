#include "serial/tick_timer.h"

#include "pc/board/clock.h"
#include "pc/board/host_events.h"

namespace serial {

static_assert(kTicksPerDay == static_cast<int32_t>(pc::kTicksPerDay));

namespace {

// The counter comes back as one 32-bit value, so no carry between its two
// halves can tear the reading.
int32_t Now() { return static_cast<int32_t>(pc::BiosTicks()); }

}  // namespace

void StartTimer(TickTimer& timer, int32_t ticks) {
    if (ticks > kTicksPerDay) ticks = kTicksPerDay;
    timer.Start = Now();
    timer.End = timer.Start + ticks;
    // Expired once the counter is past End: the host's idle wait wakes then.
    pc::DueAtTick(static_cast<uint32_t>((int64_t{timer.End} + 1) % kTicksPerDay));
}

bool TimerExpired(TickTimer timer) {
    const int32_t now = Now();
    if (now > timer.End) return true;
    if (now >= timer.Start) return false;
    // The counter restarted at midnight since the timer was started.
    return now + kTicksPerDay > timer.End;
}

bool TimedOutOrAborted(PortHandle handle, TickTimer timer) {
    if (TimerExpired(timer)) {
        PortStatus = kStatusTimeout;
        return true;
    }
    if (handle->AbortCheck != nullptr && handle->AbortCheck()) {
        PortStatus = kStatusAborted;
        return true;
    }
    return false;
}

void WaitTransmitDrain(PortHandle handle, uint16_t ticks) {
    PortStatus = kStatusOk;
    TickTimer timer;
    StartTimer(timer, ticks);
    while (PortStatus == kStatusOk && handle->TxCount != 0 && !TimedOutOrAborted(handle, timer)) {
        // A host poll point: the line takes bytes, the transmit interrupt
        // empties the buffer, and a long wait idles like the key loop.
        pc::PollHost();
    }
    const uint16_t event = PortStatus % kReportClass;
    if (event == kStatusTimeout || event == kStatusAborted) {
        PortDriver.ReportPortError(handle, static_cast<uint16_t>(event + kReportClass));
    }
}

}  // namespace serial
