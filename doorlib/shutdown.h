// The runtime's own end of a call: the capture file closed, the caller
// record handed back to the BBS with the seconds left and every changed
// flag, and the port released without hanging up. The caller ends the
// program with exit code 0 right after it.
#pragma once

#include <cstdint>

#include "doorlib/door_end.h"

namespace doorlib {

// Ticks the transmit buffer gets to drain before the port is closed.
inline constexpr uint16_t kShutdownDrainTicks = 100;

void Shutdown();

// Ends the call: `end` reported to the starting program, the shutdown, then
// the end of the program with exit code 0.
[[noreturn]] void EndDoor(DoorEnd end);

}  // namespace doorlib
