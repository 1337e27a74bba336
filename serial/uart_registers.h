// The UART's registers as offsets from its base address, the bits the
// driver uses, and the two interrupt controllers' ports.
#pragma once

#include <cstdint>

namespace serial {

// Register offsets.
inline constexpr uint16_t kRegData = 0;       // receive buffer / transmit holding / divisor low (DLAB)
inline constexpr uint16_t kRegIer = 1;        // interrupt enable / divisor high (DLAB)
inline constexpr uint16_t kRegIir = 2;        // interrupt identification (read) / FIFO control (write)
inline constexpr uint16_t kRegLcr = 3;        // line control
inline constexpr uint16_t kRegMcr = 4;        // modem control
inline constexpr uint16_t kRegLsr = 5;        // line status
inline constexpr uint16_t kRegMsr = 6;        // modem status
inline constexpr uint16_t kRegScratch = 7;

// Line control.
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

// Line status.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParity = 0x04;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrReceiveFaults = kLsrErrors | kLsrBreak;
inline constexpr uint8_t kLsrThre = 0x20;
inline constexpr uint8_t kLsrTemt = 0x40;

// Interrupt identification.
inline constexpr uint8_t kIirNonePending = 0x01;
inline constexpr uint8_t kIirSourceMask = 0x06;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirTransmit = 0x02;
inline constexpr uint8_t kIirReceive = 0x04;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirFifoBits = 0xC0;

// Interrupt enable while the port is open: received data, line status and
// modem status; the transmitter-empty interrupt besides while bytes go out.
inline constexpr uint8_t kIerOpen = 0x0D;
inline constexpr uint8_t kIerReceive = 0x01;
inline constexpr uint8_t kIerTransmit = 0x02;

// Modem status lines watched for flow control.
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
// Modem status change bits that stay set until read.
inline constexpr uint8_t kMsrStickyChanges = 0x0B;

// The two interrupt controllers.
inline constexpr uint16_t kPicMasterCommand = 0x20;
inline constexpr uint16_t kPicMasterMask = 0x21;
inline constexpr uint16_t kPicSlaveCommand = 0xA0;
inline constexpr uint16_t kPicSlaveMask = 0xA1;
inline constexpr uint8_t kPicEoi = 0x20;
inline constexpr uint8_t kPicCascadeBit = 0x04;

}  // namespace serial
