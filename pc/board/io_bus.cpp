// The I/O bus: mapping devices into its table.
#include "pc/board/io_bus.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {

namespace io_bus_detail {

uint8_t ReadNothing(void* /*device*/, uint16_t /*port*/) { return 0xFF; }
void WriteNothing(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

}  // namespace io_bus_detail

namespace {

using namespace io_bus_detail;

constexpr uint32_t kPortsPerPage = 4096;  // of the table, in 4 KiB
constexpr uint8_t kNothing = 0;
constexpr uint8_t kPastSlots = kSlots - 1;

bool SameDevice(const Device& a, const Device& b) {
    return a.device == b.device && a.read == b.read && a.write == b.write;
}

void SetSlot(IoBusState& bus, uint8_t slot, const Device& device) {
    bus.devices[slot] = device.device;
    bus.readers[slot] = device.read;
    bus.writers[slot] = device.write;
}

Device Nothing() { return Device{nullptr, &ReadNothing, &WriteNothing}; }

// The devices past the slots, reached through the last slot: only where more
// devices are mapped at once than the slots hold.
Device PastSlotDevice(uint16_t port) {
    for (const auto& [mapped, device] : IoBus.pastSlots) {
        if (mapped == port) return device;
    }
    return Nothing();
}

uint8_t ReadPastSlots(void* /*device*/, uint16_t port) {
    const Device device = PastSlotDevice(port);  // a copy: the handler may map ports
    return device.read(device.device, port);
}

void WritePastSlots(void* /*device*/, uint16_t port, uint8_t value) {
    const Device device = PastSlotDevice(port);
    device.write(device.device, port, value);
}

void DropPastSlot(uint16_t port) {
    std::erase_if(IoBus.pastSlots, [port](const auto& entry) { return entry.first == port; });
}

// The slot of a device about to be mapped: its own when the same device is
// mapped already (a port reopened), else one whose device is mapped nowhere
// any more; the last slot when all are in use.
uint8_t SlotFor(const Device& device) {
    uint8_t free = kPastSlots;
    for (uint8_t slot = kPastSlots; --slot > kNothing;) {
        if (IoBus.users[slot] == 0) {
            free = slot;
        } else if (SameDevice(DeviceIn(slot), device)) {
            return slot;
        }
    }
    if (free != kPastSlots) SetSlot(IoBus, free, device);
    return free;
}

void SetOwner(uint16_t first, uint16_t count, uint8_t slot, const Device& device) {
    const uint32_t end = std::min<uint32_t>(uint32_t{first} + count, kPortCount);
    for (uint32_t port = first; port < end; ++port) {
        uint8_t& owner = IoBus.slotOf[port];
        if (owner == kNothing && slot == kNothing) continue;  // unmapped already: its page stays untouched
        if (owner == kPastSlots) DropPastSlot(static_cast<uint16_t>(port));
        --IoBus.users[owner];
        ++IoBus.users[slot];
        if (slot == kPastSlots) IoBus.pastSlots.emplace_back(static_cast<uint16_t>(port), device);
        IoBus.pagesWritten |= static_cast<uint16_t>(1u << (port / kPortsPerPage));
        owner = slot;
    }
}

// Nothing mapped anywhere; only the pages of the table a mapping wrote are
// cleared, so that the others stay untouched.
void Clear(IoBusState& bus) {
    for (uint32_t page = 0; page < kPortCount / kPortsPerPage; ++page) {
        if ((bus.pagesWritten >> page & 1u) == 0) continue;
        const auto begin = bus.slotOf.begin() + page * kPortsPerPage;
        std::fill(begin, begin + kPortsPerPage, kNothing);
    }
    bus.pagesWritten = 0;
    bus.users.fill(0);
    bus.users[kNothing] = kPortCount;
    SetSlot(bus, kNothing, Nothing());
    SetSlot(bus, kPastSlots, Device{nullptr, &ReadPastSlots, &WritePastSlots});
    bus.pastSlots.clear();
}

}  // namespace

namespace io_bus_detail {

// The table is left to static zero-initialisation, so that it stays untouched.
IoBusState::IoBusState() { Clear(*this); }

IoBusState IoBus;

}  // namespace io_bus_detail

void MapPorts(uint16_t first, uint16_t count, void* device, PortReader read, PortWriter write) {
    const Device entry{device, read != nullptr ? read : &ReadNothing, write != nullptr ? write : &WriteNothing};
    SetOwner(first, count, SlotFor(entry), entry);
}

void UnmapPorts(uint16_t first, uint16_t count) { SetOwner(first, count, kNothing, Nothing()); }

PortMapping MappingAt(uint16_t port) {
    const Device device = IoBus.slotOf[port] == kPastSlots ? PastSlotDevice(port) : DeviceAt(port);
    return PortMapping{device.device, device.read, device.write};
}

void ResetIoBus() { Clear(IoBus); }

}  // namespace pc
