// The local screen on a real terminal emulator: the upload description door
// runs with DOOR_SCREEN=tty in a tmux window, and the test reads back what
// the sysop sees there, cell by cell with its colours, and whether the
// terminal is handed back as it was found (settings, cursor, colours, the
// door's last screen still in place), after a normal end, after a run-time
// error and after a signal that comes while the door hands it back.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "tests/support/door_terminal.h"

namespace {

using terminal::kScreenTimeout;
using terminal::Screen;

constexpr const char* kTitle = "Tallyport Upload Describer v1.07 - Harrow Lane Software";
constexpr const char* kPrompt = "Do you want to use this description?";
const std::string kDiz = "Harbour Tools v1.2\r\nLog rotation and more\r\n\xC9\xCD\xBB Caf\x82 \xB0\xB1\xB2\r\n";

// ANSI colour numbers as tmux reports them.
constexpr int kAnsiBlack = 0, kAnsiBlue = 4, kAnsiBrown = 3, kAnsiGrey = 7, kAnsiBrightWhite = 15;

class TitleAndList : public terminal::DoorOnTerminal, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TitleAndList, AreDrawnInColourAndTheTerminalIsHandedBack) {
    caller.StatusLineOn = GetParam();
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("DIZ/File_Id.Diz", kDiz);
    Start();
    const Screen screen = window->WaitForText(kPrompt, kScreenTimeout);
    ASSERT_TRUE(screen.FindRow(kPrompt).has_value()) << screen.Text();

    // "@X16" title: brown on blue; "@X07" after it: grey on black.
    const std::size_t titleRow = caller.StatusLineOn ? 2 : 0;
    EXPECT_EQ(screen.Row(titleRow), kTitle) << screen.Text();
    terminal::ExpectColours(screen, kTitle, kAnsiBrown, kAnsiBlue);
    terminal::ExpectColours(screen, "Searching (NEWTOOLS.ZIP) for included description...Found.", kAnsiGrey,
                            kAnsiBlack);
    if (caller.StatusLineOn) {
        EXPECT_EQ(screen.Row(0).rfind("Ada Quill", 0), 0u) << screen.Text();
        terminal::ExpectColours(screen, "Ada Quill", kAnsiBrightWhite, kAnsiBlue);  // StatusFore 15, StatusBack 1
    }

    // The numbered list, code page 437 drawn as its own glyphs.
    const std::optional<std::size_t> first = screen.FindRow("01) ");
    ASSERT_TRUE(first.has_value() && *first > 0) << screen.Text();
    EXPECT_EQ(screen.Row(*first - 1), "   (" + std::string(45, '-') + ")");
    EXPECT_EQ(screen.Row(*first), "01) Harbour Tools v1.2");
    EXPECT_EQ(screen.Row(*first + 1), "02) Log rotation and more");
    EXPECT_EQ(screen.Row(*first + 2), "03) ╔═╗ Café ░▒▓");
    EXPECT_EQ(screen.Text().find("■"), std::string::npos) << screen.Text();

    ASSERT_TRUE(window->SendKeys({"y"}));
    const Screen end = WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), kDiz + "-- Sent to The Quiet Harbour BBS --\r\n");
    // The door's last screen stays where it was, the shell's text below it.
    EXPECT_EQ(end.Row(titleRow), kTitle) << end.Text();
    EXPECT_EQ(end.Row(*first), "01) Harbour Tools v1.2") << end.Text();
    ExpectTerminalRestored(end, "Using Included Diz.");
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, TitleAndList, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param ? std::string("StatusLineOn") : std::string("StatusLineOff");
                         });

using TerminalDisplay = terminal::DoorOnTerminal;

TEST_F(TerminalDisplay, RuntimeErrorStaysReadableAndTheTerminalIsHandedBack) {
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("BBS/CONFIG.1", tree.Read("BBS/CONFIG.1").substr(0, 5000));  // a short record: error 100
    Start();
    const Screen end = WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=100\n");
    EXPECT_EQ(end.Row(0).rfind("Runtime error 100 ", 0), 0u) << end.Text();
    ExpectTerminalRestored(end, "Runtime error 100");
}

// A signal while the door puts the terminal back at its end: the terminal
// must still come back as the shell had it. The door runs with settings
// that take a while to come back (tests/preload), so the signal lands there.
class SignalAtTheEnd : public terminal::DoorOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(SignalAtTheEnd, StillHandsTheTerminalBack) {
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("DIZ/File_Id.Diz", kDiz);
    const std::string mark = tree.HostPath("restoring.txt");
    Start({{"LD_PRELOAD", DOORS_SLOW_RESTORE}, {"SLOW_RESTORE_MARK", mark}});
    ASSERT_TRUE(window->WaitForText(kPrompt, kScreenTimeout).FindRow(kPrompt).has_value());
    ASSERT_TRUE(window->SendKeys({"y"}));
    ASSERT_TRUE(terminal::WaitForFile(mark, kScreenTimeout)) << "the door did not put the terminal back";
    const pid_t door = static_cast<pid_t>(std::stol(tree.Read("restoring.txt")));
    ASSERT_GT(door, 1);
    ASSERT_EQ(::kill(door, GetParam()), 0);
    const Screen end = WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=" + std::to_string(128 + GetParam()) + "\n");
    ExpectTerminalRestored(end, "Using Included Diz.");
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, SignalAtTheEnd, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Term") : std::string("Hangup");
                         });

}  // namespace
