// The BBS or the system ending a door that waits for the caller: SIGTERM and
// SIGHUP end it the way a lost carrier does (the caller record written back
// with CarrierLostFlag, exit code 0) and the terminal comes back as the shell
// had it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/door_process.h"
#include "tests/support/door_terminal.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAsking = "Please enter a description";

// The door running in `cwd`, found among the host's processes.
pid_t FindDoor(const std::string& cwd) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (error || exe != fs::path(DOORS_ULDESC)) continue;
        if (fs::read_symlink(entry.path() / "cwd", error) == fs::path(cwd) && !error) return std::stoi(pid);
    }
    return -1;
}

class SignalWhileWaiting : public terminal::DoorOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(SignalWhileWaiting, EndsAsALostCarrierAndHandsTheTerminalBack) {
    caller.SecondsLeft = 3600;
    tree.WriteDropFiles("1", {}, caller);
    const std::string before = tree.Read("DROP/NVDOOR.1");
    Start();
    ASSERT_TRUE(window->WaitForText(kAsking, terminal::kScreenTimeout).FindRow(kAsking).has_value());
    const pid_t door = FindDoor(fs::canonical(tree.HostPath("WORK")).string());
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
