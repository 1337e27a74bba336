#include "doorlib/key_input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "doorlib/color_codes.h"
#include "doorlib/door_end.h"
#include "doorlib/door_state.h"
#include "doorlib/drop_files.h"
#include "doorlib/shutdown.h"
#include "doorlib/status_line.h"
#include "doorlib/sysop_chat.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_accounting.h"
#include "pc/ascii.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/hangup.h"
#include "pc/host_events.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "pc/text_file.h"
#include "serial/modem_control.h"

namespace doorlib {

namespace {

using CursorFlag = uint8_t InputState::*;

using pc::kEsc;
using pc::kLf;
using pc::kCr;
constexpr int16_t kTimeStep = 300;

// The caller's cursor sequences: ESC "[" and the letter.
struct CursorSequence {
    char letter;
    CursorFlag flag;
};
constexpr std::array<CursorSequence, 6> kCursorSequences{{
    {'A', &InputState::CursorKeyUp},
    {'B', &InputState::CursorKeyDown},
    {'C', &InputState::CursorKeyRight},
    {'D', &InputState::CursorKeyLeft},
    {'H', &InputState::CursorKeyHome},
    {'K', &InputState::CursorKeyEnd},
}};

// The sysop's cursor keys by scan code.
struct CursorScan {
    uint8_t scan;
    CursorFlag flag;
};
constexpr std::array<CursorScan, 6> kCursorScans{{
    {pc::scan::Up, &InputState::CursorKeyUp},
    {pc::scan::Down, &InputState::CursorKeyDown},
    {pc::scan::Left, &InputState::CursorKeyLeft},
    {pc::scan::Right, &InputState::CursorKeyRight},
    {pc::scan::Home, &InputState::CursorKeyHome},
    {pc::scan::End, &InputState::CursorKeyEnd},
}};

constexpr uint8_t kFirstMacroScan = pc::scan::ShiftF1;
constexpr uint8_t kLastMacroScan = pc::scan::CtrlF1 + 9;
static_assert(kLastMacroScan - kFirstMacroScan + 1 == kSysopMacroCount);
constexpr std::string_view kTimeWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// A key taken from the caller: the byte and, for a cursor sequence, its flag.
struct CallerKey {
    uint8_t ch = 0;
    CursorFlag cursor = nullptr;
};

// The cursor flag of a caller's key held over with Input.PendingRemoteKey,
// and the caller's last byte when it was a line end (CR or LF), else 0.
struct KeyInputState {
    CursorFlag pendingCursor = nullptr;
    uint8_t lineEnd = 0;
};
KeyInputState KeyInput;

[[noreturn]] void EndDoor(DoorEnd end) {
    NoteDoorEnd(end);
    Shutdown();
    pc::Halt(0);
}

// The carrier gone, or the host hanging up on the door (which a local call
// heeds too): the door ends with the record written back.
void CheckCarrier() {
    const bool signalled = pc::HangupRequested();
    if (CallerGone()) {
        Door.Caller.CarrierLostFlag = 1;
        EndDoor(signalled ? DoorEnd::Stopped : DoorEnd::CarrierLost);
    }
}

uint32_t TicksSince(uint32_t start) { return (pc::BiosTicks() + pc::kTicksPerDay - start) % pc::kTicksPerDay; }

// Waits a short while for one more character of an escape sequence, still
// watching the carrier; false when none came in time.
bool WaitCallerChar(uint8_t& ch) {
    const uint32_t start = pc::BiosTicks();
    for (;;) {
        CheckCarrier();
        if (serial::PortDriver.CharReady(Door.Port)) {
            serial::PortDriver.GetChar(Door.Port, ch);
            return true;
        }
        if (TicksSince(start) >= kEscapeWaitTicks) {
            return false;
        }
    }
}

CursorFlag MatchCursorSequence() {
    uint8_t first = 0;
    uint8_t second = 0;
    if (!WaitCallerChar(first) || !WaitCallerChar(second) || first != '[') {
        return nullptr;
    }
    for (const CursorSequence& sequence : kCursorSequences) {
        if (second == static_cast<uint8_t>(sequence.letter)) {
            return sequence.flag;
        }
    }
    return nullptr;
}

// Callers' terminals end a line with CR, LF, CR LF, LF CR or CR NUL: each
// is one CR here. A CR or LF right after the other one is the second half
// of a pair and becomes 0, no key, as a NUL is; a NUL changes nothing.
void TakeLineEnd(uint8_t& ch) {
    if (ch != kCr && ch != kLf) {
        if (ch != 0) KeyInput.lineEnd = 0;
    } else if (KeyInput.lineEnd != 0 && KeyInput.lineEnd != ch) {
        KeyInput.lineEnd = 0;
        ch = 0;
    } else {
        KeyInput.lineEnd = ch;
        ch = kCr;
    }
}

// A held-over key first; otherwise one character from the port.
bool ReadCallerKey(CallerKey& key) {
    if (Input.HasPendingRemoteKey) {
        key = {Input.PendingRemoteKey, KeyInput.pendingCursor};
        Input.HasPendingRemoteKey = false;
        Input.PendingRemoteKey = 0;
        KeyInput.pendingCursor = nullptr;
        return true;
    }
    if (!serial::PortDriver.CharReady(Door.Port)) {
        return false;
    }
    serial::PortDriver.GetChar(Door.Port, key.ch);
    TakeLineEnd(key.ch);
    if (key.ch == kEsc) {
        key.cursor = MatchCursorSequence();
    }
    return true;
}

void HoldCallerKey(const CallerKey& key) {
    Input.PendingRemoteKey = key.ch;
    Input.HasPendingRemoteKey = true;
    KeyInput.pendingCursor = key.cursor;
}

void ClearCallFlags() {
    for (const CursorSequence& sequence : kCursorSequences) {
        Input.*sequence.flag = 0;
    }
    Input.SysopInterrupt = 0;
}

void ToggleStatusLine() {
    const uint8_t col = pc::WhereX();
    const uint8_t row = pc::WhereY();
    if (Door.Caller.StatusLineOn) {
        Door.Caller.StatusLineOn = 0;
        pc::ConsoleWindow(1, 1, 80, 25);
        StatusLine(StatusMode::Blank);
        pc::GotoXY(col, static_cast<uint8_t>(row + kStatusRows));
    } else {
        Door.Caller.StatusLineOn = 1;
        SetTextWindow();
        StatusLine(StatusMode::Clear);
        StatusLine(StatusMode::Full);
        PlaceOutputBelowStatusLine(col, row);
    }
}

void ToggleCapture() {
    ToggleFlag(Door.Caller.CaptureOn);
    if (Door.Caller.CaptureOn) {
        OpenCaptureFile();
    } else {
        pc::IoCheck(pc::CloseText(Door.CaptureFile), "closing the capture file");
    }
}

void ToggleEmulation() { Door.Emulation = Door.Emulation == "ANS" ? "ASC" : "ANS"; }

// The toggles of the flag field; true when `scan` was one of them.
bool RunFlagKey(uint8_t scan) {
    switch (scan) {
        case pc::scan::AltA: ToggleEmulation(); break;
        case pc::scan::AltS: ToggleFlag(Door.Caller.FlagS); break;
        case pc::scan::AltC: ToggleFlag(Door.Caller.FlagC); break;
        case pc::scan::AltF: ToggleFlag(Door.Caller.FlagF); break;
        case pc::scan::AltQ: ToggleCapture(); break;
        default: return false;
    }
    if (Door.Caller.StatusLineOn) {
        StatusLine(StatusMode::Flags);
    }
    return true;
}

void RunSysopKey(uint8_t scan) {
    for (const CursorScan& key : kCursorScans) {
        if (scan == key.scan) {
            Input.*key.flag = 1;
            return;
        }
    }
    if (scan >= kFirstMacroScan && scan <= kLastMacroScan) {
        WriteColor(Door.Config.SysopMacros[scan - kFirstMacroScan]);
        Input.SysopInterrupt = 1;
        return;
    }
    if (RunFlagKey(scan)) {
        return;
    }
    switch (scan) {
        case pc::scan::F1:
            Input.SysopInterrupt = 1;
            ToggleFlag(Input.ChatActive);
            SysopChat();
            Input.SysopInterrupt = 1;
            break;
        case pc::scan::F10: ToggleStatusLine(); break;
        case pc::scan::PgUp: AdjustTimeLeft(kTimeStep); break;
        case pc::scan::PgDn: AdjustTimeLeft(-kTimeStep); break;
        case pc::scan::AltH:
        case pc::scan::AltX: EndDoor(DoorEnd::Stopped);
        default: break;  // other extended keys are dropped
    }
}

// Takes the waiting local key; the result is 0 for an extended key.
uint8_t ReadLocalKey() {
    uint8_t result = pc::ReadKey();
    Input.LastKeyLocal = 1;
    if (result == kEsc && Input.ChatActive) {
        Input.SysopInterrupt = 1;
        Input.ChatActive = 0;
        SysopChat();
    } else if (result == 0 && pc::KeyPressed()) {
        RunSysopKey(pc::ReadKey());
    }
    return result;
}

void SuperviseTime() {
    if (TimeLeft() <= 0) {
        // Time gone at a stroke (the sysop's PgDn, a host clock stepped far
        // on) skips the count-down: the caller still gets the warning.
        if (!Input.TimeWarningGiven) WriteColor(kTimeWarning);
        EndDoor(DoorEnd::TimeUp);
    }
    if (TimeLeft() <= kWarningSeconds && !Input.TimeWarningGiven) {
        Input.TimeWarningGiven = 1;
        WriteColor(kTimeWarning);
    }
    if (TimeLeft() > kWarningSeconds && Input.TimeWarningGiven) {
        Input.TimeWarningGiven = 0;
    }
    if (IdleSecondsLeft() <= 0) {
        EndDoor(DoorEnd::TimeUp);
    }
    if (StatusRefreshLeft() <= 0) {
        if (Door.Caller.StatusLineOn) {
            StatusLine(StatusMode::Time);
        }
        Input.StatusRefreshTicks = static_cast<int32_t>(pc::BiosTicks());
    }
}

}  // namespace

uint8_t PollKey() {
    ClearCallFlags();
    uint8_t result = 0;
    CallerKey caller;
    bool haveCaller = false;
    CheckCarrier();
    if (!Door.Caller.LocalMode) {
        haveCaller = ReadCallerKey(caller);
        // Characters taken from the receive buffer are input the host layer
        // cannot see: without this, a pasted run of keys that echo nothing
        // would be read one idle wait at a time.
        if (haveCaller) pc::NoteActivity();
    }
    if (pc::KeyPressed()) {
        if (haveCaller) {
            HoldCallerKey(caller);  // the local key wins; the caller's comes next time
        }
        result = ReadLocalKey();
    } else if (haveCaller) {
        result = caller.ch;
        Input.LastKeyLocal = 0;
        if (caller.cursor != nullptr) {
            Input.*caller.cursor = 1;
        }
    }
    if (result != 0) {
        Input.LastKeyTicks = static_cast<int32_t>(pc::BiosTicks());
    }
    SuperviseTime();
    return result;
}

void AdjustTimeLeft(int16_t delta) {
    // Kept within 32 bits: a drop-file value near either end must not wrap.
    const int64_t seconds = static_cast<int64_t>(Door.Caller.SecondsLeft) + delta;
    Door.Caller.SecondsLeft = static_cast<int32_t>(
        std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (Door.Caller.StatusLineOn) {
        StatusLine(StatusMode::Time);
    }
}

void SetTextWindow() {
    const uint8_t col = pc::WhereX();
    const uint8_t row = pc::WhereY();
    pc::ConsoleWindow(1, Door.Caller.StatusLineOn ? 3 : 1, 80, Door.ScreenRows);
    pc::GotoXY(col, row);
}

void PlaceOutputBelowStatusLine(uint8_t col, uint8_t row) {
    Output.CursorCol = col;
    Output.CursorRow = std::max<uint8_t>(row, kStatusRows + 1);
    pc::GotoXY(col, static_cast<uint8_t>(Output.CursorRow - kStatusRows));
}

void OpenCaptureFile() {
    const std::string name = CaptureFileName(Door.Config.CaptureDir, Door.Node);
    pc::AssignText(Door.CaptureFile, name);
    const bool exists = FileExists(name);
    const uint16_t error = exists ? pc::AppendText(Door.CaptureFile) : pc::RewriteText(Door.CaptureFile);
    pc::IoCheck(error, "opening " + name);
}

void ResetKeyInput() { KeyInput = {}; }

}  // namespace doorlib
