#include "serial/interrupt_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/flow_control.h"
#include "serial/line_control.h"
#include "serial/tests/uart_fixture.h"
#include "serial/tick_timer.h"
#include "serial/uart_open.h"

namespace serial {
namespace {

using pc::UartKind;
using uarttest::DriverMachine;
using uarttest::kCom1;
using uarttest::Put;
using uarttest::Settle;
using uarttest::TakeReceived;

struct PortCase {
    UartKind kind;
    uint8_t irq;
    bool fifoOn;
};

std::string PortName(const PortCase& c) {
    return std::string(uarttest::KindName(c.kind)) + " IRQ " + std::to_string(c.irq) + (c.fifoOn ? " FIFO" : "");
}

const std::vector<PortCase> kPorts = {
    {UartKind::Uart8250B, 4, false},  {UartKind::Uart16450, 4, false}, {UartKind::Uart16550, 3, false},
    {UartKind::Uart16550A, 4, false}, {UartKind::Uart16550A, 4, true}, {UartKind::Uart16450, 10, false},
    {UartKind::Uart16550A, 10, true},
};

// One port of the table above, open on COM1 with the given buffer sizes.
struct OpenPortOn {
    OpenPortOn(DriverMachine& pc, const PortCase& c, uint16_t rxSize, uint16_t txSize) : line(pc.Wire(kCom1, c.irq, c.kind)) {
        SetPortAddress(0, 0, c.irq, c.irq < 8 ? static_cast<uint8_t>(0x08 + c.irq) : static_cast<uint8_t>(0x68 + c.irq));
        if (c.fifoOn) pc::outb(kCom1 + 2, 0x01);
        port = pc.Open(0, rxSize, txSize);
    }
    pc::MemoryLine& line;
    PortHandle port = nullptr;
};

std::string Pattern(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(' ' + i % 90));
    return text;
}

// Bytes leave in the order they were put and arrive in the order they
// came, several times around both rings.
TEST(InterruptService, BytesCrossBothWaysInOrder) {
    for (const PortCase& c : kPorts) {
        SCOPED_TRACE(PortName(c));
        DriverMachine pc;
        OpenPortOn open(pc, c, 40, 30);
        ASSERT_NE(open.port, nullptr);
        const std::string out = Pattern(100);
        for (size_t at = 0; at < out.size(); at += 20) Put(open.port, out.substr(at, 20));
        EXPECT_EQ(open.line.TakeSent(), out);
        EXPECT_EQ(open.port->TxCount, 0);
        EXPECT_EQ(open.port->ThreArmed, 0);  // the interrupt disarmed itself

        std::string in;
        for (int round = 0; round < 4; ++round) {
            open.line.Queue(out.substr(static_cast<size_t>(round) * 25, 25));
            Settle();
            in += TakeReceived(open.port);
        }
        EXPECT_EQ(in, out);
        EXPECT_EQ(PortStatus, kStatusOk);
    }
}

// A full buffer reads nothing more from the UART: the rest waits there (and
// on a line that can wait, with the host) and comes in as the program takes
// bytes, every one in order and nothing reported lost.
TEST(InterruptService, FullBufferLeavesTheRestWaitingAndLosesNothing) {
    for (const PortCase& c : kPorts) {
        SCOPED_TRACE(PortName(c));
        DriverMachine pc;
        pc.LetClockRun();  // a FIFO below its trigger level hands over at its time-out
        OpenPortOn open(pc, c, 10, 100);
        const std::string sent = Pattern(60);
        open.line.Queue(sent);
        Settle(30);
        EXPECT_EQ(open.port->RxCount, 10);
        EXPECT_EQ(open.port->RxOverflows, 0);
        EXPECT_GT(open.line.QueuedCount(), 0u) << "the rest stays on the line";
        std::string got;
        for (int round = 0; round < 200 && got.size() < sent.size(); ++round) {
            got += TakeReceived(open.port);
            EXPECT_EQ(PortStatus, kStatusOk);
            Settle(2);
        }
        EXPECT_EQ(got, sent);
    }
}

// A line that does not wait still overruns the UART while the buffer is
// full, as a real line does, and the next byte taken reports it.
TEST(InterruptService, FullBufferOverrunsALineThatDoesNotWait) {
    DriverMachine pc;
    OpenPortOn open(pc, {UartKind::Uart16450, 4, false}, 10, 100);
    open.line.Queue("0123456789A");  // ten in the buffer, one in the holding register
    Settle(30);
    open.line.PushNow({'Z', 0});
    Settle();
    uint8_t ch = 0;
    GetChar(open.port, ch);
    EXPECT_EQ(ch, '0');
    EXPECT_EQ(PortStatus, kStatusOverrun + kReportClass);
    EXPECT_EQ(TakeReceived(open.port), "123456789Z");
}

struct FaultCase {
    const char* name;
    uint8_t faults;
    bool overrun;
    uint16_t status;
    char first;  // an overrun overwrites the character the receiver held
};

// Each line error is reported once, with the next byte; a full buffer
// behind it loses nothing.
TEST(InterruptService, LineErrorsAreReportedOnceWithTheNextByte) {
    const std::vector<FaultCase> cases = {
        {"parity", pc::kLineParityError, false, kStatusParity, 'x'},
        {"framing", pc::kLineFramingError, false, kStatusFraming, 'x'},
        {"overrun", 0, true, kStatusOverrun, 'y'},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverMachine pc;
        OpenPortOn open(pc, {UartKind::Uart16450, 4, false}, 10, 100);
        if (c.overrun) {
            // A character that comes while the receiver still holds one.
            pc::DisableInterrupts();
            open.line.Queue("x");
            Settle();
            open.line.PushNow({'y', 0});
            Settle();
            pc::EnableInterrupts();
        } else {
            open.line.QueueChar({'x', c.faults});
        }
        open.line.Queue("0123456789AB");
        Settle(40);
        uint8_t ch = 0;
        GetChar(open.port, ch);
        EXPECT_EQ(ch, c.first);
        EXPECT_EQ(PortStatus, c.status + kReportClass);
        EXPECT_EQ(TakeReceived(open.port), "0123456789AB");
        EXPECT_EQ(PortStatus, kStatusOk);
    }
}

// A faulty character that comes in just before one of the program's own
// line status reads (interrupts are off to hold that moment, before the CPU
// takes the interrupt): the read clears the error in the UART, and the error
// is still reported with the byte.
TEST(InterruptService, LineErrorsSeenByTheProgramAreKeptForGetChar) {
    const struct {
        const char* name;
        void (*run)(PortHandle);
    } reads[] = {
        {"PutChar starting the transmitter", [](PortHandle p) { PutChar(p, 'o'); }},
        {"direct PutChar", [](PortHandle p) { p->BufferedTx = 0; PutChar(p, 'o'); }},
        {"direct TransmitReady", [](PortHandle p) { p->BufferedTx = 0; TransmitReady(p); }},
        {"GetLine from the UART", [](PortHandle p) {
             int32_t speed = 0;
             uint8_t parity = 0, dataBits = 0, stopBits = 0;
             GetLine(p, speed, parity, dataBits, stopBits, true);
         }},
        {"SendBreak", [](PortHandle p) { SendBreak(p); }},
    };
    const struct {
        uint8_t fault;
        uint16_t status;
    } faults[] = {{pc::kLineParityError, kStatusParity}, {pc::kLineFramingError, kStatusFraming}};
    for (const auto& read : reads) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(read.name) + " status " + std::to_string(fault.status));
            DriverMachine pc;
            pc.LetClockRun();
            OpenPortOn open(pc, {UartKind::Uart16450, 4, false}, 10, 10);
            open.line.QueueChar({'x', fault.fault});
            pc::DisableInterrupts();
            read.run(open.port);
            pc::EnableInterrupts();
            Settle();
            uint8_t ch = 0;
            GetChar(open.port, ch);
            EXPECT_EQ(ch, 'x');
            EXPECT_EQ(PortStatus, fault.status + kReportClass);
        }
    }
}

class RingTest : public uarttest::DriverTest {
protected:
    void SetUp() override {
        line_ = &pc_.Wire(kCom1, 4, UartKind::Uart16450);
        port_ = pc_.Open(0, 10, 10);
        ASSERT_NE(port_, nullptr);
    }
    pc::MemoryLine* line_ = nullptr;
    PortHandle port_ = nullptr;
};

TEST_F(RingTest, EmptyReceiveBufferGivesNoByte) {
    static uint16_t hooked = 0;
    port_->ErrorHandler = [](void*, uint16_t& code) { hooked = code; };
    EXPECT_FALSE(CharReady(port_));
    uint8_t ch = 0;
    GetChar(port_, ch);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(PortStatus, kStatusRxEmpty);
    EXPECT_EQ(hooked, kStatusRxEmpty + kReportClass);
}

TEST_F(RingTest, PeekCountsFromTheNextByteAndWrapsPastTheEnd) {
    line_->Queue("abcdefgh");
    Settle(20);
    uint8_t ch = 0;
    for (int i = 0; i < 5; ++i) GetChar(port_, ch);
    line_->Queue("ijklmn");  // wraps: 9 waiting, "fgh" at the end, "ijklmn" from the start
    Settle(20);
    ASSERT_EQ(port_->RxCount, 9);
    const struct {
        uint16_t position;
        uint8_t ch;
        uint16_t status;
    } cases[] = {{1, 'f', kStatusOk}, {3, 'h', kStatusOk}, {4, 'i', kStatusOk}, {9, 'n', kStatusOk},
                 {10, 0xFF, kStatusRxEmpty}, {0, 0xFF, kStatusRxEmpty}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        PeekChar(port_, ch, c.position);
        EXPECT_EQ(ch, c.ch);
        EXPECT_EQ(PortStatus, c.status);
    }
    EXPECT_EQ(port_->RxCount, 9);
    EXPECT_EQ(TakeReceived(port_), "fghijklmn");
}

// A caller that takes nothing: the UART holds what its shift and holding
// registers take, ten bytes fill the buffer, the next is dropped; when the
// caller takes again every byte that was accepted arrives, in order.
TEST_F(RingTest, FullTransmitBufferDropsTheByteAndKeepsTheRest) {
    line_->SetSendLimit(0);
    const std::string text = "0123456789ABCDEFGHIJ";
    size_t accepted = 0;
    for (; accepted < text.size(); ++accepted) {
        const bool ready = TransmitReady(port_);
        PutChar(port_, static_cast<uint8_t>(text[accepted]));
        Settle(2);
        if (PortStatus != kStatusOk) {
            EXPECT_FALSE(ready);
            EXPECT_EQ(PortStatus, kStatusOverflow + kReportClass);
            break;
        }
        EXPECT_TRUE(ready) << accepted;
    }
    EXPECT_EQ(port_->TxCount, 10);
    EXPECT_GT(accepted, 10u);
    EXPECT_LT(accepted, 13u);  // at most two bytes in the UART
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    Settle(30);
    EXPECT_EQ(line_->TakeSent(), text.substr(0, accepted));
    EXPECT_TRUE(TransmitReady(port_));
}

TEST_F(RingTest, DrainOnADeadLineEndsAtItsTimeAndSendingResumesLater) {
    pc_.LetClockRun();
    line_->SetSendLimit(0);
    Put(port_, "abc");
    WaitTransmitDrain(port_, 5);
    EXPECT_EQ(PortStatus, kStatusTimeout + kReportClass);
    EXPECT_GT(port_->TxCount, 0);
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    WaitTransmitDrain(port_, 5);
    EXPECT_EQ(PortStatus, kStatusOk);
    EXPECT_EQ(line_->TakeSent(), "abc");
}

// SetLine while output is under way, at a moment when the transmitter has
// just emptied and its interrupt is not taken yet (on a paced line that
// happens between two register reads; interrupts are off here to hold it):
// the status reload that reads the identification register takes that
// interrupt, and the driver serves it, so the rest still goes out.
TEST_F(RingTest, OutputGoesOnThroughSetLine) {
    line_->SetSendLimit(0);
    Put(port_, "abcdefgh");
    pc::DisableInterrupts();
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    SetLine(port_, 2400, 0, 8, 1);
    pc::EnableInterrupts();
    Settle();
    EXPECT_EQ(line_->TakeSent(), "abcdefgh");
    EXPECT_EQ(port_->TxCount, 0);
    EXPECT_EQ(port_->TxIdle, 1);
}

// A transmitter-empty interrupt taken from the UART by a read of the
// identification register outside the handler, before the CPU could take it
// (interrupts off to hold that moment): output waits for it. The service of
// the next interrupt, the caller's next byte, switches the UART's interrupts
// off and on at its end, which raises the still empty transmitter's
// interrupt anew, and the rest goes out.
TEST(InterruptService, NextInterruptRaisesATransmitInterruptTakenElsewhere) {
    for (const PortCase& c : {PortCase{UartKind::Uart16450, 4, false}, PortCase{UartKind::Uart16550A, 10, true}}) {
        SCOPED_TRACE(PortName(c));
        DriverMachine pc;
        pc.LetClockRun();  // a FIFO below its trigger level hands over at its time-out
        OpenPortOn open(pc, c, 100, 100);
        open.line.SetSendLimit(0);
        Put(open.port, "abcdefgh");
        pc::DisableInterrupts();
        open.line.SetSendLimit(pc::MemoryLine::kNoLimit);
        Settle();
        pc::inb(kCom1 + 2);
        pc::EnableInterrupts();
        Settle();
        const std::string before = open.line.TakeSent();
        EXPECT_LT(before.size(), 8u) << "output waits";
        open.line.Queue("k");
        Settle();
        EXPECT_EQ(TakeReceived(open.port), "k");
        EXPECT_EQ(before + open.line.TakeSent(), "abcdefgh");
    }
}

// Reads of one port, counted in front of the device mapped there.
class PortReadCounter {
public:
    explicit PortReadCounter(uint16_t port) : port_(port), mapped_(pc::MappingAt(port)) {
        pc::MapPorts(port, 1, this, &Read, &Write);
    }
    ~PortReadCounter() { pc::MapPorts(port_, 1, mapped_.device, mapped_.read, mapped_.write); }
    PortReadCounter(const PortReadCounter&) = delete;
    PortReadCounter& operator=(const PortReadCounter&) = delete;
    uint32_t reads = 0;

private:
    static uint8_t Read(void* self, uint16_t port) {
        auto& counter = *static_cast<PortReadCounter*>(self);
        ++counter.reads;
        return counter.mapped_.read(counter.mapped_.device, port);
    }
    static void Write(void* self, uint16_t port, uint8_t value) {
        auto& counter = *static_cast<PortReadCounter*>(self);
        counter.mapped_.write(counter.mapped_.device, port, value);
    }
    uint16_t port_;
    pc::PortMapping mapped_;
};

// A modem status change, or an XON that ends no hold, while the
// transmitter is still sending (the line has not taken its byte): the
// handler leaves the queue to the transmitter-empty interrupt instead of
// waiting, interrupts off, for the holding register to empty, and the
// output goes on in order once the line takes it.
TEST_F(RingTest, ResumeWhileStillSendingDoesNotWaitInTheHandler) {
    const struct {
        const char* name;
        void (*event)(pc::MemoryLine&);
    } events[] = {
        {"modem change", [](pc::MemoryLine& line) { line.SetModemInputs(pc::kLineDcd | pc::kLineDsr); }},
        {"XON", [](pc::MemoryLine& line) { line.Queue("\x11"); }},
    };
    for (const auto& event : events) {
        SCOPED_TRACE(event.name);
        SetSoftwareFlow(port_, true, 0, 0, kSwFlowTransmit);
        line_->SetModemInputs(uarttest::kLinesUp);
        line_->SetSendLimit(0);
        Put(port_, "abcdefgh");
        {
            PortReadCounter lsr(kCom1 + 5);
            event.event(*line_);
            Settle();
            EXPECT_LT(lsr.reads, 100u);
        }
        EXPECT_EQ(TakeReceived(port_), "");
        line_->SetSendLimit(pc::MemoryLine::kNoLimit);
        Settle(30);
        EXPECT_EQ(line_->TakeSent(), "abcdefgh");
        EXPECT_EQ(port_->TxCount, 0);
    }
}

TEST_F(RingTest, UnbufferedPutWritesStraightToAnEmptyHoldingRegister) {
    port_->BufferedTx = 0;
    line_->SetSendLimit(0);
    std::string accepted;
    for (char c : std::string("abcd")) {
        PutChar(port_, static_cast<uint8_t>(c));
        Settle();
        if (PortStatus != kStatusOk) break;
        accepted += c;
    }
    EXPECT_EQ(PortStatus, kStatusOverflow + kReportClass);
    EXPECT_FALSE(TransmitReady(port_));
    EXPECT_EQ(port_->TxCount, 0);
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    Settle();
    EXPECT_EQ(line_->TakeSent(), accepted);
    EXPECT_FALSE(accepted.empty());
}

// Bytes still waiting behind a full buffer are not part of what a flush
// throws away: they come in after it.
TEST_F(RingTest, FlushEmptiesBothBuffersAndKeepsTheErrorCounts) {
    line_->SetSendLimit(0);
    Put(port_, "abcd");
    line_->Queue("0123456789XY");
    Settle(30);
    port_->RxOverflows = 3;
    FlushBuffers(port_, true, true);
    uint16_t rxFree = 0, txFree = 0, rxUsed = 9, txUsed = 9;
    BufferCounts(port_, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(txFree, 10);
    EXPECT_EQ(txUsed, 0);
    EXPECT_EQ(port_->RxOverflows, 3);
    Settle();
    EXPECT_EQ(TakeReceived(port_), "XY");
}

// With the FIFO on and its trigger at 14, three bytes raise no data
// interrupt; the FIFO's character time-out (IIR 0xCC) brings them in.
TEST(InterruptService, FifoTimeOutIsServedAsReceivedData) {
    DriverMachine pc;
    pc.LetClockRun();
    OpenPortOn open(pc, {UartKind::Uart16550A, 4, true}, 100, 100);
    SetFifo(kCom1, true, 14);
    open.line.Queue("abc");
    Settle(40);
    EXPECT_EQ(TakeReceived(open.port), "abc");
}

}  // namespace
}  // namespace serial
