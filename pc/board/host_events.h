// Where the substitute PC meets host events. Poll points (tick counter,
// keyboard, UART status reads in a wait loop) call PollHost(); sources of
// host input register here. A program that keeps polling and finds nothing
// is waiting for a person: then the layer sleeps in poll(2) on the sources'
// descriptors until the next tick of the BIOS counter, before which nothing
// the program decides by the counter can change, or until the tick that the
// program has said its next timer is due at. Input on a descriptor, a
// hang-up or a signal ends the wait at once. A wait that ended at its tick
// found nothing on any descriptor: the next poll pumps the sources once, and
// the rest of the busy round after it does not pump them again (the next
// wait sees at once what came).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace pc {

// What an idle wait watches for a source.
struct HostWait {
    int fd = -1;        // input to wait for, -1: none
    int outputFd = -1;  // output waiting for room: wake when this can take more, -1: none
    // Work in hand that waits on time rather than on a descriptor (a paced
    // character, output still queued, modem lines that no descriptor
    // reports): the wait then ends after a few milliseconds.
    bool timed = false;
};

struct HostEventSource {
    int fd = -1;                 // descriptor to wait on, -1: none
    std::function<bool()> pump;  // takes in what is there; true if anything came
    // When set, asked before each idle wait in place of `fd`: for a source
    // whose descriptor changes, or whose output can wait for room.
    std::function<HostWait()> wait;
    // Pumped only after an idle wait found `fd` readable, never at the other
    // polls (a program that never waits looks at it a few times a second): a
    // source that is seldom ready (a listening socket) then costs no system
    // call per poll.
    bool pumpWhenReady = false;
};

// Returns an id for RemoveHostEventSource.
int AddHostEventSource(HostEventSource source);
void RemoveHostEventSource(int id);

// Takes in host events; sleeps briefly when the program has been idle.
void PollHost();

// How many PollHost calls have looked at the host (not those made from
// within one), counted from the last reset and wrapping round: a poll point
// can see whether the host was let in since it last was.
uint32_t HostPolls();

// Runs `hook` at the end of every PollHost, after the interrupts are taken,
// in the order the hooks were added, until the next reset.
void AddAfterPollHook(void (*hook)());

namespace host_events_detail {

// What happens at the first poll after a wait that ended at its tick with
// nothing ready on any descriptor: it pumps the sources once, for what they
// time themselves (a console's stalled message); if that finds nothing, the
// rest of the busy round in which the program acts on the tick does not pump
// them again (the next wait sees at once whatever came since).
enum class AfterTick : uint8_t { None, PumpOnce, Quiet };

// What the idle logic has seen since the program last did something, as
// activity leaves it when all is zero: one store notes activity, which every
// byte the program sends does.
struct Idle {
    uint32_t emptyPolls = 0;  // polls since the last activity
    bool dueKnown = false;    // the program named a due tick since its last activity
    AfterTick afterTick = AfterTick::None;
    uint16_t unused = 0;  // pads the record to one word, which activity clears in one store
};
static_assert(sizeof(Idle) == sizeof(uint64_t));
extern Idle idle;

}  // namespace host_events_detail

// Tells the idle logic that the program did something visible (output,
// input); the next polls do not sleep, and what the program said was due
// is forgotten (it says so again as it waits again).
inline void NoteActivity() { host_events_detail::idle = host_events_detail::Idle{}; }

// A timer of the program is due when the tick counter reads `tick`
// (counted forward from now, up to half a day). Once the program has said
// so, its idle waits sleep until the earliest tick it named, not only until
// the next tick: a program that uses this names every timer it waits on.
// A tick that has come lapses.
void DueAtTick(uint32_t tick);
// The earliest tick named that has not come; nullopt when there is none.
std::optional<uint32_t> NamedDueTick();

void ResetHostEvents();

}  // namespace pc
