// Line settings (speed, parity, data and stop bits), the modem control
// outputs, break, and the line and modem status of an open port.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/board/io_bus.h"
#include "serial/port_record.h"
#include "serial/uart_registers.h"

namespace serial {

inline constexpr int32_t kLowestSpeed = 110;
inline constexpr int32_t kHighestSpeed = 115200;

// The driver's published names of the parity codes 0..4.
inline constexpr std::array<std::string_view, 5> ParityNames = {"None", "Odd", "Even", "Mark", "Space"};

// Programs speed (0 keeps it), parity, data and stop bits.
void SetLine(PortHandle handle, int32_t speed, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
// The record's line settings, or the UART's (then also stored in the record).
void GetLine(PortHandle handle, int32_t& speed, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
             bool fromHardware);
// Modem control := OUT2 with DTR and RTS as given.
void SetModemControl(PortHandle handle, bool dtr, bool rts);
void GetModemControl(PortHandle handle, bool& dtr, bool& rts);
// A break of about one character time, after what was sent before it.
void SendBreak(PortHandle handle);
// The line status register; it replaces what the interrupt handler gathered.
uint8_t ReadLineStatus(PortHandle handle);
// The modem status as the interrupt handler keeps it (no register read).
uint8_t ModemStatus(PortHandle handle);

// The line status register read by the program, outside the interrupt
// handler. The read clears the receive errors in the UART, so the ones it
// shows are kept in LsrShadow, where GetChar reports them.
inline uint8_t KeepingErrors(PortRecord& port, uint8_t lsr) {
    port.LsrShadow |= static_cast<uint8_t>(lsr & kLsrReceiveFaults);
    return lsr;
}
inline uint8_t LineStatusKeepingErrors(PortRecord& port) { return KeepingErrors(port, pc::inb(port.LsrPort)); }

inline constexpr uint32_t kMaxStatusReads = 30000;
inline constexpr uint32_t kNoReadLimit = UINT32_MAX;

// Reads the line status register (keeping its errors) until one of `bits`
// shows. A transmitter that never reports empty must not hang the door: the
// wait gives up after `maxReads` reads or about half a second on the BIOS
// clock, whichever comes first, and says whether the bits came. Each round
// reads the tick counter, a host poll point, so the wait idles like the key
// loop. Interrupts are off around it: it waits for the register it is about
// to write, and nothing may come between.
bool WaitLineStatus(PortRecord& port, uint8_t bits, uint32_t maxReads = kMaxStatusReads);

// The rest of WaitLineStatus when its first read did not show the bits.
bool WaitLineStatusAfterFirstRead(PortRecord& port, uint8_t bits, uint32_t maxReads);

inline bool WaitLineStatus(PortRecord& port, uint8_t bits, uint32_t maxReads) {
    // The bits are nearly always there at the first read, made here in the
    // caller's own code; only a real wait reads the tick counter for its
    // timer.
    if ((KeepingErrors(port, pc::flag_clear::inb(port.LsrPort)) & bits) != 0) return true;
    return WaitLineStatusAfterFirstRead(port, bits, maxReads);
}

}  // namespace serial
