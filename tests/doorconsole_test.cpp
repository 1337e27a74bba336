// The sysop's console on a headless door: the upload description door runs
// with no local screen (DOOR_SCREEN=none) and COM1 on telnet+listen, a
// telnet caller dials in from one tmux window, and doorconsole runs in
// another, as the sysop would from any terminal on the machine. Skipped when
// tmux or telnet is missing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/support/door_terminal.h"
#include "tests/support/drop_fixture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using terminal::kScreenTimeout;
using terminal::Screen;
using terminal::TmuxWindow;

constexpr const char* kEnterDescription = "Please enter a description";
constexpr const char* kChatOpening = "This is Sysop, How can I help you?";
constexpr int32_t kSecondsLeft = 3600;
constexpr int32_t kPgUpSeconds = 300;

class HeadlessDoorConsole : public terminal::DoorWithTelnetCaller {
protected:
    void SetUp() override {
        DoorWithTelnetCaller::SetUp();
        if (IsSkipped()) return;
        caller.StatusLineOn = 1;
        caller.SecondsLeft = kSecondsLeft;
        folder_ = tree.HostPath("consoles");
        fs::create_directory(folder_);
        ::chmod(folder_.c_str(), 0700);
    }

    // The door of `node` in `bbs`, headless, waiting for its caller; then
    // the caller's telnet in a window of its own, at the description entry.
    static void Dial(const std::string& tmux, const std::string& telnet, program::BbsTree& bbs,
                     const fixture::CallerFields& fields, const std::string& folder, const std::string& node,
                     std::optional<TmuxWindow>& door, std::optional<TmuxWindow>& caller,
                     const program::Environment& extra = {}) {
        bbs.WriteDropFiles(node, {}, fields);
        program::Environment env = program::WithVariable(bbs.DoorEnvironment(), "DOOR_SCREEN", "none");
        env.insert(env.end(), extra.begin(), extra.end());
        env = program::WithVariable(env, "DOOR_COM1", "telnet+listen:0");
        env = program::WithVariable(env, "DOOR_CONSOLE", folder.c_str());
        door.emplace(tmux, terminal::WriteDoorScript(bbs, DOORS_ULDESC, {node}, env));
        ASSERT_TRUE(door->started());
        const Screen waiting = door->WaitForText("waiting for a caller", kScreenTimeout);
        const std::optional<uint16_t> port = terminal::ListeningPort(waiting.Text());
        ASSERT_TRUE(port.has_value()) << waiting.Text();
        bbs.Write("telnet.sh",
                  terminal::ShellQuote(telnet) + " 127.0.0.1 " + std::to_string(*port) + "\nexec sleep 600\n");
        caller.emplace(tmux, bbs.HostPath("telnet.sh"));
        ASSERT_TRUE(caller->started());
        const Screen asked = caller->WaitForText(kEnterDescription, kScreenTimeout);
        ASSERT_TRUE(asked.FindRow(kEnterDescription)) << asked.Text();
    }
    void Dial() { Dial(tmux_, telnet_, tree, caller, folder_, "1", window, client); }

    // doorconsole with `args` in a window of its own (run as `user` when
    // given); the window shows "console rc=N" when it ends.
    void Console(std::optional<TmuxWindow>& console, const std::string& args, const std::string& name = "console",
                 const std::string& user = "") {
        // Another user may not reach the build tree (a checkout in a private
        // folder): that user runs a copy in a folder anyone can reach.
        if (!user.empty() && !programs_) programs_.emplace();
        const std::string binary = user.empty() ? std::string(DOORS_DOORCONSOLE) : programs_->Copy(DOORS_DOORCONSOLE);
        std::string command = terminal::ShellQuote(binary) + " " + args;
        if (!user.empty()) command = "runuser -u " + user + " -- " + command;
        tree.Write(name + ".sh", "export DOOR_CONSOLE=" + terminal::ShellQuote(folder_) + "\n" + command +
                                     "\necho \"console rc=$?\"\nexec sleep 600\n");
        console.emplace(tmux_, tree.HostPath(name + ".sh"));
        EXPECT_TRUE(console->started());
    }

    // Waits until `side` shows `text`; fails the test with its screen if not.
    static Screen Shows(const TmuxWindow& side, const std::string& text) {
        const Screen screen = side.WaitForText(text, kScreenTimeout);
        EXPECT_TRUE(screen.FindRow(text)) << "not shown: " << text << "\n" << screen.Text();
        return screen;
    }

    std::string folder_;
    std::optional<TmuxWindow> client;
    std::optional<program::ReachablePrograms> programs_;  // made for a run as another user
};

// The sysop attaches to the headless door: the console shows what the caller
// sees plus the status line, opens a chat with F1 in which both type, adds
// time with PgUp and ends the call with Alt-H; the record says so.
TEST_F(HeadlessDoorConsole, AttachChatPgUpAndAltH) {
    caller.UserName = "Ada Quill";
    ASSERT_NO_FATAL_FAILURE(Dial());
    ASSERT_TRUE(client->SendKeys({"harbour tools"}));
    const Screen callerSees = Shows(*client, "harbour tools");

    std::optional<TmuxWindow> console;
    Console(console, "attach 1");
    const Screen attached = Shows(*console, "harbour tools");
    // Every row the door drew on the caller's screen (below telnet's own
    // lines) is on the console too.
    const std::optional<std::size_t> title = callerSees.FindRow("Tallyport Upload Describer");
    ASSERT_TRUE(title) << callerSees.Text();
    for (std::size_t row = *title; row < callerSees.rows.size(); ++row) {
        const std::string text = callerSees.Row(row);
        if (text.empty()) continue;
        EXPECT_TRUE(attached.FindRow(text)) << "not on the console: " << text << "\n" << attached.Text();
    }
    EXPECT_TRUE(attached.FindRow("Ada Quill")) << "no status line:\n" << attached.Text();
    EXPECT_NE(console->Query("#{pane_title}").find("Ctrl-] detaches"), std::string::npos) << "no detach key shown";

    ASSERT_TRUE(console->SendKeys({"F1"}));
    Shows(*client, kChatOpening);
    Shows(*console, kChatOpening);
    ASSERT_TRUE(console->SendKeys({"from the sysop"}));
    Shows(*client, "from the sysop");
    ASSERT_TRUE(client->SendKeys({"from the caller"}));
    Shows(*console, "from the caller");
    ASSERT_TRUE(console->SendKeys({"F1"}));
    Shows(*console, "Ending Chat.");

    ASSERT_TRUE(console->SendKeys({"PageUp"}));
    ASSERT_TRUE(console->SendKeys({"M-h"}));
    ASSERT_TRUE(terminal::WaitForFile(tree.HostPath("rc.txt"), kScreenTimeout)) << "Alt-H did not end the call";
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
    const std::string back = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(back.size(), fixture::kCallerSize);
    EXPECT_EQ(static_cast<uint8_t>(back[fixture::caller_at::ChattedFlag]), 1);
    const int32_t secondsLeft = fixture::PeekInt32(back, fixture::caller_at::SecondsLeft);
    EXPECT_GT(secondsLeft, kSecondsLeft) << "PgUp did not add time";
    EXPECT_LE(secondsLeft, kSecondsLeft + kPgUpSeconds);
    // The console sees the door end and gives the terminal back.
    Shows(*console, "The door on node 1 has ended.");
    Shows(*console, "console rc=0");
}

// Detaching leaves the door running: the caller goes on and finishes; a
// watcher sees it all but its keys go nowhere.
TEST_F(HeadlessDoorConsole, DetachLeavesTheDoorRunningAndWatchIsReadOnly) {
    ASSERT_NO_FATAL_FAILURE(Dial());
    std::optional<TmuxWindow> console;
    Console(console, "attach 1");
    Shows(*console, kEnterDescription);
    ASSERT_TRUE(console->SendKeys({"C-]"}));
    Shows(*console, "Detached from node 1; the door runs on.");
    Shows(*console, "console rc=0");
    EXPECT_FALSE(tree.Exists("rc.txt")) << "the door ended with the console";

    std::optional<TmuxWindow> watcher;
    Console(watcher, "watch 1", "watcher");
    Shows(*watcher, kEnterDescription);
    ASSERT_TRUE(watcher->SendKeys({"typed by the watcher"}));
    ASSERT_TRUE(client->SendKeys({"typed by the caller"}));
    const Screen watched = Shows(*watcher, "typed by the caller");
    EXPECT_FALSE(watched.FindRow("typed by the watcher")) << watched.Text();
    ASSERT_TRUE(client->SendKeys({"Enter", "Enter"}));
    Shows(*watcher, "The door on node 1 has ended.");
    ASSERT_TRUE(terminal::WaitForFile(tree.HostPath("rc.txt"), kScreenTimeout));
    EXPECT_EQ(tree.Read("rc.txt"), "rc=0\n");
}

// Consoles killed at random moments of their start, hello and first draws
// never end or hold up the door: the caller goes on typing, and a console
// attaches as before afterwards.
TEST_F(HeadlessDoorConsole, KilledConsolesNeverDisturbTheDoor) {
    ASSERT_NO_FATAL_FAILURE(Dial());
    std::mt19937 random(20);
    for (int run = 0; run < 40; ++run) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DOOR_CONSOLE", folder_.c_str(), 1);
            const int quiet = ::open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2}) ::dup2(quiet, fd);
            ::execl(DOORS_DOORCONSOLE, "doorconsole", run % 2 == 0 ? "attach" : "watch", "1", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(client->SendKeys({"still typing"}));
    Shows(*client, "still typing");
    EXPECT_FALSE(tree.Exists("rc.txt")) << "the door ended";
    std::optional<TmuxWindow> console;
    Console(console, "watch 1");
    Shows(*console, "still typing");
}

// Two nodes, each with its caller, in one list. A user of the machine who
// is neither the door's nor root is refused by node 1's door, although the
// folder and the socket let anyone in; node 2's door names that user's
// group in DOOR_CONSOLE_GROUP and lets them watch.
TEST_F(HeadlessDoorConsole, ListShowsBothNodesAndOnlyANamedGroupLetsAnotherUserIn) {
    caller.UserName = "Ada Quill";
    ASSERT_NO_FATAL_FAILURE(Dial());
    program::BbsTree second;
    fixture::CallerFields other = caller;
    other.UserName = "Bram Lowe";
    std::optional<TmuxWindow> secondDoor, secondCaller;
    ASSERT_NO_FATAL_FAILURE(Dial(tmux_, telnet_, second, other, folder_, "2", secondDoor, secondCaller,
                                 {{"DOOR_CONSOLE_GROUP", "nogroup"}}));

    std::optional<TmuxWindow> list;
    Console(list, "list");
    const Screen listed = Shows(*list, "console rc=0");
    const std::optional<std::size_t> first = listed.FindRow("Ada Quill");
    const std::optional<std::size_t> next = listed.FindRow("Bram Lowe");
    ASSERT_TRUE(first && next) << listed.Text();
    EXPECT_EQ(listed.Row(*first).substr(0, 12), "1     uldesc") << listed.Text();
    EXPECT_EQ(listed.Row(*next).substr(0, 12), "2     uldesc") << listed.Text();
    EXPECT_NE(listed.Row(*first).find("line input"), std::string::npos) << listed.Text();

    if (::geteuid() != 0 || terminal::FindOnPath("runuser").empty() || ::getgrnam("nogroup") == nullptr) {
        GTEST_SKIP() << "another user needs root, runuser and the group nogroup";
    }
    ::chmod(folder_.c_str(), 0777);
    ::chmod(tree.HostPath("").c_str(), 0755);
    ::chmod((folder_ + "/node1.sock").c_str(), 0666);
    std::optional<TmuxWindow> stranger;
    Console(stranger, "attach 1", "stranger", "nobody");
    const Screen refused = Shows(*stranger, "console rc=1");
    EXPECT_TRUE(refused.FindRow("doorconsole: node 1: this user may not use this console")) << refused.Text();
    EXPECT_FALSE(tree.Exists("rc.txt"));
    std::optional<TmuxWindow> member;
    Console(member, "watch 2", "member", "nobody");
    const Screen watched = Shows(*member, kEnterDescription);
    EXPECT_TRUE(watched.FindRow("Bram Lowe")) << watched.Text();
    // Their list shows what they may see.
    std::optional<TmuxWindow> theirList;
    Console(theirList, "list", "theirlist", "nobody");
    const Screen theirs = Shows(*theirList, "console rc=0");
    EXPECT_TRUE(theirs.FindRow("1     this user may not use this console")) << theirs.Text();
    EXPECT_TRUE(theirs.FindRow("Bram Lowe")) << theirs.Text();
}

}  // namespace
