// The I/O bus: 16-bit port numbers. Unmapped ports read 0xFF and ignore
// writes. Devices (UARTs, the two 8259s, the CGA status port) map ranges.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "pc/board/interrupts.h"

namespace pc {

using PortReader = uint8_t (*)(void* device, uint16_t port);
using PortWriter = void (*)(void* device, uint16_t port, uint8_t value);

// Maps [first, first + count) to a device. A later mapping of the same range
// replaces an earlier one.
void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write);
void UnmapPorts(uint16_t first, uint16_t count);

// What is mapped at a port now (the handlers an unmapped port answers with
// when nothing is), so a tool can sit in front of a device and pass each
// access on to it, until the device maps the port again (to see every
// access whatever the devices do, watch the ports: WatchPorts).
struct PortMapping {
    void* device = nullptr;
    PortReader read = nullptr;
    PortWriter write = nullptr;
};
PortMapping MappingAt(uint16_t port);

// Something that sees every port access, the value after a read and before
// a write: the machine's trace, or a test that records what a program says
// to its devices. While one is set, every access reaches its device through
// the bus's own handlers, which show it to the watcher, whatever the devices
// map meanwhile (a UART maps other handlers as its mode changes); while none
// is, an access tests nothing for it. One at a time (nullptr: none). It
// stays set across a reset of the bus, as the trace outlives the machine's.
using PortWatcher = void (*)(uint16_t port, bool out, uint8_t value);
void WatchPorts(PortWatcher watcher);

namespace io_bus_detail {

constexpr uint32_t kPortCount = 0x10000;
constexpr uint32_t kSlots = 256;  // the devices the table names by a byte

// What an unmapped port, or a device without that direction, does.
uint8_t ReadNothing(void* device, uint16_t port);
void WriteNothing(void* device, uint16_t port, uint8_t value);

// Both handlers always set where a slot is in use, so an access is one call.
struct Device {
    void* device;
    PortReader read;
    PortWriter write;
};

// A table from each port to the slot of the device mapped there, 0 for
// nothing. Devices map a few ports among 64 K, and only a mapping writes the
// table, which starts zero-filled: only its pages around mapped ports take
// memory. Each slot's device and handlers as an access calls them side by
// side, so that it finds its handler in two loads: the device mapped, or the
// watched handlers in front of it. Slot 0 is nothing, 1 the devices past the
// others; the slots in use are the first, so that they share a few pages.
struct IoBusState {
    IoBusState();
    std::array<uint32_t, kSlots> users;  // per slot, the ports its device is mapped at
    std::array<void*, kSlots> devices;
    std::array<PortReader, kSlots> readers;
    std::array<PortWriter, kSlots> writers;
    std::array<Device, kSlots> mapped;                   // per slot, the device mapped there
    uint16_t pagesWritten;                               // per 4096 ports of slotOf: whether a mapping wrote there
    uint32_t slotsGiven;                                 // the slots below it were given out since the reset
    std::vector<std::pair<uint16_t, Device>> pastSlots;  // per port, the devices past the others
    std::array<uint8_t, kPortCount> slotOf;              // zero from static initialisation on
};
extern IoBusState IoBus;

inline Device DeviceIn(uint8_t slot) { return Device{IoBus.devices[slot], IoBus.readers[slot], IoBus.writers[slot]}; }
inline Device DeviceAt(uint16_t port) { return DeviceIn(IoBus.slotOf[port]); }

// The access itself. The entry is read before the call: a device's handler
// may map ports itself, which can give the slot to another device.
inline uint8_t Read(uint16_t port) {
    const Device device = DeviceAt(port);
    return device.read(device.device, port);
}

inline void Write(uint16_t port, uint8_t value) {
    const Device device = DeviceAt(port);
    device.write(device.device, port, value);
}

}  // namespace io_bus_detail

// Each access is followed by an interrupt delivery point.
inline uint8_t inb(uint16_t port) {
    const uint8_t value = io_bus_detail::Read(port);
    DeliverInterrupts();
    return value;
}

inline void outb(uint16_t port, uint8_t value) {
    io_bus_detail::Write(port, value);
    DeliverInterrupts();
}

// The accesses of code that runs with the interrupt flag clear: an interrupt
// handler (the CPU clears the flag to call it) and what runs inside an
// InterruptGuard. Their delivery point could take nothing, since a request
// waits for the flag, so they have none: one test less on each of the
// accesses a serial driver makes for every byte.
namespace flag_clear {

inline uint8_t inb(uint16_t port) {
    assert(!InterruptsEnabled());
    return io_bus_detail::Read(port);
}

inline void outb(uint16_t port, uint8_t value) {
    assert(!InterruptsEnabled());
    io_bus_detail::Write(port, value);
}

}  // namespace flag_clear

void ResetIoBus();

}  // namespace pc
