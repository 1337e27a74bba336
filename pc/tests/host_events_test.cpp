#include "pc/board/host_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "pc/board/clock.h"
#include "pc/testing/testing.h"

namespace {

// Polls a program makes before its idle wait sleeps (and again after each
// tick it wakes for).
constexpr int kBusyPolls = 64;

using Clock = std::chrono::steady_clock;

// A program with no host input at all still sleeps in its idle waits: while
// the tick counter moves on three times it polls a few busy rounds, not the
// millions a loop that never sleeps would.
TEST(HostEvents, IdleWaitSleepsWithNoSources) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    const uint32_t start = pc::CurrentTicks();
    int polls = 0;
    while ((pc::CurrentTicks() + pc::kTicksPerDay - start) % pc::kTicksPerDay < 3) {
        pc::PollHost();
        ++polls;
    }
    EXPECT_LE(polls, 4 * (kBusyPolls + 1)) << "the polls did not sleep";
}

// A program woken by a tick acts on it and names its next due tick; from
// then on it is waiting again, so its next poll sleeps at once instead of
// reading its sources through a whole busy round every tick.
TEST(HostEvents, ProgramWokenByATickSleepsAgainOnceItNamesTheNext) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int pumps = 0;
    pc::HostEventSource source;
    source.fd = fds[0];
    source.pump = [&] {
        ++pumps;
        return false;
    };
    pc::AddHostEventSource(std::move(source));
    const auto waitTicks = [](uint32_t ticks) {
        const uint32_t start = pc::CurrentTicks();
        while ((pc::CurrentTicks() + pc::kTicksPerDay - start) % pc::kTicksPerDay < ticks) {
            pc::DueAtTick(pc::CurrentTicks() + 1);
            pc::PollHost();
        }
    };
    waitTicks(1);  // the first busy round, until it waits
    pumps = 0;
    constexpr uint32_t kTicks = 4;
    waitTicks(kTicks);
    EXPECT_LE(pumps, static_cast<int>(2 * kTicks)) << "each tick's wake-up read the source a busy round long";
    ::close(fds[0]);
    ::close(fds[1]);
}

// A pumpWhenReady source is left alone while nothing is there to read, and
// pumped once its descriptor is readable, whether the program idles (host
// clock) or never waits (manual clock).
TEST(HostEvents, WhenReadySourceIsPumpedOnlyWhenReadable) {
    for (const bool idle : {true, false}) {
        pc::testing::TestMachine machine;
        if (idle) pc::UseHostClock();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        int pumps = 0;
        pc::HostEventSource source;
        source.fd = fds[0];
        source.pumpWhenReady = true;
        source.pump = [&] {
            char byte;
            ++pumps;
            return ::read(fds[0], &byte, 1) == 1;
        };
        pc::AddHostEventSource(std::move(source));
        for (int i = 0; i < (idle ? kBusyPolls + 20 : 2000); ++i) pc::PollHost();
        EXPECT_EQ(pumps, 0) << "pumped with nothing to read (idle " << idle << ")";
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (pumps == 0 && Clock::now() < until) pc::PollHost();
        EXPECT_EQ(pumps, 1) << "idle " << idle;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

}  // namespace
