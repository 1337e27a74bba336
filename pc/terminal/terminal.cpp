// Raw mode on the sysop's terminal and its restoration, also from signal
// handlers (only async-signal-safe calls there: tcsetattr, write, sigaction,
// sigprocmask, raise), and raw mode again when a stopped door is continued.
#include "pc/terminal/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pc {

namespace {

// Every signal whose default action ends the process: the requests to stop,
// a caller's line that went away under a write, and the faults (an uncaught
// C++ exception ends in SIGABRT); then job control's stop from the terminal
// and the continue after any stop.
constexpr std::array<int, 17> kSignals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                          SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV,
                                          SIGBUS,  SIGFPE,  SIGILL,  SIGTSTP, SIGCONT};
constexpr std::size_t kRestoreTextMax = 64;
constexpr int kWriteWaitMillis = 100;

// What a signal handler needs; filled before the handlers go in.
struct TerminalState {
    volatile sig_atomic_t armed = 0;
    int inputFd = -1;
    int outputFd = -1;
    bool haveTermios = false;
    termios saved{};
    termios raw{};                           // the door's own settings, put back after a stop
    volatile sig_atomic_t continued = 0;     // continued after a stop: the screen wants drawing whole
    std::array<char, kRestoreTextMax> restoreText{};
    std::size_t restoreLength = 0;
    std::array<struct sigaction, kSignals.size()> oldActions{};
    std::array<bool, kSignals.size()> installed{};
};

TerminalState Terminal;

void RestoreNow() {
    if (Terminal.restoreLength > 0 && Terminal.outputFd >= 0) {
        // Best effort: the terminal may be gone.
        [[maybe_unused]] ssize_t ignored = ::write(Terminal.outputFd, Terminal.restoreText.data(), Terminal.restoreLength);
    }
    // At once: output that a stalled terminal never drains must not hold
    // the restore (or the end of the process) for ever.
    if (Terminal.haveTermios) ::tcsetattr(Terminal.inputFd, TCSANOW, &Terminal.saved);
}

void OnSignal(int signal) {
    if (Terminal.armed) {
        Terminal.armed = 0;
        RestoreNow();
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signal && Terminal.installed[i]) ::sigaction(signal, &Terminal.oldActions[i], nullptr);
    }
    // Delivered with the old disposition once the handler returns; a fault
    // recurs at the same instruction and ends the process the same way.
    ::raise(signal);
}

// Stopped from the terminal (Ctrl-Z where keys make signals, or a kill):
// the terminal goes back to the shell as it was found, then the process
// stops as it would have without this handler.
void OnStop(int) {
    const int savedErrno = errno;
    if (Terminal.armed) RestoreNow();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &stop, &ours);
    ::raise(SIGTSTP);  // held until the mask below lets it through
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until continued
    ::sigaction(SIGTSTP, &ours, nullptr);
    errno = savedErrno;
}

// Continued (`fg`) after any stop, SIGSTOP too: the shell had the terminal
// meanwhile and left it cooked, so the door's settings go back at once and
// the display learns to draw the whole screen again.
void OnContinue(int) {
    const int savedErrno = errno;
    if (Terminal.armed && Terminal.haveTermios) ::tcsetattr(Terminal.inputFd, TCSANOW, &Terminal.raw);
    Terminal.continued = 1;
    errno = savedErrno;
}

void (*HandlerFor(int signal))(int) {
    if (signal == SIGTSTP) return OnStop;
    if (signal == SIGCONT) return OnContinue;
    return OnSignal;
}

void InstallHandlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction old {};
        ::sigaction(kSignals[i], nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
        struct sigaction action {};
        action.sa_handler = HandlerFor(kSignals[i]);
        sigemptyset(&action.sa_mask);
        if (kSignals[i] == SIGCONT) action.sa_flags = SA_RESTART;  // a continued door's reads and writes go on
        Terminal.installed[i] = ::sigaction(kSignals[i], &action, &Terminal.oldActions[i]) == 0;
    }
}

// A disposition that someone else set after ours (a line driver that
// ignores SIGPIPE, say) is left alone.
void RemoveHandlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (Terminal.installed[i] && ::sigaction(kSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == HandlerFor(kSignals[i])) {
            ::sigaction(kSignals[i], &Terminal.oldActions[i], nullptr);
        }
        Terminal.installed[i] = false;
    }
}

void MakeRaw(termios& mode) {
    mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
}

}  // namespace

TerminalSession::TerminalSession(int inputFd, int outputFd, std::string restoreText)
    : inputFd_(inputFd), outputFd_(outputFd) {
    Terminal = TerminalState{};
    Terminal.inputFd = inputFd;
    Terminal.outputFd = outputFd;
    Terminal.restoreLength = std::min(restoreText.size(), kRestoreTextMax);
    std::memcpy(Terminal.restoreText.data(), restoreText.data(), Terminal.restoreLength);
    if (inputFd >= 0 && ::isatty(inputFd) && ::tcgetattr(inputFd, &Terminal.saved) == 0) {
        Terminal.haveTermios = true;
        Terminal.raw = Terminal.saved;
        MakeRaw(Terminal.raw);
        rawInput_ = ::tcsetattr(inputFd, TCSADRAIN, &Terminal.raw) == 0;
    }
    Terminal.armed = 1;
    InstallHandlers();
}

// The settings go back while the handlers are still armed: a signal that
// comes during the restore restores them itself, one that comes after finds
// them restored.
TerminalSession::~TerminalSession() {
    if (Terminal.haveTermios) ::tcsetattr(inputFd_, TCSANOW, &Terminal.saved);
    Terminal.armed = 0;
    RemoveHandlers();
    Terminal = TerminalState{};
}

bool TerminalSession::TakeContinued() {
    if (Terminal.continued == 0) return false;
    Terminal.continued = 0;
    return true;
}

bool TerminalSession::Write(std::string_view bytes) const {
    if (outputFd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(outputFd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd wait{outputFd_, POLLOUT, 0};
            if (::poll(&wait, 1, kWriteWaitMillis) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace pc
