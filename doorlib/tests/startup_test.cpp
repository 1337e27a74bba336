// Start-up of the door runtime: the fatal start-up failures, the drop-file
// reading, the capture file, the port steps and the local screen set-up.
#include "doorlib/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "doorlib/door_end.h"
#include "doorlib/door_state.h"
#include "doorlib/text_helpers.h"
#include "doorlib/tests/door_tree.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "pc/dos/text_file.h"
#include "serial/port_record.h"

namespace {

constexpr int kNotStarted = doorlib::ExitCode(doorlib::DoorEnd::NotStarted);

using doortest::DoorTree;
using doortest::RowText;
using pc::testing::RunTestProgram;

void Start() { doorlib::InitDoorProgram(); }

// Something on the screen beforehand shows whether start-up cleared it.
void StartOnUsedScreen() {
    pc::ConsoleWrite("\r\n\r\n\r\n\r\n\r\nleft by the BBS\r\n");
    doorlib::InitDoorProgram();
}

struct FatalCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> system;  // nullopt: SYSTEM unset
    bool config;
    bool caller;
    std::vector<std::string> message;
};

TEST(Startup, FailuresShowTheFatalScreenAndEndWithTheStartFailureCode) {
    const std::string noSystem1 = "\xFE You Must have enviroment SYSTEM set to point to your bbs path!";
    const std::string noSystem2 = "\xFE Example: SET SYSTEM=C:\\BBS\\";
    const std::vector<FatalCase> cases = {
        {"no argument", {"door"}, "C:\\BBS", true, true, {"Usage  : DOORNAME <Node Number>"}},
        {"node 0", {"door", "0"}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"node 256", {"door", "256"}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"node -1", {"door", "-1"}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"node 1x", {"door", "1x"}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"empty node", {"door", ""}, "C:\\BBS", true, true, {"\xFE Invalid Node Number!"}},
        {"SYSTEM unset", {"door", "3"}, std::nullopt, true, true, {noSystem1, noSystem2}},
        {"SYSTEM empty", {"door", "3"}, "", true, true, {noSystem1, noSystem2}},
        {"CONFIG missing", {"door", "3"}, "c:\\bbs", false, true, {"\xFE File Not Found: C:\\BBS\\\\CONFIG.3"}},
        {"NVDOOR missing", {"door", "3"}, "C:\\BBS", true, false, {"\xFE File Not Found: C:\\DROP\\NVDOOR.3"}},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        DoorTree tree;
        tree.config.DropFileDir = "c:\\drop";
        if (c.config) tree.WriteConfig();
        if (c.caller) tree.WriteCaller();
        if (c.system) {
            setenv("SYSTEM", c.system->c_str(), 1);
        } else {
            unsetenv("SYSTEM");
        }
        EXPECT_EQ(RunTestProgram(c.args, StartOnUsedScreen), kNotStarted);

        const std::string title = pc::testing::ScreenRowText(1);
        EXPECT_NE(title.find("Brackenwick Door Kit"), std::string::npos);
        EXPECT_NE(title[0], ' ');
        EXPECT_NE(title[74], ' ');
        EXPECT_EQ(title.substr(75), "     ");  // the title is 75 characters wide
        EXPECT_EQ(RowText(2), std::string(75, '-'));
        for (size_t i = 0; i < c.message.size(); ++i) EXPECT_EQ(RowText(static_cast<uint8_t>(3 + i)), c.message[i]);
        EXPECT_EQ(RowText(static_cast<uint8_t>(3 + c.message.size())), "");
        EXPECT_EQ(RowText(6), "");  // what the BBS left there is gone
        if (c.caller) {
            EXPECT_EQ(tree.scratch.Read(tree.CallerName()), fixture::CallerImage(tree.caller));
        }
    }
}

TEST(Startup, NodeNumberFormsThatNameFiles) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$0A", "10"}, {" 7", "7"}, {"+255", "255"}, {"01", "1"}};
    for (const auto& [argument, extension] : cases) {
        SCOPED_TRACE(argument);
        DoorTree tree;
        tree.WriteDropFiles(extension);
        ASSERT_EQ(RunTestProgram({"door", argument}, Start), 0);
        EXPECT_EQ(doorlib::IntToText(doorlib::Door.Node), extension);
    }
}

TEST(Startup, BbsDirectoryEndsInOneBackslashEitherWay) {
    for (const char* system : {"C:\\BBS", "C:\\BBS\\"}) {
        SCOPED_TRACE(system);
        DoorTree tree;
        tree.WriteDropFiles();
        setenv("SYSTEM", system, 1);
        ASSERT_EQ(RunTestProgram({"door", "3"}, Start), 0);
        EXPECT_EQ(doorlib::Door.BbsDir, "C:\\BBS\\");
        EXPECT_EQ(doorlib::Door.Caller.UserName, tree.caller.UserName);
        EXPECT_EQ(doorlib::Door.Config.DropFileDir, "C:\\DROP");
    }
}

TEST(Startup, ShortConfigEndsWithReadPastEnd) {
    DoorTree tree;
    tree.WriteDropFiles();
    tree.scratch.Write(tree.ConfigName(), fixture::NodeConfigImage(tree.config).substr(0, 9999));
    EXPECT_EQ(RunTestProgram({"door", "3"}, Start), 100);
}

TEST(Startup, ReadOnlyCallerRecordEndsWithAccessDeniedAndIsNotWritten) {
    DoorTree tree;
    tree.WriteDropFiles();
    const std::string path = tree.scratch.path() + "/" + tree.CallerName();
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(RunTestProgram({"door", "3"}, Start), 5);
    EXPECT_EQ(tree.scratch.Read(tree.CallerName()), fixture::CallerImage(tree.caller));
}

struct ScreenCase {
    const char* name;
    uint8_t rows;
    uint8_t statusLineOn;
    bool cursorOnRow5;  // else the cursor starts at the top left
    uint8_t windowTop;
    uint8_t cursorRow;       // the output cursor afterwards, on the screen
    uint8_t whereX, whereY;  // console cursor afterwards, in the window
};

void StartAtRow5() {
    pc::ConsoleWrite("\r\n\r\n\r\n\r\nabc");  // column 4, row 5
    doorlib::InitDoorProgram();
}

TEST(Startup, LocalCallSetsWindowCursorAndStatusLine) {
    const std::vector<ScreenCase> cases = {
        {"status off", 25, 0, true, 1, 5, 1, 5},
        {"status on", 25, 1, true, 3, 5, 4, 3},
        {"status on, 50 rows", 50, 1, true, 3, 5, 4, 3},
        {"status off, 50 rows", 50, 0, true, 1, 5, 1, 5},
        {"status off, cursor on row 1", 25, 0, false, 1, 1, 1, 2},
        // Output starts below the status rows, never on them.
        {"status on, cursor on row 1", 25, 1, false, 3, 3, 1, 1},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        DoorTree tree(c.rows);
        tree.caller.StatusLineOn = c.statusLineOn;
        tree.WriteDropFiles();
        ASSERT_EQ(RunTestProgram({"door", "3"}, c.cursorOnRow5 ? StartAtRow5 : Start), 0);
        EXPECT_EQ(doorlib::Door.ScreenRows, c.rows);
        EXPECT_EQ(pc::WindowTop(), c.windowTop);
        EXPECT_EQ(pc::WindowBottom(), c.rows);
        EXPECT_EQ(doorlib::Output.CursorCol, c.cursorOnRow5 ? 4 : 1);
        EXPECT_EQ(doorlib::Output.CursorRow, c.cursorRow);
        EXPECT_EQ(pc::WhereX(), c.whereX);
        EXPECT_EQ(pc::WhereY(), c.whereY);
        if (c.statusLineOn) {
            // The caller's name in the status colours (white on blue).
            EXPECT_EQ(RowText(1).substr(0, tree.caller.UserName.size()), tree.caller.UserName);
            EXPECT_EQ(pc::testing::CellAttr(1, 1), 0x1F);
            EXPECT_EQ(pc::testing::CellAttr(2, 80), 0x1F);
        } else {
            EXPECT_EQ(pc::testing::CellAttr(1, 80), 0x07);
        }
        EXPECT_EQ(doorlib::Input.DoorStartTicks, static_cast<int32_t>(doortest::kStartTicks));
        EXPECT_EQ(doorlib::Input.LastKeyTicks, static_cast<int32_t>(doortest::kStartTicks));
        EXPECT_EQ(doorlib::Input.StatusRefreshTicks, static_cast<int32_t>(doortest::kStartTicks));
        EXPECT_EQ(doorlib::Door.Port, nullptr);
    }
}

TEST(Startup, EmulationFollowsGraphicsModeExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}, {"AN", "ASC"}};
    for (const auto& [mode, emulation] : cases) {
        SCOPED_TRACE(mode);
        DoorTree tree;
        tree.caller.GraphicsMode = mode;
        tree.WriteDropFiles();
        ASSERT_EQ(RunTestProgram({"door", "3"}, Start), 0);
        EXPECT_EQ(doorlib::Door.Emulation, emulation);
    }
}

void StartAndCapture() {
    doorlib::InitDoorProgram();
    pc::IoCheck(pc::TextPut(doorlib::Door.CaptureFile, "new"), "capture");
    pc::IoCheck(pc::CloseText(doorlib::Door.CaptureFile), "capture");
}

TEST(Startup, CaptureFileIsAppendedToOrCreated) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        DoorTree tree;
        tree.caller.CaptureOn = 1;
        tree.WriteDropFiles();
        if (existing) tree.scratch.Write("CAP/NVCAP3.CAP", "old\r\n");
        ASSERT_EQ(RunTestProgram({"door", "3"}, StartAndCapture), 0);
        EXPECT_EQ(tree.scratch.Read("CAP/NVCAP3.CAP"), existing ? "old\r\nnew" : "new");
    }
}

void StartAndCaptureOnly() {
    doorlib::InitDoorProgram();
    pc::IoCheck(pc::TextPut(doorlib::Door.CaptureFile, "kept"), "capture");
}
void CaptureThenReturn() { StartAndCaptureOnly(); }
void CaptureThenHalt() {
    StartAndCaptureOnly();
    pc::Halt(0);
}
void CaptureThenRunError() {
    StartAndCaptureOnly();
    pc::RunError(101, "test");
}

// The exit chain closes the capture file, so its last buffered text reaches
// the disk however the program ends.
TEST(Startup, CaptureFileIsClosedAtEveryProgramEnd) {
    const std::vector<std::pair<void (*)(), int>> ends = {
        {CaptureThenReturn, 0}, {CaptureThenHalt, 0}, {CaptureThenRunError, 101}};
    for (const auto& [body, code] : ends) {
        SCOPED_TRACE(code);
        DoorTree tree;
        tree.caller.CaptureOn = 1;
        tree.WriteDropFiles();
        ASSERT_EQ(RunTestProgram({"door", "3"}, body), code);
        EXPECT_EQ(tree.scratch.Read("CAP/NVCAP3.CAP"), "kept");
        EXPECT_EQ(doorlib::Door.CaptureFile.mode, pc::kTextClosed);
    }
}

TEST(Startup, CaptureOffOpensNoFile) {
    DoorTree tree;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, Start), 0);
    EXPECT_FALSE(tree.scratch.Exists("CAP/NVCAP3.CAP"));
}

// No DOOR_COMn: nothing answers at the port's base address.
TEST(Startup, RemoteCallWithoutUartStopsAtTheFirstOpen) {
    DoorTree tree;
    tree.caller.LocalMode = 0;
    tree.WriteDropFiles();
    EXPECT_EQ(RunTestProgram({"door", "3"}, StartOnUsedScreen), kNotStarted);
    EXPECT_EQ(RowText(6), "left by the BBS");  // no screen clear
    EXPECT_EQ(RowText(7), "\xFE Failed to open port: 8906");
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(doorlib::Door.OpenStatus, 8906);
}

// Start-up with the recording driver in the operation table.
void StartWithFakeDriver() {
    serial::InitPortRegistry();
    doortest::InstallFakeDriver();
    serial::PortStatus = 4242;  // a stub reached by mistake would overwrite it
    doorlib::DoorStartup();
}

TEST(Startup, RemoteCallOpensTwiceAndKeepsTheLineUp) {
    DoorTree tree;
    tree.caller.LocalMode = 0;
    tree.caller.BaudRate = 19200;
    tree.config.ComPort = 2;
    tree.config.PortIrq = 4;
    tree.config.PortBaseText = "$3F8";
    tree.config.PortVectorText = "x1";  // does not convert: the default stays
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, StartWithFakeDriver), 0);
    const std::vector<std::string> expected = {
        "SetPortAddress 1 1016 4 0",
        "OpenPort 1 2148 4096",
        "ModemControl 1 0 options 71",  // 0x77 without RestoreOnClose and DropLinesOnClose
        "ModemControl 1 1 options 71",
        "ClosePort",
        "OpenPort 1 1000 1000",
        "SetLine 19200 0 8 1",
        "ModemControl 1 0 options 71",
        "ModemControl 1 1 options 71",
    };
    EXPECT_EQ(doortest::Fake.log, expected);
    EXPECT_EQ(doorlib::Door.Port, &doortest::Fake.port);
    EXPECT_EQ(doorlib::Door.PortIndex, 1);
}

void StartWithFailingReopen() {
    serial::InitPortRegistry();
    doortest::InstallFakeDriver();
    serial::PortDriver.ClosePort = [](serial::PortHandle& handle) {
        handle = nullptr;
        doortest::Fake.openStatus = serial::kStatusNoSlot;  // the next open fails
    };
    doorlib::DoorStartup();
}

TEST(Startup, FailedReopenStopsBeforeTheLineIsSet) {
    DoorTree tree;
    tree.caller.LocalMode = 0;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, StartWithFailingReopen), kNotStarted);
    EXPECT_EQ(doortest::Fake.log.back(), "OpenPort 0 1000 1000");
    EXPECT_EQ(RowText(1), "\xFE Failed to open port: 2900");
}

TEST(Startup, LocalCallMakesNoPortCall) {
    DoorTree tree;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, StartWithFakeDriver), 0);
    EXPECT_TRUE(doortest::Fake.log.empty());
    EXPECT_EQ(serial::PortStatus, 4242);
    EXPECT_EQ(doorlib::Door.Port, nullptr);
}

// Drop files whose every field holds garbage still start: no field is
// validated and nothing reads past a field (the sanitizer build watches). The
// run ends on the fatal screen, after a finished start-up, or with the I/O
// error of a capture file that cannot be opened where the garbage points.
TEST(Startup, GarbageDropFilesStartWithoutFault) {
    const std::set<int> expectedCodes = {0, kNotStarted, pc::kDosFileNotFound, pc::kDosPathNotFound, pc::kDosAccessDenied};
    std::mt19937 random(20261222);
    int startedRounds = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        DoorTree tree;
        std::string config(fixture::kConfigSize, '\0');
        std::string caller(fixture::kCallerSize, '\0');
        for (char& byte : config) byte = static_cast<char>(random());
        for (char& byte : caller) byte = static_cast<char>(random());
        // Every other round the caller record is found too, so start-up goes on with it.
        const bool findsCaller = round % 2 == 0;
        if (findsCaller) fixture::PokeShortString(config, fixture::config_at::DropFileDir, "C:\\DROP");
        tree.scratch.Write(tree.ConfigName(), config);
        tree.scratch.Write(tree.CallerName(), caller);
        const int code = RunTestProgram({"door", "3"}, Start);
        EXPECT_TRUE(expectedCodes.count(code)) << "exit code " << code;
        if (findsCaller && code == 0 && doorlib::Door.Caller.LocalMode != 0) ++startedRounds;
    }
    EXPECT_GT(startedRounds, 0) << "no round got through start-up";
}

}  // namespace
