#include "pc/board/host_events.h"

#include <fcntl.h>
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

// A pipe as a host event source whose pumps are counted; a byte written to
// it is taken in by the next pump.
class CountedSource {
public:
    CountedSource() {
        EXPECT_EQ(::pipe(fds_), 0);
        pc::HostEventSource source;
        source.fd = fds_[0];
        source.pump = [this] {
            ++pumps;
            char byte;
            const bool got = ::read(fds_[0], &byte, 1) == 1;
            if (got) ++taken;
            return got;
        };
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        pc::AddHostEventSource(std::move(source));
    }
    ~CountedSource() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    CountedSource(const CountedSource&) = delete;
    CountedSource& operator=(const CountedSource&) = delete;
    void Write() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }

    int pumps = 0;
    int taken = 0;

private:
    int fds_[2] = {-1, -1};
};

uint32_t TicksSince(uint32_t start) { return (pc::CurrentTicks() + pc::kTicksPerDay - start) % pc::kTicksPerDay; }

// A program waiting on its timers polls until `ticks` have come, naming
// the next tick each time.
void WaitTicks(uint32_t ticks) {
    const uint32_t start = pc::CurrentTicks();
    while (TicksSince(start) < ticks) {
        pc::DueAtTick(pc::CurrentTicks() + 1);
        pc::PollHost();
    }
}

// A wait that ended at its tick found nothing on the descriptors: the busy
// round of polls in which the program acts on the tick does not read them
// again, every tick.
TEST(HostEvents, TickWakeDoesNotReadTheSourcesAgainThroughItsBusyRound) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    CountedSource source;
    WaitTicks(1);  // the first busy round, until it waits
    source.pumps = 0;
    constexpr uint32_t kTicks = 4;
    WaitTicks(kTicks);
    EXPECT_LE(source.pumps, static_cast<int>(2 * kTicks)) << "each tick's wake-up read the source a busy round long";
}

// What comes during that busy round is taken at the wait that ends it, at
// once, not a tick later.
TEST(HostEvents, InputDuringTheBusyRoundAfterATickIsTakenAtTheNextWait) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    CountedSource source;
    WaitTicks(1);
    pc::PollHost();  // the program acts on the tick
    source.Write();
    const uint32_t tick = pc::CurrentTicks();
    int polls = 0;
    while (source.taken == 0 && polls < 10 * kBusyPolls) {
        pc::PollHost();
        ++polls;
    }
    EXPECT_EQ(source.taken, 1);
    EXPECT_LE(polls, kBusyPolls + 1);
    EXPECT_LE(TicksSince(tick), 1u) << "the byte waited for a later tick";
}

// A program acts on every timer due at the tick it woke for, in any order:
// naming the next of one timer does not put it to sleep before it has read
// the counter for the others.
TEST(HostEvents, EveryTimerDueAtTheTickIsSeenAtThatTick) {
    pc::testing::TestMachine machine;
    pc::UseHostClock();
    CountedSource source;
    const uint32_t due = (pc::CurrentTicks() + 2) % pc::kTicksPerDay;
    const uint32_t start = pc::CurrentTicks();
    while (TicksSince(start) < 2) {
        pc::DueAtTick(due);
        pc::PollHost();
    }
    constexpr uint32_t kSecond = 18;
    pc::DueAtTick(due + kSecond);           // one timer's next, a second on
    const uint32_t seen = pc::BiosTicks();  // the other timer reads the counter
    EXPECT_LT((seen + pc::kTicksPerDay - due) % pc::kTicksPerDay, 2u) << "the poll slept towards the next timer";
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
