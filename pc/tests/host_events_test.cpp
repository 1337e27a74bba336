#include "pc/host_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "pc/clock.h"
#include "pc/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Enough polls to pass the busy phase, then this many idle waits.
constexpr int kBusyPolls = 64;
constexpr int kIdleWaits = 20;

// A program with no host input at all still sleeps in its idle waits.
TEST(HostEvents, IdleWaitSleepsWithNoSources) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    const auto start = Clock::now();
    for (int i = 0; i < kBusyPolls + kIdleWaits; ++i) pc::PollHost();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kIdleWaits * 10)) << "the polls did not sleep";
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
        for (int i = 0; i < (idle ? kBusyPolls + kIdleWaits : 2000); ++i) pc::PollHost();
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
