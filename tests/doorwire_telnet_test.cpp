// The bridge behind a BBS as it runs today: the test plays the BBS. It
// accepts a real telnet client's connection on loopback (the client runs in
// a tmux window, which is the caller's screen), negotiates telnet with it,
// greets the caller, writes door32.sys naming the connection's descriptor
// (or DOOR.SYS, with the connection as the bridge's standard streams) and
// starts the bridge with the descriptor inherited and the uploaded
// archive's path. The caller sees the door in colour and answers it; after
// the door the BBS still has its caller and writes to them once more.
// Skipped when tmux or telnet is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_terminal.h"
#include "tests/support/program_runner.h"
#include "tests/support/tmux_terminal.h"
#include "tools/droplib/tests/drop_texts.h"

namespace {

namespace fs = std::filesystem;
using terminal::kScreenTimeout;
using terminal::Screen;

constexpr const char* kUldescTitle = "Tallyport Upload Describer v1.07 - Harrow Lane Software";
constexpr const char* kPrompt = "Do you want to use this description?";
constexpr const char* kBackAtTheBbs = "Back at the test BBS, Ada.";
constexpr int kAnsiBlue = 4, kAnsiBrown = 3;

// Telnet bytes: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
constexpr char kServerOptions[] = {'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03'};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::write(fd, bytes.data(), bytes.size());
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

class CallerOnTelnet : public ::testing::Test {
protected:
    void SetUp() override {
        tmux_ = terminal::FindOnPath("tmux");
        telnet_ = terminal::FindOnPath("telnet");
        if (tmux_.empty() || telnet_.empty()) GTEST_SKIP() << "tmux and telnet are needed (.ci/run installs them)";
        for (const char* dir : {"NODE1", "UPLOAD", "staging"}) fs::create_directory(tree.HostPath(dir));
        for (const char* batch : {"Extdiz.Bat", "Fmove.Bat"}) {
            fs::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/" + batch, tree.HostPath("BBS/") + batch);
        }
        tree.Write("node1.conf", "WorkDir=" + tree.HostPath("BBS") + "\nDizDir=" + tree.HostPath("DIZ") +
                                     "\nHoldDir=" + tree.HostPath("HOLD") +
                                     "\nDescTagLine=-- Sent to The Quiet Harbour BBS --\n");
        tree.Write("staging/FILE_ID.DIZ", "@X0EHARBOUR TOOLS@X07\r\n\r\n  log rotation and a node monitor\r\n");
        const std::string zip = "cd '" + tree.HostPath("staging") + "' && zip -q '" +
                                tree.HostPath("UPLOAD/HARBTOOL.ZIP") + "' FILE_ID.DIZ";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(AnswerCall());
    }

    void TearDown() override {
        if (connection_ >= 0) ::close(connection_);
    }

    // Listens on a loopback port, starts the caller's telnet there and takes
    // the call: telnet options, then a greeting the caller sees.
    void AnswerCall() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        tree.Write("caller.sh", "exec " + terminal::ShellQuote(telnet_) + " 127.0.0.1 " +
                                    std::to_string(ntohs(address.sin_port)) + "\n");
        window.emplace(tmux_, tree.HostPath("caller.sh"));
        ASSERT_TRUE(window->started());
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the telnet client did not call";
        // Without SOCK_CLOEXEC: the bridge and the door inherit the call.
        connection_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(connection_, 0);

        ASSERT_TRUE(WriteAll(connection_, std::string_view(kServerOptions, sizeof kServerOptions)));
        // The client's answers (DO ECHO, DO SGA, ...) belong to the BBS.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            pollfd in{connection_, POLLIN, 0};
            char buffer[256];
            if (::poll(&in, 1, 50) == 1 && ::read(connection_, buffer, sizeof buffer) <= 0) break;
        }
        ASSERT_TRUE(WriteAll(connection_, "Welcome to the test BBS.\r\n"));
        const Screen screen = window->WaitForText("Welcome to the test BBS.", kScreenTimeout);
        ASSERT_TRUE(screen.FindRow("Welcome to the test BBS.")) << screen.Text();
    }

    // Starts the bridge for `door` with the drop file `name` holding
    // `bytes`; the caller's connection is its standard streams when
    // `onStandardStreams`.
    void StartBridge(const std::string& door, const std::string& name, const std::string& bytes,
                     bool onStandardStreams, const std::string& upload = "HARBTOOL.ZIP",
                     const std::string& consoleFolder = "off") {
        tree.Write("NODE1/" + name, bytes);
        program::RunOptions options;
        options.args = {"--dropfile", tree.HostPath("NODE1"), "--config", tree.HostPath("node1.conf"), door,
                        tree.HostPath("UPLOAD/" + upload)};
        options.env = {{"DOOR_SCREEN", "none"}, {"DOOR_CONSOLE", consoleFolder}};
        if (const char* path = std::getenv("PATH")) options.env.emplace_back("PATH", path);
        options.cwd = tree.HostPath("NODE1");
        options.callerFd = onStandardStreams ? connection_ : -1;
        options.timeLimitMs = 60000;
        bridge_ = std::async(std::launch::async, [options] { return program::Run(DOORS_DOORWIRE, options); });
    }

    // The call's drop files, for node 1.
    std::string Door32Sys() const {
        return droplib::testing::WithLines(droplib::testing::Door32Lines(),
                                           {{2, std::to_string(connection_)}, {11, "1"}});
    }
    static std::string DoorSys() { return droplib::testing::WithLines(droplib::testing::DoorSysLines(), {{4, "1"}}); }

    // The bridge's end; then the BBS, which still has the call, writes to
    // the caller, and the caller sees it.
    program::RunResult EndOfDoor() {
        const program::RunResult run = bridge_.get();
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(WriteAll(connection_, std::string("\r\n") + kBackAtTheBbs + "\r\n")) << "the call is gone";
        const Screen screen = window->WaitForText(kBackAtTheBbs, kScreenTimeout);
        EXPECT_TRUE(screen.FindRow(kBackAtTheBbs)) << "the caller lost the BBS:\n" << screen.Text();
        return run;
    }

    // The description door's title in its colours and the options prompt,
    // on the caller's screen.
    void ExpectUldescOnCallerScreen() {
        const Screen screen = window->WaitForText(kPrompt, kScreenTimeout);
        ASSERT_TRUE(screen.FindRow(kPrompt)) << screen.Text();
        terminal::ExpectColours(screen, kUldescTitle, kAnsiBrown, kAnsiBlue);
        EXPECT_TRUE(screen.FindRow("01) HARBOUR TOOLS")) << screen.Text();
    }

    // An upload UPLOAD/`name`: a zip holding FILE_ID.DIZ with `description`,
    // or only a README when `description` is empty.
    void Upload(const std::string& name, const std::string& description) {
        fs::remove_all(tree.HostPath("staging"));
        fs::create_directory(tree.HostPath("staging"));
        const std::string member = description.empty() ? "README.TXT" : "FILE_ID.DIZ";
        tree.Write("staging/" + member, description.empty() ? "read me\r\n" : description);
        const std::string zip = "cd '" + tree.HostPath("staging") + "' && zip -q '" + tree.HostPath("UPLOAD/" + name) +
                                "' " + member;
        ASSERT_EQ(std::system(zip.c_str()), 0);
    }

    // The BBS's upload event for `name`: a clear screen, the cleaner, then
    // the description door up to the caller's screen showing `until`.
    void UploadEvent(const std::string& name, const std::string& until) {
        ASSERT_TRUE(WriteAll(connection_, "\x1b[2J\x1b[H"));
        StartBridge(DOORS_DIZTIDY, "door32.sys", Door32Sys(), false, name);
        ASSERT_EQ(bridge_.get().exitCode, 0);
        ASSERT_TRUE(WriteAll(connection_, "\x1b[2J\x1b[H"));
        StartBridge(DOORS_ULDESC, "door32.sys", Door32Sys(), false, name);
        const Screen screen = window->WaitForText(until, kScreenTimeout);
        ASSERT_TRUE(screen.FindRow(until)) << screen.Text();
    }

    std::string tmux_;
    std::string telnet_;
    program::BbsTree tree;
    std::optional<terminal::TmuxWindow> window;
    int connection_ = -1;
    std::future<program::RunResult> bridge_;
};

// door32.sys, telnet on the inherited descriptor: the caller answers
// Private, so the upload goes to the hold folder with its description.
TEST_F(CallerOnTelnet, Door32DescriptionDoorOnTheInheritedConnection) {
    tree.Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    StartBridge(DOORS_ULDESC, "door32.sys", Door32Sys(), false);
    ASSERT_NO_FATAL_FAILURE(ExpectUldescOnCallerScreen());
    ASSERT_TRUE(window->SendKeys({"p"}));
    const program::RunResult run = EndOfDoor();
    EXPECT_EQ(run.exitCode, 40) << run.err;  // sent to hold
    EXPECT_TRUE(tree.Exists("HOLD/HARBTOOL.ZIP")) << run.err;
    EXPECT_FALSE(tree.Exists("UPLOAD/HARBTOOL.ZIP"));
    EXPECT_NE(tree.Read("HOLD/Dir0.Txt").find("HARBOUR TOOLS"), std::string::npos) << tree.Read("HOLD/Dir0.Txt");
}

// DOOR.SYS, the caller on the bridge's standard streams: the caller
// answers All, which accepts the description and marks the node.
TEST_F(CallerOnTelnet, DoorSysDescriptionDoorOnTheStandardStreams) {
    tree.Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    StartBridge(DOORS_ULDESC, "DOOR.SYS", DoorSys(), true);
    ASSERT_NO_FATAL_FAILURE(ExpectUldescOnCallerScreen());
    ASSERT_TRUE(window->SendKeys({"a"}));
    const program::RunResult run = EndOfDoor();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "HARBOUR TOOLS\r\n-- Sent to The Quiet Harbour BBS --\r\n");
    EXPECT_TRUE(tree.Exists("BBS/allupmrk.1"));
}

// The bridged door runs headless with its console on: the sysop lists the
// node, attaches from a terminal of its own, sees the caller's prompt and
// answers it Private for the caller.
TEST_F(CallerOnTelnet, BridgedDoorIsSteeredFromTheConsole) {
    tree.Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    const std::string folder = tree.HostPath("consoles");
    fs::create_directory(folder);
    StartBridge(DOORS_ULDESC, "door32.sys", Door32Sys(), false, "HARBTOOL.ZIP", folder);
    ASSERT_NO_FATAL_FAILURE(ExpectUldescOnCallerScreen());

    program::RunOptions list;
    list.args = {"list"};
    list.env = {{"DOOR_CONSOLE", folder}};
    const program::RunResult listed = program::Run(DOORS_DOORCONSOLE, list);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("1     uldesc     Ada Quill"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("options prompt"), std::string::npos) << listed.out;

    tree.Write("console.sh", "DOOR_CONSOLE=" + terminal::ShellQuote(folder) + " exec " +
                                 terminal::ShellQuote(DOORS_DOORCONSOLE) + " attach 1\n");
    terminal::TmuxWindow console(tmux_, tree.HostPath("console.sh"));
    ASSERT_TRUE(console.started());
    const Screen sysop = console.WaitForText(kPrompt, kScreenTimeout);
    ASSERT_TRUE(sysop.FindRow(kPrompt)) << sysop.Text();
    ASSERT_TRUE(console.SendKeys({"p"}));
    const program::RunResult run = EndOfDoor();
    EXPECT_EQ(run.exitCode, 40) << run.err;  // sent to hold
    EXPECT_TRUE(tree.Exists("HOLD/HARBTOOL.ZIP")) << run.err;
}

// The cleaner as the upload event: the caller is told how the description
// was, and the cleaned copy is in the description folder.
TEST_F(CallerOnTelnet, Door32CleanerAsTheUploadEvent) {
    StartBridge(DOORS_DIZTIDY, "door32.sys", Door32Sys(), false);
    const program::RunResult run = EndOfDoor();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Screen screen = window->WaitForText("Babyfaced nasty file_id.", kScreenTimeout);
    EXPECT_TRUE(screen.FindRow("* Getting file_id.diz ... Found ... Babyfaced nasty file_id.")) << screen.Text();
    EXPECT_TRUE(screen.FindRow("DizTidy Description Cleaner v2.03")) << screen.Text();
    EXPECT_EQ(tree.Read("DIZ/file_id.diz"), "HARBOUR TOOLS\r\n  log rotation and a node monitor\r\n");
}

// A night on node 1: the first caller uploads one archive with a
// description (Yes), one without (the caller types one) and one answered
// All, which answers a further upload of the same call; then the next
// caller uploads one more and is asked again. The BBS
// imports each accepted description from beside its upload.
TEST_F(CallerOnTelnet, TwoCallersThreeUploadsEachWithItsOwnDescription) {
    tree.Write("node1.conf", tree.Read("node1.conf") + "DescriptionTo={upload}.diz\nLogFile=" +
                                 tree.HostPath("node1.log") + "\n");
    const std::string tag = "-- Sent to The Quiet Harbour BBS --\r\n";
    ASSERT_NO_FATAL_FAILURE(Upload("FIRST.ZIP", "FIRST TOOLS\r\n"));
    ASSERT_NO_FATAL_FAILURE(Upload("SECOND.ZIP", ""));
    ASSERT_NO_FATAL_FAILURE(Upload("THIRD.ZIP", "THIRD TOOLS\r\n"));
    ASSERT_NO_FATAL_FAILURE(Upload("FOURTH.ZIP", "FOURTH TOOLS\r\n"));
    ASSERT_NO_FATAL_FAILURE(Upload("EXTRA.ZIP", "EXTRA TOOLS\r\n"));

    ASSERT_NO_FATAL_FAILURE(UploadEvent("FIRST.ZIP", kPrompt));
    ASSERT_TRUE(window->SendKeys({"y"}));
    EXPECT_EQ(bridge_.get().exitCode, 0);

    ASSERT_NO_FATAL_FAILURE(UploadEvent("SECOND.ZIP", "Please enter a description"));
    ASSERT_TRUE(window->SendKeys({"typed for the second", "Enter", "Enter"}));
    ASSERT_TRUE(window->WaitForText(kPrompt, kScreenTimeout).FindRow(kPrompt));
    ASSERT_TRUE(window->SendKeys({"y"}));
    EXPECT_EQ(bridge_.get().exitCode, 0);

    ASSERT_NO_FATAL_FAILURE(UploadEvent("THIRD.ZIP", kPrompt));
    ASSERT_TRUE(window->SendKeys({"a"}));
    EXPECT_EQ(bridge_.get().exitCode, 0);
    EXPECT_TRUE(tree.Exists("BBS/allupmrk.1"));
    // All answers for the rest of this call without asking.
    ASSERT_NO_FATAL_FAILURE(UploadEvent("EXTRA.ZIP", "Using Included Diz."));
    EXPECT_EQ(bridge_.get().exitCode, 0);
    EXPECT_FALSE(window->WaitForText("Using Included Diz.", kScreenTimeout).FindRow(kPrompt));

    // The first caller hangs up; the next one calls the same node.
    ::close(connection_);
    connection_ = -1;
    ASSERT_NO_FATAL_FAILURE(AnswerCall());
    ASSERT_NO_FATAL_FAILURE(UploadEvent("FOURTH.ZIP", kPrompt));
    EXPECT_TRUE(window->WaitForText("01) FOURTH TOOLS", kScreenTimeout).FindRow("01) FOURTH TOOLS"));
    ASSERT_TRUE(window->SendKeys({"y"}));
    EXPECT_EQ(bridge_.get().exitCode, 0);

    EXPECT_EQ(tree.Read("UPLOAD/FIRST.ZIP.diz"), "FIRST TOOLS\r\n" + tag);
    EXPECT_EQ(tree.Read("UPLOAD/SECOND.ZIP.diz"), "typed for the second\r\n" + tag);
    EXPECT_EQ(tree.Read("UPLOAD/THIRD.ZIP.diz"), "THIRD TOOLS\r\n" + tag);
    EXPECT_EQ(tree.Read("UPLOAD/FOURTH.ZIP.diz"), "FOURTH TOOLS\r\n" + tag);
    EXPECT_EQ(tree.Read("UPLOAD/EXTRA.ZIP.diz"), "EXTRA TOOLS\r\n" + tag);
    const std::string log = tree.Read("node1.log");
    for (const char* part : {"FIRST.ZIP\" answer=\"Yes\"", "SECOND.ZIP\" answer=\"Yes\"",
                                    "THIRD.ZIP\" answer=\"All\"", "EXTRA.ZIP\" answer=\"All (given earlier in the call)\"",
                             "FOURTH.ZIP\" answer=\"Yes\"", "terminal=\"cp437\""}) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
}

// The client's answers to what the door offered are the door's: after a
// short run none of them reaches the BBS as the caller's input.
TEST_F(CallerOnTelnet, AnswersToTheDoorsOffersStayWithTheDoor) {
    StartBridge(DOORS_DIZTIDY, "door32.sys", Door32Sys(), false);
    EXPECT_EQ(bridge_.get().exitCode, 0);
    std::string after;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) {
        pollfd in{connection_, POLLIN, 0};
        char buffer[256];
        if (::poll(&in, 1, 50) != 1) continue;
        const ssize_t got = ::read(connection_, buffer, sizeof buffer);
        if (got <= 0) break;
        after.append(buffer, static_cast<size_t>(got));
    }
    std::string shown;
    for (const char c : after) shown += std::to_string(static_cast<unsigned char>(c)) + " ";
    EXPECT_EQ(after.find('\xFF'), std::string::npos) << shown;
}

}  // namespace
