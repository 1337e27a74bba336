// Host event sources and the idle wait. Sources are pumped at every poll
// point; a program that has found nothing for a while sleeps in poll(2) on
// the sources' descriptors.
#include "pc/host_events.h"

#include <poll.h>

#include <map>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/display.h"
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
constexpr int kIdleWaitMillis = 20;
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

struct HostEventsState {
    std::map<int, Source> sources;  // nodes stay put while a pump adds sources
    int nextId = 1;
    bool polling = false;
    uint32_t emptyPolls = 0;        // polls since the last activity
    uint32_t busyPolls = 0;         // polls since the last wait or look
    uint64_t lastLookMillis = 0;
    std::vector<pollfd> pollFds;    // kept to avoid an allocation per wait
    std::vector<Source*> pollOwners;  // the source of each entry in pollFds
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
        if (entry.removed || !entry.source.pump) continue;
        if (entry.source.pumpWhenReady) {
            if (!entry.ready) continue;
            entry.ready = false;
        }
        if (entry.source.pump()) anything = true;
    }
    return anything;
}

// True when a descriptor became ready during the wait. `whenReadyOnly`:
// only the pumpWhenReady sources are looked at.
bool WaitForHost(int millis, bool whenReadyOnly) {
    HostEvents.pollFds.clear();
    HostEvents.pollOwners.clear();
    const auto watch = [](Source& entry, int fd, short events) {
        HostEvents.pollFds.push_back({fd, events, 0});
        HostEvents.pollOwners.push_back(&entry);
    };
    for (auto& [id, entry] : HostEvents.sources) {
        if (entry.removed || (whenReadyOnly && !entry.source.pumpWhenReady)) continue;
        const HostWait wait = entry.source.wait ? entry.source.wait() : HostWait{entry.source.fd, -1};
        if (wait.fd >= 0 && wait.fd == wait.outputFd) {
            watch(entry, wait.fd, POLLIN | POLLOUT);
            continue;
        }
        if (wait.fd >= 0) watch(entry, wait.fd, POLLIN);
        if (wait.outputFd >= 0) watch(entry, wait.outputFd, POLLOUT);
    }
    if (whenReadyOnly && HostEvents.pollFds.empty()) return false;  // an idle wait sleeps all the same
    if (::poll(HostEvents.pollFds.data(), HostEvents.pollFds.size(), millis) <= 0) return false;
    for (std::size_t i = 0; i < HostEvents.pollFds.size(); ++i) {
        if (HostEvents.pollFds[i].revents != 0) HostEvents.pollOwners[i]->ready = true;
    }
    return true;
}

// How long this poll may wait; 0 while the program is busy or on a manual clock.
int IdleWaitMillis() {
    if (ManualClockInUse()) return 0;
    return HostEvents.emptyPolls < kIdleAfterPolls ? 0 : kIdleWaitMillis;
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
    const int wait = anything ? 0 : IdleWaitMillis();
    if (wait > 0) {
        HostEvents.busyPolls = 0;
        if (WaitForHost(wait, false)) anything = PumpSources();
    } else if (++HostEvents.busyPolls >= kBusyPollsPerLook) {
        HostEvents.busyPolls = 0;
        const uint64_t now = HostMillis();
        if (now - HostEvents.lastLookMillis >= kBusyLookMillis) {
            HostEvents.lastLookMillis = now;
            if (WaitForHost(0, true) && PumpSources()) anything = true;
        }
    }
    if (anything) {
        NoteActivity();
    } else if (HostEvents.emptyPolls < kIdleAfterPolls) {
        ++HostEvents.emptyPolls;
    }
    DeliverInterrupts();
    DisplayRefresh();
}

void NoteActivity() { HostEvents.emptyPolls = 0; }

void ResetHostEvents() {
    HostEvents.sources.clear();
    HostEvents.nextId = 1;
    HostEvents.polling = false;
    HostEvents.emptyPolls = 0;
    HostEvents.busyPolls = 0;
    HostEvents.lastLookMillis = 0;
}

}  // namespace pc
