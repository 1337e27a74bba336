// The runtime's own end of a call: the capture file closed, the caller
// record handed back to the BBS with the seconds left and every changed
// flag, and the port released without hanging up. The caller ends the
// program with exit code 0 right after it.
#pragma once

#include <cstdint>

namespace doorlib {

// Ticks the transmit buffer gets to drain before the port is closed.
inline constexpr uint16_t kShutdownDrainTicks = 100;

void Shutdown();

}  // namespace doorlib
