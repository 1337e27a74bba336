// The PC's serial ports: an 8250-family UART model on the I/O bus, its
// interrupt output on the 8259 models and its far side a SerialLine.
//
// The model is serviced at defined points only: around each access to one of
// its registers, and at the host poll points (each installed UART is a host
// event source). There the transmitter hands its bytes to the line, the
// receiver takes what the line offers while it has room, the modem inputs are
// sampled, and the interrupt line is set to what the registers say.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/base/machine_config.h"
#include "pc/board/serial_line.h"

namespace pc {

// Installs a UART of `kind` at `base` (8 ports) whose interrupt output drives
// `irq` (0..15) of the 8259 models, its far side `line`. Replaces a UART at
// that base. The line is told the frame and the modem outputs at once (the
// port as a BBS hands it over: 9600 bit/s 8N1, DTR and RTS up, interrupts and
// FIFO off). Returns the line, now owned by the UART, for tests.
SerialLine& InstallUart(uint16_t base, uint8_t irq, UartKind kind, std::unique_ptr<SerialLine> line);

// The base and IRQ the machine wires COM port `index` (0..7) to: COM1
// 0x3F8/4, COM2 0x2F8/3, COM3 0x3E8/4 (0x3220/3 on a PS/2), COM4 0x2E8/3
// (0x3228/3 on a PS/2), COM5 0x4220/3, COM6 0x4228/3, COM7 0x5220/3,
// COM8 0x5228/3.
struct ComPortWiring {
    uint16_t base = 0;
    uint8_t irq = 0;
};
ComPortWiring ComPortAt(uint8_t index, bool ps2);

// COM port `index` (0..7) as the machine configuration wires it: a UART of
// `kind` (DOOR_UART) at the wiring above (`ps2`, DOOR_PS2, chooses the set).
SerialLine& InstallComPort(uint8_t index, std::unique_ptr<SerialLine> line, UartKind kind, bool ps2);

// Removes every UART: its ports read 0xFF again, its interrupt line is low,
// its line is closed.
void ResetUarts();

}  // namespace pc
