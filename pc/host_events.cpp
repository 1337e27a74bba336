// Host event sources and the idle wait. Sources are pumped at every poll
// point; a program that has found nothing for a while sleeps in ppoll(2) on
// the sources' descriptors until its next tick is due.
#include "pc/host_events.h"

#include <poll.h>
#include <signal.h>

#include <map>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/display.h"
#include "pc/hangup.h"
#include "pc/interrupts.h"

namespace pc {

namespace {

// This many polls in a row that found nothing mean the program waits for a
// person: then each poll waits on the descriptors for a while. Counting polls
// rather than time lets a door that has just echoed a key go to sleep within
// microseconds, so it never holds the CPU from the terminal that shows the
// echo; a program that writes between its polls notes activity every time and
// never waits. Input on a descriptor ends the wait at once.
constexpr uint32_t kIdleAfterPolls = 64;
// The wait while a source or the display has work that waits on time.
constexpr uint64_t kTimedWaitNanos = 20000000;
// A due tick further ahead than this has been passed.
constexpr uint32_t kDueHorizonTicks = kTicksPerDay / 2;

struct Source {
    HostEventSource source;
    bool removed = false;  // removal during a pump is finished after it
};

struct HostEventsState {
    std::map<int, Source> sources;  // nodes stay put while a pump adds sources
    int nextId = 1;
    bool polling = false;
    uint32_t emptyPolls = 0;        // polls since the last activity
    bool dueKnown = false;          // the program named a due tick since its last activity
    uint32_t dueTick = 0;           // the earliest of them
    std::vector<pollfd> pollFds;    // kept to avoid an allocation per wait
};

HostEventsState HostEvents;

// Marks the poll in progress (pumps that reach a poll point again return at
// once) and drops the sources removed meanwhile, also when a pump ends the
// program.
class PollScope {
public:
    PollScope() { HostEvents.polling = true; }
    ~PollScope() {
        HostEvents.polling = false;
        std::erase_if(HostEvents.sources, [](const auto& entry) { return entry.second.removed; });
    }
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;
};

bool PumpSources() {
    bool anything = false;
    for (auto& [id, entry] : HostEvents.sources) {
        if (!entry.removed && entry.source.pump && entry.source.pump()) anything = true;
    }
    return anything;
}

// The descriptors to wait on; true when work in hand waits on time.
bool GatherWaits() {
    HostEvents.pollFds.clear();
    bool timed = DisplayWaitsOnTime();
    for (const auto& [id, entry] : HostEvents.sources) {
        if (entry.removed) continue;
        const HostWait wait = entry.source.wait ? entry.source.wait() : HostWait{entry.source.fd, -1};
        timed = timed || wait.timed;
        if (wait.fd >= 0 && wait.fd == wait.outputFd) {
            HostEvents.pollFds.push_back({wait.fd, POLLIN | POLLOUT, 0});
            continue;
        }
        if (wait.fd >= 0) HostEvents.pollFds.push_back({wait.fd, POLLIN, 0});
        if (wait.outputFd >= 0) HostEvents.pollFds.push_back({wait.outputFd, POLLOUT, 0});
    }
    return timed;
}

// Ticks from `now` until the counter reads `tick`; 0 when it does then or
// has passed it.
uint32_t TicksAhead(uint32_t tick, uint32_t now) {
    const uint32_t ahead = (tick % kTicksPerDay + kTicksPerDay - now) % kTicksPerDay;
    return ahead <= kDueHorizonTicks ? ahead : 0;
}

std::optional<uint32_t> NamedDueTickAt(uint32_t now) {
    if (HostEvents.dueKnown && TicksAhead(HostEvents.dueTick, now) != 0) return HostEvents.dueTick;
    HostEvents.dueKnown = false;  // it has come
    return std::nullopt;
}

// The tick the wait may sleep until: the program's next due one, else the next.
uint32_t WakeTick() { return NamedDueTick().value_or((CurrentTicks() + 1) % kTicksPerDay); }

// Sleeps until a descriptor is ready, a hang-up signal comes or `nanos`
// pass; true when a descriptor became ready. The signals stay blocked but
// in the wait itself, so one that comes just before it still ends it.
bool WaitForHost(uint64_t nanos) {
    const timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
    const sigset_t hangups = HangupSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &hangups, &previous);
    const int ready =
        HangupRequested() ? 0 : ::ppoll(HostEvents.pollFds.data(), HostEvents.pollFds.size(), &timeout, &previous);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready > 0;
}

struct IdleWait {
    uint64_t nanos = 0;      // 0 while the program is busy or on a manual clock
    bool untilTick = false;  // until a tick of the counter, not a short timed wait
};

IdleWait IdleWaitFor() {
    if (ManualClockInUse() || HostEvents.emptyPolls < kIdleAfterPolls) return {};
    if (GatherWaits()) return {kTimedWaitNanos, false};
    return {NanosUntilTick(WakeTick()), true};
}

}  // namespace

int AddHostEventSource(HostEventSource source) {
    const int id = HostEvents.nextId++;
    HostEvents.sources.emplace(id, Source{std::move(source)});
    return id;
}

void RemoveHostEventSource(int id) {
    auto found = HostEvents.sources.find(id);
    if (found == HostEvents.sources.end()) return;
    if (HostEvents.polling) {
        found->second.removed = true;
    } else {
        HostEvents.sources.erase(found);
    }
}

void PollHost() {
    if (HostEvents.polling) return;
    PollScope scope;
    bool anything = PumpSources();
    bool tickCame = false;
    if (!anything) {
        const IdleWait wait = IdleWaitFor();
        if (wait.nanos > 0) {
            const bool ready = WaitForHost(wait.nanos);
            anything = ready && PumpSources();
            tickCame = !ready && wait.untilTick;
        }
    }
    if (anything) {
        NoteActivity();
    } else if (tickCame) {
        HostEvents.emptyPolls = 0;  // the program acts on the new tick and names its next due one
    } else if (HostEvents.emptyPolls < kIdleAfterPolls) {
        ++HostEvents.emptyPolls;
    }
    DeliverInterrupts();
    DisplayRefresh();
}

void NoteActivity() {
    HostEvents.emptyPolls = 0;
    HostEvents.dueKnown = false;
}

void DueAtTick(uint32_t tick) {
    const uint32_t now = CurrentTicks();
    const uint32_t ahead = TicksAhead(tick, now);
    if (ahead == 0) return;  // due now, or passed
    const std::optional<uint32_t> known = NamedDueTickAt(now);
    if (!known || ahead < TicksAhead(*known, now)) {
        HostEvents.dueTick = tick % kTicksPerDay;
        HostEvents.dueKnown = true;
    }
}

std::optional<uint32_t> NamedDueTick() { return NamedDueTickAt(CurrentTicks()); }

void ResetHostEvents() {
    HostEvents.sources.clear();
    HostEvents.nextId = 1;
    HostEvents.polling = false;
    HostEvents.emptyPolls = 0;
    HostEvents.dueKnown = false;
}

}  // namespace pc
