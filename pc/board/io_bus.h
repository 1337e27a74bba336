// The I/O bus: 16-bit port numbers. Unmapped ports read 0xFF and ignore
// writes. Devices (UARTs, the two 8259s, the CGA status port) map ranges.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "pc/board/interrupts.h"
#include "pc/board/trace.h"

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

namespace io_bus_detail {

constexpr uint32_t kBlockPorts = 0x100;
constexpr uint32_t kBlockCount = 0x10000 / kBlockPorts;

// What an unmapped port, or a device without that direction, does.
uint8_t ReadNothing(void* device, uint16_t port);
void WriteNothing(void* device, uint16_t port, uint8_t value);

// Both handlers always set, so an access is one call.
struct Device {
    void* device = nullptr;
    PortReader read = &ReadNothing;
    PortWriter write = &WriteNothing;
};

// A table from port numbers to the devices mapped there, kept in blocks of
// 256 ports: only the blocks that hold a mapped port take memory, as devices
// map a few ports among 64 K. Each block holds the device of each port, so
// an access finds its handlers in two loads.
using Block = std::array<const Device*, kBlockPorts>;
struct IoBusState {
    IoBusState();
    std::deque<Device> devices;                 // entry 0: nothing mapped; entries never move
    std::deque<Block> blocks;                   // entry 0: a block with nothing mapped
    std::array<Block*, kBlockCount> blockOf{};  // per block of ports
};
extern IoBusState IoBus;

inline const Device& DeviceAt(uint16_t port) { return *(*IoBus.blockOf[port / kBlockPorts])[port % kBlockPorts]; }

}  // namespace io_bus_detail

// Each access is followed by an interrupt delivery point. The entry is read
// before the call: a device's handler may map ports itself, which can move
// the tables.
inline uint8_t inb(uint16_t port) {
    const io_bus_detail::Device& device = io_bus_detail::DeviceAt(port);
    const uint8_t value = device.read(device.device, port);
    TracePortIn(port, value);
    DeliverInterrupts();
    return value;
}

inline void outb(uint16_t port, uint8_t value) {
    const io_bus_detail::Device& device = io_bus_detail::DeviceAt(port);
    TracePortOut(port, value);
    device.write(device.device, port, value);
    DeliverInterrupts();
}

void ResetIoBus();

}  // namespace pc
