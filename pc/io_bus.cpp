// The I/O bus: a table from every port number to the device mapped there.
#include "pc/io_bus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/interrupts.h"
#include "pc/trace.h"

namespace pc {

namespace {

constexpr uint8_t kUnmappedRead = 0xFF;
constexpr std::size_t kPortCount = 0x10000;

// What an unmapped port, or a device without that direction, does.
uint8_t ReadNothing(void* /*device*/, uint16_t /*port*/) { return kUnmappedRead; }
void WriteNothing(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

// Both handlers always set, so an access is one call.
struct Device {
    void* device = nullptr;
    PortReader read = &ReadNothing;
    PortWriter write = &WriteNothing;
};

struct IoBusState {
    std::vector<Device> devices{Device{}};   // entry 0: nothing mapped
    std::array<uint16_t, kPortCount> owner{};  // index into devices per port
    // The span of ports given an owner since the reset: only it needs
    // clearing, as devices map a few ports among 64 K.
    uint32_t mappedFirst = kPortCount;
    uint32_t mappedEnd = 0;
};

IoBusState IoBus;

const Device& DeviceAt(uint16_t port) { return IoBus.devices[IoBus.owner[port]]; }

// The same device mapped again (a port reopened) reuses its entry.
uint16_t DeviceIndex(const Device& device) {
    for (std::size_t i = 1; i < IoBus.devices.size(); ++i) {
        const Device& known = IoBus.devices[i];
        if (known.device == device.device && known.read == device.read && known.write == device.write) {
            return static_cast<uint16_t>(i);
        }
    }
    IoBus.devices.push_back(device);
    return static_cast<uint16_t>(IoBus.devices.size() - 1);
}

void SetOwner(uint16_t first, uint16_t count, uint16_t index) {
    const uint32_t end = std::min<uint32_t>(uint32_t{first} + count, kPortCount);
    for (uint32_t port = first; port < end; ++port) IoBus.owner[port] = index;
    if (index != 0 && first < end) {
        IoBus.mappedFirst = std::min<uint32_t>(IoBus.mappedFirst, first);
        IoBus.mappedEnd = std::max(IoBus.mappedEnd, end);
    }
}

}  // namespace

void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write) {
    const Device entry{device, read != nullptr ? read : &ReadNothing, write != nullptr ? write : &WriteNothing};
    SetOwner(first, count, DeviceIndex(entry));
}

void UnmapPorts(uint16_t first, uint16_t count) { SetOwner(first, count, 0); }

// The entry is read before the call: a device's handler may map ports
// itself, which can move the table.
uint8_t inb(uint16_t port) {
    const Device& device = DeviceAt(port);
    const uint8_t value = device.read(device.device, port);
    TracePortIn(port, value);
    DeliverInterrupts();
    return value;
}

void outb(uint16_t port, uint8_t value) {
    const Device& device = DeviceAt(port);
    TracePortOut(port, value);
    device.write(device.device, port, value);
    DeliverInterrupts();
}

void ResetIoBus() {
    IoBus.devices.assign(1, Device{});
    for (uint32_t port = IoBus.mappedFirst; port < IoBus.mappedEnd; ++port) IoBus.owner[port] = 0;
    IoBus.mappedFirst = kPortCount;
    IoBus.mappedEnd = 0;
}

}  // namespace pc
