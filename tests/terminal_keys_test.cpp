// The sysop's keys as a real terminal sends them: the upload description
// door waits in its description entry in a tmux window, and tmux types
// PgUp (ESC [ 5 ~), Alt-S (ESC s) and Alt-X (ESC x). Alt-X ends the call
// through the shutdown, which writes the caller record back: the test reads
// it byte for byte against the record the BBS wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/support/door_terminal.h"
#include "tests/support/drop_fixture.h"

namespace {

using terminal::kScreenTimeout;
using terminal::Screen;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSecondsLeft = 3600;
constexpr int32_t kPgUpSeconds = 300;
constexpr int32_t kMaxElapsedSeconds = 30;

using TerminalKeys = terminal::DoorOnTerminal;

TEST_F(TerminalKeys, PgUpAltSAndAltXReachTheCallerRecord) {
    caller.StatusLineOn = 1;
    caller.SecondsLeft = kSecondsLeft;
    caller.FlagS = 0;
    tree.WriteDropFiles("1", {}, caller);  // no File_Id.Diz: the door asks for a description
    const std::string written = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(written.size(), fixture::kCallerSize);

    const auto started = Clock::now();
    Start();
    const Screen waiting = window->WaitForText("Please enter a description", kScreenTimeout);
    ASSERT_TRUE(waiting.FindRow("Please enter a description").has_value()) << waiting.Text();

    ASSERT_TRUE(window->SendKeys({"PageUp"}));
    ASSERT_TRUE(window->SendKeys({"M-s"}));
    ASSERT_TRUE(window->SendKeys({"M-x"}));
    const Screen end = WaitForEnd();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();

    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    EXPECT_FALSE(tree.Exists("DIZ/File_Id.Diz"));  // ended inside the entry: nothing accepted
    const std::string back = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(back.size(), fixture::kCallerSize);

    // Seconds left: the allowance plus PgUp's 300, less the time in the door.
    const int32_t secondsLeft = fixture::PeekInt32(back, fixture::caller_at::SecondsLeft);
    EXPECT_LE(secondsLeft, kSecondsLeft + kPgUpSeconds);
    EXPECT_GE(secondsLeft, kSecondsLeft + kPgUpSeconds - std::min<int32_t>(kMaxElapsedSeconds, elapsed + 1));
    EXPECT_EQ(static_cast<uint8_t>(back[fixture::caller_at::FlagS]), 1) << "Alt-S did not toggle FlagS";

    // Every other byte, reserved ones included, as the BBS wrote it.
    std::string expected = written;
    fixture::PokeInt32(expected, fixture::caller_at::SecondsLeft, secondsLeft);
    fixture::PokeByte(expected, fixture::caller_at::FlagS, 1);
    const auto differs = std::mismatch(back.begin(), back.end(), expected.begin());
    EXPECT_TRUE(differs.first == back.end()) << "the record differs first at byte " << (differs.first - back.begin());

    ExpectTerminalRestored(end, "Please enter a description");
}

}  // namespace
