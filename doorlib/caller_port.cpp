#include "doorlib/caller_port.h"

#include "serial/tick_timer.h"

namespace doorlib {

void ReleasePort(serial::PortHandle& handle) {
    serial::PortDriver.ClosePort(handle);
    handle = nullptr;
}

void DrainPort(serial::PortHandle handle, uint16_t ticks) { serial::WaitTransmitDrain(handle, ticks); }

}  // namespace doorlib
