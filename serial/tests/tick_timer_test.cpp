#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include "pc/board/clock.h"
#include "pc/testing/testing.h"
#include "serial/interrupt_service.h"
#include "serial/driver_reset.h"

namespace serial {
namespace {

class TickTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSerial();
        InitPortRegistry();
        PortDriver.ReportPortError = &ReportPortError;  // as the UART driver will
        pc::UseManualClock(0);
    }
    void TearDown() override { ResetSerial(); }
    pc::testing::TestMachine machine_;
};

TEST_F(TickTimerTest, ExpiryAcrossMidnight) {
    struct Case {
        uint32_t start;
        int32_t duration;
        uint32_t now;
        bool expired;
    };
    const Case cases[] = {
        {1000, 100, 1100, false},    {1000, 100, 1101, true},    {1000, 100, 1000, false},
        {1572990, 100, 1573039, false}, {1572990, 100, 50, false}, {1572990, 100, 51, true},
        {1000, 100, 999, true},  // counter restarted since: a whole day has passed
    };
    for (const Case& c : cases) {
        pc::SetManualTicks(c.start);
        TickTimer timer;
        StartTimer(timer, c.duration);
        EXPECT_EQ(timer.Start, static_cast<int32_t>(c.start));
        EXPECT_EQ(timer.End, static_cast<int32_t>(c.start) + c.duration);
        pc::SetManualTicks(c.now);
        EXPECT_EQ(TimerExpired(timer), c.expired) << c.start << "+" << c.duration << " at " << c.now;
    }
}

TEST_F(TickTimerTest, DurationIsCappedAtOneDay) {
    pc::SetManualTicks(500);
    TickTimer timer;
    StartTimer(timer, 2000000);
    EXPECT_EQ(timer.End - timer.Start, kTicksPerDay);
    StartTimer(timer, kTicksPerDay);
    EXPECT_EQ(timer.End - timer.Start, kTicksPerDay);
}

// Abort functions for the waits. The ones that "drain" or "tick" stand in for
// the transmit interrupt and the system timer between two polls.
struct AbortLog {
    int asked = 0;
};
AbortLog Aborts;
PortRecord* Draining = nullptr;
bool AnswerYes() {
    ++Aborts.asked;
    return true;
}
bool AnswerNoAndTick() {
    ++Aborts.asked;
    pc::AdvanceTicks(1);
    return false;
}
bool AnswerNoAndDrain() {
    ++Aborts.asked;
    --Draining->TxCount;
    return false;
}

TEST_F(TickTimerTest, TimedOutOrAbortedSetsStatusAndAsksOnlyWhileRunning) {
    Aborts = AbortLog{};
    PortRecord r;
    r.AbortCheck = &AnswerYes;
    pc::SetManualTicks(1000);
    TickTimer timer;
    StartTimer(timer, 10);

    PortStatus = 77;
    EXPECT_TRUE(TimedOutOrAborted(&r, timer));
    EXPECT_EQ(PortStatus, kStatusAborted);
    EXPECT_EQ(Aborts.asked, 1);

    pc::SetManualTicks(1011);
    EXPECT_TRUE(TimedOutOrAborted(&r, timer));
    EXPECT_EQ(PortStatus, kStatusTimeout);
    EXPECT_EQ(Aborts.asked, 1);

    r.AbortCheck = &AnswerNoAndTick;
    pc::SetManualTicks(1000);
    PortStatus = 77;
    EXPECT_FALSE(TimedOutOrAborted(&r, timer));
    EXPECT_EQ(PortStatus, 77);
}

TEST_F(TickTimerTest, DrainOfAnEmptyBufferReturnsAtOnce) {
    Aborts = AbortLog{};
    PortRecord r;
    r.AbortCheck = &AnswerYes;
    PortStatus = 77;
    WaitTransmitDrain(&r, 100);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(Aborts.asked, 0);
}

TEST_F(TickTimerTest, DrainEndsWhenTheBufferEmpties) {
    Aborts = AbortLog{};
    PortRecord r;
    r.TxCount = 5;
    r.AbortCheck = &AnswerNoAndDrain;
    Draining = &r;
    WaitTransmitDrain(&r, 100);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(r.TxCount, 0);
    EXPECT_EQ(Aborts.asked, 5);
}

TEST_F(TickTimerTest, DrainReportsTimeOutAndAbortThroughSlotEighteen) {
    struct Case {
        PortAbortCheck abort;
        uint8_t strip;
        uint16_t expected;
        int asked;
    };
    const Case cases[] = {
        {&AnswerYes, 0, 12926, 1},
        {&AnswerYes, 1, 2926, 1},
        {&AnswerNoAndTick, 0, 12923, 101},  // ticks 0..100 run, 101 is past the end
        {&AnswerNoAndTick, 1, 2923, 101},
    };
    for (const Case& c : cases) {
        Aborts = AbortLog{};
        pc::SetManualTicks(0);
        PortRecord r;
        r.TxCount = 3;
        r.StripClass = c.strip;
        r.AbortCheck = c.abort;
        WaitTransmitDrain(&r, 100);
        EXPECT_EQ(PortStatus, c.expected);
        EXPECT_EQ(Aborts.asked, c.asked);
        EXPECT_EQ(r.TxCount, 3);  // what is queued stays queued
    }
}

TEST_F(TickTimerTest, DrainReportGoesThroughTheTable) {
    static int reports = 0;
    static uint16_t reported = 0;
    reports = 0;
    PortDriver.ReportPortError = [](PortHandle, uint16_t code) {
        ++reports;
        reported = code;
        PortStatus = code;
    };
    PortRecord r;
    r.TxCount = 1;
    r.AbortCheck = &AnswerYes;
    WaitTransmitDrain(&r, 100);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reported, 12926);
}

void FakeBufferCounts(PortHandle h, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                      uint16_t& txUsed) {
    rxFree = static_cast<uint16_t>(h->RxSize - h->RxCount);
    txFree = static_cast<uint16_t>(h->TxSize - h->TxCount);
    rxUsed = h->RxCount;
    txUsed = h->TxCount;
}

TEST_F(TickTimerTest, TransmitFreeAsksBufferCounts) {
    PortRecord r;
    r.RxSize = 1000;
    r.RxCount = 10;
    r.TxSize = 1000;
    r.TxCount = 300;
    PortStatus = 0;
    EXPECT_EQ(TransmitFree(&r), 0);  // the refusing stub
    EXPECT_EQ(PortStatus, kStatusNotAvailable);

    PortDriver.BufferCounts = &FakeBufferCounts;
    EXPECT_EQ(TransmitFree(&r), 700);
}

}  // namespace
}  // namespace serial
