// The door runtime's shared state: what start-up sets up and every other
// part of the runtime reads and writes for the rest of the run. Each group
// has its own record; ResetDoorState() puts all of them back to the state at
// program start, so tests start clean.
#pragma once

#include <cstdint>
#include <string>

#include "doorlib/drop_files.h"
#include "pc/text_file.h"
#include "serial/port_record.h"

namespace doorlib {

// Start-up's records: the node, the drop files, the capture file, the port.
struct DoorState {
    uint8_t Node = 0;
    std::string BbsDir;                  // SYSTEM, ending in a backslash
    NodeConfig Config;
    CallerRecord Caller;
    pc::TextFileRecord CaptureFile;
    serial::PortHandle Port = nullptr;   // none while local or not yet open
    uint8_t PortIndex = 0;
    uint16_t OpenStatus = 0;
    std::string Emulation;               // "ANS" or "ASC"
    uint8_t ScreenRows = 25;             // bottom row of the text window
};

// The output pipeline's position and counters.
struct OutputState {
    uint8_t CursorCol = 1;
    uint8_t CursorRow = 1;               // physical screen row
    uint8_t LineCount = 0;
    uint8_t VisibleCount = 0;
    std::string LastBackground;          // empty at start-up
};

// Key input and time supervision.
struct InputState {
    uint8_t LastKeyLocal = 0;
    uint8_t SysopInterrupt = 0;
    uint8_t ChatActive = 0;
    uint8_t TimeWarningGiven = 0;
    uint8_t CursorKeyUp = 0, CursorKeyDown = 0, CursorKeyLeft = 0, CursorKeyRight = 0;
    uint8_t CursorKeyHome = 0, CursorKeyEnd = 0;
    int32_t DoorStartTicks = 0;
    uint32_t DoorStartMidnights = 0;     // the counter's restarts before DoorStartTicks
    int32_t LastKeyTicks = 0;
    int32_t StatusRefreshTicks = 0;
    uint8_t PendingRemoteKey = 0;        // a caller's key held over for the next poll
    bool HasPendingRemoteKey = false;
};

// The prompts' flags.
struct PromptState {
    uint8_t StopDisplay = 0;
    uint8_t NonStop = 0;
    std::string FirstWord;
};

extern DoorState Door;
extern OutputState Output;
extern InputState Input;
extern PromptState Prompt;

void ResetDoorState();

}  // namespace doorlib
