// Whole seconds from tick readings, and the three counters built on them.
#include "doorlib/time_accounting.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/board/clock.h"
#include "pc/testing/testing.h"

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
    fixture::WholeMachine machine({}, 2000);
    doorlib::SetSecondsLeft(600);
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
    fixture::WholeMachine machine({}, justBefore);
    doorlib::SetSecondsLeft(600);
    doorlib::Input.DoorStartTicks = static_cast<int32_t>(justBefore);
    doorlib::Input.StatusRefreshTicks = static_cast<int32_t>(justBefore);
    doorlib::Input.LastKeyTicks = static_cast<int32_t>(justBefore);
    pc::AdvanceTicks(1100);  // wraps past midnight
    EXPECT_LT(pc::BiosTicks(), justBefore);
    EXPECT_EQ(doorlib::TimeLeft(), 540);
    EXPECT_EQ(doorlib::StatusRefreshLeft(), -59);
    EXPECT_EQ(doorlib::IdleSecondsLeft(), 240);
}

TEST(TimeAccounting, WholeDaysTheCounterWentRoundAreCharged) {
    fixture::WholeMachine machine({}, pc::kTicksPerDay - 55);  // 3 seconds before midnight
    doorlib::SetSecondsLeft(90000);  // more than a day
    doorlib::MarkDoorStart();
    pc::AdvanceTicks(pc::kTicksPerDay + 1100);  // a day and a minute on, over two midnights
    EXPECT_EQ(doorlib::TimeLeft(), 90000 - static_cast<int32_t>((pc::kTicksPerDay + 1100) / 18.2));
    pc::AdvanceTicks(10 * pc::kTicksPerDay);
    EXPECT_EQ(doorlib::TimeLeft(), 90000 - static_cast<int32_t>((11 * pc::kTicksPerDay + 1100) / 18.2));
}

// Host clocks that move only when the test says so, the monotonic one too.
struct SteppedClocks {
    timespec wall{};
    timespec monotonic{};
};
SteppedClocks Stepped;
timespec SteppedWall() { return Stepped.wall; }
timespec SteppedMonotonic() { return Stepped.monotonic; }

struct StepCase {
    const char* name;
    time_t step;      // every host clock at once, after 100 seconds in the door
    time_t charged;   // host seconds charged 10 seconds after the step
};

// Door seconds of host seconds: the counter's true rate over the door's 18.2.
double DoorSecondsOf(time_t seconds) { return static_cast<double>(seconds) * 1193182.0 / 65536.0 / 18.2; }

TEST(TimeAccounting, HostClockStepsBackCostNothingAndForwardOnesCount) {
    const StepCase cases[] = {
        {"an hour back", -3600, 110},
        {"a day back", -86400, 110},
        {"a minute on", 60, 170},
        {"eleven days on", 11 * 86400, 11 * 86400 + 110},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::WholeMachine machine;
        Stepped.wall.tv_sec = 1767225597;  // any time: only the monotonic steps count
        Stepped.monotonic = {5000, 0};
        pc::UseHostClock({SteppedWall, SteppedMonotonic});
        doorlib::SetSecondsLeft(600);
        doorlib::MarkDoorStart();
        Stepped.monotonic.tv_sec += 100;
        EXPECT_EQ(doorlib::TimeLeft(), 500);
        Stepped.wall.tv_sec += c.step;
        Stepped.monotonic.tv_sec += c.step;
        EXPECT_LE(doorlib::TimeLeft(), 500);
        Stepped.wall.tv_sec += 10;
        Stepped.monotonic.tv_sec += 10;
        EXPECT_NEAR(doorlib::TimeLeft(), 600 - DoorSecondsOf(c.charged), 1);  // ticks are not whole seconds
    }
}

TEST(TimeAccounting, TimeLeftDoesNotWrapAtTheBottomOfTheRange) {
    fixture::WholeMachine machine({}, 0);
    doorlib::SetSecondsLeft(std::numeric_limits<int32_t>::min() + 5);
    pc::SetManualTicks(1100);
    EXPECT_EQ(doorlib::TimeLeft(), std::numeric_limits<int32_t>::min());
}

}  // namespace
