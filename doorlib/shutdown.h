// The runtime's own end of a call: the capture file closed, the caller
// record handed back to the BBS with the seconds left and every changed
// flag, and the port released without hanging up. The caller ends the
// program with exit code 0 right after it.
#pragma once

#include <cstdint>

#include "doorlib/door_end.h"
#include "serial/port_record.h"

namespace doorlib {

// Ticks a line may take no byte of the door's last output before it counts
// as stuck and the port is let go all the same.
inline constexpr uint16_t kShutdownStallTicks = 100;

void Shutdown();

// The caller has hung up, or the host asked the door to end: the port's
// waits give up (its abort check).
bool CallerGone();

// Waits until everything the door sent has left the port: the transmit
// buffer and the UART's own holding register, FIFO and shift register.
// Nothing waits once the caller is gone, and a line that takes nothing for
// kShutdownStallTicks is given up.
void FinishCallerOutput(serial::PortHandle handle);

// Ends the call: `end` reported to the starting program, the shutdown, then
// the end of the program with exit code 0.
[[noreturn]] void EndDoor(DoorEnd end);

}  // namespace doorlib
