// Flow control of a port: holding the remote side back by DTR/RTS or by
// XOFF when the receive buffer fills, and holding this side's sending on
// CTS/DSR or a received XOFF. The holding itself happens in the interrupt
// handler, GetChar and FlushBuffers; these set it up and report it.
#pragma once

#include <cstdint>

#include "serial/port_record.h"

namespace serial {

// SetHardwareFlow flags.
inline constexpr uint16_t kFlowDtrReceive = 0x01;
inline constexpr uint16_t kFlowRtsReceive = 0x02;
inline constexpr uint16_t kFlowWatchDsr = 0x04;
inline constexpr uint16_t kFlowWatchCts = 0x08;
inline constexpr uint16_t kFlowDtrActiveLow = 0x10;
inline constexpr uint16_t kFlowRtsActiveLow = 0x20;
inline constexpr uint16_t kFlowDsrActiveLow = 0x40;
inline constexpr uint16_t kFlowCtsActiveLow = 0x80;

// SwFlowMode bits.
inline constexpr uint8_t kSwFlowReceive = 0x01;
inline constexpr uint8_t kSwFlowTransmit = 0x02;

// TxHold: why the last attempt to send a queued byte was held.
inline constexpr uint8_t kTxHoldNone = 0;
inline constexpr uint8_t kTxHoldLines = 1;
inline constexpr uint8_t kTxHoldXoff = 2;

// Flow states: off, on and free, sending held, receiving held, both held.
inline constexpr uint8_t kFlowOff = 0;
inline constexpr uint8_t kFlowFree = 1;
inline constexpr uint8_t kFlowSendHeld = 2;
inline constexpr uint8_t kFlowReceiveHeld = 3;
inline constexpr uint8_t kFlowBothHeld = 4;

void SetHardwareFlow(PortHandle handle, bool enable, uint16_t highWater, uint16_t lowWater, uint16_t flags);
uint8_t HardwareFlowState(PortHandle handle);
// mode bit 0: receive side (XOFF/XON out), bit 1: transmit side (XOFF/XON in).
void SetSoftwareFlow(PortHandle handle, bool enable, uint16_t highWater, uint16_t lowWater, uint8_t mode);
uint8_t SoftwareFlowState(PortHandle handle);
// New flow characters (equal ones are refused); `resume` releases a
// received XOFF.
void SetFlowChars(PortHandle handle, uint8_t xon, uint8_t xoff, bool resume);

}  // namespace serial
