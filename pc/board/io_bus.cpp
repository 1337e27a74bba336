// The I/O bus: a table from port numbers to the devices mapped there, kept
// in blocks of 256 ports: only the blocks that hold a mapped port take
// memory, as devices map a few ports among 64 K.
#include "pc/board/io_bus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/board/interrupts.h"
#include "pc/board/trace.h"

namespace pc {

namespace {

constexpr uint8_t kUnmappedRead = 0xFF;
constexpr uint32_t kPortCount = 0x10000;
constexpr uint32_t kBlockPorts = 0x100;
constexpr uint32_t kBlockCount = kPortCount / kBlockPorts;

// What an unmapped port, or a device without that direction, does.
uint8_t ReadNothing(void* /*device*/, uint16_t /*port*/) { return kUnmappedRead; }
void WriteNothing(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

// Both handlers always set, so an access is one call.
struct Device {
    void* device = nullptr;
    PortReader read = &ReadNothing;
    PortWriter write = &WriteNothing;
};

// Index into the devices per port of one block.
using Block = std::array<uint16_t, kBlockPorts>;

struct IoBusState {
    std::vector<Device> devices{Device{}};  // entry 0: nothing mapped
    std::vector<Block> blocks{Block{}};     // entry 0: a block with nothing mapped
    std::array<uint16_t, kBlockCount> blockOf{};  // index into blocks per block of ports
};

IoBusState IoBus;

const Device& DeviceAt(uint16_t port) {
    return IoBus.devices[IoBus.blocks[IoBus.blockOf[port / kBlockPorts]][port % kBlockPorts]];
}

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

// The block of `port`'s own, made when it has none yet.
Block& OwnBlock(uint32_t port) {
    uint16_t& index = IoBus.blockOf[port / kBlockPorts];
    if (index == 0) {
        IoBus.blocks.push_back(Block{});
        index = static_cast<uint16_t>(IoBus.blocks.size() - 1);
    }
    return IoBus.blocks[index];
}

void SetOwner(uint16_t first, uint16_t count, uint16_t index) {
    const uint32_t end = std::min<uint32_t>(uint32_t{first} + count, kPortCount);
    for (uint32_t port = first; port < end; ++port) {
        if (index == 0 && IoBus.blockOf[port / kBlockPorts] == 0) continue;  // unmapped already
        OwnBlock(port)[port % kBlockPorts] = index;
    }
}

}  // namespace

void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write) {
    const Device entry{device, read != nullptr ? read : &ReadNothing, write != nullptr ? write : &WriteNothing};
    SetOwner(first, count, DeviceIndex(entry));
}

void UnmapPorts(uint16_t first, uint16_t count) { SetOwner(first, count, 0); }

PortMapping MappingAt(uint16_t port) {
    const Device& device = DeviceAt(port);
    return PortMapping{device.device, device.read, device.write};
}

// The entry is read before the call: a device's handler may map ports
// itself, which can move the tables.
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
    IoBus.blocks.assign(1, Block{});
    IoBus.blockOf.fill(0);
}

}  // namespace pc
