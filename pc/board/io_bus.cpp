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
constexpr uint8_t kPastSlots = 1;

PortWatcher Watcher = nullptr;

bool SameDevice(const Device& a, const Device& b) {
    return a.device == b.device && a.read == b.read && a.write == b.write;
}

// The handlers in front of a slot's device while a watcher is set: the
// watcher sees the access after a read and before a write.
uint8_t WatchedRead(void* mapped, uint16_t port) {
    const Device device = *static_cast<const Device*>(mapped);  // a copy: the handler may map ports
    const uint8_t value = device.read(device.device, port);
    Watcher(port, false, value);
    return value;
}

void WatchedWrite(void* mapped, uint16_t port, uint8_t value) {
    const Device device = *static_cast<const Device*>(mapped);
    Watcher(port, true, value);
    device.write(device.device, port, value);
}

// What an access to the slot calls: its device, or the watched handlers in
// front of it.
void Route(IoBusState& bus, uint8_t slot) {
    Device& device = bus.mapped[slot];
    const bool watched = Watcher != nullptr;
    bus.devices[slot] = watched ? &device : device.device;
    bus.readers[slot] = watched ? &WatchedRead : device.read;
    bus.writers[slot] = watched ? &WatchedWrite : device.write;
}

void SetSlot(IoBusState& bus, uint8_t slot, const Device& device) {
    bus.mapped[slot] = device;
    Route(bus, slot);
}

Device Nothing() { return Device{nullptr, &ReadNothing, &WriteNothing}; }

// The devices past the others, reached through their own slot: only where
// more devices are mapped at once than the slots hold.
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
// mapped already (a port reopened), else the first whose device is mapped
// nowhere any more; the one for the devices past the others when all are in
// use. Slots are given out from the lowest, so only those given out since
// the reset are looked through (a reset maps a few dozen ports one by one).
uint8_t SlotFor(const Device& device) {
    uint8_t free = kPastSlots;
    for (uint32_t slot = kPastSlots + 1; slot < IoBus.slotsGiven; ++slot) {
        if (IoBus.users[slot] != 0) {
            if (SameDevice(IoBus.mapped[slot], device)) return static_cast<uint8_t>(slot);
        } else if (free == kPastSlots) {
            free = static_cast<uint8_t>(slot);
        }
    }
    if (free == kPastSlots && IoBus.slotsGiven < kSlots) free = static_cast<uint8_t>(IoBus.slotsGiven++);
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
        std::fill_n(bus.slotOf.begin() + page * kPortsPerPage, kPortsPerPage, kNothing);
    }
    bus.pagesWritten = 0;
    bus.users.fill(0);
    bus.users[kNothing] = kPortCount;
    bus.slotsGiven = kPastSlots + 1;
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
    const uint8_t slot = IoBus.slotOf[port];
    const Device device = slot == kPastSlots ? PastSlotDevice(port) : IoBus.mapped[slot];
    return PortMapping{device.device, device.read, device.write};
}

void WatchPorts(PortWatcher watcher) {
    Watcher = watcher;
    for (uint32_t slot = 0; slot < kSlots; ++slot) Route(IoBus, static_cast<uint8_t>(slot));
}

void ResetIoBus() { Clear(IoBus); }

}  // namespace pc
