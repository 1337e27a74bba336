// The I/O bus: 16-bit port numbers. Unmapped ports read 0xFF and ignore
// writes. Devices (UARTs, the two 8259s, the CGA status port) map ranges.
#pragma once

#include <cstdint>

namespace pc {

using PortReader = uint8_t (*)(void* device, uint16_t port);
using PortWriter = void (*)(void* device, uint16_t port, uint8_t value);

// Maps [first, first + count) to a device. A later mapping of the same range
// replaces an earlier one.
void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write);
void UnmapPorts(uint16_t first, uint16_t count);

// What is mapped at a port now (the handlers an unmapped port answers with
// when nothing is), so a tool can sit in front of a device and pass each
// access on to it.
struct PortMapping {
    void* device = nullptr;
    PortReader read = nullptr;
    PortWriter write = nullptr;
};
PortMapping MappingAt(uint16_t port);

// Each access is followed by an interrupt delivery point.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

void ResetIoBus();

}  // namespace pc
