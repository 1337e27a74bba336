#include "doorlib/key_input.h"

#include "doorlib/door_end.h"
#include "doorlib/door_session.h"
#include "doorlib/shutdown.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_accounting.h"
#include "pc/base/ascii.h"
#include "pc/board/clock.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/dos/console.h"
#include "serial/modem_control.h"

namespace doorlib {

InputState Input;

namespace {

using pc::kCr;
using pc::kEsc;
using pc::kLf;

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
PollHooks Hooks;

// The carrier gone, or the host hanging up on the door (which a local call
// heeds too): the door ends with the record written back.
void CheckCarrier() {
    const bool signalled = pc::HangupRequested();
    if (CallerGone()) {
        NoteCarrierLost();
        EndDoor(signalled ? DoorEnd::Stopped : DoorEnd::CarrierLost);
    }
}

uint32_t TicksSince(uint32_t start) { return (pc::BiosTicks() + pc::kTicksPerDay - start) % pc::kTicksPerDay; }

// Waits a short while for one more character of an escape sequence, still
// watching the carrier; false when none came in time.
bool WaitCallerChar(uint8_t& ch) {
    const uint32_t start = pc::BiosTicks();
    for (;;) {
        pc::DueAtTick(start + kEscapeWaitTicks);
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
    for (const CursorKey& key : kCursorKeys) {
        if (second == static_cast<uint8_t>(key.letter)) {
            return key.flag;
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
    for (const CursorKey& key : kCursorKeys) {
        Input.*key.flag = 0;
    }
    Input.SysopInterrupt = 0;
}

// Takes the waiting local key (0 for an extended key) and hands it on to
// the sysop's keys.
uint8_t ReadLocalKey() {
    uint8_t result = pc::ReadKey();
    Input.LastKeyLocal = 1;
    if (Hooks.localKey != nullptr) Hooks.localKey(result);
    return result;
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
            NoteCursorKey(caller.cursor);
        }
    }
    if (result != 0) {
        NoteKeyNow();
    }
    if (Hooks.supervise != nullptr) Hooks.supervise();
    return result;
}

uint8_t PollKeyUntil(int32_t start, int32_t seconds) {
    // Named before the poll too: its waits may sleep before it names its own.
    DueAfterSeconds(start, seconds);
    const uint8_t key = PollKey();
    DueAfterSeconds(start, seconds);  // after the poll's own timers, which activity forgot
    return key;
}

void SetPollHooks(PollHooks hooks) { Hooks = hooks; }

void NoteSysopInterrupt() { Input.SysopInterrupt = 1; }

void ClearSysopInterrupt() { Input.SysopInterrupt = 0; }

void ToggleChat() { ToggleFlag(Input.ChatActive); }

void EndChat() { Input.ChatActive = 0; }

void NoteCursorKey(CursorFlag flag) { Input.*flag = 1; }

void NoteKeyNow() { Input.LastKeyTicks = static_cast<int32_t>(pc::BiosTicks()); }

void NoteStatusRefreshNow() { Input.StatusRefreshTicks = static_cast<int32_t>(pc::BiosTicks()); }

void SetTimeWarningGiven(bool given) { Input.TimeWarningGiven = given ? 1 : 0; }

void MarkDoorStart() {
    Input.DoorStartTicks = static_cast<int32_t>(pc::BiosTicks());
    Input.DoorStartMidnights = pc::BiosMidnights();
}

void RestartTimeMarks() {
    const auto now = static_cast<int32_t>(pc::BiosTicks());
    Input.StatusRefreshTicks = now;
    Input.LastKeyTicks = now;
    Input.TimeWarningGiven = 0;
}

void ResetKeyInput() {
    Input = InputState{};
    KeyInput = {};
    Hooks = {};
}

}  // namespace doorlib
