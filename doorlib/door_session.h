// The door session: the node, the BBS's drop files, the capture file and
// the caller's port, as start-up sets them up for the rest of the run. The
// rest of the runtime reads them, and changes the caller record's flags and
// time, the capture file and the port as the call goes on.
#pragma once

#include <cstdint>
#include <string>

#include "doorlib/drop_files.h"
#include "pc/dos/text_file.h"
#include "serial/port_record.h"

namespace doorlib {

// Start-up's records: the node, the drop files, the capture file, the port.
struct DoorState {
    uint8_t Node = 0;
    std::string BbsDir;  // SYSTEM, ending in a backslash
    NodeConfig Config;
    CallerRecord Caller;
    pc::TextFileRecord CaptureFile;
    serial::PortHandle Port = nullptr;  // none while local or not yet open
    uint8_t PortIndex = 0;
    uint16_t OpenStatus = 0;
    std::string Emulation;    // "ANS" or "ASC"
    uint8_t ScreenRows = 25;  // bottom row of the text window
};

extern DoorState Door;

// Back to the state at program start.
void ResetDoorSession();

}  // namespace doorlib
