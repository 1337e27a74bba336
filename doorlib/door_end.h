// How a door's run ended, as codes that upload-test hooks read: 0 keeps the
// upload as described, anything else does not. A door that could not start
// exits with NotStarted; every other end keeps the door's exit code 0 and is
// reported to the starting program (pc::NoteForHost, "end: N"), which takes
// it as its own exit code. A run-time error ends with its own number (DOS
// errors 1-36, 100-106, 200-216), which none of these meets.
#pragma once

#include <cstdint>

namespace doorlib {

enum class DoorEnd : uint8_t {
    Described = 0,     // the description was accepted (or the cleaner ran)
    Held = 40,         // the upload went to the sysop's hold folder
    MoveFailed = 41,   // the caller chose Private, the move did not happen
    CarrierLost = 42,  // the caller hung up
    TimeUp = 43,       // the caller's time, or the idle time, ran out
    Stopped = 44,      // the sysop ended the call, or the host signalled the door to end
    NotStarted = 45,   // the door could not start (bad command line, SYSTEM, drop files, port)
};

constexpr uint8_t ExitCode(DoorEnd end) { return static_cast<uint8_t>(end); }

// Reports `end` to the program that started the door.
void NoteDoorEnd(DoorEnd end);

}  // namespace doorlib
