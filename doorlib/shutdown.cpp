#include "doorlib/shutdown.h"

#include <algorithm>

#include "doorlib/caller_port.h"
#include "doorlib/door_session.h"
#include "doorlib/drop_files.h"
#include "doorlib/time_accounting.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/tick_timer.h"
#include "serial/uart_registers.h"

namespace doorlib {

bool CallerGone() { return pc::HangupRequested() || (Door.Port != nullptr && !serial::CarrierDetected(Door.Port)); }

void FinishCallerOutput(serial::PortHandle handle) {
    // The transmit buffer, by the driver's own wait, again for as long as
    // bytes keep leaving.
    for (uint16_t left = handle->TxCount; left != 0; left = handle->TxCount) {
        if (CallerGone()) return;
        DrainPort(handle, kShutdownStallTicks);
        if (serial::PortStatus % serial::kReportClass == serial::kStatusAborted) return;
        if (handle->TxCount == left) return;  // stuck
    }
    // Then what the UART still holds.
    serial::TickTimer stall;
    serial::StartTimer(stall, kShutdownStallTicks);
    while (!CallerGone() && (serial::ReadLineStatus(handle) & serial::kLsrTemt) == 0 && !serial::TimerExpired(stall)) {
        pc::PollHost();
    }
}

void Shutdown() {
    // The capture file holds everything up to now before the record goes back.
    if (Door.Caller.CaptureOn != 0) pc::IoCheck(CloseCaptureText(), "closing the capture file");
    // Time that ran out is none left: the BBS is never handed a debt.
    SetSecondsLeft(std::max(TimeLeft(), 0));
    WriteCallerRecord(CallerFileName(Door.Config.DropFileDir, Door.Node), Door.Caller);
    if (Door.Caller.LocalMode == 0 && Door.Port != nullptr) {
        FinishCallerOutput(Door.Port);
        ReleaseCallerPort();
    }
}

void EndDoor(DoorEnd end) {
    NoteDoorEnd(end);
    Shutdown();
    pc::Halt(0);
}

}  // namespace doorlib
