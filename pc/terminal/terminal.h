// The sysop's terminal as a host resource: raw keyboard input and the
// guarantee that the terminal is put back as it was found, on a normal end,
// when a signal ends the process and while job control has it stopped.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class TerminalSession {
public:
    // Takes over `inputFd` in raw mode (no echo, no line editing, no signals
    // from keys, reads that never block) when it is a terminal, and arranges
    // that a terminating signal restores it and writes `restoreText` to
    // `outputFd` (-1: no output) before the process dies of that signal.
    TerminalSession(int inputFd, int outputFd, std::string restoreText);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Descriptor keys come from, or -1 when the input is not a terminal.
    int inputFd() const { return rawInput_ ? inputFd_ : -1; }
    // True once after the process was continued from a stop (the raw mode
    // is back by then): whatever the shell wrote meanwhile is on the screen.
    static bool TakeContinued();
    // Writes everything; false when the terminal no longer takes output.
    bool Write(std::string_view bytes) const;

private:
    int inputFd_;
    int outputFd_;
    bool rawInput_ = false;
};

}  // namespace pc
