// The I/O bus: mapping devices into its table.
#include "pc/board/io_bus.h"

#include <algorithm>
#include <array>

namespace pc {

namespace io_bus_detail {

uint8_t ReadNothing(void* /*device*/, uint16_t /*port*/) { return 0xFF; }
void WriteNothing(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

namespace {

// Nothing mapped anywhere: one device that does nothing, one block of it.
void Clear(IoBusState& bus) {
    bus.devices.clear();
    bus.devices.emplace_back();
    bus.blocks.clear();
    bus.blocks.emplace_back().fill(&bus.devices.front());
    bus.blockOf.fill(&bus.blocks.front());
}

}  // namespace

IoBusState::IoBusState() { Clear(*this); }

IoBusState IoBus;

}  // namespace io_bus_detail

namespace {

using namespace io_bus_detail;

constexpr uint32_t kPortCount = 0x10000;

const Device* Nothing() { return &IoBus.devices.front(); }

// The same device mapped again (a port reopened) reuses its entry.
const Device* DeviceEntry(const Device& device) {
    for (const Device& known : IoBus.devices) {
        if (&known != Nothing() && known.device == device.device && known.read == device.read &&
            known.write == device.write) {
            return &known;
        }
    }
    return &IoBus.devices.emplace_back(device);
}

// The block of `port`'s own, made when it has none yet.
Block& OwnBlock(uint32_t port) {
    Block*& block = IoBus.blockOf[port / kBlockPorts];
    if (block == &IoBus.blocks.front()) {
        block = &IoBus.blocks.emplace_back();
        block->fill(Nothing());
    }
    return *block;
}

void SetOwner(uint16_t first, uint16_t count, const Device* device) {
    const uint32_t end = std::min<uint32_t>(uint32_t{first} + count, kPortCount);
    for (uint32_t port = first; port < end; ++port) {
        const bool unmapped = IoBus.blockOf[port / kBlockPorts] == &IoBus.blocks.front();
        if (device == Nothing() && unmapped) continue;  // unmapped already
        OwnBlock(port)[port % kBlockPorts] = device;
    }
}

}  // namespace

void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write) {
    const Device entry{device, read != nullptr ? read : &ReadNothing, write != nullptr ? write : &WriteNothing};
    SetOwner(first, count, DeviceEntry(entry));
}

void UnmapPorts(uint16_t first, uint16_t count) { SetOwner(first, count, Nothing()); }

PortMapping MappingAt(uint16_t port) {
    const Device& device = DeviceAt(port);
    return PortMapping{device.device, device.read, device.write};
}

void ResetIoBus() { Clear(IoBus); }

}  // namespace pc
