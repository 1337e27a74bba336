// Many nodes at once, each uldesc with its own caller on a real line (a
// socket pair on its standard streams, DOOR_COM1=stdio).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace nodes {

// Private memory of a process in kB, Private_Clean + Private_Dirty of
// /proc/PID/smaps_rollup (what it would give back at its end); -1 when it
// cannot be read.
long PrivateKb(pid_t pid);

struct PrivateRun {
    std::vector<std::string> problems;  // empty: every door ended well, the hold list is whole
    int privateNodes = 0;
    int holdListLines = 0;
    double seconds = 0;  // from the answers to the last door's end
};

// `count` nodes type their description; once every one shows the options
// prompt, the odd nodes answer Private and the even ones Yes, all at once.
PrivateRun RunPrivateAtOnce(int count);

// What a group of waiting processes cost together over the time measured.
struct WaitCost {
    int processes = 0;
    double cores = 0;             // CPU time of all of them (schedstat) over the wall time measured
    double wakeupsPerSecond = 0;  // times each was put on a CPU (schedstat), a second, on average
    double privateKb = 0;         // Private_Clean + Private_Dirty (smaps_rollup) each, on average
};

struct IdleRun {
    std::vector<std::string> problems;
    int waiting = 0;          // doors that reached the prompt
    double startSeconds = 0;  // until every door waited
    WaitCost doors;
    WaitCost cats;       // `cat` on a caller line of its own each, for comparison
    WaitCost pollLoops;  // a bare 20 ms poll(2) loop with an empty recv each
    // From a caller's hang-up to the end of the door, for a few doors hung
    // up one at a time after the measuring (the others then all at once).
    double hangupMeanMillis = 0;
    double hangupMaxMillis = 0;
};

// `count` nodes (in BBS trees of up to 255 nodes) waiting for the caller's
// description at once, beside `count` cats and `count` poll loops (the
// program `pollLoopBinary` run with the argument "poll-loop", which must
// call RunPollLoop); all are measured together over `measure`.
IdleRun RunWaiting(int count, std::chrono::seconds measure, const std::string& pollLoopBinary);

// The bare wait of the poll loops: poll(2) on standard input for 20 ms, then
// recv without waiting, until the far side goes away.
int RunPollLoop();

}  // namespace nodes
