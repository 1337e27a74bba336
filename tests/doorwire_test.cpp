// The bridge as a modern BBS runs it: a door32.sys or DOOR.SYS in the node's
// folder, the node's configuration file, a real zip archive as the upload,
// and the real doors behind the bridge in local calls. Each test looks at
// the description the door left, the drop files the bridge wrote and what
// the BBS gets back.
#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/drop_fixture.h"
#include "tests/support/program_runner.h"
#include "tools/droplib/tests/drop_texts.h"

namespace {

namespace fs = std::filesystem;
namespace at = fixture::caller_at;

using droplib::testing::Door32Lines;
using droplib::testing::DoorSysLines;
using droplib::testing::WithLines;

// door32.sys of a local call on node 1, with `changes`.
std::string LocalDoor32(std::vector<std::pair<size_t, std::string>> changes = {}) {
    changes.insert(changes.begin(), {{1, "0"}, {11, "1"}});
    return WithLines(Door32Lines(), changes);
}

// DOOR.SYS of a local call on node 1, with `changes`.
std::string LocalDoorSys(std::vector<std::pair<size_t, std::string>> changes = {}) {
    changes.insert(changes.begin(), {{1, "COM0:"}, {4, "1"}});
    return WithLines(DoorSysLines(), changes);
}

// What the door sent to the caller's end of a pty pair; closes both ends.
std::string TakeWhatCameThrough(int caller, int line) {
    std::string seen;
    ::fcntl(caller, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(caller, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(got));
    ::close(caller);
    ::close(line);
    return seen;
}

class DoorwireProgram : public ::testing::Test, protected program::BbsTree {
protected:
    DoorwireProgram() {
        for (const char* dir : {"NODE1", "UPLOAD"}) fs::create_directory(HostPath(dir));
        for (const char* batch : {"Extdiz.Bat", "Fmove.Bat"}) {
            fs::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/" + batch, HostPath("BBS/") + batch);
        }
        Write("node1.conf", "# node 1\nWorkDir=" + HostPath("BBS") + "\nDizDir=" + HostPath("DIZ") +
                                "\nHoldDir=" + HostPath("HOLD") + "\nDescTagLine=-- Night Harbour --\n");
        UploadArchive("@X0EHARBOUR TOOLS@X07\r\n\r\n  log rotation and a node monitor\r\n");
    }

    // A zip archive UPLOAD/`name` holding `member` with `text`.
    void UploadArchive(const std::string& text, const std::string& name = "HARBTOOL.ZIP",
                       const std::string& member = "FILE_ID.DIZ") const {
        const std::string staging = HostPath("staging");
        fs::remove_all(staging);
        fs::create_directory(staging);
        std::ofstream(staging + "/" + member, std::ios::binary) << text;
        const std::string command = "cd '" + staging + "' && zip -q '" + HostPath("UPLOAD/" + name) + "' " + member;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string upload = "UPLOAD/HARBTOOL.ZIP";  // what the next Bridge call passes

    // A serial call on a pseudo-terminal pair: the cleaner, then the
    // description door, the caller typing `keys` once the prompt is on the
    // screen (or gone before the door starts when `hangUp`).
    program::RunResult SerialUpload(const std::string& keys, bool hangUp = false, const std::string& minutes = "60") {
        int caller = -1;
        int line = -1;
        if (::openpty(&caller, &line, nullptr, nullptr, nullptr) != 0) return {};
        termios raw{};
        ::tcgetattr(line, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(line, TCSANOW, &raw);
        Write("NODE1/door32.sys",
              WithLines(Door32Lines(), {{1, "1"}, {2, std::to_string(line)}, {9, minutes}, {11, "1"}}));
        if (Bridge(DOORS_DIZTIDY).exitCode != 0) ADD_FAILURE() << "the cleaner failed";
        if (hangUp) {
            ::close(caller);
            caller = ::open("/dev/null", O_RDONLY);
        }
        auto bridge = std::async(std::launch::async, [this] { return Bridge(DOORS_ULDESC); });
        if (!keys.empty()) {
            std::string seen;
            char buffer[512];
            while (seen.find("secs left") == std::string::npos) {
                pollfd in{caller, POLLIN, 0};
                if (::poll(&in, 1, 20000) != 1) break;
                const ssize_t got = ::read(caller, buffer, sizeof buffer);
                if (got <= 0) break;
                seen.append(buffer, static_cast<size_t>(got));
            }
            if (::write(caller, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << seen;
        }
        const program::RunResult run = bridge.get();
        TakeWhatCameThrough(caller, line);
        return run;
    }

    program::RunResult Bridge(const std::string& door, const std::vector<std::string>& extra = {}) const {
        program::RunOptions options;
        options.args = {"--dropfile", HostPath("NODE1"), "--config", HostPath("node1.conf")};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.args.push_back(door);
        options.args.push_back(upload.starts_with('/') ? upload : HostPath(upload));
        options.env = {{"DOOR_SCREEN", "dump:" + HostPath("screen.dump")}, {"DOOR_CONSOLE", "off"}};
        if (const char* path = std::getenv("PATH")) options.env.emplace_back("PATH", path);
        options.cwd = HostPath("NODE1");
        return program::Run(DOORS_DOORWIRE, options);
    }
};

TEST_F(DoorwireProgram, Door32LocalCallRunsTheCleanerAsTheUploadEvent) {
    Write("NODE1/DOOR32.SYS", LocalDoor32());
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Read("DIZ/file_id.diz"), "HARBOUR TOOLS\r\n  log rotation and a node monitor\r\n");

    const std::string caller = Read("BBS/NVDOOR.1");
    ASSERT_EQ(caller.size(), fixture::kCallerSize);
    EXPECT_EQ(caller.substr(at::UserName, 10), "\x09"
                                               "Ada Quill");
    EXPECT_EQ(fixture::PeekInt32(caller, at::SecondsLeft), 3600);
    EXPECT_EQ(caller.substr(at::GraphicsMode, 4), "\x03"
                                                  "ANS");
    EXPECT_EQ(caller[at::LocalMode], 1);
    std::string upload = HostPath("UPLOAD/HARBTOOL.ZIP");
    std::replace(upload.begin(), upload.end(), '/', '\\');
    EXPECT_EQ(caller.substr(at::UploadPath + 1, upload.size()), upload);
    EXPECT_EQ(Read("BBS/CONFIG.1").size(), fixture::kConfigSize);
}

// The upload description door from DOOR.SYS: the count-down accepts the
// description, the tag line is added, and the BBS finds the caller's time
// left in lines 18 and 19 with every other line as it wrote them.
TEST_F(DoorwireProgram, DoorSysLocalCallRunsTheDescriptionDoorAndReportsTheTimeLeft) {
    const std::string doorSys = LocalDoorSys();
    Write("NODE1/door.sys", doorSys);
    ::chmod(HostPath("NODE1/door.sys").c_str(), 0640);
    ASSERT_EQ(Bridge(DOORS_DIZTIDY).exitCode, 0);
    const program::RunResult run = Bridge(DOORS_ULDESC);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "HARBOUR TOOLS\r\n  log rotation and a node monitor\r\n-- Night Harbour --\r\n");

    const auto linesOf = [](const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
        return lines;
    };
    const std::vector<std::string> lines = linesOf(doorSys);
    const std::vector<std::string> after = linesOf(Read("NODE1/door.sys"));
    ASSERT_EQ(after.size(), lines.size());
    const int seconds = std::stoi(after[17]);
    EXPECT_LE(seconds, 7560);
    EXPECT_GT(seconds, 7560 - 60);
    EXPECT_EQ(std::stoi(after[18]), seconds / 60);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 17 && i != 18) {
            EXPECT_EQ(after[i], lines[i]) << "line " << i + 1;
        }
    }
    EXPECT_EQ(Read("BBS/NVDOOR.1")[at::ScreenLines], 23);
    // Line 14 is the caller's password: the file stays as private as it was.
    struct stat status {};
    ASSERT_EQ(::stat(HostPath("NODE1/door.sys").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Another user's DOOR.SYS (the BBS's own user, the bridge running as root
// here) keeps its owner and group too.
TEST_F(DoorwireProgram, DoorSysWriteBackKeepsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    Write("NODE1/DOOR.SYS", LocalDoorSys({{18, "120"}}));
    ASSERT_EQ(::chown(HostPath("NODE1/DOOR.SYS").c_str(), 65534, 65534), 0);
    ::chmod(HostPath("NODE1/DOOR.SYS").c_str(), 0600);
    ASSERT_EQ(Bridge(DOORS_DIZTIDY).exitCode, 0);
    struct stat status {};
    ASSERT_EQ(::stat(HostPath("NODE1/DOOR.SYS").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Each upload's runs see only that upload's description: the cleaner's
// result for one upload is gone when the next upload has none.
TEST_F(DoorwireProgram, AnUploadWithoutADescriptionNeverGetsTheOneBefore) {
    Write("NODE1/door32.sys", LocalDoor32());
    ASSERT_EQ(Bridge(DOORS_DIZTIDY).exitCode, 0);
    ASSERT_TRUE(Exists("DIZ/file_id.diz"));
    UploadArchive("no description in here\r\n", "PLAIN.ZIP", "README.TXT");
    upload = "UPLOAD/PLAIN.ZIP";
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(Exists("DIZ/file_id.diz"));
}

// "All" is the answer of the call that gave it: a marker some earlier call
// left does not answer for this caller, who is asked.
TEST_F(DoorwireProgram, AnEarlierCallsAllDoesNotAnswerForThisCaller) {
    Write("NODE1/door32.sys", LocalDoor32());
    Write("BBS/allupmrk.1", "upload all\r\n");
    ASSERT_EQ(Bridge(DOORS_DIZTIDY).exitCode, 0);
    ASSERT_EQ(Bridge(DOORS_ULDESC).exitCode, 0);
    bool asked = false;
    for (const std::string& row : ScreenRows()) asked = asked || row.find("secs left") != std::string::npos;
    EXPECT_TRUE(asked);
    EXPECT_FALSE(Exists("BBS/allupmrk.1"));
}

// Both drop files in the folder: the one the BBS wrote for this call (the
// newer) is read; two written at once are refused, naming both.
TEST_F(DoorwireProgram, TheNewerOfTwoDropFilesIsThisCalls) {
    Write("NODE1/door32.sys", LocalDoor32({{6, "Stale Caller"}}));
    Write("NODE1/DOOR.SYS", LocalDoorSys({{10, "Fresh Caller"}}));
    const auto fresh = fs::last_write_time(HostPath("NODE1/DOOR.SYS"));
    fs::last_write_time(HostPath("NODE1/door32.sys"), fresh - std::chrono::hours(2));
    ASSERT_EQ(Bridge(DOORS_DIZTIDY).exitCode, 0);
    EXPECT_EQ(Read("BBS/NVDOOR.1").substr(at::UserName + 1, 12), "Fresh Caller");

    fs::last_write_time(HostPath("NODE1/door32.sys"), fresh);
    fs::last_write_time(HostPath("NODE1/DOOR.SYS"), fresh);
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_NE(run.err.find("door32.sys and " + HostPath("NODE1/DOOR.SYS")), std::string::npos) << run.err;
}

// An upload path the doors cannot take is the upload's fault, not the
// configuration's.
TEST_F(DoorwireProgram, AnUploadPathTooLongIsReportedAgainstTheUpload) {
    Write("NODE1/door32.sys", LocalDoor32());
    std::string folder = HostPath("UPLOAD");
    while (folder.size() < 260) folder += "/" + std::string(40, 'd');
    fs::create_directories(folder);
    upload = folder + "/HARBTOOL.ZIP";
    fs::copy_file(HostPath("UPLOAD/HARBTOOL.ZIP"), upload);
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_EQ(run.err, "doorwire: upload " + upload + ": the upload's path is longer than 255 characters\n");
}

// A drop file that is missing, short or wrong stops the bridge before the
// door: one line on standard error, its own exit code, no drop files for
// the door, no description.
TEST_F(DoorwireProgram, BadDropFilesStopTheBridgeBeforeTheDoor) {
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;  // empty: no drop file
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", "", "", 66, "no door32.sys or DOOR.SYS in"},
        {"short_door32", "door32.sys", "2\r\n0\r\n38400\r\n", 65, "only 3 lines, door32.sys has 11"},
        {"emulation_out_of_range", "door32.sys", LocalDoor32({{10, "9"}}), 65, "line 10 (emulation)"},
        {"minutes_negative", "DOOR32.SYS", LocalDoor32({{9, "-1"}}), 65, "line 9 (minutes left)"},
        {"telnet_descriptor_not_open", "door32.sys", LocalDoor32({{1, "2"}, {2, "200"}}), 65, ": 200 is not open"},
        {"door_sys_graphics", "DOOR.SYS", LocalDoorSys({{20, "VT"}}), 65, "line 20 (graphics mode)"},
    };
    for (const Case& c : cases) {
        for (const fs::directory_entry& entry : fs::directory_iterator(HostPath("NODE1"))) fs::remove(entry);
        if (!c.file.empty()) Write("NODE1/" + c.file, c.bytes);
        const program::RunResult run = Bridge(DOORS_DIZTIDY);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": " << run.err;
        EXPECT_FALSE(Exists("BBS/CONFIG.1")) << c.name;
        EXPECT_FALSE(Exists("DIZ/file_id.diz")) << c.name;
    }
}

// A serial call in door32.sys: the bridge wires COM1 to the open line's
// descriptor (here the far end of a pseudo-terminal pair, which stands for
// the modem), and what the door says comes out at the caller's end.
TEST_F(DoorwireProgram, Door32SerialCallRunsOnTheInheritedLine) {
    int caller = -1;
    int line = -1;
    ASSERT_EQ(::openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(line, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(line, TCSANOW, &raw), 0);
    Write("NODE1/door32.sys", WithLines(Door32Lines(), {{1, "1"}, {2, std::to_string(line)}, {3, "19200"}, {11, "1"}}));
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string seen = TakeWhatCameThrough(caller, line);
    EXPECT_NE(seen.find("Found ... Babyfaced nasty file_id."), std::string::npos) << seen;
    EXPECT_EQ(fixture::PeekInt32(Read("BBS/NVDOOR.1"), at::BaudRate), 19200);
    EXPECT_EQ(Read("BBS/NVDOOR.1")[at::LocalMode], 0);
}

// A node whose configuration wires its own line does not use the drop file's
// descriptor, so that one need not be open.
TEST_F(DoorwireProgram, ConfiguredLineReplacesTheDropFilesDescriptor) {
    int caller = -1;
    int line = -1;
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&caller, &line, name.data(), nullptr, nullptr), 0);
    Write("node1.conf", Read("node1.conf") + "Line=" + name.data() + "\n");
    Write("NODE1/door32.sys", WithLines(Door32Lines(), {{1, "1"}, {2, "200"}, {3, "19200"}, {11, "1"}}));
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string seen = TakeWhatCameThrough(caller, line);
    EXPECT_NE(seen.find("Babyfaced nasty file_id."), std::string::npos) << seen;
}

TEST_F(DoorwireProgram, AFolderThatIsNotThereStopsTheBridge) {
    Write("NODE1/door32.sys", LocalDoor32());
    Write("node1.conf", "WorkDir=" + HostPath("BBS") + "\nDizDir=" + HostPath("NO/SUCH") + "\n");
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_EQ(run.err, "doorwire: " + HostPath("node1.conf") + ": DizDir " + HostPath("NO/SUCH") + ": no such folder\n");
    EXPECT_FALSE(Exists("BBS/CONFIG.1"));
}

// Each end of a serial call as the BBS's upload hook reads it in the
// bridge's exit code, with its line in the node's log and, for an accepted
// description, the description where the node's configuration puts it. The
// caller's keys are typed ahead on the line (a pseudo-terminal pair).
TEST_F(DoorwireProgram, EachEndHasItsExitCodeLogLineAndDescription) {
    struct Case {
        std::string name;
        std::string keys;
        bool hangUp;           // the caller's end closed before the door starts
        std::string minutes;   // door32.sys line 9
        bool heldAlready;      // HOLD/HARBTOOL.ZIP is there before the move
        int exitCode;
        std::string logged;    // part of the log line
    };
    const std::vector<Case> cases = {
        {"yes", "y", false, "60", false, 0, "answer=\"Yes\" outcome=\"described\" exit=0"},
        {"private", "p", false, "60", false, 40, "answer=\"Private\" outcome=\"sent to hold\" exit=40"},
        {"private_taken", "p", false, "60", true, 41, "outcome=\"move to hold failed\" exit=41"},
        {"hung_up", "", true, "60", false, 42, "outcome=\"carrier lost\" exit=42"},
        {"no_time", "", false, "0", false, 43, "outcome=\"time up\" exit=43"},
    };
    Write("node1.conf", Read("node1.conf") + "LogFile=" + HostPath("doors.log") +
                            "\nDescriptionTo={upload}.desc\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(HostPath("doors.log"));
        fs::remove(HostPath("UPLOAD/HARBTOOL.ZIP.desc"));
        fs::remove_all(HostPath("HOLD"));
        fs::create_directory(HostPath("HOLD"));
        if (!fs::exists(HostPath("UPLOAD/HARBTOOL.ZIP"))) {
            UploadArchive("@X0EHARBOUR TOOLS@X07\r\n\r\n  log rotation and a node monitor\r\n");
        }
        if (c.heldAlready) Write("HOLD/HARBTOOL.ZIP", "an earlier upload");
        const program::RunResult run = SerialUpload(c.keys, c.hangUp, c.minutes);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string log = Read("doors.log");
        EXPECT_NE(log.find("node=1 door=uldesc caller=\"Ada Quill\" upload=\"" + HostPath("UPLOAD/HARBTOOL.ZIP")),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;  // the cleaner's run and this one
        EXPECT_EQ(Exists("UPLOAD/HARBTOOL.ZIP.desc"), c.exitCode == 0);
        if (c.exitCode == 0) {
            EXPECT_EQ(Read("UPLOAD/HARBTOOL.ZIP.desc"),
                      "HARBOUR TOOLS\r\n  log rotation and a node monitor\r\n-- Night Harbour --\r\n");
        }
        EXPECT_EQ(Exists("HOLD/Dir0.Txt"), c.exitCode == 40);
    }
}

// A Private upload keeps its whole host name in the hold folder, whatever
// the 12-character name the caller is shown.
TEST_F(DoorwireProgram, HeldUploadsKeepTheirWholeHostNames) {
    fs::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/Fmove.Bat", HostPath("BBS/Fmove.Bat"),
                  fs::copy_options::overwrite_existing);
    for (const std::string name : {"\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9.ZIP", "averyveryverylongname-v2.zip",
                                   "Tools.tar.gz.zip", "my upload.zip"}) {
        SCOPED_TRACE(name);
        UploadArchive("ABOUT " + name + "\r\n", name);
        upload = "UPLOAD/" + name;
        const program::RunResult run = SerialUpload("p");
        EXPECT_EQ(run.exitCode, 40) << run.err;
        EXPECT_TRUE(Exists("HOLD/" + name));
        EXPECT_FALSE(Exists("UPLOAD/" + name));
        EXPECT_NE(Read("HOLD/Dir0.Idx").find(name + "\r\n  ABOUT "), std::string::npos) << Read("HOLD/Dir0.Idx");
    }
}

// The BBS stopping the call: SIGTERM to the bridge reaches the door, which
// ends as the caller's hang-up does, and the bridge says so in its code.
TEST_F(DoorwireProgram, ASignalThroughTheBridgeEndsAsStopped) {
    Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    Write("NODE1/DOOR.SYS", LocalDoorSys({{1, "COM1:"}}));
    program::RunOptions options;
    options.args = {"--dropfile", HostPath("NODE1"), "--config", HostPath("node1.conf"), DOORS_ULDESC,
                    HostPath(upload)};
    options.env = {{"DOOR_SCREEN", "none"}};
    if (const char* path = std::getenv("PATH")) options.env.emplace_back("PATH", path);
    options.cwd = HostPath("NODE1");
    program::DoorProcess bridge(DOORS_DOORWIRE, options, program::FarSide::CallerLine);
    ASSERT_TRUE(bridge.started());
    ASSERT_TRUE(bridge.WaitForOutput("secs left", std::chrono::seconds(20))) << bridge.Output();
    bridge.Signal(SIGTERM);
    const program::RunResult run = bridge.Wait(std::chrono::seconds(20));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 44);
    EXPECT_EQ(Read("DIZ/File_Id.Diz"), "HARBOUR TOOLS\r\n");  // nothing accepted
}

}  // namespace
