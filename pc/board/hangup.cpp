#include "pc/board/hangup.h"

#include <signal.h>

#include <array>

namespace pc {

namespace hangup_detail {
volatile sig_atomic_t requested = 0;
}  // namespace hangup_detail

namespace {

constexpr std::array<int, 2> kHangupSignals = {SIGHUP, SIGTERM};

struct HangupState {
    std::array<struct sigaction, kHangupSignals.size()> previous{};
    std::array<bool, kHangupSignals.size()> installed{};
};

HangupState Hangup;

// Only async-signal-safe calls: the flag, and the old dispositions back.
void OnHangup(int) {
    hangup_detail::requested = 1;
    for (std::size_t i = 0; i < kHangupSignals.size(); ++i) {
        if (Hangup.installed[i]) ::sigaction(kHangupSignals[i], &Hangup.previous[i], nullptr);
    }
}

}  // namespace

HangupWatch::HangupWatch() {
    for (std::size_t i = 0; i < kHangupSignals.size(); ++i) {
        struct sigaction old {};
        ::sigaction(kHangupSignals[i], nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // started to ignore it: it stays ignored
        struct sigaction action {};
        action.sa_handler = OnHangup;
        action.sa_mask = HangupSignals();
        Hangup.installed[i] = ::sigaction(kHangupSignals[i], &action, &Hangup.previous[i]) == 0;
    }
}

// A disposition that the first signal already put back is left as it is.
HangupWatch::~HangupWatch() {
    for (std::size_t i = 0; i < kHangupSignals.size(); ++i) {
        struct sigaction current {};
        if (Hangup.installed[i] && ::sigaction(kHangupSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == OnHangup) {
            ::sigaction(kHangupSignals[i], &Hangup.previous[i], nullptr);
        }
        Hangup.installed[i] = false;
    }
}

sigset_t HangupSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kHangupSignals) sigaddset(&signals, signal);
    return signals;
}

void RequestHangup() { hangup_detail::requested = 1; }

void ResetHangup() { hangup_detail::requested = 0; }

}  // namespace pc
