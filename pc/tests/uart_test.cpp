#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/board/uart.h"
#include "pc/lines/memory_line.h"
#include "pc/machine.h"
#include "pc/testing/testing.h"

namespace {

using pc::UartKind;

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kData = kBase + 0;
constexpr uint16_t kIer = kBase + 1;
constexpr uint16_t kIir = kBase + 2;
constexpr uint16_t kFcr = kBase + 2;
constexpr uint16_t kLcr = kBase + 3;
constexpr uint16_t kMcr = kBase + 4;
constexpr uint16_t kLsr = kBase + 5;
constexpr uint16_t kMsr = kBase + 6;
constexpr uint16_t kScratch = kBase + 7;

constexpr uint8_t kFifoOn14 = 0xC1;
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kLoop = 0x10;
constexpr uint8_t kThre = 0x20;
constexpr uint8_t kTemt = 0x40;
constexpr uint8_t kAllModemInputs = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;

const char* Name(UartKind kind) {
    constexpr const char* kNames[] = {"8250B", "16450", "16550", "16550A"};
    return kNames[static_cast<int>(kind)];
}

constexpr UartKind kAllKinds[] = {UartKind::Uart8250B, UartKind::Uart16450, UartKind::Uart16550, UartKind::Uart16550A};

class UartTest : public ::testing::Test {
protected:
    UartTest() { Install(UartKind::Uart16550A); }

    // A fresh UART of `kind` at COM1's place, its far side a memory line.
    void Install(UartKind kind, uint16_t base = kBase, uint8_t irq = 4) {
        auto owned = std::make_unique<pc::MemoryLine>();
        line_ = owned.get();
        pc::InstallUart(base, irq, kind, std::move(owned));
    }

    pc::MemoryLine& line() { return *line_; }

    pc::testing::TestMachine machine_;
    pc::MemoryLine* line_ = nullptr;
};

// A line like the host lines: what the caller sends is taken in only when
// the line is pumped, and a failed write (the caller gone) drops carrier
// inside Send, which it counts. The UART asks it once per access.
class HostLikeLine : public pc::MemoryLine {
public:
    void Arrive(std::string_view bytes) { arriving_ += bytes; }
    void HangUpOnSend() { hangUpOnSend_ = true; }

    bool Send(uint8_t ch) override {
        if (hangUpOnSend_) {
            SetModemInputs(pc::kLineDsr | pc::kLineCts);
            ++sendChanges_;
        }
        return MemoryLine::Send(ch);
    }
    const int64_t* SendChanges() const override { return &sendChanges_; }
    bool Pump() override {
        Queue(arriving_);
        const bool any = !arriving_.empty();
        arriving_.clear();
        return any;
    }
    bool StillBetweenCalls() const override { return true; }
    bool CharactersWait() const override { return true; }

private:
    std::string arriving_;
    bool hangUpOnSend_ = false;
    int64_t sendChanges_ = 0;
};

// Programs the divisor latch and then the line control register.
void SetFrame(uint16_t divisor, uint8_t lcr) {
    pc::outb(kLcr, pc::kLcrDlab);
    pc::outb(kData, static_cast<uint8_t>(divisor));
    pc::outb(kIer, static_cast<uint8_t>(divisor >> 8));
    pc::outb(kLcr, lcr);
}

std::string ReadAllWaiting() {
    std::string got;
    while ((pc::inb(kLsr) & 0x01) != 0) got.push_back(static_cast<char>(pc::inb(kData)));
    return got;
}

// A program that reads what waits and lets the host in between, `polls`
// times over.
std::string ReadWithPolls(int polls) {
    std::string got;
    for (int i = 0; i < polls; ++i) {
        got += ReadAllWaiting();
        pc::PollHost();
    }
    return got + ReadAllWaiting();
}

// More than the FIFO holds arrives in one pump, and the rest follows at the
// next poll once the program has made room; a hang-up found by a write shows
// in MSR at once; what came in during loopback is there once loopback ends.
TEST(UartOnAHostLine, SeesEverythingTheLineTookIn) {
    pc::testing::TestMachine machine;
    auto owned = std::make_unique<HostLikeLine>();
    HostLikeLine& line = *owned;
    pc::InstallUart(kBase, 4, UartKind::Uart16550A, std::move(owned));
    pc::outb(kFcr, kFifoOn14);
    pc::inb(kMsr);
    pc::inb(kLsr);  // the program reads the receiver: the host's bytes may come

    const std::string pasted = "twenty characters in";
    line.Arrive(pasted);
    pc::PollHost();
    EXPECT_EQ(ReadAllWaiting(), pasted.substr(0, 16));
    EXPECT_EQ(ReadWithPolls(1), pasted.substr(16));

    pc::outb(kMcr, 0x03 | kLoop);
    line.Arrive("ab");
    pc::PollHost();
    pc::outb(kMcr, 0x03);
    EXPECT_EQ(ReadWithPolls(1), "ab");

    pc::inb(kMsr);  // the change bits loopback left
    pc::outb(kData, 'w');
    EXPECT_EQ(pc::inb(kMsr), kAllModemInputs);
    line.HangUpOnSend();
    pc::outb(kData, 'x');
    EXPECT_EQ(pc::inb(kMsr), pc::kLineDsr | pc::kLineCts | 0x08);  // DCD low, its delta set
    EXPECT_EQ(line.TakeSent(), "wx");
}

// What the caller typed before the program looked at the port stays with the
// host through the FIFO switching and the discarding reads of finding and
// opening it, and comes in, in order, once the program reads the receiver.
TEST(UartOnAHostLine, TypeAheadSurvivesFindingAndOpeningThePort) {
    for (UartKind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        pc::testing::TestMachine machine;
        auto owned = std::make_unique<HostLikeLine>();
        HostLikeLine& line = *owned;
        pc::InstallUart(kBase, 4, kind, std::move(owned));
        line.Arrive("typed ahead, 21 keys");
        pc::PollHost();
        pc::outb(kFcr, kFifoOn14);
        pc::inb(kIir);
        pc::outb(kFcr, 0x01);
        pc::outb(kFcr, 0x00);
        pc::inb(kData);
        pc::inb(kIir);
        pc::outb(kFcr, 0x01);
        EXPECT_EQ(ReadWithPolls(40), "typed ahead, 21 keys");
    }
}

TEST_F(UartTest, DetectionReadsOfEachKind) {
    struct Case {
        UartKind kind;
        uint8_t scratchRead;   // after writing 0xF0
        uint8_t iirAfterFifo;  // after FCR 0xC1
    };
    const Case cases[] = {
        {UartKind::Uart8250B, 0xFF, 0x01},
        {UartKind::Uart16450, 0xF0, 0x01},
        {UartKind::Uart16550, 0xF0, 0x81},
        {UartKind::Uart16550A, 0xF0, 0xC1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.kind));
        Install(c.kind);
        EXPECT_EQ(pc::inb(kIir), 0x01);  // nothing pending, FIFO off
        pc::outb(kIer, 0xFF);
        EXPECT_EQ(pc::inb(kIer), 0x0F);
        pc::outb(kIer, 0x00);
        EXPECT_EQ(pc::inb(kIer), 0x00);
        pc::outb(kMcr, 0xFF);
        EXPECT_EQ(pc::inb(kMcr), 0x1F);
        pc::outb(kMcr, 0x03);
        pc::outb(kScratch, 0xF0);
        EXPECT_EQ(pc::inb(kScratch), c.scratchRead);
        pc::outb(kFcr, kFifoOn14);
        EXPECT_EQ(pc::inb(kIir), c.iirAfterFifo);
        EXPECT_EQ(pc::inb(kIir) & 0x30, 0);
        pc::outb(kFcr, 0x01);
        pc::outb(kFcr, 0x00);
        EXPECT_EQ(pc::inb(kIir), 0x01);
    }
    EXPECT_EQ(pc::inb(0x2F8), 0xFF);  // no UART there
}

TEST_F(UartTest, DivisorLatchUnderDlabAndTheLineToldOfTheFrame) {
    EXPECT_EQ(line().Frame().divisor, 12);  // as a BBS hands the port over: 9600 8N1, DTR and RTS up
    EXPECT_EQ(line().Frame().lcr, 0x03);
    EXPECT_EQ(line().ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    pc::outb(kIer, 0x05);
    pc::outb(kLcr, pc::kLcrDlab);
    EXPECT_EQ(pc::inb(kData), 12);
    EXPECT_EQ(pc::inb(kIer), 0);
    pc::outb(kData, 0x80);  // 300 bit/s
    pc::outb(kIer, 0x01);
    EXPECT_EQ(pc::inb(kData), 0x80);
    EXPECT_EQ(pc::inb(kIer), 0x01);
    pc::outb(kLcr, 0x1E);  // even parity, 7 data bits, 2 stop bits
    EXPECT_EQ(line().Frame().divisor, 0x180);
    EXPECT_EQ(line().Frame().lcr, 0x1E);
    EXPECT_EQ(pc::inb(kIer), 0x05);
    EXPECT_EQ(line().Sent(), "") << "divisor writes are not data";
    pc::outb(kData, 'x');
    EXPECT_EQ(line().Sent(), "x");
    EXPECT_EQ(pc::inb(kLcr), 0x1E);
}

TEST_F(UartTest, InterruptIdentificationByPriority) {
    for (const UartKind kind : {UartKind::Uart16450, UartKind::Uart16550A}) {
        SCOPED_TRACE(Name(kind));
        Install(kind);
        const uint8_t fifo = kind == UartKind::Uart16550A ? 0xC0 : 0x00;
        pc::outb(kFcr, 0x01);  // FIFO on, trigger 1 (ignored by the 16450)
        line().QueueChar({'p', pc::kLineParityError});
        line().Queue("q");
        line().SetModemInputs(pc::kLineDsr | pc::kLineCts);  // carrier lost
        pc::outb(kIer, 0x0F);
        EXPECT_EQ(pc::inb(kIir), fifo | 0x06);
        EXPECT_EQ(pc::inb(kLsr) & 0x1F, 0x05);  // data ready, parity error
        EXPECT_EQ(pc::inb(kIir), fifo | 0x04);
        EXPECT_EQ(pc::inb(kData), 'p');
        EXPECT_EQ(pc::inb(kData), 'q');
        EXPECT_EQ(pc::inb(kIir), fifo | 0x02);
        EXPECT_EQ(pc::inb(kIir), fifo | 0x00) << "reading IIR ended the THRE interrupt";
        EXPECT_EQ(pc::inb(kMsr), 0x38);
        EXPECT_EQ(pc::inb(kIir), fifo | 0x01);
    }
}

// IER only chooses among the conditions pending: one that waited while its
// interrupt was off is reported as soon as it is enabled, and a lower one
// comes forward when a higher one is disabled.
TEST_F(UartTest, EnablingAnInterruptReportsWhatIsAlreadyPending) {
    line().Queue("r");
    line().SetModemInputs(pc::kLineDsr | pc::kLineCts);  // carrier lost: a modem status change
    EXPECT_EQ(pc::inb(kIir), 0x01);
    for (const auto& [ier, iir] : {std::pair{0x08, 0x00}, {0x09, 0x04}, {0x08, 0x00}, {0x00, 0x01}}) {
        SCOPED_TRACE(ier);
        pc::outb(kIer, static_cast<uint8_t>(ier));
        EXPECT_EQ(pc::inb(kIir), iir);
    }
    EXPECT_EQ(pc::inb(kData), 'r');
}

// Two UARTs on one IRQ line: the line is up while either output is, so the
// request is withdrawn only when both are down, and a UART replaced while
// its output is up leaves the line to the other.
TEST_F(UartTest, UartsWiredToOneIrqShareItsLine) {
    constexpr uint16_t kOther = 0x3E8;  // COM3, on IRQ 4 beside COM1
    Install(UartKind::Uart16550A, kOther, 4);
    pc::outb(0x21, 0xFF);  // masked: a request stays latched in IRR, which reads at 0x20
    const auto requested = [] { return (pc::inb(0x20) & 0x10) != 0; };
    pc::outb(kMcr, kOut2);
    pc::outb(kOther + 4, kOut2);
    pc::outb(kIer, 0x02);  // the holding register is empty: THRE
    pc::outb(kOther + 1, 0x02);
    EXPECT_TRUE(requested());
    pc::outb(kIer, 0);
    EXPECT_TRUE(requested()) << "COM3 holds the line";
    pc::outb(kOther + 1, 0);
    EXPECT_FALSE(requested());
    pc::outb(kIer, 0x02);
    pc::outb(kOther + 1, 0x02);
    Install(UartKind::Uart16550A, kOther, 4);
    EXPECT_TRUE(requested()) << "COM1 holds the line";
    pc::outb(kIer, 0);
    EXPECT_FALSE(requested());
}

// Bytes the receiver took from the line so far.
std::size_t Taken(const pc::MemoryLine& line, std::size_t queued) { return queued - line.QueuedCount(); }

TEST_F(UartTest, FifoTriggerLevels) {
    struct Case {
        uint8_t fcr;
        std::size_t level;
    };
    for (const Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
        SCOPED_TRACE(c.level);
        Install(UartKind::Uart16550A);
        pc::outb(kFcr, c.fcr);
        pc::outb(kIer, 0x01);
        line().Queue(std::string(c.level - 1, 'a'));
        EXPECT_EQ(pc::inb(kIir), 0xC1);
        EXPECT_EQ(pc::inb(kLsr) & 0x01, c.level == 1 ? 0 : 1);
        line().Queue("b");
        EXPECT_EQ(pc::inb(kIir), 0xC4);
        line().Queue(std::string(20, 'c'));
        pc::inb(kLsr);
        EXPECT_EQ(Taken(line(), 20 + c.level), 16u) << "the FIFO holds 16";
        EXPECT_EQ(pc::inb(kData), c.level == 1 ? 'b' : 'a');
        EXPECT_EQ(Taken(line(), 20 + c.level), 17u) << "room for one more";
    }
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimes) {
    // One tick is 54.9 ms; each frame is chosen so that one bit more or less
    // would move the time-out across a tick.
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        uint32_t quietTicks;  // still no time-out after these
        const char* frame;
    };
    const Case cases[] = {
        {384, 0x03, 2, "300 8N1: 4 x 10 bits = 133 ms"},   {384, 0x19, 2, "300 6E1: 4 x 9 bits = 120 ms"},
        {384, 0x05, 2, "300 6N2: 4 x 9 bits = 120 ms"},    {384, 0x0C, 2, "300 5E1.5: 4 x 8.5 bits = 113 ms"},
        {180, 0x0C, 0, "640 5E1.5: 4 x 8.5 bits = 53 ms"}, {96, 0x03, 0, "1200 8N1: 4 x 10 bits = 33 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        Install(UartKind::Uart16550A);
        SetFrame(c.divisor, c.lcr);
        pc::outb(kIer, 0x01);
        pc::outb(kFcr, 0x41);  // trigger at 4
        line().Queue("ab");
        pc::inb(kScratch);  // they arrive
        pc::AdvanceTicks(c.quietTicks);
        EXPECT_EQ(pc::inb(kIir), 0xC1);
        pc::AdvanceTicks(1);
        EXPECT_EQ(pc::inb(kIir), 0xCC);
        EXPECT_EQ(pc::inb(kData), 'a');  // a read starts the time again
        EXPECT_EQ(pc::inb(kIir), 0xC1);
        pc::AdvanceTicks(c.quietTicks + 1);
        EXPECT_EQ(pc::inb(kIir), 0xCC);
        EXPECT_EQ(pc::inb(kData), 'b');
        pc::AdvanceTicks(10);
        EXPECT_EQ(pc::inb(kIir), 0xC1) << "an empty FIFO has no time-out";
    }
}

TEST_F(UartTest, OnlyTheWorkingFifoBuffersAndTimesOut) {
    for (const UartKind kind : kAllKinds) {
        SCOPED_TRACE(Name(kind));
        Install(kind);
        pc::outb(kFcr, 0x81);
        pc::outb(kIer, 0x01);
        line().Queue("abc");
        pc::inb(kScratch);
        const bool fifo = kind == UartKind::Uart16550A;
        EXPECT_EQ(Taken(line(), 3), fifo ? 3u : 1u);
        pc::AdvanceTicks(1);
        EXPECT_EQ(pc::inb(kIir) & 0x0F, fifo ? 0x0C : 0x04);
        EXPECT_EQ(pc::inb(kLsr) & 0x80, 0) << "no faults";
    }
}

TEST_F(UartTest, OverrunKeepsTheFifoButOverwritesAHoldingRegister) {
    struct Case {
        UartKind kind;
        std::size_t room;
        std::string readBack;  // after 'X' was pushed into the full receiver
        std::size_t leftOnLine;
    };
    const Case cases[] = {
        {UartKind::Uart8250B, 1, "X", 18},
        {UartKind::Uart16450, 1, "X", 18},
        {UartKind::Uart16550A, 16, "abcdefghijklmnop", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.kind));
        Install(c.kind);
        pc::outb(kFcr, 0x01);
        pc::outb(kIer, 0x05);
        line().Queue("abcdefghijklmnopqrst");
        pc::inb(kScratch);
        EXPECT_EQ(Taken(line(), 20), c.room);
        EXPECT_EQ(pc::inb(kIir) & 0x0F, 0x04);
        line().PushNow({'X', 0});
        EXPECT_EQ(pc::inb(kIir) & 0x0F, 0x06);
        EXPECT_EQ(pc::inb(kLsr) & 0x03, 0x03);  // overrun, data ready
        EXPECT_EQ(pc::inb(kLsr) & 0x02, 0) << "cleared by the read";
        std::string read;
        for (std::size_t i = 0; i < c.room; ++i) read += static_cast<char>(pc::inb(kData));
        EXPECT_EQ(read, c.readBack);
        EXPECT_EQ(line().QueuedCount(), c.leftOnLine) << "the line's bytes waited, none lost";
    }
}

TEST_F(UartTest, LineFaultsShowWhenTheirCharacterIsNext) {
    struct Case {
        uint8_t faults;
        uint8_t lsrBits;
        uint8_t value;  // a break reads as a zero character
    };
    const Case cases[] = {
        {pc::kLineParityError, 0x04, 'b'},
        {pc::kLineFramingError, 0x08, 'b'},
        {pc::kLineBreak | pc::kLineFramingError, 0x18, 0},
    };
    for (const UartKind kind : {UartKind::Uart16450, UartKind::Uart16550A}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(kind)) + " faults " + std::to_string(c.faults));
            Install(kind);
            pc::outb(kFcr, 0x01);
            const uint8_t fifoError = kind == UartKind::Uart16550A ? 0x80 : 0;
            line().Queue("a");
            line().QueueChar({'b', c.faults});
            line().Queue("c");
            EXPECT_EQ(pc::inb(kLsr) & 0x9F, 0x01 | fifoError) << "'a' next, a fault further in";
            EXPECT_EQ(pc::inb(kData), 'a');
            EXPECT_EQ(pc::inb(kLsr) & 0x9F, 0x01 | c.lsrBits | fifoError);
            EXPECT_EQ(pc::inb(kLsr) & 0x9F, 0x01);
            EXPECT_EQ(pc::inb(kData), c.value);
            EXPECT_EQ(pc::inb(kData), 'c');
            EXPECT_EQ(pc::inb(kLsr) & 0x9F, 0x00);
        }
    }
}

TEST_F(UartTest, TransmitterHoldsWhatTheLineRefuses) {
    struct Case {
        UartKind kind;
        std::size_t held;  // bytes written before THRE clears: shift register + holding register or FIFO
    };
    for (const Case c : {Case{UartKind::Uart16450, 2}, Case{UartKind::Uart16550, 2}, Case{UartKind::Uart16550A, 17}}) {
        SCOPED_TRACE(Name(c.kind));
        Install(c.kind);
        pc::outb(kFcr, 0x01);
        line().SetSendLimit(0);
        EXPECT_EQ(pc::inb(kLsr) & 0x60, kThre | kTemt);
        pc::outb(kData, 'A');
        EXPECT_EQ(pc::inb(kLsr) & 0x60, kThre) << "in the shift register";
        std::string written = "A";
        for (std::size_t i = 1; i < c.held; ++i) {
            written += static_cast<char>('A' + i);
            pc::outb(kData, static_cast<uint8_t>(written.back()));
        }
        EXPECT_EQ(pc::inb(kLsr) & 0x60, 0);
        EXPECT_TRUE(line().SendBlocked());
        pc::PollHost();
        EXPECT_EQ(pc::inb(kLsr) & 0x60, 0);
        EXPECT_EQ(line().Sent(), "");
        line().SetSendLimit(1);
        pc::PollHost();  // a host poll point services the line
        EXPECT_EQ(line().Sent(), "A");
        EXPECT_EQ(pc::inb(kLsr) & 0x60, c.held == 2 ? kThre : 0);
        line().SetSendLimit(pc::MemoryLine::kNoLimit);
        EXPECT_EQ(pc::inb(kLsr) & 0x60, kThre | kTemt);
        EXPECT_EQ(line().Sent(), written);
    }
}

// A program reading an unchanging status register waits on it, so its
// reads let the host in; one that reads the tick counter between its reads
// lets the host in there, and the reads add no second poll of their own.
// So it goes on a line fed from outside and on one like the host's, which
// the UART asks nothing between its poll points.
TEST_F(UartTest, RepeatedStatusReadsPollTheHostUnlessTheProgramDid) {
    constexpr uint32_t kReads = 100;
    struct Case {
        bool readsTicks;
        bool hostLike;
        uint32_t fewest, most;  // host polls over the reads
    };
    for (const Case c : {Case{false, false, kReads - 8, kReads}, Case{true, false, kReads, kReads + 8},
                         Case{false, true, kReads - 8, kReads}, Case{true, true, kReads, kReads + 8}}) {
        SCOPED_TRACE(c.readsTicks ? "with the tick counter read between" : "status reads alone");
        SCOPED_TRACE(c.hostLike ? "a line like the host's" : "a fed line");
        if (c.hostLike) pc::InstallUart(kBase, 4, UartKind::Uart16550A, std::make_unique<HostLikeLine>());
        const uint32_t before = pc::HostPolls();
        for (uint32_t i = 0; i < kReads; ++i) {
            if (c.readsTicks) pc::BiosTicks();
            pc::inb(kLsr);
        }
        const uint32_t polls = pc::HostPolls() - before;
        EXPECT_GE(polls, c.fewest);
        EXPECT_LE(polls, c.most);
    }
}

TEST_F(UartTest, ThreInterruptRisesWhenTheHoldingRegisterEmpties) {
    line().SetSendLimit(0);
    pc::outb(kIer, 0x02);  // enabled while empty: pending at once
    EXPECT_EQ(pc::inb(kIir), 0x02);
    EXPECT_EQ(pc::inb(kIir), 0x01) << "cleared by reading IIR";
    pc::outb(kData, '1');  // to the shift register: empty again
    EXPECT_EQ(pc::inb(kIir), 0x02);
    pc::outb(kData, '2');  // stays in the holding register
    EXPECT_EQ(pc::inb(kIir), 0x01);
    pc::outb(kIer, 0x00);
    pc::outb(kIer, 0x02);  // full: enabling raises nothing
    EXPECT_EQ(pc::inb(kIir), 0x01);
    line().SetSendLimit(1);
    EXPECT_EQ(pc::inb(kIir), 0x02) << "'2' moved on";
    pc::outb(kData, '3');
    EXPECT_EQ(pc::inb(kIir), 0x01) << "writing THR cleared it";
}

TEST_F(UartTest, ModemStatusChangeBitsStickUntilRead) {
    struct Step {
        uint8_t inputs;
        uint8_t msr;
    };
    const Step steps[] = {
        {kAllModemInputs, 0xB0},
        {pc::kLineDsr | pc::kLineCts, 0x38},  // carrier lost
        {pc::kLineDsr | pc::kLineCts, 0x30},
        {pc::kLineDsr | pc::kLineCts | pc::kLineRi, 0x70},  // ring starts: no change bit
        {pc::kLineDsr | pc::kLineCts, 0x34},                // ring ends: trailing edge
        {pc::kLineDcd | pc::kLineCts, 0x9A},
        {pc::kLineDcd, 0x81},
    };
    pc::outb(kIer, 0x08);
    for (const Step& s : steps) {
        line().SetModemInputs(s.inputs);
        EXPECT_EQ(pc::inb(kIir), (s.msr & 0x0F) != 0 ? 0x00 : 0x01) << int(s.msr);
        EXPECT_EQ(pc::inb(kMsr), s.msr);
    }
    // CTS gone and back before the program looks: the change is still seen.
    line().SetModemInputs(pc::kLineDcd | pc::kLineCts);
    pc::inb(kScratch);
    line().SetModemInputs(pc::kLineDcd);
    EXPECT_EQ(pc::inb(kMsr), 0x81);
}

TEST_F(UartTest, LoopbackWiresTheUartToItself) {
    pc::outb(kMcr, kLoop | 0x01);  // DTR
    line().Queue("from the line");
    EXPECT_EQ(line().ModemOutputs(), 0) << "outputs held inactive";
    EXPECT_EQ(pc::inb(kMsr) & 0xF0, 0x20);
    struct Wiring {
        uint8_t mcr;
        uint8_t msrLevels;
    };
    for (const Wiring w : {Wiring{0x01, 0x20}, Wiring{0x02, 0x10}, Wiring{0x04, 0x40}, Wiring{0x08, 0x80}}) {
        pc::outb(kMcr, kLoop | w.mcr);
        EXPECT_EQ(pc::inb(kMsr) & 0xF0, w.msrLevels) << int(w.mcr);
    }
    pc::outb(kData, 'Z');
    EXPECT_EQ(pc::inb(kLsr) & 0x61, 0x61);
    EXPECT_EQ(pc::inb(kData), 'Z');
    EXPECT_EQ(line().Sent(), "");
    EXPECT_EQ(line().QueuedCount(), 13u) << "the line is not listened to";
    pc::outb(kMcr, 0x03);
    EXPECT_EQ(line().ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    EXPECT_EQ(pc::inb(kMsr) & 0xF0, 0xB0);
    EXPECT_EQ(pc::inb(kData), 'f');
}

// Break holds the line at space: a byte written meanwhile never reaches the
// line as data, and it keeps the transmitter busy for its own character time
// (how a driver times its break), seen by a program that only reads the
// line status, on a line fed by the program and on one like the host's.
// Once break is off, bytes go out again.
TEST_F(UartTest, BreakHoldsTheLineAndSwallowsWhatIsSent) {
    struct Case {
        uint16_t divisor;
        uint32_t busyTicks;  // one tick is 54.9 ms
        const char* frame;
        bool hostLike;
    };
    const Case cases[] = {{384, 0, "300 8N1: 33 ms", false},
                          {1047, 1, "110 8N1: 91 ms", false},
                          {1047, 1, "110 8N1: 91 ms, a line like the host's", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        if (c.hostLike) {
            auto owned = std::make_unique<HostLikeLine>();
            line_ = owned.get();
            pc::InstallUart(kBase, 4, UartKind::Uart16550A, std::move(owned));
        } else {
            Install(UartKind::Uart16550A);
        }
        SetFrame(c.divisor, 0x43);
        EXPECT_TRUE(line().BreakOn());
        pc::outb(kData, 0);
        EXPECT_EQ(pc::inb(kLsr) & (kThre | kTemt), kThre) << "the byte shifts under the break";
        pc::AdvanceTicks(c.busyTicks);
        EXPECT_EQ(pc::inb(kLsr) & (kThre | kTemt), kThre);
        pc::AdvanceTicks(1);
        EXPECT_EQ(pc::inb(kLsr) & (kThre | kTemt), kThre | kTemt);
        pc::outb(kLcr, 0x03);
        EXPECT_FALSE(line().BreakOn());
        EXPECT_EQ(line().Breaks(), 1u);
        EXPECT_EQ(line().Sent(), "");
        pc::outb(kData, 'a');
        EXPECT_EQ(line().Sent(), "a");
    }
}

// Interrupt handlers that play a driver, counting their calls.
struct HandlerLog {
    int calls = 0;
    std::string received;
    bool toggleIer = false;  // the end-of-handler trick that re-raises a pending condition
    bool slave = false;
};
HandlerLog Handler;

// Reads one byte only, however many wait.
void OneByteHandler() {
    ++Handler.calls;
    pc::inb(kIir);
    Handler.received += static_cast<char>(pc::inb(kData));
    if (Handler.slave) pc::outb(0xA0, 0x20);
    pc::outb(0x20, 0x20);
    if (Handler.toggleIer) {
        const uint8_t ier = pc::inb(kIer);
        pc::outb(kIer, 0);
        pc::outb(kIer, ier);
    }
}

class UartIrqTest : public UartTest {
protected:
    void Wire(uint8_t irq) {
        Install(UartKind::Uart16450, kBase, irq);
        Handler = HandlerLog{.slave = irq >= 8};
        pc::SetIntVec(irq < 8 ? 0x08 + irq : 0x70 + irq - 8, &OneByteHandler);
        pc::outb(0x21, 0x00);
        pc::outb(0xA1, 0x00);
        pc::outb(kIer, 0x01);
    }
};

TEST_F(UartIrqTest, Out2ConnectsTheInterruptLine) {
    for (const uint8_t irq : {4, 10}) {
        SCOPED_TRACE(int(irq));
        Wire(irq);
        pc::outb(kMcr, kLoop | kOut2);
        pc::outb(kData, 'L');
        EXPECT_EQ(Handler.calls, 0) << "loopback holds OUT2 inactive";
        EXPECT_EQ(pc::inb(kData), 'L');
        pc::outb(kMcr, 0x03);
        line().Queue("a");
        pc::PollHost();
        EXPECT_EQ(Handler.calls, 0) << "OUT2 off";
        pc::outb(kMcr, 0x03 | kOut2);
        EXPECT_EQ(Handler.calls, 1);
        EXPECT_EQ(Handler.received, "a");
        line().Queue("b");
        pc::PollHost();
        EXPECT_EQ(Handler.received, "ab");
        pc::outb(kMcr, 0x03);
        line().Queue("c");
        pc::PollHost();
        EXPECT_EQ(Handler.received, "ab");
    }
}

TEST_F(UartIrqTest, ConditionLeftPendingComesAgainOnlyWhenTheLineDropsAndRises) {
    for (const bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "IER toggled" : "IER left alone");
        Wire(4);
        Handler.toggleIer = toggle;
        pc::outb(kMcr, 0x03 | kOut2);
        line().Queue("abc");
        pc::PollHost();
        // The 8259 is edge triggered: a line that stays high brings no second interrupt.
        EXPECT_EQ(Handler.received, toggle ? "abc" : "a");
        EXPECT_EQ(pc::inb(kLsr) & 0x01, toggle ? 0 : 1);
    }
}

TEST_F(UartIrqTest, InterruptWaitsForTheFlag) {
    Wire(4);
    pc::outb(kMcr, 0x03 | kOut2);
    pc::DisableInterrupts();
    line().Queue("k");
    pc::PollHost();
    pc::inb(kLsr);
    EXPECT_EQ(Handler.calls, 0);
    pc::EnableInterrupts();
    EXPECT_EQ(Handler.received, "k");
}

TEST_F(UartTest, StatusReadInAWaitIsAHostPollPoint) {
    // The host drains the line only when polled, as a socket with room does;
    // on a line like the host's, only a poll point asks it again.
    int pumps = 0;
    const int id = pc::AddHostEventSource({-1, [&] {
                                               if (++pumps == 3) line().SetSendLimit(pc::MemoryLine::kNoLimit);
                                               return false;
                                           }});
    for (const bool hostLike : {false, true}) {
        SCOPED_TRACE(hostLike ? "a line like the host's" : "a fed line");
        if (hostLike) {
            auto owned = std::make_unique<HostLikeLine>();
            line_ = owned.get();
            pc::InstallUart(kBase, 4, UartKind::Uart16550A, std::move(owned));
        }
        pumps = 0;
        line().SetSendLimit(0);
        pc::outb(kData, 'a');
        pc::outb(kData, 'b');
        int reads = 0;
        while ((pc::inb(kLsr) & kThre) == 0 && reads < 1000) ++reads;
        EXPECT_LT(reads, 20);
        EXPECT_EQ(line().Sent(), "ab");
        EXPECT_EQ(pumps, 3);
        // The wait is over: a write and the reads after it start anew.
        pc::outb(kScratch, 0);
        EXPECT_EQ(pc::inb(kLsr) & kThre, kThre);
        EXPECT_EQ(pumps, 3);
    }
    Install(UartKind::Uart16550A);

    // Reads that see a change are not waits.
    pumps = 0;
    for (int i = 0; i < 10; ++i) {
        line().SetModemInputs(i % 2 == 0 ? pc::kLineCts : 0);
        pc::inb(kMsr);
    }
    EXPECT_EQ(pumps, 0);
    pc::RemoveHostEventSource(id);
}

TEST(UartWiringTest, ComPortsSitWhereTheMachineWiresThem) {
    struct Case {
        uint8_t index;
        bool ps2;
        uint16_t base;
        uint8_t irq;
        uint16_t otherSet;  // the base the other PS/2 choice would use, 0: none
    };
    const Case cases[] = {
        {0, false, 0x3F8, 4, 0},      {1, false, 0x2F8, 3, 0},     {2, false, 0x3E8, 4, 0x3220},
        {3, false, 0x2E8, 3, 0x3228}, {2, true, 0x3220, 3, 0x3E8}, {3, true, 0x3228, 3, 0x2E8},
        {0, true, 0x3F8, 4, 0},       {4, false, 0x4220, 3, 0},    {5, true, 0x4228, 3, 0},
        {6, false, 0x5220, 3, 0},     {7, false, 0x5228, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        pc::MachineConfig config;
        config.ps2 = c.ps2;
        config.uart = UartKind::Uart8250B;
        pc::testing::TestMachine machine(config);
        const pc::ComPortWiring wiring = pc::ComPortAt(c.index, c.ps2);
        EXPECT_EQ(wiring.base, c.base);
        EXPECT_EQ(wiring.irq, c.irq);
        pc::InstallComPort(c.index, std::make_unique<pc::MemoryLine>(), config.uart, config.ps2);
        EXPECT_EQ(pc::inb(c.base + 2), 0x01);
        pc::outb(c.base + 7, 0xF0);
        EXPECT_EQ(pc::inb(c.base + 7), 0xFF) << "the configured kind";
        if (c.otherSet != 0) {
            EXPECT_EQ(pc::inb(c.otherSet + 2), 0xFF);
        }
    }
}

TEST_F(UartTest, ReplacedAndResetUartsLeaveNothingBehind) {
    Install(UartKind::Uart16450, kBase, 4);
    pc::SetIntVec(0x0C, &OneByteHandler);
    Handler = HandlerLog{};
    pc::outb(0x21, 0x00);
    pc::outb(kIer, 0x01);
    pc::outb(kMcr, kOut2);
    pc::DisableInterrupts();
    line().Queue("x");
    pc::inb(kLsr);  // the line is high now
    Install(UartKind::Uart16550A, kBase, 4);
    pc::EnableInterrupts();
    EXPECT_EQ(Handler.calls, 0) << "the old UART's request went with it";
    EXPECT_EQ(pc::inb(kMcr), 0x03);
    pc::ResetMachine(pc::MachineConfig{});
    EXPECT_EQ(pc::inb(kIir), 0xFF);
}

}  // namespace
