// The door session: the node, the BBS's drop files, the capture file and
// the caller's port, as start-up sets them up for the rest of the run. The
// rest of the runtime reads them, and changes the caller record's flags and
// time through the operations below, the capture file and the port as the
// call goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Start-up's settings.
void SetNode(uint8_t node);
void SetBbsDir(std::string dir);
void SetScreenRows(uint8_t rows);
// No port handle yet; PortIndex for the node's COM port.
void SelectCallerPort();
// Opens the port at PortIndex through the driver's table; OpenStatus keeps
// the driver's answer.
void OpenSelectedPort(uint16_t rxSize, uint16_t txSize);
// Closes the port; no handle after.
void ReleaseCallerPort();
// The drop files into Config and Caller.
void LoadNodeConfig(std::string_view path);
void LoadCallerRecord(std::string_view path);
// "ANS" for a caller whose graphics mode is ANS, else "ASC".
void SetEmulationFromCaller();

// What the call changes as it goes on.
void ToggleEmulation();  // the sysop's key: "ANS" <-> "ASC"
using CallerFlag = uint8_t CallerRecord::*;
void ToggleCallerFlag(CallerFlag flag);
void SetStatusLineOn(bool on);
void NoteChatHeld();  // the caller has chatted; a pending request is answered
void NoteCarrierLost();
// The caller's time, kept within 32 bits so a value near either end never wraps.
void AdjustCallerSeconds(int64_t delta);
void SetSecondsLeft(int32_t seconds);
// The capture file: opened at the end of what is there or new, written,
// closed. Each returns the I/O result.
uint16_t OpenCaptureText(std::string_view name, bool append);
uint16_t PutCaptureText(std::string_view text);
uint16_t CloseCaptureText();

// Back to the state at program start.
void ResetDoorSession();

}  // namespace doorlib
