// Whole seconds from tick readings, and the three counters built on them.
#include "doorlib/time_accounting.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "doorlib/door_state.h"
#include "pc/clock.h"
#include "pc/testing.h"

namespace {

struct ElapsedCase {
    uint32_t start;
    uint32_t now;
    int32_t seconds;
};

TEST(TimeAccounting, ElapsedSeconds) {
    constexpr uint32_t day = pc::kTicksPerDay;
    const std::vector<ElapsedCase> cases = {
        {1000, 1000, 0},
        {1000, 1018, 0},
        {1000, 1019, 1},
        {1000, 71000, 3846},
        {day - 10, 9, 1},             // over midnight: 19 ticks
        {day - 100, 69900, 3846},     // over midnight: 70000 ticks
        {0, day - 1, 86430},
    };
    pc::testing::TestMachine machine;
    for (const ElapsedCase& c : cases) {
        pc::SetManualTicks(c.now);
        EXPECT_EQ(doorlib::ElapsedSeconds(static_cast<int32_t>(c.start)), c.seconds) << c.start << " -> " << c.now;
    }
}

TEST(TimeAccounting, CountersFromTheirReadings) {
    pc::testing::TestMachine machine({}, 2000);
    doorlib::ResetDoorState();
    doorlib::Door.Caller.SecondsLeft = 600;
    doorlib::Input.DoorStartTicks = 2000;
    doorlib::Input.LastKeyTicks = 2000;
    doorlib::Input.StatusRefreshTicks = 2000;
    EXPECT_EQ(doorlib::TimeLeft(), 600);
    EXPECT_EQ(doorlib::IdleSecondsLeft(), 300);
    EXPECT_EQ(doorlib::StatusRefreshLeft(), 1);

    pc::SetManualTicks(2018);
    EXPECT_EQ(doorlib::StatusRefreshLeft(), 1);
    pc::SetManualTicks(2019);
    EXPECT_EQ(doorlib::StatusRefreshLeft(), 0);

    pc::SetManualTicks(2000 + 1100);
    EXPECT_EQ(doorlib::TimeLeft(), 540);
    EXPECT_EQ(doorlib::TimeLeft() / 60, 9);

    pc::SetManualTicks(2000 + 5459);  // 299.9 seconds
    EXPECT_EQ(doorlib::IdleSecondsLeft(), 1);
    pc::SetManualTicks(2000 + 5461);
    EXPECT_EQ(doorlib::IdleSecondsLeft(), 0);
}

TEST(TimeAccounting, ReadingsFromBeforeMidnightKeepCounting) {
    constexpr uint32_t justBefore = pc::kTicksPerDay - 5;
    pc::testing::TestMachine machine({}, justBefore);
    doorlib::ResetDoorState();
    doorlib::Door.Caller.SecondsLeft = 600;
    doorlib::Input.DoorStartTicks = static_cast<int32_t>(justBefore);
    doorlib::Input.StatusRefreshTicks = static_cast<int32_t>(justBefore);
    doorlib::Input.LastKeyTicks = static_cast<int32_t>(justBefore);
    pc::AdvanceTicks(1100);  // wraps past midnight
    EXPECT_LT(pc::BiosTicks(), justBefore);
    EXPECT_EQ(doorlib::TimeLeft(), 540);
    EXPECT_EQ(doorlib::StatusRefreshLeft(), -59);
    EXPECT_EQ(doorlib::IdleSecondsLeft(), 240);
}

TEST(TimeAccounting, TimeLeftDoesNotWrapAtTheBottomOfTheRange) {
    pc::testing::TestMachine machine({}, 0);
    doorlib::ResetDoorState();
    doorlib::Door.Caller.SecondsLeft = std::numeric_limits<int32_t>::min() + 5;
    pc::SetManualTicks(1100);
    EXPECT_EQ(doorlib::TimeLeft(), std::numeric_limits<int32_t>::min());
}

}  // namespace
