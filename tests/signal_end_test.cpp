// The BBS or the system ending a door that waits for the caller: SIGTERM and
// SIGHUP end it the way a lost carrier does (the caller record written back
// with CarrierLostFlag, exit code 0) and the terminal comes back as the shell
// had it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "tests/support/door_process.h"
#include "tests/support/door_terminal.h"

namespace {

constexpr const char* kAsking = "Please enter a description";

class SignalWhileWaiting : public terminal::DoorOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(SignalWhileWaiting, EndsAsALostCarrierAndHandsTheTerminalBack) {
    caller.SecondsLeft = 3600;
    tree.WriteDropFiles("1", {}, caller);
    const std::string before = tree.Read("DROP/NVDOOR.1");
    Start();
    ASSERT_TRUE(window->WaitForText(kAsking, terminal::kScreenTimeout).FindRow(kAsking).has_value());
    const pid_t door = terminal::FindDoor(tree);
    ASSERT_GT(door, 1);
    ASSERT_EQ(::kill(door, GetParam()), 0);
    const terminal::Screen end = WaitForEnd();
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");

    const std::string record = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(record.size(), fixture::kCallerSize);
    std::string expected = before;
    fixture::PokeByte(expected, fixture::caller_at::CarrierLostFlag, 1);
    const int32_t secondsLeft = fixture::PeekInt32(record, fixture::caller_at::SecondsLeft);
    EXPECT_GT(secondsLeft, 3500);
    EXPECT_LE(secondsLeft, 3600);
    fixture::PokeInt32(expected, fixture::caller_at::SecondsLeft, secondsLeft);
    EXPECT_EQ(record, expected);
    ExpectTerminalRestored(end, kAsking);
}

INSTANTIATE_TEST_SUITE_P(Doors, SignalWhileWaiting, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("Term") : std::string("Hangup");
                         });

// A local door stopped by job control (SIGTSTP as Ctrl-Z sends where keys
// make signals, or SIGSTOP) in an interactive shell, which takes the
// terminal back and leaves it cooked, then brought back with `fg`: the door
// has its raw terminal again (Alt-X reaches it at once, not after an Enter)
// and has drawn its whole screen over the shell's text.
class StoppedAndContinued : public terminal::DoorOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedAndContinued, TakesItsTerminalBackAndRedraws) {
    caller.SecondsLeft = 3600;
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("shell.rc", "PS1='$ '\nD=" + terminal::ShellQuote(DOORS_ULDESC) + "\n");
    std::string script = "cd " + terminal::ShellQuote(tree.HostPath("WORK")) + " || exit 1\n";
    program::Environment env = program::WithVariable(tree.DoorEnvironment(), "DOOR_SCREEN", "tty");
    for (const auto& [name, value] : env) script += "export " + name + "=" + terminal::ShellQuote(value) + "\n";
    script += "exec bash --noprofile --rcfile ../shell.rc -i\n";
    tree.Write("job.sh", script);
    window.emplace(tmux_, tree.HostPath("job.sh"));
    ASSERT_TRUE(window->started());
    ASSERT_TRUE(window->WaitForText("$", terminal::kScreenTimeout).FindRow("$").has_value());
    ASSERT_TRUE(window->SendKeys({"$D 1", "Enter"}));
    ASSERT_TRUE(window->WaitForText(kAsking, terminal::kScreenTimeout).FindRow(kAsking).has_value());
    const pid_t door = terminal::FindDoor(tree);
    ASSERT_GT(door, 1);

    ASSERT_EQ(::kill(door, GetParam()), 0);
    ASSERT_TRUE(window->WaitForText("Stopped", terminal::kScreenTimeout).FindRow("Stopped").has_value())
        << "the shell did not see the door stop";
    ASSERT_TRUE(window->SendKeys({"fg", "Enter"}));
    const terminal::Screen back = window->WaitFor(
        [](const terminal::Screen& screen) {
            return screen.FindRow(kAsking).has_value() && !screen.FindRow("Stopped").has_value();
        },
        terminal::kScreenTimeout);
    EXPECT_FALSE(back.FindRow("Stopped").has_value()) << "the screen was not drawn again:\n" << back.Text();
    EXPECT_TRUE(back.FindRow(kAsking).has_value()) << back.Text();

    ASSERT_TRUE(window->SendKeys({"M-x"}));  // no Enter: a cooked terminal would hold it back
    const auto deadline = std::chrono::steady_clock::now() + terminal::kScreenTimeout;
    while (::kill(door, 0) == 0 && std::chrono::steady_clock::now() < deadline) ::usleep(20 * 1000);
    EXPECT_NE(::kill(door, 0), 0) << "Alt-X did not reach the door";
}

INSTANTIATE_TEST_SUITE_P(Doors, StoppedAndContinued, ::testing::Values(SIGTSTP, SIGSTOP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTSTP ? std::string("TerminalStop") : std::string("Stop");
                         });

// A caller who takes no more output (the line stays up): the door's output
// waits on the full transmit buffer, which took about 5 seconds a character
// before a hang-up request cut those waits short.
TEST(SignalWhileSending, EndsTheDoorEvenWhenTheCallerTakesNothing) {
    program::BbsTree tree;
    fixture::CallerFields caller;
    caller.LocalMode = 0;
    caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    tree.WriteDropFiles("1", {}, caller);
    std::string diz;
    for (int k = 1; k <= 100; ++k) diz += "Line " + std::to_string(k) + " of a description the caller never reads\r\n";
    tree.Write("DIZ/File_Id.Diz", diz);
    program::RunOptions options;
    options.args = {"1"};
    options.env = program::WithVariable(tree.DoorEnvironment(), "DOOR_COM1", "stdio");
    options.env = program::WithVariable(options.env, "DOOR_SCREEN", "none");
    options.cwd = tree.HostPath("WORK");
    program::DoorProcess door(DOORS_ULDESC, options, program::FarSide::CallerLine, {}, 4096);
    ASSERT_TRUE(door.started());
    ::usleep(1500 * 1000);  // the door fills the line and waits on it; nothing is read
    ASSERT_FALSE(door.Ended()) << "the door got through its output unread";
    door.Signal(SIGTERM);
    // Still reading nothing while the door ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!door.Ended() && std::chrono::steady_clock::now() < deadline) ::usleep(10 * 1000);
    ASSERT_TRUE(door.Ended()) << "the door did not heed SIGTERM";
    const program::RunResult end = door.Wait(std::chrono::seconds(1));
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(static_cast<uint8_t>(tree.Read("DROP/NVDOOR.1").at(fixture::caller_at::CarrierLostFlag)), 1);
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), diz);
}

}  // namespace
