// The bridge as a modern BBS runs it: a door32.sys or DOOR.SYS in the node's
// folder, the node's configuration file, a real zip archive as the upload,
// and the real doors behind the bridge in local calls. Each test looks at
// the description the door left, the drop files the bridge wrote and what
// the BBS gets back.
#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

    void UploadArchive(const std::string& description) const {
        const std::string staging = HostPath("staging");
        fs::create_directory(staging);
        std::ofstream(staging + "/FILE_ID.DIZ", std::ios::binary) << description;
        const std::string command =
            "cd '" + staging + "' && zip -q '" + HostPath("UPLOAD/HARBTOOL.ZIP") + "' FILE_ID.DIZ";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    program::RunResult Bridge(const std::string& door, const std::vector<std::string>& extra = {}) const {
        program::RunOptions options;
        options.args = {"--dropfile", HostPath("NODE1"), "--config", HostPath("node1.conf")};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.args.push_back(door);
        options.args.push_back(HostPath("UPLOAD/HARBTOOL.ZIP"));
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
    Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    const std::string doorSys = LocalDoorSys();
    Write("NODE1/door.sys", doorSys);
    const program::RunResult run = Bridge(DOORS_ULDESC);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/File_Id.Diz"), "HARBOUR TOOLS\r\n-- Night Harbour --\r\n");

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

}  // namespace
