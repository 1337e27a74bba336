// A door on a real terminal emulator: a BBS tree for node 1 with a local
// call, and the upload description door started with DOOR_SCREEN=tty in a
// tmux window of its own. Tests wait for what the window shows, type into it
// and check that the terminal is handed back as the shell had it. Skipped
// when tmux is not installed.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/tmux_terminal.h"

namespace terminal {

inline constexpr std::chrono::milliseconds kScreenTimeout{20000};

// The index of the cell where `part` starts in `row`, if it is there.
inline std::optional<std::size_t> CellIndex(const std::vector<Cell>& row, std::string_view part) {
    for (std::size_t start = 0; start < row.size(); ++start) {
        std::string text;
        for (std::size_t i = start; i < row.size() && text.size() < part.size(); ++i) text += row[i].glyph;
        if (text == part) return start;
    }
    return std::nullopt;
}

// Every cell of `part` (its first appearance) has the colours `fore` on `back`.
inline void ExpectColours(const Screen& screen, std::string_view part, int fore, int back) {
    const std::optional<std::size_t> row = screen.FindRow(part);
    ASSERT_TRUE(row.has_value()) << "not on the screen: " << part << "\n" << screen.Text();
    const std::vector<Cell>& cells = screen.rows[*row];
    const std::optional<std::size_t> start = CellIndex(cells, part);
    ASSERT_TRUE(start.has_value()) << part;
    std::size_t bytes = 0;
    for (std::size_t i = *start; i < cells.size() && bytes < part.size(); ++i) {
        bytes += cells[i].glyph.size();
        EXPECT_EQ(cells[i].fore, fore) << "foreground of '" << cells[i].glyph << "' in: " << part;
        EXPECT_EQ(cells[i].back, back) << "background of '" << cells[i].glyph << "' in: " << part;
    }
}

// The port in the line a listening door writes on standard error
// ("... waiting for a caller on 127.0.0.1:PORT"), if `text` holds one.
inline std::optional<uint16_t> ListeningPort(std::string_view text) {
    constexpr std::string_view kWaiting = "waiting for a caller on 127.0.0.1:";
    const std::size_t at = text.find(kWaiting);
    if (at == std::string_view::npos) return std::nullopt;
    unsigned port = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + kWaiting.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        port = port * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (digits == 0 || port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

// The upload description door running in the WORK folder of `tree`, found
// among the host's processes; -1 when there is none.
inline pid_t FindDoor(const program::BbsTree& tree) {
    namespace fs = std::filesystem;
    const fs::path cwd = fs::canonical(tree.HostPath("WORK"));
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (error || exe != fs::path(DOORS_ULDESC)) continue;
        if (fs::read_symlink(entry.path() / "cwd", error) == cwd && !error) return std::stoi(pid);
    }
    return -1;
}

class DoorOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        tmux_ = FindOnPath("tmux");
        if (tmux_.empty()) GTEST_SKIP() << "tmux is not on PATH: the terminal tests need it (.ci/run installs it)";
        caller.GraphicsMode = "ANS";
        caller.LocalMode = 1;
        caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
        caller.DescTagLine = "-- Sent to The Quiet Harbour BBS --";
    }

    // Starts `uldesc 1` in the window (the drop files written beforehand),
    // with `extra` variables added to the door's environment.
    void Start(const program::Environment& extra = {}) {
        program::Environment env = program::WithVariable(tree.DoorEnvironment(), "DOOR_SCREEN", "tty");
        env.insert(env.end(), extra.begin(), extra.end());
        window.emplace(tmux_, WriteDoorScript(tree, DOORS_ULDESC, {"1"}, env));
        ASSERT_TRUE(window->started()) << "tmux could not start its window";
    }

    // Waits for the door's end and the shell's text after it; the screen then.
    Screen WaitForEnd() {
        EXPECT_TRUE(WaitForFile(tree.HostPath("rc.txt"), kScreenTimeout)) << "the door did not end";
        return window->WaitForText("shell again", kScreenTimeout);
    }

    // The sysop ends the call with Alt-X: exit code 0 and the caller record
    // written back, which is returned.
    std::string EndWithAltX() {
        EXPECT_TRUE(window->SendKeys({"M-x"}));
        WaitForEnd();
        EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
        std::string back = tree.Read("DROP/NVDOOR.1");
        EXPECT_EQ(back.size(), fixture::kCallerSize);
        back.resize(fixture::kCallerSize);
        return back;
    }

    // The terminal is back as the shell had it: the same settings, the cursor
    // shown, and the shell's own text in the terminal's own colours below
    // `lastDoorText` of the door's last screen.
    void ExpectTerminalRestored(const Screen& screen, std::string_view lastDoorText) {
        const std::string before = tree.Read("before.txt");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(tree.Read("after.txt"), before) << "terminal settings differ after the door";
        EXPECT_EQ(window->Query("#{cursor_flag}"), "1") << "cursor hidden after the door";
        const std::optional<std::size_t> doorRow = screen.FindRow(lastDoorText);
        const std::optional<std::size_t> shellRow = screen.FindRow("shell again");
        ASSERT_TRUE(doorRow.has_value()) << screen.Text();
        ASSERT_TRUE(shellRow.has_value()) << screen.Text();
        EXPECT_GT(*shellRow, *doorRow);
        ExpectColours(screen, "shell again", kDefaultColour, kDefaultColour);
    }

    std::string tmux_;
    program::BbsTree tree;
    fixture::CallerFields caller;
    std::optional<TmuxWindow> window;
};

// The same with a remote call whose caller dials in with the telnet client;
// skipped when telnet is not installed.
class DoorWithTelnetCaller : public DoorOnTerminal {
protected:
    void SetUp() override {
        DoorOnTerminal::SetUp();
        if (IsSkipped()) return;
        telnet_ = FindOnPath("telnet");
        if (telnet_.empty()) GTEST_SKIP() << "telnet is not on PATH (.ci/run installs it)";
        caller.LocalMode = 0;
    }

    std::string telnet_;
};

}  // namespace terminal
