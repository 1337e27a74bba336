// Key input: PollKey looks once at the caller's port and once at the local
// keyboard and returns at most one key (0: none). It watches the carrier and
// hands each local key to the sysop's keys and every poll to the supervision
// of the call's time (the poll hooks). Every waiting loop of the runtime and
// the doors is a loop around it.
#pragma once

#include <array>
#include <cstdint>

#include "pc/board/keyboard.h"

namespace doorlib {

// Key input and the time supervision's marks.
struct InputState {
    uint8_t LastKeyLocal = 0;
    uint8_t SysopInterrupt = 0;
    uint8_t ChatActive = 0;
    uint8_t TimeWarningGiven = 0;
    uint8_t CursorKeyUp = 0, CursorKeyDown = 0, CursorKeyLeft = 0, CursorKeyRight = 0;
    uint8_t CursorKeyHome = 0, CursorKeyEnd = 0;
    int32_t DoorStartTicks = 0;
    uint32_t DoorStartMidnights = 0;  // the counter's restarts before DoorStartTicks
    int32_t LastKeyTicks = 0;
    int32_t StatusRefreshTicks = 0;
    uint8_t PendingRemoteKey = 0;  // a caller's key held over for the next poll
    bool HasPendingRemoteKey = false;
};
extern InputState Input;

// Waiting time for each of the two characters after a caller's ESC.
inline constexpr uint32_t kEscapeWaitTicks = 9;

using CursorFlag = uint8_t InputState::*;

// The six cursor keys: the letter of the caller's sequence ESC "[" letter,
// the sysop's scan code, and the flag a poll sets for the key.
struct CursorKey {
    char letter;
    uint8_t scan;
    CursorFlag flag;
};
inline constexpr std::array<CursorKey, 6> kCursorKeys{{
    {'A', pc::scan::Up, &InputState::CursorKeyUp},
    {'B', pc::scan::Down, &InputState::CursorKeyDown},
    {'C', pc::scan::Right, &InputState::CursorKeyRight},
    {'D', pc::scan::Left, &InputState::CursorKeyLeft},
    {'H', pc::scan::Home, &InputState::CursorKeyHome},
    {'K', pc::scan::End, &InputState::CursorKeyEnd},
}};

// One poll. A caller's line end (CR, LF, CR LF, LF CR or CR NUL) comes as
// one CR. May end the program (shutdown, then exit code 0). Each poll names
// its timers' next due ticks to the host's idle wait, so a waiting door
// sleeps until one is due or input comes.
uint8_t PollKey();
// The same for a loop that also ends of its own once `seconds` whole
// seconds have passed since the tick reading `start` (ElapsedSeconds): that
// timer is named too.
uint8_t PollKeyUntil(int32_t start, int32_t seconds);

// What a poll hands on to the rest of the runtime: each local key once it
// is read (the sysop's keys), and the supervision of the call at the end of
// every poll. The runtime's reset installs both; without them a poll only
// reads keys and watches the carrier.
struct PollHooks {
    void (*localKey)(uint8_t key) = nullptr;
    void (*supervise)() = nullptr;
};
void SetPollHooks(PollHooks hooks);

// What the rest of the runtime changes in Input.
void NoteSysopInterrupt();            // the sysop sent something or took the call over
void ClearSysopInterrupt();           // a prompt waits for a fresh one
void ToggleChat();                    // the sysop's chat key
void EndChat();                       // "EXIT" typed or ESC pressed in a chat
void NoteCursorKey(CursorFlag flag);  // one of kCursorKeys came, from either side
void NoteKeyNow();                    // the idle time-out counts again from this tick
void NoteStatusRefreshNow();          // the status line's time was just refreshed
void SetTimeWarningGiven(bool given);
// The door's start: the tick reading and the counter's restarts so far.
void MarkDoorStart();
// Start-up's marks: the idle time-out and the status refresh count from this
// tick, and no time warning has been given.
void RestartTimeMarks();

// Back to the state at program start: Input as at start, no cursor flag
// kept for a caller's key held over to the next poll, no poll hooks.
void ResetKeyInput();

}  // namespace doorlib
