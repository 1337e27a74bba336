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

struct HostEventSource {
    int fd = -1;                       // descriptor to wait on, -1: none
    std::function<bool()> pump;        // takes in what is there; true if anything came
};

// Returns an id for RemoveHostEventSource.
int AddHostEventSource(HostEventSource source);
void RemoveHostEventSource(int id);

// Takes in host events; sleeps briefly when the program has been idle.
void PollHost();

// Tells the idle logic that the program did something visible (output,
// input); the next polls do not sleep.
void NoteActivity();

void ResetHostEvents();

}  // namespace pc
