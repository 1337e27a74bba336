// The bridge as a modern BBS runs it: a door32.sys or DOOR.SYS in the node's
// folder, the node's configuration file, a real zip archive as the upload,
// and the real doors behind the bridge in local calls. Each test looks at
// the description the door left, the drop files the bridge wrote and what
// the BBS gets back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/drop_fixture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
namespace at = fixture::caller_at;

std::string Door32Sys(const std::string& kind, const std::string& minutes, const std::string& emulation,
                      const std::string& handle = "0") {
    return kind + "\r\n" + handle + "\r\n38400\r\nNight Harbour BBS\r\n12\r\nAda Quill\r\nquill\r\n110\r\n" + minutes + "\r\n" +
           emulation + "\r\n1\r\n";
}

std::vector<std::string> DoorSysLines() {
    std::vector<std::string> lines(52, "0");
    lines[0] = "COM0:";
    lines[3] = "1";
    lines[9] = "Ada Quill";
    lines[10] = "Harbour Town";
    lines[14] = "110";
    lines[17] = "3000";
    lines[18] = "50";
    lines[19] = "GR";
    lines[20] = "24";
    lines[27] = "3";
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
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
        options.env = {{"DOOR_SCREEN", "dump:" + HostPath("screen.dump")}};
        if (const char* path = std::getenv("PATH")) options.env.emplace_back("PATH", path);
        options.cwd = HostPath("NODE1");
        return program::Run(DOORS_DOORWIRE, options);
    }
};

TEST_F(DoorwireProgram, Door32LocalCallRunsTheCleanerAsTheUploadEvent) {
    Write("NODE1/DOOR32.SYS", Door32Sys("0", "60", "1"));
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
    const std::string upload = HostPath("UPLOAD/HARBTOOL.ZIP");
    EXPECT_EQ(caller.substr(at::UploadPath + 1, upload.size()), upload);
    EXPECT_EQ(Read("BBS/CONFIG.1").size(), fixture::kConfigSize);
}

// The upload description door from DOOR.SYS: the count-down accepts the
// description, the tag line is added, and the BBS finds the caller's time
// left in lines 18 and 19 with every other line as it wrote them.
TEST_F(DoorwireProgram, DoorSysLocalCallRunsTheDescriptionDoorAndReportsTheTimeLeft) {
    Write("DIZ/File_Id.Diz", "HARBOUR TOOLS\r\n");
    const std::vector<std::string> lines = DoorSysLines();
    Write("NODE1/door.sys", JoinLines(lines));
    const program::RunResult run = Bridge(DOORS_ULDESC);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/File_Id.Diz"), "HARBOUR TOOLS\r\n-- Night Harbour --\r\n");

    std::istringstream back(Read("NODE1/door.sys"));
    std::vector<std::string> after;
    for (std::string line; std::getline(back, line);) after.push_back(line.substr(0, line.size() - 1));
    ASSERT_EQ(after.size(), lines.size());
    const int seconds = std::stoi(after[17]);
    EXPECT_LE(seconds, 3000);
    EXPECT_GT(seconds, 3000 - 60);
    EXPECT_EQ(std::stoi(after[18]), seconds / 60);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 17 && i != 18) {
            EXPECT_EQ(after[i], lines[i]) << "line " << i + 1;
        }
    }
    EXPECT_EQ(Read("BBS/NVDOOR.1")[at::ScreenLines], 24);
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
    std::vector<std::string> badGraphics = DoorSysLines();
    badGraphics[19] = "VT";
    const std::vector<Case> cases = {
        {"missing", "", "", 66, "no door32.sys or DOOR.SYS in"},
        {"short_door32", "door32.sys", "2\r\n0\r\n38400\r\n", 65, "only 3 lines, door32.sys has 11"},
        {"emulation_out_of_range", "door32.sys", Door32Sys("0", "60", "9"), 65, "line 10 (emulation)"},
        {"minutes_negative", "DOOR32.SYS", Door32Sys("0", "-1", "1"), 65, "line 9 (minutes left)"},
        {"telnet_descriptor_not_open", "door32.sys", Door32Sys("2", "60", "1", "200"), 65, ": 200 is not open"},
        {"door_sys_graphics", "DOOR.SYS", JoinLines(badGraphics), 65, "line 20 (graphics mode)"},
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

TEST_F(DoorwireProgram, AFolderThatIsNotThereStopsTheBridge) {
    Write("NODE1/door32.sys", Door32Sys("0", "60", "1"));
    Write("node1.conf", "WorkDir=" + HostPath("BBS") + "\nDizDir=" + HostPath("NO/SUCH") + "\n");
    const program::RunResult run = Bridge(DOORS_DIZTIDY);
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_EQ(run.err, "doorwire: " + HostPath("node1.conf") + ": DizDir " + HostPath("NO/SUCH") + ": no such folder\n");
    EXPECT_FALSE(Exists("BBS/CONFIG.1"));
}

}  // namespace
