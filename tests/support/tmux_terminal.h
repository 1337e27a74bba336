// Support for tests that look at a door on a real terminal emulator: a
// tmux server of its own (own -L socket, own configuration-free start) with
// one 80x25 window running a shell script, key presses sent the way a
// terminal sends them, and the window's contents read back cell by cell with
// the colours tmux keeps for each cell.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_runner.h"

namespace terminal {

inline constexpr int kDefaultColour = -1;  // the terminal's own colour (SGR 39/49)

// One cell: its character (UTF-8) and the ANSI colour numbers tmux shows
// (0-7, 8-15 for the bright ones, kDefaultColour, 16-255 for the 256-colour set).
struct Cell {
    std::string glyph = " ";
    int fore = kDefaultColour;
    int back = kDefaultColour;
    bool blink = false;
};

struct Screen {
    std::vector<std::vector<Cell>> rows;

    // The characters of row `row` (0-based), trailing blanks removed.
    std::string Row(std::size_t row) const;
    // Every row, each ending in a line feed.
    std::string Text() const;
    // The first row whose text holds `part`, if any.
    std::optional<std::size_t> FindRow(std::string_view part) const;
};

// Reads `capture-pane -p -e` output: characters with the SGR sequences that
// tmux puts before every change of colour.
Screen ParseCapture(std::string_view capture);

// The full path of `program` on PATH, empty when it is not there.
std::string FindOnPath(const std::string& program);

// Single-quoted for sh.
std::string ShellQuote(std::string_view text);

class TmuxWindow {
public:
    // Starts the server with the 80x25 window running `sh script`.
    TmuxWindow(const std::string& tmux, const std::string& script);
    // Kills the server and removes its socket.
    ~TmuxWindow();
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;

    bool started() const { return started_; }
    std::optional<Screen> Capture() const;
    // Key names as `tmux send-keys` takes them ("y", "PageUp", "M-s").
    bool SendKeys(const std::vector<std::string>& keys) const;
    // `display-message -p` of a format such as "#{cursor_flag}".
    std::string Query(const std::string& format) const;
    // Captures the window until `ready` holds for it or `timeout` passes;
    // the last screen captured either way.
    Screen WaitFor(const std::function<bool(const Screen&)>& ready, std::chrono::milliseconds timeout) const;
    Screen WaitForText(std::string_view part, std::chrono::milliseconds timeout) const;

private:
    bool Tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;

    std::string tmux_;
    std::string socket_;
    std::string socketPath_;
    bool started_ = false;
};

// Writes a script into `tree` that runs `binary` with `args` in WORK with
// `env` exported: the terminal settings (stty -g) go to before.txt and
// after.txt around the run, then "rc=<exit code>" to rc.txt (which appears
// with its line whole), then the shell
// prints "shell again" and waits to be killed. Returns the script's path.
std::string WriteDoorScript(const program::BbsTree& tree, const std::string& binary,
                            const std::vector<std::string>& args, const program::Environment& env);

// Waits until `path` exists or `timeout` passes; true when it exists.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace terminal
