// Small port routines the door runtime calls directly: DTR and RTS, the
// modem status with its sticky change bits, the carrier test, and clearing
// port options.
#pragma once

#include <cstdint>

#include "serial/port_record.h"

namespace serial {

// Modem control register bits.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut2 = 0x08;
// Modem status bit of the carrier (DCD).
inline constexpr uint8_t kMsrCarrier = 0x80;

// DTR := on, RTS as it is (through SetModemControl, which sets PortStatus).
void SetDtr(PortHandle handle, bool on);
// RTS := on, DTR as it is.
void SetRts(PortHandle handle, bool on);
// The modem status as the interrupt handler keeps it; afterwards the bits
// not in `keep` are cleared. PortStatus is left alone.
uint8_t ReadModemStatus(PortHandle handle, uint8_t keep);
// The carrier as last seen by the driver.
bool CarrierDetected(PortHandle handle);
// Clears `bits` of the port's Options; the internal SlavePic bit stays.
void ClearPortOptions(PortHandle handle, uint16_t bits);

}  // namespace serial
