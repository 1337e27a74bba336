#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/testing/testing.h"

namespace {

class ClockTest : public ::testing::Test {
protected:
    pc::testing::TestMachine machine_{{}, 1000};
};

TEST_F(ClockTest, ManualClockMovesOnlyWhenToldAndWrapsAtMidnight) {
    EXPECT_TRUE(pc::ManualClockInUse());
    EXPECT_EQ(pc::BiosTicks(), 1000u);
    EXPECT_EQ(pc::BiosTicks(), 1000u);
    pc::AdvanceTicks(19);
    EXPECT_EQ(pc::BiosTicks(), 1019u);
    pc::SetManualTicks(pc::kTicksPerDay - 3);
    pc::AdvanceTicks(5);
    EXPECT_EQ(pc::BiosTicks(), 2u);
    pc::UseManualClock(pc::kTicksPerDay + 4);
    EXPECT_EQ(pc::BiosTicks(), 4u);
}

TEST_F(ClockTest, ManualClockRunningWithReadsMovesAtEveryNthReadUntilSetAgain) {
    pc::RunManualClockWithReads(3);
    std::vector<uint32_t> reads;
    for (int k = 0; k < 7; ++k) reads.push_back(pc::BiosTicks());
    EXPECT_EQ(reads, (std::vector<uint32_t>{1000, 1000, 1001, 1001, 1001, 1002, 1002}));
    EXPECT_EQ(pc::CurrentTicks(), 1002u);  // the layer's own look is no reading
    pc::UseManualClock(500);
    EXPECT_EQ(pc::BiosTicks(), 500u);
    EXPECT_EQ(pc::BiosTicks(), 500u);
}

TEST_F(ClockTest, MachineTimeGoesOnlyForwardOnTheManualClock) {
    const uint64_t start = pc::MachineMicros();
    pc::SetManualTicks(pc::kTicksPerDay - 1);  // setting the time of day is no time passing
    EXPECT_EQ(pc::MachineMicros(), start);
    pc::AdvanceTicks(2);  // across midnight
    EXPECT_NEAR(static_cast<double>(pc::MachineMicros() - start), 109850.0, 1.0);
}

uint32_t TicksOfLocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    const uint64_t seconds = (uint64_t(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    return static_cast<uint32_t>(seconds * 1193182 / 65536);
}

TEST_F(ClockTest, HostClockCountsTicksSinceLocalMidnight) {
    pc::UseHostClock();
    EXPECT_FALSE(pc::ManualClockInUse());
    const uint32_t before = TicksOfLocalTime(std::time(nullptr));
    const uint32_t ticks = pc::BiosTicks();
    const uint32_t after = TicksOfLocalTime(std::time(nullptr));
    if (after < before) GTEST_SKIP() << "ran across midnight";
    EXPECT_LT(ticks, pc::kTicksPerDay);
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, after + 19);  // the seconds above are whole, the counter is not
}

// Host clocks that move only when the test says so.
struct FakeHostClocks {
    timespec wall{};
    timespec monotonic{};
};
FakeHostClocks Fake;

timespec FakeWall() { return Fake.wall; }
timespec FakeMonotonic() { return Fake.monotonic; }

// The wall-clock time of a local time of day on an ordinary winter day.
std::time_t LocalTime(int hour, int min, int sec) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_hour = hour;
    local.tm_min = min;
    local.tm_sec = sec;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

constexpr uint32_t TicksOfSeconds(uint64_t seconds) {
    return static_cast<uint32_t>(seconds * 1193182 / 65536 % pc::kTicksPerDay);
}

class HostClockTest : public ClockTest {
protected:
    HostClockTest() {
        Fake = {};
        Fake.monotonic.tv_sec = 5000;  // any start: only its differences count
    }
    void StartAt(int hour, int min, int sec) {
        Fake.wall.tv_sec = LocalTime(hour, min, sec);
        pc::UseHostClock({FakeWall, FakeMonotonic});
    }
    static void Pass(time_t seconds, time_t wallStep) {
        Fake.monotonic.tv_sec += seconds;
        Fake.wall.tv_sec += seconds + wallStep;
    }
};

TEST_F(HostClockTest, StepsOfTheWallClockAreNotCounted) {
    StartAt(10, 0, 0);
    const uint64_t start = 10 * 3600;
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start));
    Pass(1, -3600);  // summer time ends
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start + 1));
    Pass(1, 86400);  // a wrong date put right
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start + 2));
    Fake.monotonic.tv_nsec = 500000000;
    EXPECT_EQ(pc::BiosTicks(), static_cast<uint32_t>(((start + 2) * 1193182 + 1193182 / 2) / 65536));
}

TEST_F(HostClockTest, CounterRestartsAfterAFullDay) {
    StartAt(23, 59, 59);
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(86399));
    Pass(2, 0);
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(86401));
    EXPECT_LT(pc::BiosTicks(), TicksOfSeconds(86399));  // restarted
    Pass(86400 * 3, 0);                                 // days later the product still fits
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(86401 + 86400 * 3));
}

TEST_F(HostClockTest, MonotonicClockSetBackIsNoTimeAndDaysOnAreCounted) {
    StartAt(12, 0, 0);
    const uint64_t start = 12 * 3600;
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start));
    const uint64_t micros = pc::MachineMicros();
    Pass(-3600, 0);  // every clock set an hour back
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start));
    EXPECT_EQ(pc::MachineMicros(), micros);
    Pass(10, 0);
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start + 10));
    EXPECT_EQ(pc::BiosMidnights(), 0u);
    Pass(11 * 86400, 0);  // a virtual machine resumed 11 days on
    EXPECT_EQ(pc::BiosTicks(), TicksOfSeconds(start + 10 + 11 * 86400));
    EXPECT_EQ(pc::BiosMidnights(), 11u);
}

TEST_F(ClockTest, ManualClockCountsTheMidnightsItAdvancesOver) {
    pc::SetManualTicks(pc::kTicksPerDay - 1);  // a set time of day is no midnight
    EXPECT_EQ(pc::BiosMidnights(), 0u);
    pc::AdvanceTicks(1);
    EXPECT_EQ(pc::BiosMidnights(), 1u);
    pc::AdvanceTicks(3 * pc::kTicksPerDay);
    EXPECT_EQ(pc::BiosMidnights(), 4u);
    EXPECT_EQ(pc::BiosTicks(), 0u);
}

// The idle wait sleeps NanosUntilTick: the counter reads the tick after that
// many nanoseconds and not one nanosecond sooner, wherever in a tick it
// starts, also across midnight.
TEST_F(HostClockTest, NanosUntilTickEndsAtTheTicksFirstNanosecond) {
    struct Case {
        const char* name;
        int hour, min, sec;
        long nanos;      // into that second
        uint32_t ahead;  // ticks to wait for
    };
    constexpr Case kCases[] = {
        {"next tick from a second's start", 10, 0, 0, 0, 1},
        {"a second ahead from inside a tick", 10, 0, 0, 123456789, 19},
        {"a few microseconds into a second", 10, 0, 1, 54925, 1},
        {"across midnight", 23, 59, 59, 999000000, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Fake.monotonic = {5000, c.nanos};
        StartAt(c.hour, c.min, c.sec);
        Fake.wall.tv_nsec = c.nanos;
        const uint32_t target = (pc::CurrentTicks() + c.ahead) % pc::kTicksPerDay;
        const uint64_t wait = pc::NanosUntilTick(target);
        ASSERT_GT(wait, 0u);
        const timespec from = Fake.monotonic;
        const auto after = [&](uint64_t nanos) {
            const uint64_t total = static_cast<uint64_t>(from.tv_nsec) + nanos;
            Fake.monotonic = {from.tv_sec + static_cast<time_t>(total / 1000000000),
                              static_cast<long>(total % 1000000000)};
            return pc::CurrentTicks();
        };
        // Machine time never goes back, so the nanosecond before comes first.
        EXPECT_NE(after(wait - 1), target);
        EXPECT_EQ(after(wait), target);
    }
}

// The program's due ticks: the earliest named holds, one whose tick has come
// lapses, and activity forgets them all.
TEST_F(ClockTest, NamedDueTicksEarliestHoldsUntilItComesOrActivity) {
    pc::SetManualTicks(1000);
    EXPECT_FALSE(pc::NamedDueTick());
    pc::DueAtTick(1019);
    pc::DueAtTick(1100);
    EXPECT_EQ(pc::NamedDueTick(), 1019u);
    pc::DueAtTick(1005);
    EXPECT_EQ(pc::NamedDueTick(), 1005u);
    pc::DueAtTick(1000);  // due now: nothing to wait for
    pc::DueAtTick(990);   // passed
    EXPECT_EQ(pc::NamedDueTick(), 1005u);
    pc::SetManualTicks(1005);
    EXPECT_FALSE(pc::NamedDueTick());
    pc::DueAtTick(1030);
    EXPECT_EQ(pc::NamedDueTick(), 1030u) << "a later tick once the earlier one came";
    pc::NoteActivity();
    EXPECT_FALSE(pc::NamedDueTick());
    pc::SetManualTicks(pc::kTicksPerDay - 2);
    pc::DueAtTick(pc::kTicksPerDay + 3);  // counted on past midnight
    EXPECT_EQ(pc::NamedDueTick(), 3u);
}

TEST_F(ClockTest, ReadingTheCounterTakesInHostEvents) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    struct Seen {
        int pumps = 0;
        std::string bytes;
    } seen;
    const int id = pc::AddHostEventSource({pipeFds[0], [&] {
                                               ++seen.pumps;
                                               char buffer[16];
                                               if (seen.bytes.size() >= 2) return false;
                                               const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                                               if (n > 0) seen.bytes.append(buffer, static_cast<size_t>(n));
                                               return n > 0;
                                           }});
    ASSERT_EQ(::write(pipeFds[1], "ok", 2), 2);
    pc::BiosTicks();
    EXPECT_EQ(seen.pumps, 1);
    EXPECT_EQ(seen.bytes, "ok");
    pc::RemoveHostEventSource(id);
    pc::BiosTicks();
    EXPECT_EQ(seen.pumps, 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(ClockTest, SourceMayRemoveItselfOrAddAnotherWhilePumped) {
    struct Seen {
        int self = -1;
        int selfPumps = 0;
        int otherPumps = 0;
    } seen;
    seen.self = pc::AddHostEventSource({-1, [&] {
                                            ++seen.selfPumps;
                                            pc::RemoveHostEventSource(seen.self);
                                            pc::AddHostEventSource({-1, [&] {
                                                                        ++seen.otherPumps;
                                                                        return false;
                                                                    }});
                                            pc::BiosTicks();  // a poll point inside a pump does not recurse
                                            return false;
                                        }});
    pc::BiosTicks();
    pc::BiosTicks();
    EXPECT_EQ(seen.selfPumps, 1);
    EXPECT_GE(seen.otherPumps, 1);
}

TEST_F(ClockTest, IdleWaitWakesWhenBlockedOutputHasRoom) {
    pc::UseHostClock();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    struct Seen {
        int pumps = 0;
        bool outputBlocked = true;
    } seen;
    pc::HostEventSource source;
    source.pump = [&] {
        ++seen.pumps;
        return false;
    };
    source.wait = [&] { return pc::HostWait{fds[0], seen.outputBlocked ? fds[0] : -1}; };
    const int id = pc::AddHostEventSource(source);
    for (int i = 0; i < 100; ++i) pc::PollHost();  // idle by now
    seen.pumps = 0;
    pc::PollHost();
    EXPECT_EQ(seen.pumps, 2) << "the socket has room: the wait ends and the source is pumped again";
    seen.outputBlocked = false;
    seen.pumps = 0;
    pc::PollHost();
    EXPECT_EQ(seen.pumps, 1) << "nothing to read: the wait runs out";
    pc::RemoveHostEventSource(id);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
