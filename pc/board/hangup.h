// The host's requests to end the door: SIGHUP (the terminal or the line the
// door was started on went away) and SIGTERM (the BBS or the system stopping
// it). The first one is noted and the door ends at its next key poll as it
// does when the caller hangs up, writing the caller record back; a second
// one ends the process as the signal does by default (the terminal handed
// back first).
#pragma once

#include <signal.h>

namespace pc {

// Takes the two signals over for its lifetime (the program's run, inside
// the terminal's own handlers, which get them back afterwards).
class HangupWatch {
public:
    HangupWatch();
    ~HangupWatch();
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;
};

namespace hangup_detail {
extern volatile sig_atomic_t requested;  // set by the signal handler
}  // namespace hangup_detail

// True once one of them has come. Inline: the output path asks it for every
// piece it sends.
inline bool HangupRequested() { return hangup_detail::requested != 0; }
// The two signals, for a wait that must not miss one (ppoll's mask).
sigset_t HangupSignals();
// What the signal does, for tests.
void RequestHangup();
void ResetHangup();

}  // namespace pc
