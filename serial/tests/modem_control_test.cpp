#include "serial/modem_control.h"

#include <gtest/gtest.h>

#include "pc/board/interrupts.h"
#include "pc/testing/testing.h"
#include "serial/driver_reset.h"

namespace serial {
namespace {

struct ModemLog {
    int setCalls = 0;
    bool dtr = false;
    bool rts = false;
    bool interruptsDuringStatus = true;
};
ModemLog Log;

void FakeSetModemControl(PortHandle handle, bool dtr, bool rts) {
    ++Log.setCalls;
    Log.dtr = dtr;
    Log.rts = rts;
    PortStatus = 0;
    handle->McrShadow = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
}

uint8_t FakeModemStatus(PortHandle handle) {
    Log.interruptsDuringStatus = pc::InterruptsEnabled();
    return handle->MsrShadow;
}

class ModemControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSerial();
        InitPortRegistry();
        Log = ModemLog{};
    }
    void TearDown() override { ResetSerial(); }
    pc::testing::TestMachine machine_;
    PortRecord record_;
};

TEST_F(ModemControlTest, DtrAndRtsGoThroughSlotFiveKeepingTheOtherLine) {
    PortDriver.SetModemControl = &FakeSetModemControl;
    struct Case {
        bool dtrCall;  // SetDtr, else SetRts
        uint8_t mcr;
        bool on;
        bool dtr;
        bool rts;
    };
    const Case cases[] = {
        {true, 0x0A, true, true, true},   {true, 0x0B, false, false, true},
        {true, 0x09, false, false, false}, {false, 0x09, true, true, true},
        {false, 0x0B, false, true, false}, {false, 0x08, true, false, true},
    };
    for (const Case& c : cases) {
        Log = ModemLog{};
        record_.McrShadow = c.mcr;
        PortStatus = 77;
        if (c.dtrCall) {
            SetDtr(&record_, c.on);
        } else {
            SetRts(&record_, c.on);
        }
        EXPECT_EQ(Log.setCalls, 1);
        EXPECT_EQ(Log.dtr, c.dtr) << int{c.mcr};
        EXPECT_EQ(Log.rts, c.rts) << int{c.mcr};
        EXPECT_EQ(PortStatus, 0);
    }
}

TEST_F(ModemControlTest, RefusingTableReachedBeforeActivation) {
    record_.McrShadow = 0x0B;
    SetDtr(&record_, true);
    EXPECT_EQ(PortStatus, kStatusNotAvailable);
    PortStatus = 0;
    SetRts(&record_, true);
    EXPECT_EQ(PortStatus, kStatusNotAvailable);
    EXPECT_EQ(record_.McrShadow, 0x0B);
}

TEST_F(ModemControlTest, ReadModemStatusReadsThroughSlotTwentyThenClears) {
    PortDriver.ModemStatus = &FakeModemStatus;
    pc::EnableInterrupts();
    record_.MsrShadow = 0x8B;
    PortStatus = 77;
    EXPECT_EQ(ReadModemStatus(&record_, 0xF0), 0x8B);
    EXPECT_EQ(record_.MsrShadow, 0x80);
    EXPECT_FALSE(Log.interruptsDuringStatus);
    EXPECT_TRUE(pc::InterruptsEnabled());  // the flag is restored
    EXPECT_EQ(PortStatus, 77);

    record_.MsrShadow = 0x8B;
    EXPECT_EQ(ReadModemStatus(&record_, 0xFF), 0x8B);
    EXPECT_EQ(record_.MsrShadow, 0x8B);

    // With interrupts already off, they stay off.
    pc::DisableInterrupts();
    ReadModemStatus(&record_, 0xFF);
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::EnableInterrupts();
}

TEST_F(ModemControlTest, CarrierFollowsDcdAndKeepsChangeBits) {
    PortDriver.ModemStatus = &FakeModemStatus;
    record_.MsrShadow = 0x89;
    EXPECT_TRUE(CarrierDetected(&record_));
    EXPECT_EQ(record_.MsrShadow, 0x89);
    record_.MsrShadow = 0x7F;
    EXPECT_FALSE(CarrierDetected(&record_));
}

TEST_F(ModemControlTest, ClearPortOptionsNeverClearsSlavePic) {
    struct Case {
        uint16_t options;
        uint16_t bits;
        uint16_t expected;
    };
    for (const Case& c : {Case{0x1077, 0xFFFF, 0x1000}, Case{0x0077, 0xFFFF, 0x0000},
                          Case{0x1077, 0x0030, 0x1047}, Case{0x0077, 0x1000, 0x0077}}) {
        record_.Options = c.options;
        PortStatus = 77;
        ClearPortOptions(&record_, c.bits);
        EXPECT_EQ(record_.Options, c.expected) << std::hex << c.options << " " << c.bits;
        EXPECT_EQ(PortStatus, 77);
    }
}

}  // namespace
}  // namespace serial
