#include "serial/flow_control.h"

#include <gtest/gtest.h>

#include <string>

#include "serial/interrupt_service.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/tests/uart_fixture.h"

namespace serial {
namespace {

using uarttest::kCom1;
using uarttest::Put;
using uarttest::Settle;
using uarttest::TakeReceived;

class FlowTest : public uarttest::DriverTest {
protected:
    void SetUp() override {
        line_ = &pc_.Wire(kCom1, 4, pc::UartKind::Uart16450);
        port_ = pc_.Open(0, 200, 100);
        ASSERT_NE(port_, nullptr);
        SetModemControl(port_, true, true);
    }
    // `count` bytes from the caller, one service round each.
    void Receive(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            line_->Queue(std::string(1, static_cast<char>('a' + i % 26)));
            Settle(2);
        }
    }
    void Get(size_t count) {
        uint8_t ch = 0;
        for (size_t i = 0; i < count; ++i) GetChar(port_, ch);
    }
    pc::MemoryLine* line_ = nullptr;
    PortHandle port_ = nullptr;
};

TEST_F(FlowTest, CtsHoldsSendingWhileLowAndResumesWhenItRises) {
    SetHardwareFlow(port_, true, 100, 50, kFlowWatchCts);
    ASSERT_EQ(PortStatus, kStatusOk);
    EXPECT_EQ(port_->HwTxMask, 0x10);
    EXPECT_EQ(port_->HwTxLevel & 0x10, 0x10);
    EXPECT_EQ(port_->HwRxLines, 0);
    line_->SetModemInputs(pc::kLineDcd | pc::kLineDsr);
    Settle();
    Put(port_, "held");
    EXPECT_EQ(line_->TakeSent(), "");
    EXPECT_EQ(HardwareFlowState(port_), kFlowSendHeld);
    line_->SetModemInputs(uarttest::kLinesUp);
    Settle(20);
    EXPECT_EQ(line_->TakeSent(), "held");
    EXPECT_EQ(HardwareFlowState(port_), kFlowFree);
}

TEST_F(FlowTest, RefusedSettingsChangeNothing) {
    const struct {
        const char* name;
        uint16_t high, low, flags;
        uint16_t status;
    } cases[] = {{"no lines", 100, 50, 0, kStatusBadFlowArgs},
                 {"high above the buffer", 201, 50, 0x03, kStatusBadWaterMarks},
                 {"low above high", 100, 101, 0x03, kStatusBadWaterMarks},
                 {"low below 10", 100, 9, 0x08, kStatusBadWaterMarks}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetHardwareFlow(port_, true, c.high, c.low, c.flags);
        EXPECT_EQ(PortStatus, c.status);
        EXPECT_EQ(port_->HwRxLines, 0);
        EXPECT_EQ(port_->HwTxMask, 0);
        EXPECT_EQ(port_->HwHighWater, 0);
    }
    SetSoftwareFlow(port_, true, 201, 50, kSwFlowReceive);
    EXPECT_EQ(PortStatus, kStatusBadWaterMarks);
    EXPECT_EQ(port_->SwFlowMode, 0);
    SetSoftwareFlow(port_, true, 0, 0, kSwFlowTransmit);  // marks unused, not checked
    EXPECT_EQ(PortStatus, kStatusOk);
    EXPECT_EQ(port_->SwFlowMode, kSwFlowTransmit);
}

// RTS goes off when a byte arrives with the high-water mark reached and
// comes back from the GetChar that leaves fewer than the low-water mark.
TEST_F(FlowTest, RtsHoldsTheRemoteBetweenTheWaterMarks) {
    SetHardwareFlow(port_, true, 20, 10, kFlowRtsReceive | kFlowWatchCts);
    Receive(20);
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    Receive(1);
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr);
    EXPECT_EQ(HardwareFlowState(port_), kFlowReceiveHeld);
    line_->SetModemInputs(pc::kLineDcd | pc::kLineDsr);
    Settle();
    Put(port_, "x");
    EXPECT_EQ(HardwareFlowState(port_), kFlowBothHeld);
    Get(11);  // 10 left
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr);
    Get(1);
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    EXPECT_EQ(HardwareFlowState(port_), kFlowSendHeld);
}

TEST_F(FlowTest, DisablingWhileHeldLeavesTheLinesOff) {
    SetHardwareFlow(port_, true, 20, 10, kFlowRtsReceive);
    Receive(21);
    ASSERT_EQ(line_->ModemOutputs(), pc::kLineDtr);
    SetHardwareFlow(port_, false, 0, 0, 0);
    EXPECT_EQ(HardwareFlowState(port_), kFlowOff);
    Get(21);
    EXPECT_EQ(line_->ModemOutputs(), pc::kLineDtr);
}

TEST_F(FlowTest, ActiveLowLevelsAreHonoured) {
    SetHardwareFlow(port_, true, 20, 10, kFlowDtrReceive | kFlowDtrActiveLow | kFlowWatchDsr | kFlowDsrActiveLow);
    EXPECT_EQ(port_->HwRxLevel & kMcrDtr, 0);
    EXPECT_EQ(port_->HwTxLevel & 0x20, 0);
    Put(port_, "a");  // DSR is high: sending waits
    EXPECT_EQ(line_->TakeSent(), "");
    line_->SetModemInputs(pc::kLineDcd | pc::kLineCts);
    Settle(20);
    EXPECT_EQ(line_->TakeSent(), "a");
}

TEST_F(FlowTest, ReceivedXonAndXoffSteerSendingAndAreNotStored) {
    SetSoftwareFlow(port_, true, 0, 0, kSwFlowTransmit);
    line_->Queue("A\x13");
    Settle();
    EXPECT_EQ(SoftwareFlowState(port_), kFlowSendHeld);
    Put(port_, "stopped");
    EXPECT_EQ(line_->TakeSent(), "");
    line_->Queue("\x11" "B");
    Settle(30);
    EXPECT_EQ(line_->TakeSent(), "stopped");
    EXPECT_EQ(TakeReceived(port_), "AB");
    EXPECT_EQ(SoftwareFlowState(port_), kFlowFree);
}

TEST_F(FlowTest, XoffStopsAfterTheByteInProgress) {
    SetSoftwareFlow(port_, true, 0, 0, kSwFlowTransmit);
    line_->SetSendLimit(0);
    Put(port_, "12345");  // '1' is in the UART
    line_->Queue("\x13");
    Settle();
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    Settle(20);
    const std::string sent = line_->TakeSent();
    EXPECT_LT(sent.size(), 5u);
    EXPECT_EQ(sent, std::string("12345").substr(0, sent.size()));
    SetFlowChars(port_, 0x11, 0x13, true);  // resume
    Settle(20);
    EXPECT_EQ(sent + line_->TakeSent(), "12345");
}

// XOFF goes out when a byte arrives while 100 wait; XON from the GetChar
// that leaves 49.
TEST_F(FlowTest, ReceiveSideSendsXoffAtTheHighMarkAndXonBelowTheLow) {
    SetSoftwareFlow(port_, true, 100, 50, kSwFlowReceive);
    Receive(100);
    EXPECT_EQ(line_->TakeSent(), "");
    Receive(1);
    EXPECT_EQ(line_->TakeSent(), "\x13");
    EXPECT_EQ(SoftwareFlowState(port_), kFlowReceiveHeld);
    Get(51);  // 50 left
    Settle();
    EXPECT_EQ(line_->TakeSent(), "");
    Get(1);
    Settle();
    EXPECT_EQ(line_->TakeSent(), "\x11");
    EXPECT_EQ(SoftwareFlowState(port_), kFlowFree);
}

TEST_F(FlowTest, FlushWhileXoffWasSentQueuesAnXon) {
    SetSoftwareFlow(port_, true, 20, 10, kSwFlowReceive);
    Receive(21);
    ASSERT_EQ(line_->TakeSent(), "\x13");
    FlushBuffers(port_, true, true);  // idle transmitter: XON goes at once
    Settle();
    EXPECT_EQ(line_->TakeSent(), "\x11");

    Receive(21);
    ASSERT_EQ(line_->TakeSent(), "\x13");
    line_->SetSendLimit(0);
    Put(port_, "busy");  // the transmitter is busy: the flush discards the XON
    FlushBuffers(port_, true, true);
    line_->SetSendLimit(pc::MemoryLine::kNoLimit);
    Settle(20);
    const std::string sent = line_->TakeSent();  // what the UART already held
    EXPECT_EQ(sent, std::string("busy").substr(0, sent.size()));
    EXPECT_LT(sent.size(), 4u);
    EXPECT_EQ(port_->XoffSent, 0);
}

TEST_F(FlowTest, DisablingSoftwareFlowAfterXoffSendsNoXon) {
    SetSoftwareFlow(port_, true, 20, 10, kSwFlowReceive);
    Receive(21);
    ASSERT_EQ(line_->TakeSent(), "\x13");
    SetSoftwareFlow(port_, false, 0, 0, 0);
    Get(21);
    Settle();
    EXPECT_EQ(line_->TakeSent(), "");
}

TEST_F(FlowTest, FlowCharsChangeOnlyWhenTheyDiffer) {
    SetFlowChars(port_, 'Q', 'S', false);
    EXPECT_EQ(port_->XonChar, 'Q');
    EXPECT_EQ(port_->XoffChar, 'S');
    SetFlowChars(port_, 'Z', 'Z', false);
    EXPECT_EQ(port_->XonChar, 'Q');
    EXPECT_EQ(port_->XoffChar, 'S');
}

}  // namespace
}  // namespace serial
