// Two thin wrappers of port calls that the runtime's output and its end of
// a call share: closing the caller's port and letting its transmit buffer
// drain.
#pragma once

#include <cstdint>

#include "serial/port_record.h"

namespace doorlib {

// Closes the port; the handle is none afterwards.
void ReleasePort(serial::PortHandle& handle);

// Waits until the port's transmit buffer is empty, at most `ticks` ticks.
void DrainPort(serial::PortHandle handle, uint16_t ticks);

}  // namespace doorlib
