#include "doorlib/shutdown.h"

#include <algorithm>

#include "doorlib/caller_port.h"
#include "doorlib/door_session.h"
#include "doorlib/drop_files.h"
#include "doorlib/time_accounting.h"
#include "pc/runtime.h"
#include "pc/text_file.h"

namespace doorlib {

void Shutdown() {
    // The capture file holds everything up to now before the record goes back.
    if (Door.Caller.CaptureOn != 0) pc::IoCheck(pc::CloseText(Door.CaptureFile), "closing the capture file");
    // Time that ran out is none left: the BBS is never handed a debt.
    Door.Caller.SecondsLeft = std::max(TimeLeft(), 0);
    WriteCallerRecord(CallerFileName(Door.Config.DropFileDir, Door.Node), Door.Caller);
    if (Door.Caller.LocalMode == 0 && Door.Port != nullptr) {
        DrainPort(Door.Port, kShutdownDrainTicks);
        ReleasePort(Door.Port);
    }
}

void EndDoor(DoorEnd end) {
    NoteDoorEnd(end);
    Shutdown();
    pc::Halt(0);
}

}  // namespace doorlib
