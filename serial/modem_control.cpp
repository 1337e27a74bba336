#include "serial/modem_control.h"

#include "pc/board/interrupts.h"

namespace serial {

void SetDtr(PortHandle handle, bool on) {
    PortDriver.SetModemControl(handle, on, (handle->McrShadow & kMcrRts) != 0);
}

void SetRts(PortHandle handle, bool on) {
    PortDriver.SetModemControl(handle, (handle->McrShadow & kMcrDtr) != 0, on);
}

uint8_t ReadModemStatus(PortHandle handle, uint8_t keep) {
    // Read and clear in one go, so a change bit the interrupt handler sets
    // in between is not lost.
    pc::InterruptGuard guard;
    const uint8_t value = PortDriver.ModemStatus(handle);
    handle->MsrShadow &= keep;
    return value;
}

bool CarrierDetected(PortHandle handle) { return (ReadModemStatus(handle, 0xFF) & kMsrCarrier) != 0; }

void ClearPortOptions(PortHandle handle, uint16_t bits) {
    handle->Options &= static_cast<uint16_t>(~(bits & ~kSlavePic));
}

}  // namespace serial
