#include "serial/line_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pc/board/interrupts.h"
#include "serial/modem_control.h"
#include "serial/tests/uart_fixture.h"

namespace serial {
namespace {

using uarttest::DriverTest;
using uarttest::kCom1;
using uarttest::Settle;

struct SetLineCase {
    int32_t speed;
    uint8_t parity, dataBits, stopBits;
    uint16_t status;
    uint16_t divisor;
    uint8_t lcr;
};

class LineControlTest : public DriverTest {
protected:
    void SetUp() override {
        line_ = &pc_.Wire(kCom1, 4);
        uarttest::WriteDivisor(kCom1, 12);
        pc::outb(kCom1 + 3, 0x03);
        port_ = pc_.Open(0);
        ASSERT_NE(port_, nullptr);
    }
    pc::MemoryLine* line_ = nullptr;
    PortHandle port_ = nullptr;
};

// The divisor is 115200 div speed, truncated; a speed outside 110..115200
// is refused and the UART keeps its divisor and line control.
TEST_F(LineControlTest, SetLineProgramsDivisorAndLineControl) {
    const std::vector<SetLineCase> cases = {
        {110, 0, 8, 1, kStatusOk, 1047, 0x03},     {9600, 0, 8, 1, kStatusOk, 12, 0x03},
        {115200, 0, 8, 1, kStatusOk, 1, 0x03},     {33600, 0, 8, 1, kStatusOk, 3, 0x03},
        {38400, 0, 8, 1, kStatusOk, 3, 0x03},      {38400, 2, 7, 2, kStatusOk, 3, 0x1E},
        {2400, 1, 5, 1, kStatusOk, 48, 0x08},      {2400, 4, 6, 2, kStatusOk, 48, 0x3D},
        {109, 0, 7, 1, kStatusBadSpeed, 12, 0x03}, {115201, 0, 7, 1, kStatusBadSpeed, 12, 0x03},
    };
    for (const SetLineCase& c : cases) {
        SCOPED_TRACE(c.speed);
        SetLine(port_, 9600, 0, 8, 1);
        SetLine(port_, c.speed, c.parity, c.dataBits, c.stopBits);
        EXPECT_EQ(PortStatus, c.status);
        EXPECT_EQ(uarttest::ReadDivisor(kCom1), c.divisor);
        EXPECT_EQ(pc::inb(kCom1 + 3), c.lcr);
        EXPECT_EQ(line_->Frame().divisor, c.divisor);
        EXPECT_EQ(port_->Speed, c.status == kStatusOk ? c.speed : 9600);
    }
}

TEST_F(LineControlTest, RefusedSpeedGoesThroughTheErrorHook) {
    static uint16_t seen = 0;
    port_->ErrorHandler = [](void*, uint16_t& code) { seen = code; };
    port_->StripClass = 1;
    SetLine(port_, 50, 0, 8, 1);
    EXPECT_EQ(seen, kStatusBadSpeed);
    EXPECT_EQ(PortStatus, kStatusBadSpeed % kReportClass);
}

TEST_F(LineControlTest, SpeedZeroRewritesOnlyTheLineControl) {
    SetLine(port_, 2400, 0, 8, 1);
    port_->LsrShadow = 0x1E;  // as the interrupt handler might have gathered
    port_->MsrShadow = 0x0B;
    SetLine(port_, 0, 2, 7, 1);
    EXPECT_EQ(uarttest::ReadDivisor(kCom1), 48);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x1A);
    EXPECT_EQ(port_->Speed, 2400);
    EXPECT_EQ(port_->LsrShadow, 0x1E);
    EXPECT_EQ(port_->MsrShadow, 0x0B);
    SetLine(port_, 2400, 0, 8, 1);
    EXPECT_EQ(port_->LsrShadow & 0x1E, 0);  // reloaded from the UART
    EXPECT_EQ(port_->MsrShadow, 0xB0);
}

struct GetLineCase {
    uint16_t divisor;
    uint8_t lcr;
    int32_t speed;
    uint8_t parity, dataBits, stopBits;
};

TEST_F(LineControlTest, GetLineFromHardwareReadsWhatTheUartHolds) {
    const std::vector<GetLineCase> cases = {
        {0, 0x03, 115200, 0, 8, 1}, {12, 0x1B, 9600, 2, 8, 1}, {3, 0x06, 38400, 0, 7, 2}, {1047, 0x2A, 110, 3, 7, 1},
        {1, 0x3B, 115200, 4, 8, 1}, {48, 0x13, 2400, 0, 8, 1}, {6, 0x0B, 19200, 1, 8, 1},
    };
    for (const GetLineCase& c : cases) {
        SCOPED_TRACE(c.lcr);
        uarttest::WriteDivisor(kCom1, c.divisor);
        pc::outb(kCom1 + 3, c.lcr);
        int32_t speed = 0;
        uint8_t parity = 9, dataBits = 0, stopBits = 0;
        GetLine(port_, speed, parity, dataBits, stopBits, true);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(dataBits, c.dataBits);
        EXPECT_EQ(stopBits, c.stopBits);
        EXPECT_EQ(port_->Speed, c.speed);
        EXPECT_EQ(pc::inb(kCom1 + 3), c.lcr);  // DLAB off again
    }
}

TEST_F(LineControlTest, ModemControlKeepsOut2AndSetsTheLines) {
    const struct {
        bool dtr, rts;
        uint8_t mcr;
    } cases[] = {{false, false, 0x08}, {true, false, 0x09}, {false, true, 0x0A}, {true, true, 0x0B}};
    for (const auto& c : cases) {
        SetModemControl(port_, c.dtr, c.rts);
        EXPECT_EQ(pc::inb(kCom1 + 4), c.mcr);
        EXPECT_EQ(line_->ModemOutputs(), c.mcr & 3);
        bool dtr = !c.dtr, rts = !c.rts;
        GetModemControl(port_, dtr, rts);
        EXPECT_EQ(dtr, c.dtr);
        EXPECT_EQ(rts, c.rts);
    }
    SetDtr(port_, true);
    SetRts(port_, false);
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr);
}

TEST_F(LineControlTest, CarrierLossIsSeenOnceTheModemInterruptIsServed) {
    EXPECT_TRUE(CarrierDetected(port_));
    line_->SetModemInputs(pc::kLineDsr | pc::kLineCts);
    Settle();
    EXPECT_FALSE(CarrierDetected(port_));
    EXPECT_EQ(ModemStatus(port_) & 0x08, 0x08);  // the change stays until read away
    EXPECT_EQ(ReadModemStatus(port_, 0xF0) & 0x08, 0x08);
    EXPECT_EQ(ModemStatus(port_) & 0x0F, 0);
}

// A line that notes on the machine clock when break goes on and off.
class BreakTimingLine : public pc::MemoryLine {
public:
    void SetFrame(pc::LineFrame frame) override {
        const bool on = (frame.lcr & 0x40) != 0;
        if (on != BreakOn()) (on ? onAt : offAt) = pc::MachineMicros();
        MemoryLine::SetFrame(frame);
    }
    uint64_t onAt = 0;
    uint64_t offAt = 0;
};

// The break waits for the output before it, its zero byte never reaches the
// line as data, and it lasts at least one character time at the line's
// speed (33.3 ms at 300 bit/s 8N1), however many status reads the machine
// makes in that time (here a tick only every 100000 poll points).
TEST(SendBreakTest, BreakFollowsTheOutputAndLastsACharacterTime) {
    uarttest::DriverMachine pc;
    pc.LetClockRun(100000);
    auto owned = std::make_unique<BreakTimingLine>();
    BreakTimingLine& line = *owned;
    pc::InstallUart(kCom1, 4, pc::UartKind::Uart16550A, std::move(owned));
    PortHandle port = pc.Open(0);
    ASSERT_NE(port, nullptr);
    SetLine(port, 300, 0, 8, 1);
    line.SetSendLimit(0);
    uarttest::Put(port, "ok");  // held in the UART
    line.SetSendLimit(pc::MemoryLine::kNoLimit);
    SendBreak(port);
    Settle();
    EXPECT_EQ(line.TakeSent(), "ok");
    EXPECT_EQ(line.Breaks(), 1u);
    EXPECT_FALSE(line.BreakOn());
    EXPECT_GE(line.offAt - line.onAt, 33333u);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x03);
}

// A line that takes nothing: the transmitter never reports empty, and every
// wait on it still ends.
TEST_F(LineControlTest, WaitsOnADeadLineEnd) {
    pc_.LetClockRun();
    line_->SetSendLimit(0);
    pc::outb(kCom1, 'x');  // into the shift register, where it stays
    pc::outb(kCom1, 'y');  // the holding register stays full
    {
        pc::InterruptGuard guard;  // as the driver waits: interrupts off around it
        EXPECT_FALSE(WaitLineStatus(*port_, 0x20));
    }
    SendBreak(port_);
    int32_t speed = 0;
    uint8_t parity = 0, dataBits = 0, stopBits = 0;
    GetLine(port_, speed, parity, dataBits, stopBits, true);
    EXPECT_EQ(speed, 9600);
    EXPECT_EQ(pc::inb(kCom1 + 3), 0x03);  // break off again
}

}  // namespace
}  // namespace serial
