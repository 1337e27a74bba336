#include "tools/droplib/modern_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/droplib/tests/drop_texts.h"

namespace droplib {
namespace {

using testing::Door32Lines;
using testing::DoorSysLines;
using testing::Join;

struct Door32Case {
    std::string name;
    std::vector<std::string> lines;  // changes to the sample, by line number
    Connection connection;
    int32_t handle;
    bool ansi;
    int32_t secondsLeft;
};

TEST(Door32Test, MapsEveryLineItReads) {
    const std::vector<Door32Case> cases = {
        {"telnet_ansi", {"2", "7"}, Connection::Telnet, 7, true, 3600},
        {"local_ascii", {"0", "", "", "", "", "", "", "", "", "0"}, Connection::Local, -1, false, 3600},
        {"serial_rip", {"1", "3", "", "", "", "", "", "", "1", "3"}, Connection::Serial, 3, true, 60},
    };
    for (const Door32Case& c : cases) {
        std::vector<std::string> lines = Door32Lines();
        for (size_t i = 0; i < c.lines.size(); ++i) {
            if (!c.lines[i].empty()) lines[i] = c.lines[i];
        }
        ModernDrop drop;
        ASSERT_EQ(ParseDoor32(Join(lines, "\r\n"), drop), std::nullopt) << c.name;
        EXPECT_EQ(drop.format, DropFormat::Door32) << c.name;
        EXPECT_EQ(drop.connection, c.connection) << c.name;
        EXPECT_EQ(drop.handle, c.handle) << c.name;
        EXPECT_EQ(drop.ansi, c.ansi) << c.name;
        EXPECT_EQ(drop.secondsLeft, c.secondsLeft) << c.name;
        EXPECT_EQ(drop.speed, 38400) << c.name;
        EXPECT_EQ(drop.userName, "Ada Quill") << c.name;
        EXPECT_EQ(drop.infoLine, "quill") << c.name;
        EXPECT_EQ(drop.securityLevel, 110) << c.name;
        EXPECT_EQ(drop.node, 3) << c.name;
        EXPECT_FALSE(drop.screenLines.has_value()) << c.name;
    }
}

// LF-only lines, blanks around values, a Ctrl-Z and lines past the eleventh
// are all read as a DOS text file would be.
TEST(Door32Test, ReadsLooseTextFiles) {
    std::vector<std::string> lines = Door32Lines();
    lines[8] = "  45 \t";
    lines[5] = "Ada Quill  ";
    lines.push_back("an extra line");
    ModernDrop drop;
    ASSERT_EQ(ParseDoor32(Join(lines, "\n") + "\n\x1A" + "garbage", drop), std::nullopt);
    EXPECT_EQ(drop.secondsLeft, 45 * 60);
    EXPECT_EQ(drop.userName, "Ada Quill");
}

struct BadCase {
    size_t line;  // 1-based; 0 removes lines instead
    std::string value;
    std::string expected;  // part of the reason
};

TEST(Door32Test, RefusesShortFilesAndValuesOutOfRange) {
    const std::vector<BadCase> cases = {
        {0, "", "only 10 lines, door32.sys has 11"},
        {1, "3", "line 1 (connection type)"},
        {2, "sock", "line 2 (descriptor of the connection)"},
        {2, "-1", "line 2"},
        {3, "fast", "line 3 (speed)"},
        {6, "  ", "line 6 (real name): is empty"},
        {8, "256", "line 8 (security level): \"256\" is not a number 0..255"},
        {9, "-1", "line 9 (minutes left)"},
        {9, "35791395", "line 9"},
        {10, "5", "line 10 (emulation)"},
        {11, "0", "line 11 (node)"},
        {11, "256", "line 11 (node)"},
    };
    for (const BadCase& c : cases) {
        std::vector<std::string> lines = Door32Lines();
        if (c.line == 0) {
            lines.pop_back();
        } else {
            lines[c.line - 1] = c.value;
        }
        ModernDrop drop;
        const auto error = ParseDoor32(Join(lines, "\r\n"), drop);
        ASSERT_TRUE(error.has_value()) << c.expected;
        EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
        EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    }
}

TEST(DoorSysTest, MapsEveryLineItReads) {
    struct Case {
        std::string name;
        std::string port, lockedSpeed, graphics;
        Connection connection;
        int32_t speed;
        bool ansi;
    };
    const std::vector<Case> cases = {
        {"remote_graphics", "COM1:", "19200", "GR", Connection::StandardStreams, 19200, true},
        {"local_no_graphics", "COM0:", "Y", "NG", Connection::Local, 2400, false},
        {"rip_lower_case_no_colon", "com2", "N", "rip", Connection::StandardStreams, 2400, true},
        {"seven_even", "COM1:", "0", "7E", Connection::StandardStreams, 2400, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = DoorSysLines();
        lines[0] = c.port;
        lines[4] = c.lockedSpeed;
        lines[19] = c.graphics;
        ModernDrop drop;
        ASSERT_EQ(ParseDoorSys(Join(lines, "\r\n"), drop), std::nullopt) << c.name;
        EXPECT_EQ(drop.format, DropFormat::DoorSys);
        EXPECT_EQ(drop.connection, c.connection) << c.name;
        EXPECT_EQ(drop.speed, c.speed) << c.name;
        EXPECT_EQ(drop.ansi, c.ansi) << c.name;
        EXPECT_EQ(drop.node, 2) << c.name;
        EXPECT_EQ(drop.userName, "Ada Quill");
        EXPECT_EQ(drop.infoLine, "Harbour Town");
        EXPECT_EQ(drop.securityLevel, 110);
        EXPECT_EQ(drop.secondsLeft, 7560);
        EXPECT_EQ(drop.screenLines, 23);
        EXPECT_EQ(drop.uploadCount, 4);
        EXPECT_EQ(drop.downloadCount, 12);
        EXPECT_EQ(drop.uploadKilobytes, 345.0);
        EXPECT_EQ(drop.downloadKilobytes, 6789.0);
    }
}

TEST(DoorSysTest, TheOlderShortFormHasNoVolumes) {
    std::vector<std::string> lines = DoorSysLines();
    lines.resize(kDoorSysMinLines);
    ModernDrop drop;
    ASSERT_EQ(ParseDoorSys(Join(lines, "\r\n"), drop), std::nullopt);
    EXPECT_FALSE(drop.uploadKilobytes.has_value());
    EXPECT_FALSE(drop.downloadKilobytes.has_value());
    EXPECT_EQ(drop.downloadCount, 12);
}

TEST(DoorSysTest, RefusesShortFilesAndValuesOutOfRange) {
    const std::vector<BadCase> cases = {
        {0, "", "only 30 lines, DOOR.SYS has 31"},
        {1, "LPT1:", "line 1 (port)"},
        {1, "COM-1:", "line 1 (port)"},
        {4, "0", "line 4 (node)"},
        {10, "", "line 10 (user name): is empty"},
        {15, "300", "line 15 (security level)"},
        {18, "-5", "line 18 (seconds left)"},
        {20, "ANSI", "line 20 (graphics mode): \"ANSI\" is not GR, RIP, NG or 7E"},
        {21, "256", "line 21 (page length)"},
    };
    for (const BadCase& c : cases) {
        std::vector<std::string> lines = DoorSysLines();
        if (c.line == 0) {
            lines.resize(kDoorSysMinLines - 1);
        } else {
            lines[c.line - 1] = c.value;
        }
        ModernDrop drop;
        const auto error = ParseDoorSys(Join(lines, "\r\n"), drop);
        ASSERT_TRUE(error.has_value()) << c.expected;
        EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
    }
}

// What the door only shows may be empty or in another form; the defaults
// apply. Lines the door needs are still checked (above).
TEST(DoorSysTest, LinesTheDoorDoesNotNeedMayBeEmptyOrOutOfForm) {
    std::vector<std::string> lines = DoorSysLines();
    for (const size_t number : {19, 28, 29, 48, 49}) lines[number - 1] = number % 2 == 0 ? "" : "n/a";
    ModernDrop drop;
    ASSERT_EQ(ParseDoorSys(Join(lines, "\r\n"), drop), std::nullopt);
    EXPECT_FALSE(drop.uploadCount.has_value());
    EXPECT_FALSE(drop.downloadCount.has_value());
    EXPECT_FALSE(drop.uploadKilobytes.has_value());
    EXPECT_FALSE(drop.downloadKilobytes.has_value());
    EXPECT_EQ(drop.secondsLeft, 7560);
}

TEST(DropFilesTest, CrOnlyLineEndsAreNamedAsTheCause) {
    ModernDrop drop;
    const auto door32 = ParseDoor32(Join(Door32Lines(), "\r"), drop);
    const auto doorSys = ParseDoorSys(Join(DoorSysLines(), "\r"), drop);
    for (const auto& error : {door32, doorSys}) {
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("CR alone"), std::string::npos) << *error;
    }
}

TEST(DoorSysTest, TimeLeftGoesBackIntoLinesEighteenAndNineteenOnly) {
    const std::vector<std::string> lines = DoorSysLines();
    for (const std::string ending : {"\r\n", "\n"}) {
        const std::string text = Join(lines, ending) + ending;
        std::vector<std::string> expected = lines;
        expected[17] = "3599";
        expected[18] = "59";
        EXPECT_EQ(WithTimeLeft(text, 3599), Join(expected, ending) + ending);
    }
    // A last line without an end stays without one.
    const std::string written = WithTimeLeft(Join(lines, "\r\n"), 60);
    EXPECT_TRUE(written.ends_with("\r\n" + lines.back())) << written;
}

TEST(DropFileNameTest, TellsTheFormatByNameInAnyCase) {
    EXPECT_EQ(FormatOfName("DOOR32.SYS"), DropFormat::Door32);
    EXPECT_EQ(FormatOfName("door32.sys"), DropFormat::Door32);
    EXPECT_EQ(FormatOfName("Door.Sys"), DropFormat::DoorSys);
    EXPECT_EQ(FormatOfName("DORINFO1.DEF"), std::nullopt);
    EXPECT_EQ(FormatOfName("door.sys.bak"), std::nullopt);
}

}  // namespace
}  // namespace droplib
