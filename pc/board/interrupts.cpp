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
constexpr uint8_t kOcw2NonSpecificEoi = 1;
constexpr uint8_t kOcw2SpecificEoi = 3;

// The vectors the language run time takes over at start and keeps the
// originals of: divide error, NMI, Ctrl-Break, DOS, Ctrl-C, critical error,
// the floating-point emulator and the coprocessor's IRQ 13.
constexpr std::array<uint8_t, 19> kRuntimeVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                                     0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                                     0x3C, 0x3D, 0x3E, 0x3F, 0x75};
constexpr uint8_t kDosVector = 0x21;        // DOS keeps its own services
constexpr uint8_t kCoprocessorVector = 0x75;

enum class InitStep : uint8_t { Operating, Icw2, Icw3, Icw4 };

struct Pic {
    uint8_t imr = 0;
    uint8_t irr = 0;    // latched requests
    uint8_t isr = 0;    // in service
    uint8_t lines = 0;  // input line levels, for edge detection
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
};

InterruptsState Cpu;

void NonSpecificEoi(Pic& pic) {
    if (pic.isr != 0) pic.isr &= static_cast<uint8_t>(pic.isr - 1);  // clears the highest priority
}

// The handlers that are in the table before any program runs: the BIOS's
// handlers for hardware interrupts only acknowledge them, all others return.
void BiosReturn() {}
void BiosMasterIrq() { NonSpecificEoi(Cpu.master); }
void BiosSlaveIrq() {
    NonSpecificEoi(Cpu.slave);
    NonSpecificEoi(Cpu.master);
}

// The run time's own handlers: exceptions and breaks are ignored, a
// coprocessor interrupt is acknowledged.
void RuntimeIgnore() {}
void RuntimeCoprocessorIrq() {
    NonSpecificEoi(Cpu.slave);
    NonSpecificEoi(Cpu.master);
}

// The input the PIC would pass on now: unmasked, requested, and of higher
// priority than anything in service (fully nested mode). -1: none.
int PendingInput(const Pic& pic, uint8_t extraRequests) {
    const uint8_t requests = static_cast<uint8_t>((pic.irr | extraRequests) & ~pic.imr);
    if (requests == 0) return -1;
    const int request = std::countr_zero(requests);
    const int inService = pic.isr == 0 ? 8 : std::countr_zero(pic.isr);
    return request < inService ? request : -1;
}

uint8_t SlaveOutput() { return PendingInput(Cpu.slave, 0) >= 0 ? kCascadeBit : 0; }

void Acknowledge(Pic& pic, int input) {
    const auto bit = static_cast<uint8_t>(1u << input);
    pic.isr |= bit;
    pic.irr &= static_cast<uint8_t>(~bit);
}

// The IRQ of a vector the controllers gave (for the trace).
uint8_t IrqOf(int vector) {
    const int masterInput = vector - Cpu.master.vectorBase;
    return static_cast<uint8_t>(masterInput >= 0 && masterInput < 8 ? masterInput : 8 + vector - Cpu.slave.vectorBase);
}

// The interrupt acknowledge cycle: the vector of the interrupt taken, or -1.
int AcknowledgeInterrupt() {
    const int input = PendingInput(Cpu.master, SlaveOutput());
    if (input < 0) return -1;
    Acknowledge(Cpu.master, input);
    if (input != kCascadeInput) return Cpu.master.vectorBase + input;
    const int slaveInput = PendingInput(Cpu.slave, 0);
    Acknowledge(Cpu.slave, slaveInput);
    return Cpu.slave.vectorBase + slaveInput;
}

void WriteCommand(Pic& pic, uint8_t value) {
    if (value & kIcw1) {
        pic = Pic{.vectorBase = pic.vectorBase,
                  .init = InitStep::Icw2,
                  .needIcw4 = (value & kIcw1NeedsIcw4) != 0,
                  .single = (value & kIcw1Single) != 0};
    } else if (value & kOcw3) {
        if (value & kOcw3ReadRegister) pic.readIsr = (value & kOcw3ReadIsr) != 0;
    } else if ((value >> 5) == kOcw2NonSpecificEoi) {
        NonSpecificEoi(pic);
    } else if ((value >> 5) == kOcw2SpecificEoi) {
        pic.isr &= static_cast<uint8_t>(~(1u << (value & 7)));
    }
}

void WriteData(Pic& pic, uint8_t value) {
    switch (pic.init) {
    case InitStep::Operating:
        pic.imr = value;
        break;
    case InitStep::Icw2:
        pic.vectorBase = value & 0xF8;
        pic.init = !pic.single ? InitStep::Icw3 : pic.needIcw4 ? InitStep::Icw4 : InitStep::Operating;
        break;
    case InitStep::Icw3:
        pic.init = pic.needIcw4 ? InitStep::Icw4 : InitStep::Operating;
        break;
    case InitStep::Icw4:
        pic.init = InitStep::Operating;
        break;
    }
}

uint8_t PicRead(void* device, uint16_t port) {
    const Pic& pic = *static_cast<const Pic*>(device);
    if (port & 1) return pic.imr;
    return pic.readIsr ? pic.isr : pic.irr;
}

void PicWrite(void* device, uint16_t port, uint8_t value) {
    Pic& pic = *static_cast<Pic*>(device);
    if (port & 1) {
        WriteData(pic, value);
        interrupt_detail::Reconsider();  // a mask written
    } else {
        WriteCommand(pic, value);
        if (value & kIcw1) interrupt_detail::Reconsider();  // set up anew, its requests gone
    }
}

// The controller and input bit of a bus IRQ line.
Pic& PicOf(uint8_t& irq) {
    if (irq == kCascadeInput) irq = kRedirectedIrq2;
    return irq < 8 ? Cpu.master : Cpu.slave;
}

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

bool enabled = true;
bool deliverable = false;

// Whether a delivery point has anything to look at: the flag set and a
// request latched that its controller does not mask. Kept wherever the flag,
// a request or a mask changes; the acknowledge cycle decides the rest.
void Reconsider() {
    deliverable = enabled && ((Cpu.master.irr & ~Cpu.master.imr) | (Cpu.slave.irr & ~Cpu.slave.imr)) != 0;
}

void TakeInterrupts() {
    while (deliverable) {
        const int vector = AcknowledgeInterrupt();
        if (vector < 0) return;  // what is requested waits behind what is in service
        TraceInterrupt(IrqOf(vector), static_cast<uint8_t>(vector));
        DisableInterrupts();
        if (InterruptHandler handler = Cpu.vectors[static_cast<uint8_t>(vector)]) handler();
        enabled = true;  // IRET
        Reconsider();
    }
}

}  // namespace interrupt_detail

void RaiseIrq(uint8_t irq) {
    if (irq > 15) return;
    Pic& pic = PicOf(irq);
    const auto bit = static_cast<uint8_t>(1u << (irq & 7));
    if ((pic.lines & bit) == 0) pic.irr |= bit;  // edge triggered
    pic.lines |= bit;
    interrupt_detail::Reconsider();
}

void LowerIrq(uint8_t irq) {
    if (irq > 15) return;
    Pic& pic = PicOf(irq);
    const auto bit = static_cast<uint8_t>(~(1u << (irq & 7)));
    pic.lines &= bit;
    pic.irr &= bit;  // a request withdrawn before it was taken is gone
    interrupt_detail::Reconsider();
}

void ResetInterrupts() {
    Cpu = InterruptsState{};
    interrupt_detail::enabled = true;
    interrupt_detail::deliverable = false;
    Cpu.master.imr = kMasterMaskAtBoot;
    Cpu.master.vectorBase = kMasterVectorBase;
    Cpu.slave.imr = kSlaveMaskAtBoot;
    Cpu.slave.vectorBase = kSlaveVectorBase;
    InstallBootVectors();
    TakeOverRuntimeVectors();
    MapPorts(kMasterPort, 2, &Cpu.master, &PicRead, &PicWrite);
    MapPorts(kSlavePort, 2, &Cpu.slave, &PicRead, &PicWrite);
}

}  // namespace pc
