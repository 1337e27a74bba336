// Every flow of both doors played by a caller on a real line (a socket pair
// on the door's standard streams, DOOR_COM1=stdio), with a fault at a chosen
// moment: the caller hangs up, or the door is killed with SIGKILL. Afterwards
// the files the BBS shares with the door are looked at: the caller record is
// the BBS's own or the door's whole write-back (CarrierLostFlag 1, nothing
// but the seconds left changed besides), every description file is its old
// or its new whole content, the hold list holds its old lines and at most
// one whole description more, no temporary file is left, and the door ended
// (never hung). Used by a short whole-program test and by the long runs of
// tools/fault_runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace faults {

enum class Fault {
    Hangup,          // the caller's side of the line is closed
    Kill,            // SIGKILL to the door
    HangupThenKill,  // the caller hangs up, then SIGKILL while the door ends
};

struct FlowInfo {
    std::string name;
    bool answers = false;  // the caller answers: a kill is timed from the last answer
};

// The flows, in a fixed order.
const std::vector<FlowInfo>& Flows();

struct Outcome {
    std::vector<std::string> problems;  // empty: every file as it may be
    bool wroteBack = false;             // the door wrote the caller record back
    bool completed = false;             // the door's own end (exit 0, record untouched)
    bool leftTemporary = false;         // a temporary file stayed (only after SIGKILL, till the next run)
    double seconds = 0;                 // from start to the door's end
};

// Runs flow `flow` with `fault` at `at` (a hang-up: after the door's start;
// a kill: after the caller's last answer) with the binaries and tools as
// built beside the tests. After a kill that left files behind, the flow is
// run again to its end, which must remove them and put back what an undo
// record kept.
Outcome RunFaulted(std::size_t flow, Fault fault, std::chrono::microseconds at);

// How long flow `flow` runs to its own end without a fault.
std::chrono::microseconds FlowDuration(std::size_t flow);

}  // namespace faults
