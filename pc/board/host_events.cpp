// Host event sources and the idle wait. Sources are pumped at every poll
// point; a program that has found nothing for a while sleeps in ppoll(2) on
// the sources' descriptors until its next tick is due.
#include "pc/board/host_events.h"

#include <poll.h>
#include <signal.h>

#include <map>
#include <utility>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/hangup.h"
#include "pc/board/interrupts.h"

namespace pc {

namespace {

// This many polls in a row that found nothing mean the program waits for a
// person: then each poll waits on the descriptors for a while. Counting polls
// rather than time lets a door that has just echoed a key go to sleep within
// microseconds, so it never holds the CPU from the terminal that shows the
// echo; a program that writes between its polls notes activity every time and
// never waits. Input on a descriptor ends the wait at once.
constexpr uint32_t kIdleAfterPolls = 64;
// The wait while a source has work that waits on time.
constexpr uint64_t kTimedWaitNanos = 20000000;
// A due tick further ahead than this has been passed.
constexpr uint32_t kDueHorizonTicks = kTicksPerDay / 2;
// A program that never waits still looks at its pumpWhenReady sources (a
// listening socket) now and then: after this many polls without a wait, at
// most once in this many milliseconds.
constexpr uint32_t kBusyPollsPerLook = 256;
constexpr uint64_t kBusyLookMillis = 50;

struct Source {
    HostEventSource source;
    bool removed = false;  // removal during a pump is finished after it
    bool ready = false;    // a pumpWhenReady source's descriptor was found readable
};

using host_events_detail::AfterTick;
using host_events_detail::idle;

struct HostEventsState {
    std::map<int, Source> sources;  // nodes stay put while a pump adds sources
    int nextId = 1;
    bool polling = false;
    bool removedInPoll = false;  // a source was marked removed during this poll
    uint32_t dueTick = 0;        // the earliest due tick named since the last activity (idle.dueKnown)
    uint32_t busyPolls = 0;      // polls since the last wait or look
    uint32_t polls = 0;          // HostPolls
    uint64_t lastLookMillis = 0;
    std::vector<pollfd> pollFds;      // kept to avoid an allocation per wait
    std::vector<Source*> pollOwners;  // the source of each entry in pollFds
    std::vector<void (*)()> afterPoll;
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
        if (!HostEvents.removedInPoll) return;
        HostEvents.removedInPoll = false;
        std::erase_if(HostEvents.sources, [](const auto& entry) { return entry.second.removed; });
    }
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;
};

bool PumpSources() {
    bool anything = false;
    for (auto& [id, entry] : HostEvents.sources) {
        if (entry.removed || !entry.source.pump) continue;
        if (entry.source.pumpWhenReady) {
            if (!entry.ready) continue;
            entry.ready = false;
        }
        if (entry.source.pump()) anything = true;
    }
    return anything;
}

// The descriptors to wait on; true when work in hand waits on time.
// `whenReadyOnly`: only the pumpWhenReady sources are looked at.
bool GatherWaits(bool whenReadyOnly) {
    HostEvents.pollFds.clear();
    HostEvents.pollOwners.clear();
    const auto watch = [](Source& entry, int fd, short events) {
        HostEvents.pollFds.push_back({fd, events, 0});
        HostEvents.pollOwners.push_back(&entry);
    };
    bool timed = false;
    for (auto& [id, entry] : HostEvents.sources) {
        if (entry.removed || (whenReadyOnly && !entry.source.pumpWhenReady)) continue;
        const HostWait wait = entry.source.wait ? entry.source.wait() : HostWait{entry.source.fd, -1};
        timed = timed || wait.timed;
        if (wait.fd >= 0 && wait.fd == wait.outputFd) {
            watch(entry, wait.fd, POLLIN | POLLOUT);
            continue;
        }
        if (wait.fd >= 0) watch(entry, wait.fd, POLLIN);
        if (wait.outputFd >= 0) watch(entry, wait.outputFd, POLLOUT);
    }
    return timed;
}

// Marks the pumpWhenReady sources whose descriptor the last wait found ready.
void NoteReadySources() {
    for (std::size_t i = 0; i < HostEvents.pollFds.size(); ++i) {
        if (HostEvents.pollFds[i].revents != 0) HostEvents.pollOwners[i]->ready = true;
    }
}

// Ticks from `now` until the counter reads `tick`; 0 when it does then or
// has passed it.
uint32_t TicksAhead(uint32_t tick, uint32_t now) {
    const uint32_t ahead = (tick % kTicksPerDay + kTicksPerDay - now) % kTicksPerDay;
    return ahead <= kDueHorizonTicks ? ahead : 0;
}

std::optional<uint32_t> NamedDueTickAt(uint32_t now) {
    if (idle.dueKnown && TicksAhead(HostEvents.dueTick, now) != 0) return HostEvents.dueTick;
    idle.dueKnown = false;  // it has come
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
    if (ready <= 0) return false;
    NoteReadySources();
    return true;
}

// A look without waiting at the pumpWhenReady sources of a program that
// never waits; true when one had something.
bool LookAtReadySources() {
    GatherWaits(true);
    if (HostEvents.pollFds.empty() || ::poll(HostEvents.pollFds.data(), HostEvents.pollFds.size(), 0) <= 0) {
        return false;
    }
    NoteReadySources();
    return PumpSources();
}

// Now and then, in a program that never waits, the look above.
bool LookWhileBusy() {
    if (++HostEvents.busyPolls < kBusyPollsPerLook) return false;
    HostEvents.busyPolls = 0;
    const uint64_t now = HostMillis();
    if (now - HostEvents.lastLookMillis < kBusyLookMillis) return false;
    HostEvents.lastLookMillis = now;
    return LookAtReadySources();
}

struct IdleWait {
    uint64_t nanos = 0;      // 0 while the program is busy or on a manual clock
    bool untilTick = false;  // until a tick of the counter, not a short timed wait
};

IdleWait IdleWaitFor() {
    if (ManualClockInUse() || idle.emptyPolls < kIdleAfterPolls) return {};
    if (GatherWaits(false)) return {kTimedWaitNanos, false};
    return {NanosUntilTick(WakeTick()), true};
}

}  // namespace

namespace host_events_detail {

Idle idle;

}  // namespace host_events_detail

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
        HostEvents.removedInPoll = true;
    } else {
        HostEvents.sources.erase(found);
    }
}

void PollHost() {
    if (HostEvents.polling) return;
    PollScope scope;
    ++HostEvents.polls;
    bool anything = idle.afterTick != AfterTick::Quiet && PumpSources();
    if (idle.afterTick == AfterTick::PumpOnce) idle.afterTick = AfterTick::Quiet;
    bool tickCame = false;
    const IdleWait wait = anything ? IdleWait{} : IdleWaitFor();
    if (wait.nanos > 0) {
        HostEvents.busyPolls = 0;
        idle.afterTick = AfterTick::None;
        const bool ready = WaitForHost(wait.nanos);
        anything = ready && PumpSources();
        tickCame = !ready && wait.untilTick;
    } else if (LookWhileBusy()) {
        anything = true;
    }
    if (anything) {
        NoteActivity();
    } else if (tickCame) {
        idle.emptyPolls = 0;  // the program acts on the new tick and names its next due one
        idle.afterTick = AfterTick::PumpOnce;
    } else if (idle.emptyPolls < kIdleAfterPolls) {
        ++idle.emptyPolls;
    }
    DeliverInterrupts();
    for (void (*hook)() : HostEvents.afterPoll) hook();
}

void DueAtTick(uint32_t tick) {
    const uint32_t now = CurrentTicks();
    const uint32_t ahead = TicksAhead(tick, now);
    if (ahead == 0) return;  // due now, or passed
    const std::optional<uint32_t> known = NamedDueTickAt(now);
    if (!known || ahead < TicksAhead(*known, now)) {
        HostEvents.dueTick = tick % kTicksPerDay;
        idle.dueKnown = true;
    }
}

uint32_t HostPolls() { return HostEvents.polls; }

void AddAfterPollHook(void (*hook)()) { HostEvents.afterPoll.push_back(hook); }

std::optional<uint32_t> NamedDueTick() { return NamedDueTickAt(CurrentTicks()); }

void ResetHostEvents() {
    HostEvents.sources.clear();
    HostEvents.nextId = 1;
    HostEvents.polling = false;
    HostEvents.removedInPoll = false;
    idle = host_events_detail::Idle{};
    HostEvents.busyPolls = 0;
    HostEvents.polls = 0;
    HostEvents.lastLookMillis = 0;
    HostEvents.afterPoll.clear();
}

}  // namespace pc
