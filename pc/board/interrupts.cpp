// The CPU's interrupt side: vector table, interrupt flag, and the two 8259
// interrupt controllers of an AT (master at 0x20, slave at 0xA0 on the
// master's input 2). Interrupts are taken only at delivery points: after an
// I/O access, when the flag is set again, and at the host poll points.
#include "pc/board/interrupts.h"

#include <array>
#include <bit>
#include <utility>

#include "pc/board/io_bus.h"
#include "pc/board/trace.h"

namespace pc {

namespace {

constexpr uint16_t kMasterPort = 0x20;
constexpr uint16_t kSlavePort = 0xA0;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;
constexpr uint8_t kCascadeInput = 2;
constexpr uint8_t kCascadeBit = 1 << kCascadeInput;
constexpr uint8_t kRedirectedIrq2 = 9;  // the bus's IRQ 2 line reaches the slave's input 1
constexpr uint8_t kIrqLines = 16;

// Mask registers as the BIOS leaves them: timer, keyboard, cascade and
// floppy on the master; the coprocessor and hard disk on the slave.
constexpr uint8_t kMasterMaskAtBoot = 0xB8;
constexpr uint8_t kSlaveMaskAtBoot = 0x9F;

// Command port values.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2Command = 0xE0;  // bits 7-5, the command codes below
constexpr uint8_t kOcw2NonSpecificEoi = 1;
constexpr uint8_t kOcw2SpecificEoi = 3;

// The vectors the language run time takes over at start and keeps the
// originals of: divide error, NMI, Ctrl-Break, DOS, Ctrl-C, critical error,
// the floating-point emulator and the coprocessor's IRQ 13.
constexpr std::array<uint8_t, 19> kRuntimeVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                                     0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr uint8_t kDosVector = 0x21;  // DOS keeps its own services
constexpr uint8_t kCoprocessorVector = 0x75;

enum class InitStep : uint8_t { Operating, Icw2, Icw3, Icw4 };

struct Pic {
    uint8_t imr = 0;
    uint8_t irr = 0;       // latched requests
    uint8_t isr = 0;       // in service
    uint8_t lines = 0;     // input line levels, for edge detection
    uint8_t unmasked = 0;  // the latched requests its mask lets through (Relatch)
    uint8_t vectorBase = 0;
    bool readIsr = false;
    InitStep init = InitStep::Operating;
    bool needIcw4 = false;
    bool single = false;
};

struct InterruptsState {
    std::array<InterruptHandler, 256> vectors{};
    std::array<InterruptHandler, kRuntimeVectors.size()> savedVectors{};
    Pic master;
    Pic slave;
    Pic unwired;  // where the line numbers past the bus's end (Wires)
};

InterruptsState Cpu;

// The requests a controller's mask lets through, and whether either has any:
// what a delivery point needs to know to look further. Kept after every
// change of a request or a mask, so that setting the flag and the return from
// an interrupt only copy it; the acknowledge cycle decides the rest.
void Relatch(Pic& pic) {
    pic.unmasked = static_cast<uint8_t>(pic.irr & ~pic.imr);
    interrupt_detail::flags.latched = (Cpu.master.unmasked | Cpu.slave.unmasked) != 0;
}

void Reconsider(Pic& pic) {
    Relatch(pic);
    interrupt_detail::flags.deliverable =
        interrupt_detail::flags.enabled & interrupt_detail::flags.latched;  // both bool: no branch
}

void NonSpecificEoi(Pic& pic) {
    pic.isr &= static_cast<uint8_t>(pic.isr - 1);  // clears the highest priority; none: stays 0
}

void EndSlaveInterrupt() {
    NonSpecificEoi(Cpu.slave);
    NonSpecificEoi(Cpu.master);
}

// The handlers that are in the table before any program runs: the BIOS's
// handlers for hardware interrupts only acknowledge them, all others return.
void BiosReturn() {}
void BiosMasterIrq() { NonSpecificEoi(Cpu.master); }
void BiosSlaveIrq() { EndSlaveInterrupt(); }

// The run time's own handlers: exceptions and breaks are ignored, a
// coprocessor interrupt is acknowledged.
void RuntimeIgnore() {}
void RuntimeCoprocessorIrq() { EndSlaveInterrupt(); }

// The unmasked requests among `requests` the controller passes on: those of
// higher priority than everything in service (fully nested mode: input 0
// first; the highest priority in service holds back itself and all below).
uint8_t Passing(const Pic& pic, uint8_t requests) {
    const unsigned highestInService = pic.isr & (0u - pic.isr);  // 0: none in service
    return static_cast<uint8_t>(requests & (highestInService - 1));
}

// The highest priority of the requests passed on goes in service.
int Acknowledge(Pic& pic, uint8_t passing) {
    const auto bit = static_cast<uint8_t>(passing & (0u - passing));  // input 0 first: the lowest bit
    pic.isr |= bit;
    pic.irr &= static_cast<uint8_t>(~bit);
    Relatch(pic);
    return std::countr_zero(passing);
}

struct Taken {
    uint8_t irq;
    uint8_t vector;
};

// The interrupt acknowledge cycle: false when the master passes nothing on
// (what is latched waits behind what is in service). The slave's output is a
// request at the master's cascade input, which the master's mask may hold
// back. The CPU clears the interrupt flag next.
bool AcknowledgeInterrupt(Taken& taken) {
    uint8_t requests = Cpu.master.unmasked;
    uint8_t slavePassing = 0;
    if (Cpu.slave.unmasked != 0) [[unlikely]] {
        slavePassing = Passing(Cpu.slave, Cpu.slave.unmasked);
        if (slavePassing != 0) requests |= static_cast<uint8_t>(kCascadeBit & ~Cpu.master.imr);
    }
    const uint8_t passing = Passing(Cpu.master, requests);
    if (passing == 0) return false;
    const int input = Acknowledge(Cpu.master, passing);
    if (input != kCascadeInput) {
        taken = {static_cast<uint8_t>(input), static_cast<uint8_t>(Cpu.master.vectorBase + input)};
    } else {
        const int slaveInput = Acknowledge(Cpu.slave, slavePassing);
        taken = {static_cast<uint8_t>(8 + slaveInput), static_cast<uint8_t>(Cpu.slave.vectorBase + slaveInput)};
    }
    return true;
}

// The non-specific end of interrupt every handler writes first, told from
// all else in one test: an OCW2 (bits 4 and 3 clear) of that command.
void WriteCommand(Pic& pic, uint8_t value) {
    constexpr uint8_t kOcw2Fields = kOcw2Command | kIcw1 | kOcw3;
    if ((value & kOcw2Fields) == kOcw2NonSpecificEoi << 5) {
        NonSpecificEoi(pic);
    } else if ((value & (kIcw1 | kOcw3)) == 0) {
        if ((value >> 5) == kOcw2SpecificEoi) {
            pic.isr &= static_cast<uint8_t>(~(1u << (value & 7)));
        }
    } else if (value & kIcw1) {
        pic = Pic{.vectorBase = pic.vectorBase,
                  .init = InitStep::Icw2,
                  .needIcw4 = (value & kIcw1NeedsIcw4) != 0,
                  .single = (value & kIcw1Single) != 0};
        Reconsider(pic);  // set up anew, its requests gone
    } else if (value & kOcw3ReadRegister) {
        pic.readIsr = (value & kOcw3ReadIsr) != 0;
    }
}

void WriteData(Pic& pic, uint8_t value) {
    switch (pic.init) {
        case InitStep::Operating: pic.imr = value; break;
        case InitStep::Icw2:
            pic.vectorBase = value & 0xF8;
            pic.init = !pic.single ? InitStep::Icw3 : pic.needIcw4 ? InitStep::Icw4 : InitStep::Operating;
            break;
        case InitStep::Icw3: pic.init = pic.needIcw4 ? InitStep::Icw4 : InitStep::Operating; break;
        case InitStep::Icw4: pic.init = InitStep::Operating; break;
    }
}

// Each controller's two ports, mapped one by one: its command port (OCW3
// selects which register reads there) and its data port (the mask).
uint8_t PicReadCommand(void* device, uint16_t /*port*/) {
    const Pic& pic = *static_cast<const Pic*>(device);
    return pic.readIsr ? pic.isr : pic.irr;
}

uint8_t PicReadData(void* device, uint16_t /*port*/) { return static_cast<const Pic*>(device)->imr; }

void PicWriteCommand(void* device, uint16_t /*port*/, uint8_t value) {
    WriteCommand(*static_cast<Pic*>(device), value);
}

void PicWriteData(void* device, uint16_t /*port*/, uint8_t value) {
    Pic& pic = *static_cast<Pic*>(device);
    WriteData(pic, value);
    Reconsider(pic);  // a mask written
}

void MapPic(uint16_t port, Pic& pic) {
    MapPorts(port, 1, &pic, &PicReadCommand, &PicWriteCommand);
    MapPorts(static_cast<uint16_t>(port + 1), 1, &pic, &PicReadData, &PicWriteData);
}

// Where each IRQ line number a device may be given ends: its controller and
// input bit, side by side. The numbers past the bus's 16 end at an unwired
// controller: what it latches no delivery point looks at (latched is the
// master's and the slave's), so raising or lowering such a line needs no
// test of its number.
struct Wires {
    std::array<Pic*, 256> pic;
    std::array<uint8_t, 256> bit;
};

constexpr Wires MakeWires() {
    Wires wires{};
    for (unsigned irq = 0; irq < wires.pic.size(); ++irq) {
        const unsigned input = irq == kCascadeInput ? kRedirectedIrq2 : irq;
        wires.pic[irq] = irq >= kIrqLines ? &Cpu.unwired : input < 8 ? &Cpu.master : &Cpu.slave;
        wires.bit[irq] = static_cast<uint8_t>(1u << (input & 7));
    }
    return wires;
}
constexpr Wires kWires = MakeWires();

void InstallBootVectors() {
    Cpu.vectors.fill(&BiosReturn);
    for (uint8_t i = 0; i < 8; ++i) {
        Cpu.vectors[kMasterVectorBase + i] = &BiosMasterIrq;
        Cpu.vectors[kSlaveVectorBase + i] = &BiosSlaveIrq;
    }
}

void TakeOverRuntimeVectors() {
    for (std::size_t i = 0; i < kRuntimeVectors.size(); ++i) {
        const uint8_t vector = kRuntimeVectors[i];
        Cpu.savedVectors[i] = Cpu.vectors[vector];
        if (vector == kCoprocessorVector) {
            Cpu.vectors[vector] = &RuntimeCoprocessorIrq;
        } else if (vector != kDosVector) {
            Cpu.vectors[vector] = &RuntimeIgnore;
        }
    }
}

}  // namespace

InterruptHandler GetIntVec(uint8_t vector) { return Cpu.vectors[vector]; }

void SetIntVec(uint8_t vector, InterruptHandler handler) { Cpu.vectors[vector] = handler; }

void SwapVectors() {
    for (std::size_t i = 0; i < kRuntimeVectors.size(); ++i) {
        std::swap(Cpu.vectors[kRuntimeVectors[i]], Cpu.savedVectors[i]);
    }
}

namespace interrupt_detail {

Flags flags;

void TakeInterrupts() {
    do {  // the delivery point that calls it found deliverable set
        Taken taken{};
        if (!AcknowledgeInterrupt(taken)) return;
        DisableInterrupts();
        TraceInterrupt(taken.irq, taken.vector);
        if (InterruptHandler handler = Cpu.vectors[taken.vector]) handler();
        flags.enabled = true;  // IRET
        flags.deliverable = flags.latched;
    } while (flags.deliverable);
}

}  // namespace interrupt_detail

void RaiseIrq(uint8_t irq) {
    Pic& pic = *kWires.pic[irq];
    const uint8_t bit = kWires.bit[irq];
    if ((pic.lines & bit) != 0) return;  // edge triggered: a line held up requests nothing new
    pic.lines |= bit;
    pic.irr |= bit;
    Reconsider(pic);
}

void LowerIrq(uint8_t irq) {
    Pic& pic = *kWires.pic[irq];
    const uint8_t bit = kWires.bit[irq];
    pic.lines &= static_cast<uint8_t>(~bit);
    if ((pic.irr & bit) == 0) return;       // nothing latched: nothing changes
    pic.irr &= static_cast<uint8_t>(~bit);  // a request withdrawn before it was taken is gone
    Reconsider(pic);
}

void ResetInterrupts() {
    Cpu = InterruptsState{};
    interrupt_detail::flags.enabled = true;
    Cpu.master.imr = kMasterMaskAtBoot;
    Cpu.master.vectorBase = kMasterVectorBase;
    Cpu.slave.imr = kSlaveMaskAtBoot;
    Cpu.slave.vectorBase = kSlaveVectorBase;
    Reconsider(Cpu.master);
    Reconsider(Cpu.slave);
    InstallBootVectors();
    TakeOverRuntimeVectors();
    MapPic(kMasterPort, Cpu.master);
    MapPic(kSlavePort, Cpu.slave);
}

}  // namespace pc
