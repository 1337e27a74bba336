#include "serial/uart_open.h"

#include <new>

#include "pc/board/io_bus.h"
#include "pc/board/video.h"
#include "serial/flow_control.h"
#include "serial/interrupt_service.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/uart_registers.h"

namespace serial {

UartDriverState UartDriver;

namespace {

constexpr uint16_t kSmallestBuffer = 10;
constexpr uint16_t kLargestBuffer = 65521;

// The third and fourth port's address sets: base, IRQ, vector.
struct AddressSet {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};
constexpr std::array<AddressSet, 2> kPs2Set = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
constexpr std::array<AddressSet, 2> kStandardSet = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};
constexpr uint8_t kFirstSetIndex = 2;

// What UartPresent finds 0 on a UART: the upper IER bits, IIR bits 4-5,
// MCR bits 5-7.
constexpr uint8_t kIerUnusedBits = 0xF0;
constexpr uint8_t kIirUnusedBits = 0x30;
constexpr uint8_t kMcrUnusedBits = 0xE0;
constexpr uint8_t kScratchPattern = 0xF0;
constexpr uint8_t kFifoOn14 = 0xC1;
constexpr uint8_t kFifoEnable = 0x01;
constexpr uint8_t kFifoOff = 0x00;
constexpr uint8_t kFifoRestoreLevel = 8;

// BIOS: the model byte, and the system-configuration service.
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint16_t kModelByteOffset = 0xFFFE;
constexpr uint8_t kModelAt = 0xFC;
constexpr uint16_t kSystemConfiguration = 0xC000;
constexpr uint8_t kSubmodelInvalid = 0x80;
constexpr uint8_t kLastAtSubmodel = 3;

// Where an IRQ line's mask bit sits.
struct PicLine {
    uint16_t maskPort;
    uint8_t bit;
    bool slave;
};

PicLine PicLineOf(uint8_t irq) {
    if (irq < 8) return {kPicMasterMask, static_cast<uint8_t>(1u << irq), false};
    return {kPicSlaveMask, static_cast<uint8_t>(1u << (irq - 8)), true};
}

void DiscardUartState(uint16_t base) {
    pc::inb(base + kRegData);
    pc::inb(base + kRegIir);
}

void SelectAddressSet(uint8_t index) {
    if (index != kFirstSetIndex && index != kFirstSetIndex + 1) return;
    const uint8_t mode = UartDriver.Ps2AddressMode;
    bool ps2 = false;
    if (mode == kPs2AlwaysPs2) {
        ps2 = true;
    } else if (mode == kPs2AskBios) {
        ps2 = IsPs2Machine();
    } else if (mode != kPs2AlwaysStandard) {
        return;
    }
    const AddressSet& set = (ps2 ? kPs2Set : kStandardSet)[index - kFirstSetIndex];
    UartDriver.PortBaseTable[index] = set.base;
    UartDriver.PortIrqTable[index] = set.irq;
    UartDriver.PortVectorTable[index] = set.vector;
}

// True when a port already open uses this UART: two records on one UART
// would share its interrupt and save each other's vector.
bool UartInUse(uint16_t base) {
    for (int slot = 1; slot <= kRegistrySlots; ++slot) {
        if (PortRegistry[slot] != nullptr && PortRegistry[slot]->Base == base) return true;
    }
    return false;
}

// The lowest free registry slot with the lowest free interrupt entry point.
bool TakeRegistrySlot(PortRecord& port) {
    for (int slot = 1; slot <= kRegistrySlots; ++slot) {
        if (PortRegistry[slot] != nullptr) continue;
        for (int entry = 1; entry <= kInterruptEntries; ++entry) {
            if (UartDriver.InterruptEntryInUse[entry - 1]) continue;
            UartDriver.InterruptEntryInUse[entry - 1] = true;
            port.InterruptEntry = static_cast<uint8_t>(entry);
            port.RegistrySlot = static_cast<uint8_t>(slot);
            PortRegistry[slot] = &port;
            return true;
        }
        return false;
    }
    return false;
}

void FreeBuffersAndRecord(PortRecord* port, void* rxBuffer, uint16_t rxSize, void* txBuffer, uint16_t txSize) {
    FreeBlock(rxBuffer, rxSize);
    FreeBlock(txBuffer, txSize);
    void* record = port;
    FreeBlock(record, sizeof(PortRecord));
}

// Gives back everything an open port holds once its interrupts are off.
void ReleasePortRecord(PortHandle& handle) {
    PortRecord* port = handle;
    const uint8_t slot = port->RegistrySlot;
    UartDriver.InterruptEntryInUse[port->InterruptEntry - 1] = false;
    FreeBuffersAndRecord(port, port->RxBuffer, port->RxSize, port->TxBuffer, port->TxSize);
    handle = nullptr;  // may be the registry slot itself
    PortRegistry[slot] = nullptr;
}

bool AlwaysContinue() { return false; }

void InitialiseRecord(PortRecord& p, uint16_t rxSize, uint16_t txSize) {
    p.SwFlowMode = 0;
    p.TxHeldByXoff = 0;
    p.XoffSent = 0;
    p.XonChar = 0x11;
    p.XoffChar = 0x13;
    p.HwRxLines = 0;
    p.HwTxMask = 0;
    p.RxHeldByLines = 0;
    p.TxHold = 0;
    p.RxSize = rxSize;
    p.TxSize = txSize;
    p.RxCount = 0;
    p.RxHead = p.RxTail = p.RxBuffer;
    p.RxEnd = p.RxBuffer + rxSize;
    p.TxCount = 0;
    p.TxHead = p.TxTail = p.TxBuffer;
    p.TxEnd = p.TxBuffer + txSize;
    p.Options = kDefaultPortOptions;
    p.TxIdle = 1;
    p.BufferedTx = 1;
    p.ThreArmed = 0;
    p.RxOverflows = 0;
    p.CloseProc = &ClosePort;
    p.ErrorHandler = nullptr;
    p.ErrorData = nullptr;
    p.AbortCheck = &AlwaysContinue;
    p.StripClass = 0;
}

// The port's IRQ from the table; one above 15 has no mask register, so the
// record keeps the line it was opened with (OpenPort refuses such a line).
void TakeIrqFromTable(PortRecord& p) {
    const uint8_t irq = UartDriver.PortIrqTable[p.PortIndex];
    if (irq <= kHighestIrq) p.Irq = irq;
}

}  // namespace

void SetPortAddress(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
    PortStatus = kStatusOk;
    if (index >= kPortCount) return;
    if (base != 0) UartDriver.PortBaseTable[index] = base;
    if (irq != 0) UartDriver.PortIrqTable[index] = irq;
    if (vector != 0) UartDriver.PortVectorTable[index] = vector;
}

void OpenPort(PortHandle& handle, uint8_t index, uint16_t rxSize, uint16_t txSize) {
    PortStatus = kStatusOk;
    handle = nullptr;
    if (!InRange(rxSize, kSmallestBuffer, kLargestBuffer) || !InRange(txSize, kSmallestBuffer, kLargestBuffer)) {
        PortStatus = kStatusBadBufferSize;
        return;
    }
    if (index >= kPortCount) {  // no such port, so no UART there
        PortStatus = kStatusNoUart;
        return;
    }
    void* record = nullptr;
    if (!AllocBlock(record, sizeof(PortRecord))) {
        PortStatus = kStatusNoHeap;
        return;
    }
    auto* p = new (record) PortRecord{};
    void* rxBuffer = nullptr;
    void* txBuffer = nullptr;
    const auto fail = [&](uint16_t status) {
        PortStatus = status;
        FreeBuffersAndRecord(p, rxBuffer, rxSize, txBuffer, txSize);
    };
    if (!AllocBlock(rxBuffer, rxSize) || !AllocBlock(txBuffer, txSize)) return fail(kStatusNoHeap);
    p->RxBuffer = static_cast<uint8_t*>(rxBuffer);
    p->TxBuffer = static_cast<uint8_t*>(txBuffer);

    SelectAddressSet(index);
    p->Base = UartDriver.PortBaseTable[index];
    p->IerPort = static_cast<uint16_t>(p->Base + kRegIer);
    p->IirPort = static_cast<uint16_t>(p->Base + kRegIir);
    p->LsrPort = static_cast<uint16_t>(p->Base + kRegLsr);
    p->Vector = UartDriver.PortVectorTable[index];
    p->PortIndex = index;
    // Neither an IRQ without a mask register nor a UART already open can be
    // served; the UART is left untouched.
    if (UartDriver.PortIrqTable[index] > kHighestIrq || UartInUse(p->Base)) return fail(kStatusNoSlot);
    if (!UartPresent(p->Base) || !UartIerWorks(p->Base)) return fail(kStatusNoUart);
    SaveUartRegisters(p->Base, p->SaveArea);
    if (!TakeRegistrySlot(*p)) return fail(kStatusNoSlot);

    InitialiseRecord(*p, rxSize, txSize);
    p->Is8250B = DetectUart(p->Base, false) == kUart8250B ? 1 : 0;
    int32_t speed = 0;
    uint8_t parity = 0;
    uint8_t dataBits = 0;
    uint8_t stopBits = 0;
    GetLine(p, speed, parity, dataBits, stopBits, true);
    p->LcrShadow = 0;
    bool dtr = false;
    bool rts = false;
    GetModemControl(p, dtr, rts);
    p->Irq = UartDriver.PortIrqTable[index];
    handle = p;
    DisablePortInterrupts(p, false);
    EnablePortInterrupts(p, true);
}

void SetupPort(PortHandle& handle, uint8_t index, int32_t speed, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
               uint16_t rxSize, uint16_t txSize, uint16_t options) {
    OpenPort(handle, index, rxSize, txSize);
    if (PortStatus != kStatusOk) return;
    SetLine(handle, speed, parity, dataBits, stopBits);
    if (PortStatus != kStatusOk) {
        DisablePortInterrupts(handle, true);
        ReleasePortRecord(handle);
        return;
    }
    handle->Options = static_cast<uint16_t>(options | (handle->Options & kSlavePic));
    const bool lines = (handle->Options & kRaiseLinesOnOpen) != 0;
    SetModemControl(handle, lines, lines);
}

void ClosePort(PortHandle& handle) {
    PortStatus = kStatusOk;
    if (handle == nullptr) return;
    PortRecord& p = *handle;
    const uint16_t base = p.Base;
    DisablePortInterrupts(&p, false);
    if ((p.Options & kRestoreOnClose) != 0) {
        RestoreUartRegisters(base, p.SaveArea);
    } else {
        pc::SetIntVec(p.Vector, p.SaveArea.vector);
        p.McrShadow &= static_cast<uint8_t>(~kMcrOut2);
        pc::outb(base + kRegMcr, p.McrShadow);
    }
    if ((p.Options & kDropLinesOnClose) != 0) pc::outb(base + kRegMcr, 0);
    pc::inb(base + kRegLsr);
    pc::inb(base + kRegMsr);
    DiscardUartState(base);
    ReleasePortRecord(handle);
}

void EnablePortInterrupts(PortHandle h, bool installVector) {
    pc::InterruptGuard guard;
    const uint16_t base = h->Base;
    h->IerShadow = kIerOpen;
    pc::outb(base + kRegIer, 0);
    pc::outb(base + kRegIer, kIerOpen);
    h->LsrShadow = pc::inb(base + kRegLsr);
    h->MsrShadow = pc::inb(base + kRegMsr);
    DiscardUartState(base);
    TakeIrqFromTable(*h);
    const PicLine line = PicLineOf(h->Irq);
    if (line.slave) {
        h->Options |= kSlavePic;
    } else {
        h->Options &= static_cast<uint16_t>(~kSlavePic);
    }
    if (installVector) pc::SetIntVec(h->Vector, UartDriver.InterruptEntries[h->InterruptEntry - 1]);
    pc::outb(line.maskPort, static_cast<uint8_t>(pc::inb(line.maskPort) & ~line.bit));
    if (line.slave) pc::outb(kPicMasterMask, static_cast<uint8_t>(pc::inb(kPicMasterMask) & ~kPicCascadeBit));
    h->McrShadow = static_cast<uint8_t>(pc::inb(base + kRegMcr) | kMcrOut2);
    pc::outb(base + kRegMcr, h->McrShadow);
    h->TxIdle = 1;
    h->ThreArmed = 0;
}

void DisablePortInterrupts(PortHandle h, bool restoreVector) {
    pc::InterruptGuard guard;
    const uint16_t base = h->Base;
    h->McrShadow &= static_cast<uint8_t>(~kMcrOut2);
    pc::outb(base + kRegMcr, h->McrShadow);
    pc::outb(base + kRegIer, 0);
    pc::inb(base + kRegLsr);
    pc::inb(base + kRegMsr);
    DiscardUartState(base);
    const PicLine line = PicLineOf(h->Irq);  // the cascade input stays open
    pc::outb(line.maskPort, static_cast<uint8_t>(pc::inb(line.maskPort) | line.bit));
    if (restoreVector) pc::SetIntVec(h->Vector, h->SaveArea.vector);
}

void SaveUartState(PortHandle h, UartSaveArea& area) { SaveUartRegisters(h->Base, area); }

void RestoreUartState(PortHandle h, const UartSaveArea& area) {
    RestoreUartRegisters(h->Base, area);
    h->LsrShadow = pc::inb(h->Base + kRegLsr);
    h->MsrShadow = pc::inb(h->Base + kRegMsr);
    DiscardUartState(h->Base);
}

bool UartPresent(uint16_t base) {
    return (pc::inb(base + kRegIer) & kIerUnusedBits) == 0 && (pc::inb(base + kRegIir) & kIirUnusedBits) == 0 &&
           (pc::inb(base + kRegMcr) & kMcrUnusedBits) == 0;
}

bool UartIerWorks(uint16_t base) {
    const uint8_t was = pc::inb(base + kRegIer);
    pc::outb(base + kRegIer, 0);
    const uint8_t readBack = pc::inb(base + kRegIer);
    pc::outb(base + kRegIer, was);
    return readBack == 0;
}

uint8_t DetectUart(uint16_t base, bool checkPresence) {
    if (checkPresence && !(UartPresent(base) && UartIerWorks(base))) return kNoUart;
    const uint8_t kept = pc::inb(base + kRegScratch);
    pc::outb(base + kRegScratch, kScratchPattern);
    if (pc::inb(base + kRegScratch) != kScratchPattern) return kUart8250B;
    pc::outb(base + kRegScratch, kept);
    const uint8_t before = pc::inb(base + kRegIir);
    pc::outb(base + kRegIir, kFifoOn14);
    const uint8_t after = pc::inb(base + kRegIir);
    if ((before & kIirFifoBits) != kIirFifoBits) {
        // The FIFO was off: leave it off.
        pc::outb(base + kRegIir, kFifoEnable);
        pc::outb(base + kRegIir, kFifoOff);
    }
    switch (after & kIirFifoBits) {
        case 0x80:
            return kUart16550;
        case kIirFifoBits:
            return kUart16550A;
        default:
            // 00, and 01, which no known part shows: a UART without a FIFO
            // the driver can rely on.
            return kUart16450;
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
    pc::outb(base + kRegIir, kFifoEnable);
    if (!enable) {
        pc::outb(base + kRegIir, kFifoOff);
        return;
    }
    uint8_t value = 0xC1;
    if (level < 4) {
        value = 0x01;
    } else if (level < 8) {
        value = 0x41;
    } else if (level < 14) {
        value = 0x81;
    }
    pc::outb(base + kRegIir, value);
}

void SaveUartRegisters(uint16_t base, UartSaveArea& area) {
    area.ier = pc::inb(base + kRegIer);
    area.mcr = pc::inb(base + kRegMcr);
    area.lcr = pc::inb(base + kRegLcr);
    {
        pc::InterruptGuard guard;
        pc::outb(base + kRegLcr, static_cast<uint8_t>(area.lcr | kLcrDlab));
        area.divisorLow = pc::inb(base + kRegData);
        area.divisorHigh = pc::inb(base + kRegIer);
        pc::outb(base + kRegLcr, area.lcr);
    }
    if (DetectUart(base, false) == kUart16550A) area.fifoState = pc::inb(base + kRegIir);
    for (int i = 0; i < kPortCount; ++i) {
        if (UartDriver.PortBaseTable[i] == base) {
            area.vector = pc::GetIntVec(UartDriver.PortVectorTable[i]);
            break;
        }
    }
}

void RestoreUartRegisters(uint16_t base, const UartSaveArea& area) {
    pc::outb(base + kRegIer, area.ier);
    pc::outb(base + kRegMcr, area.mcr);
    {
        pc::InterruptGuard guard;
        pc::outb(base + kRegLcr, static_cast<uint8_t>(area.lcr | kLcrDlab));
        pc::outb(base + kRegData, area.divisorLow);
        pc::outb(base + kRegIer, area.divisorHigh);
        pc::outb(base + kRegLcr, area.lcr);
    }
    if (DetectUart(base, false) == kUart16550A) {
        const bool fifoWasOn = (area.fifoState & kIirFifoBits) == kIirFifoBits;
        SetFifo(base, fifoWasOn, kFifoRestoreLevel);
    }
    for (int i = 0; i < kPortCount; ++i) {
        if (UartDriver.PortBaseTable[i] == base) pc::SetIntVec(UartDriver.PortVectorTable[i], area.vector);
    }
}

bool IsPs2Machine() {
    if (pc::PeekByte(kBiosSegment, kModelByteOffset) > kModelAt) return false;
    pc::BiosRegs regs;
    regs.ax = kSystemConfiguration;
    regs.es = 0;
    regs.bx = 0;
    pc::BiosSystem(regs);
    if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
    const uint8_t model = pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 2));
    const uint8_t submodel = pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 3));
    if ((submodel & kSubmodelInvalid) != 0) return false;
    if (model < kModelAt) return true;
    return model == kModelAt && submodel > kLastAtSubmodel;
}

void ActivateUartDriver() {
    UartDriver = UartDriverState{};
    UartDriver.InterruptEntries = PortInterruptEntries;
    PortDriverTable& t = PortDriver;
    t.SetupPort = &SetupPort;
    t.OpenPort = &OpenPort;
    t.ClosePort = &ClosePort;
    t.SetLine = &SetLine;
    t.GetLine = &GetLine;
    t.SetModemControl = &SetModemControl;
    t.GetModemControl = &GetModemControl;
    t.GetChar = &GetChar;
    t.PeekChar = &PeekChar;
    t.PutChar = &PutChar;
    t.StartTransmit = &StartTransmit;
    t.CharReady = &CharReady;
    t.TransmitReady = &TransmitReady;
    t.SendBreak = &SendBreak;
    t.EnablePortInterrupts = &EnablePortInterrupts;
    t.DisablePortInterrupts = &DisablePortInterrupts;
    t.SaveUartState = &SaveUartState;
    t.RestoreUartState = &RestoreUartState;
    t.ReportPortError = &ReportPortError;
    t.ReadLineStatus = &ReadLineStatus;
    t.ModemStatus = &ModemStatus;
    t.SetHardwareFlow = &SetHardwareFlow;
    t.HardwareFlowState = &HardwareFlowState;
    t.SetSoftwareFlow = &SetSoftwareFlow;
    t.SoftwareFlowState = &SoftwareFlowState;
    t.SetFlowChars = &SetFlowChars;
    t.BufferCounts = &BufferCounts;
    t.FlushBuffers = &FlushBuffers;
    t.SetPortAddress = &SetPortAddress;
    t.OutputHook = &PutChar;
}

void ResetUartDriver() { UartDriver = UartDriverState{}; }

}  // namespace serial
