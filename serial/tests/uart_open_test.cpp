#include "serial/uart_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/board/interrupts.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/tests/uart_fixture.h"

namespace serial {
namespace {

using pc::UartKind;
using uarttest::DriverMachine;
using uarttest::DriverTest;
using uarttest::kCom1;
using uarttest::kCom2;
using uarttest::Settle;

void OldHandler() {}

struct KindCase {
    UartKind kind;
    bool fifoOnBefore;
    uint8_t type;
    uint8_t fifoBitsAfter;  // IIR bits 7-6 once the port is open
};

// The kind decides Is8250B; a FIFO that was off stays off, a 16550A's that
// was on stays on, and a 16550's (bits 10, not usable) goes off.
TEST(UartOpen, DetectsTheKindAndKeepsTheFifoAsFound) {
    const std::vector<KindCase> cases = {
        {UartKind::Uart8250B, false, kUart8250B, 0x00},  {UartKind::Uart16450, false, kUart16450, 0x00},
        {UartKind::Uart16550, false, kUart16550, 0x00},  {UartKind::Uart16550A, false, kUart16550A, 0x00},
        {UartKind::Uart16550A, true, kUart16550A, 0xC0}, {UartKind::Uart16550, true, kUart16550, 0x00},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(std::string(uarttest::KindName(c.kind)) + (c.fifoOnBefore ? " FIFO on" : " FIFO off"));
        DriverMachine pc;
        pc.Wire(kCom1, 4, c.kind);
        if (c.fifoOnBefore) pc::outb(kCom1 + 2, 0x01);
        EXPECT_EQ(DetectUart(kCom1, true), c.type);
        PortHandle port = pc.Open(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Is8250B, c.type == kUart8250B ? 1 : 0);
        EXPECT_EQ(pc::inb(kCom1 + 2) & 0xC0, c.fifoBitsAfter);
    }
}

TEST(UartOpen, NothingAtTheBaseIsNoUart) {
    DriverMachine pc;
    EXPECT_EQ(DetectUart(kCom1, true), kNoUart);
}

struct RefusalCase {
    const char* name;
    void (*arrange)(DriverMachine& pc);
    uint8_t index;
    uint16_t rxSize;
    uint16_t txSize;
    uint16_t status;
};

// Every refused open leaves the handle nil, the heap as it was and the UART
// as it was.
TEST(UartOpen, RefusedOpensHoldNothing) {
    const auto wired = [](DriverMachine& pc) { pc.Wire(kCom1, 4); };
    const std::vector<RefusalCase> cases = {
        {"receive size 9", wired, 0, 9, 100, kStatusBadBufferSize},
        {"receive size 65522", wired, 0, 65522, 100, kStatusBadBufferSize},
        {"transmit size 9", wired, 0, 100, 9, kStatusBadBufferSize},
        {"nothing answers", [](DriverMachine&) {}, 0, 100, 100, kStatusNoUart},
        {"no ninth port", wired, 8, 100, 100, kStatusNoUart},
        {"more than the heap holds", wired, 0, 65521, 65521, kStatusNoHeap},
        {"IRQ 16 has no mask register",
         [](DriverMachine& pc) {
             pc.Wire(kCom1, 4);
             SetPortAddress(0, 0, 16, 0);
         },
         0, 100, 100, kStatusNoSlot},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverMachine pc;
        c.arrange(pc);
        const uint8_t ierBefore = pc::inb(kCom1 + 1);
        const uint8_t mcrBefore = pc::inb(kCom1 + 4);
        PortHandle port = reinterpret_cast<PortHandle>(&pc);  // must be reset to nil
        OpenPort(port, c.index, c.rxSize, c.txSize);
        EXPECT_EQ(PortStatus, c.status);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(pc::HeapFreeTotal(), pc.HeapAtStart());
        EXPECT_EQ(PortRegistry[1], nullptr);
        EXPECT_EQ(pc::inb(kCom1 + 1), ierBefore);
        EXPECT_EQ(pc::inb(kCom1 + 4), mcrBefore);
    }
}

TEST_F(DriverTest, SmallestAndLargestBuffersAreAccepted) {
    pc_.Wire(kCom1, 4);
    PortHandle port = pc_.Open(0, 10, 65521);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->RxSize, 10);
    EXPECT_EQ(port->TxSize, 65521);
    ClosePort(port);
    EXPECT_EQ(pc::HeapFreeTotal(), pc_.HeapAtStart());
}

// A second open of a UART already open would share its interrupt and save
// the first port's entry as the "old" vector.
TEST_F(DriverTest, SameUartCannotBeOpenedTwice) {
    pc_.Wire(kCom1, 4);
    PortHandle first = pc_.Open(0);
    SetPortAddress(4, kCom1, 4, 0x0C);
    PortHandle second = nullptr;
    OpenPort(second, 4, 100, 100);
    EXPECT_EQ(PortStatus, kStatusNoSlot);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(PortRegistry[1], first);
    EXPECT_EQ(pc::GetIntVec(0x0C), UartDriver.InterruptEntries[0]);
}

struct AddressCase {
    const char* name;
    bool ps2;
    uint8_t mode;
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};

// Port index 2 takes the PS/2 or the standard set on every open, over an
// address given before; mode 2 asks the BIOS (model byte and INT 15h).
TEST(UartOpen, ThirdPortTakesTheAddressSetOfItsMachine) {
    const std::vector<AddressCase> cases = {
        {"AT, ask the BIOS", false, kPs2AskBios, 0x3E8, 4, 0x0C},
        {"PS/2, ask the BIOS", true, kPs2AskBios, 0x3220, 3, 0x0B},
        {"AT, always PS/2", false, kPs2AlwaysPs2, 0x3220, 3, 0x0B},
        {"PS/2, always standard", true, kPs2AlwaysStandard, 0x3E8, 4, 0x0C},
        {"other mode keeps the table", true, 7, 0x5000, 5, 0x0D},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc::MachineConfig config;
        config.ps2 = c.ps2;
        DriverMachine pc(config);
        EXPECT_EQ(IsPs2Machine(), c.ps2);
        pc.Wire(0x3E8, 4);
        pc.Wire(0x3220, 3);
        pc.Wire(0x5000, 5);
        UartDriver.Ps2AddressMode = c.mode;
        SetPortAddress(2, 0x5000, 5, 0x0D);
        PortHandle port = pc.Open(2);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Base, c.base);
        EXPECT_EQ(port->Irq, c.irq);
        EXPECT_EQ(port->Vector, c.vector);
        EXPECT_EQ(UartDriver.PortBaseTable[2], c.base);
    }
}

TEST(UartOpen, SetPortAddressKeepsWhatIsGivenAsZero) {
    DriverMachine pc;
    SetPortAddress(1, 0, 7, 0);
    EXPECT_EQ(PortStatus, kStatusOk);
    EXPECT_EQ(UartDriver.PortBaseTable[1], 0x2F8);
    EXPECT_EQ(UartDriver.PortIrqTable[1], 7);
    EXPECT_EQ(UartDriver.PortVectorTable[1], 0x0B);
}

struct IrqCase {
    UartKind kind;
    uint8_t irq;
    uint8_t vector;
};

// The open unmasks the port's line (and for IRQ 8-15 the cascade), installs
// the entry point and receives by interrupt; the close masks the line only
// and puts the old vector back.
TEST(UartOpen, ProgramsTheInterruptControllerOfItsIrq) {
    const std::vector<IrqCase> cases = {
        {UartKind::Uart16450, 4, 0x0C}, {UartKind::Uart16550A, 3, 0x0B},
        {UartKind::Uart16450, 10, 0x72}, {UartKind::Uart16550A, 10, 0x72},
        {UartKind::Uart8250B, 5, 0x0D},
    };
    for (const IrqCase& c : cases) {
        SCOPED_TRACE(std::string(uarttest::KindName(c.kind)) + " IRQ " + std::to_string(c.irq));
        DriverMachine pc;
        pc::MemoryLine& line = pc.Wire(kCom1, c.irq, c.kind);
        pc::SetIntVec(c.vector, &OldHandler);
        SetPortAddress(0, 0, c.irq, c.vector);
        const bool slave = c.irq >= 8;
        const uint16_t maskPort = slave ? 0xA1 : 0x21;
        const auto bit = static_cast<uint8_t>(1u << (c.irq & 7));
        pc::outb(0x21, static_cast<uint8_t>(pc::inb(0x21) | 0x04));  // cascade closed to begin with

        PortHandle port = pc.Open(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(pc::inb(maskPort) & bit, 0);
        EXPECT_EQ((port->Options & kSlavePic) != 0, slave);
        if (slave) {
            EXPECT_EQ(pc::inb(0x21) & 0x04, 0);
        }
        EXPECT_EQ(pc::GetIntVec(c.vector), UartDriver.InterruptEntries[0]);
        EXPECT_EQ(pc::inb(kCom1 + 4) & kMcrOut2, kMcrOut2);

        line.Queue("hi");
        Settle();
        EXPECT_EQ(uarttest::TakeReceived(port), "hi");

        ClosePort(port);
        EXPECT_EQ(pc::inb(maskPort) & bit, bit);
        if (slave) {
            EXPECT_EQ(pc::inb(0x21) & 0x04, 0);  // the cascade input stays open
        }
        EXPECT_EQ(pc::GetIntVec(c.vector), &OldHandler);
    }
}

// DTR and RTS as the BBS left them survive the open and, with the close
// options cleared, the close; OUT2 goes off at the close.
TEST(UartOpen, OpenAndCloseLeaveDtrAndRtsAsFound) {
    for (uint8_t lines : {0, 1, 2, 3}) {
        SCOPED_TRACE(static_cast<int>(lines));
        DriverMachine pc;
        pc::MemoryLine& line = pc.Wire(kCom1, 4);
        pc::outb(kCom1 + 4, lines);
        PortHandle port = pc.Open(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(line.ModemOutputs(), lines);
        ClearPortOptions(port, kRestoreOnClose | kDropLinesOnClose);
        ClosePort(port);
        EXPECT_EQ(line.ModemOutputs(), lines);
        EXPECT_EQ(pc::inb(kCom1 + 4), lines);
    }
}

TEST_F(DriverTest, CloseWithTheDefaultOptionsRestoresTheUartAndDropsTheLines) {
    pc::MemoryLine& line = pc_.Wire(kCom1, 4);
    uarttest::WriteDivisor(kCom1, 48);
    pc::outb(kCom1 + 3, 0x1B);
    pc::outb(kCom1 + 4, 0x03);
    pc::SetIntVec(0x0C, &OldHandler);
    PortHandle port = pc_.Open(0);
    SetLine(port, 9600, 0, 8, 1);
    EXPECT_EQ(uarttest::ReadDivisor(kCom1), 12);
    ClosePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(uarttest::ReadDivisor(kCom1), 48);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x1B);
    EXPECT_EQ(pc::inb(kCom1 + 4), 0);
    EXPECT_EQ(line.ModemOutputs(), 0);
    EXPECT_EQ(pc::GetIntVec(0x0C), &OldHandler);
    EXPECT_EQ(pc::HeapFreeTotal(), pc_.HeapAtStart());
}

TEST_F(DriverTest, FifthOpenFindsNoInterruptEntry) {
    // Indexes 2 and 3 take their address set on every open: left out.
    const uint8_t indexes[] = {0, 1, 4, 5, 6};
    for (const uint8_t index : indexes) {
        const auto base = static_cast<uint16_t>(0x1000 + index * 8);
        SetPortAddress(index, base, 3, 0x0B);
        pc_.Wire(base, 3);
    }
    std::vector<PortHandle> ports;
    for (int i = 0; i < 4; ++i) ports.push_back(pc_.Open(indexes[i]));
    const uint32_t heapWithFour = pc::HeapFreeTotal();
    PortHandle fifth = nullptr;
    OpenPort(fifth, indexes[4], 100, 100);
    EXPECT_EQ(PortStatus, kStatusNoSlot);
    EXPECT_EQ(fifth, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), heapWithFour);
    for (int slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(PortRegistry[slot], ports[slot - 1]);
        EXPECT_EQ(ports[slot - 1]->InterruptEntry, slot);
    }
    EXPECT_EQ(PortRegistry[5], nullptr);
}

TEST_F(DriverTest, SetupPortWithARefusedSpeedUndoesTheOpen) {
    pc_.Wire(kCom1, 4);
    pc::SetIntVec(0x0C, &OldHandler);
    PortHandle port = nullptr;
    SetupPort(port, 0, 200000, 0, 8, 1, 100, 100, 0);
    EXPECT_EQ(PortStatus, kStatusBadSpeed);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortRegistry[1], nullptr);
    EXPECT_FALSE(UartDriver.InterruptEntryInUse[0]);
    EXPECT_EQ(pc::GetIntVec(0x0C), &OldHandler);
    EXPECT_EQ(pc::inb(0x21) & 0x10, 0x10);
    EXPECT_EQ(pc::HeapFreeTotal(), pc_.HeapAtStart());
}

TEST(UartOpen, SetupPortRaisesOrLowersTheLinesByItsOptions) {
    for (const uint16_t options : {uint16_t{0}, kRaiseLinesOnOpen}) {
        SCOPED_TRACE(options);
        DriverMachine pc;
        pc::MemoryLine& line = pc.Wire(kCom2, 10);
        SetPortAddress(1, 0, 10, 0x72);
        pc::outb(kCom2 + 4, 0x01);
        PortHandle port = nullptr;
        SetupPort(port, 1, 19200, 2, 7, 1, 100, 100, options);
        ASSERT_EQ(PortStatus, kStatusOk);
        EXPECT_EQ(line.ModemOutputs(), options != 0 ? 3 : 0);
        EXPECT_EQ(port->Options, options | kSlavePic);  // kept from the open
        EXPECT_EQ(uarttest::ReadDivisor(kCom2), 6);
        EXPECT_EQ(pc::inb(kCom2 + 3), 0x1A);
    }
}

TEST_F(DriverTest, ExitHandlerClosesAPortLeftOpen) {
    pc_.Wire(kCom1, 4);
    pc::SetIntVec(0x0C, &OldHandler);
    pc_.Open(0);
    ClosePortsAtExit();
    EXPECT_EQ(PortRegistry[1], nullptr);
    EXPECT_EQ(pc::GetIntVec(0x0C), &OldHandler);
    EXPECT_EQ(pc::HeapFreeTotal(), pc_.HeapAtStart());
}

TEST_F(DriverTest, ActivationFillsEveryOperation) {
    EXPECT_EQ(PortDriver.OpenPort, &OpenPort);
    EXPECT_EQ(PortDriver.ReportPortError, &ReportPortError);
    EXPECT_EQ(PortDriver.SetPortAddress, &SetPortAddress);
    EXPECT_EQ(PortDriver.OutputHook, PortDriver.PutChar);
    PortHandle none = nullptr;
    PortDriver.ClosePort(none);
    EXPECT_EQ(PortStatus, kStatusOk);
}

}  // namespace
}  // namespace serial
