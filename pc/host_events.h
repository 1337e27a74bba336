// Where the substitute PC meets host events. Poll points (tick counter,
// keyboard, UART status reads in a wait loop) call PollHost(); sources of
// host input register here. A program that keeps polling and finds nothing
// is waiting for a person: then the layer sleeps in poll(2) on the sources'
// descriptors a short while at a time, so waiting costs well under 1% of a
// core while input on a descriptor still ends the wait at once.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

// What an idle wait watches for a source.
struct HostWait {
    int fd = -1;        // input to wait for, -1: none
    int outputFd = -1;  // output waiting for room: wake when this can take more, -1: none
};

struct HostEventSource {
    int fd = -1;                       // descriptor to wait on, -1: none
    std::function<bool()> pump;        // takes in what is there; true if anything came
    // When set, asked before each idle wait in place of `fd`: for a source
    // whose descriptor changes, or whose output can wait for room.
    std::function<HostWait()> wait;
};

// Returns an id for RemoveHostEventSource.
int AddHostEventSource(HostEventSource source);
void RemoveHostEventSource(int id);

// Takes in host events; sleeps briefly when the program has been idle.
void PollHost();

// Runs `hook` at the end of every PollHost, after the interrupts are taken,
// in the order the hooks were added, until the next reset.
void AddAfterPollHook(void (*hook)());

// Tells the idle logic that the program did something visible (output,
// input); the next polls do not sleep.
void NoteActivity();

void ResetHostEvents();

}  // namespace pc
