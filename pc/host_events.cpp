// Host event sources and the idle wait. Sources are pumped at every poll
// point; a program that has found nothing for a while sleeps in poll(2) on
// the sources' descriptors.
#include "pc/host_events.h"

#include <poll.h>

#include <map>
#include <utility>
#include <vector>

#include "pc/clock.h"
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

struct Source {
    HostEventSource source;
    bool removed = false;  // removal during a pump is finished after it
};

struct HostEventsState {
    std::map<int, Source> sources;  // nodes stay put while a pump adds sources
    int nextId = 1;
    bool polling = false;
    uint32_t emptyPolls = 0;        // polls since the last activity
    std::vector<pollfd> pollFds;    // kept to avoid an allocation per wait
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

// True when a descriptor became ready during the wait.
bool WaitForHost(int millis) {
    HostEvents.pollFds.clear();
    for (const auto& [id, entry] : HostEvents.sources) {
        if (entry.removed) continue;
        const HostWait wait = entry.source.wait ? entry.source.wait() : HostWait{entry.source.fd, -1};
        if (wait.fd >= 0 && wait.fd == wait.outputFd) {
            HostEvents.pollFds.push_back({wait.fd, POLLIN | POLLOUT, 0});
            continue;
        }
        if (wait.fd >= 0) HostEvents.pollFds.push_back({wait.fd, POLLIN, 0});
        if (wait.outputFd >= 0) HostEvents.pollFds.push_back({wait.outputFd, POLLOUT, 0});
    }
    return ::poll(HostEvents.pollFds.data(), HostEvents.pollFds.size(), millis) > 0;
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
    if (!anything) {
        const int wait = IdleWaitMillis();
        if (wait > 0 && WaitForHost(wait)) anything = PumpSources();
    }
    if (anything) {
        NoteActivity();
    } else if (HostEvents.emptyPolls < kIdleAfterPolls) {
        ++HostEvents.emptyPolls;
    }
    DeliverInterrupts();
    for (void (*hook)() : HostEvents.afterPoll) hook();
}

void AddAfterPollHook(void (*hook)()) { HostEvents.afterPoll.push_back(hook); }

void NoteActivity() { HostEvents.emptyPolls = 0; }

void ResetHostEvents() {
    HostEvents.sources.clear();
    HostEvents.nextId = 1;
    HostEvents.polling = false;
    HostEvents.emptyPolls = 0;
    HostEvents.afterPoll.clear();
}

}  // namespace pc
