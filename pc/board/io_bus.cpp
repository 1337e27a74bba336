// The I/O bus: mapping devices into its table.
#include "pc/board/io_bus.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pc {

namespace io_bus_detail {

uint8_t ReadNothing(void* /*device*/, uint16_t /*port*/) { return 0xFF; }
void WriteNothing(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

IoBusState IoBus;

}  // namespace io_bus_detail

namespace {

using namespace io_bus_detail;

constexpr uint32_t kPortCount = 0x10000;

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

void ResetIoBus() {
    IoBus.devices.assign(1, Device{});
    IoBus.blocks.assign(1, Block{});
    IoBus.blockOf.fill(0);
}

}  // namespace pc
