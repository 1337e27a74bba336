#include "tools/droplib/bridge_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "tests/support/drop_fixture.h"
#include "tools/droplib/field_text.h"
#include "tools/droplib/tests/drop_texts.h"

namespace droplib {
namespace {

namespace at = fixture::caller_at;
namespace cat = fixture::config_at;

constexpr std::string_view kUpload = "/srv/bbs/upload/NEWTOOLS.ZIP";
constexpr std::string_view kDropFolder = "/srv/bbs/node3";

ModernDrop Door32(const std::vector<std::pair<size_t, std::string>>& changes = {}) {
    std::vector<std::string> lines = testing::Door32Lines();
    for (const auto& [line, value] : changes) lines[line - 1] = value;
    ModernDrop drop;
    EXPECT_EQ(ParseDoor32(testing::Join(lines, "\r\n"), drop), std::nullopt);
    return drop;
}

ModernDrop DoorSys(const std::vector<std::pair<size_t, std::string>>& changes = {}) {
    std::vector<std::string> lines = testing::DoorSysLines();
    for (const auto& [line, value] : changes) lines[line - 1] = value;
    ModernDrop drop;
    EXPECT_EQ(ParseDoorSys(testing::Join(lines, "\r\n"), drop), std::nullopt);
    return drop;
}

std::string Text(const uint8_t* image, size_t offset) {
    return std::string(reinterpret_cast<const char*>(image) + offset + 1, image[offset]);
}

int32_t Int32(const uint8_t* image, size_t offset) {
    const std::string bytes(reinterpret_cast<const char*>(image), offset + 4);
    return fixture::PeekInt32(bytes, offset);
}

struct LineCase {
    std::string name;
    ModernDrop drop;
    std::string settings;
    std::string line;
    uint8_t localMode;
    int32_t baudRate;
};

TEST(BridgeSetupTest, WiresTheConnectionAndMapsTheCall) {
    const std::vector<LineCase> cases = {
        {"telnet_on_its_descriptor", Door32(), "", "telnet+fd:7", 0, 38400},
        {"telnet_speed_out_of_uart_range", Door32({{3, "1000000"}}), "", "telnet+fd:7", 0, 38400},
        {"telnet_speed_zero", Door32({{3, "0"}}), "", "telnet+fd:7", 0, 38400},
        {"serial_on_its_descriptor", Door32({{1, "1"}, {3, "19200"}}), "", "fd:7", 0, 19200},
        {"serial_on_a_device", Door32({{1, "1"}, {3, "0"}}), "Line=/dev/ttyS1", "/dev/ttyS1", 0, 38400},
        {"local_ignores_line", Door32({{1, "0"}}), "Line=/dev/ttyS1", "", 1, 38400},
        {"door_sys_on_standard_streams", DoorSys(), "", "telnet+stdio", 0, 19200},
        {"door_sys_raw_standard_streams", DoorSys(), "Line=stdio", "stdio", 0, 19200},
        {"door_sys_local", DoorSys({{1, "COM0:"}}), "", "", 1, 19200},
        {"terminal_utf8", Door32(), "Terminal=utf8", "utf8+telnet+fd:7", 0, 38400},
        {"terminal_auto", DoorSys(), "Terminal=auto", "autoutf8+telnet+stdio", 0, 19200},
        {"terminal_cp437", Door32(), "Terminal=cp437", "telnet+fd:7", 0, 38400},
        {"terminal_on_a_device", Door32({{1, "1"}, {3, "2400"}}), "Line=/dev/ttyS1\nTerminal=utf8", "utf8+/dev/ttyS1",
         0, 2400},
        {"terminal_line_says_it", Door32(), "Terminal=auto\nLine=utf8+fd:7", "utf8+fd:7", 0, 38400},
        {"terminal_local", Door32({{1, "0"}}), "Terminal=utf8", "", 1, 38400},
    };
    for (const LineCase& c : cases) {
        BridgeSetup setup;
        ASSERT_EQ(BuildSetup(c.drop, c.settings, kUpload, kDropFolder, setup), std::nullopt) << c.name;
        EXPECT_EQ(setup.line, c.line) << c.name;
        const uint8_t* image = setup.caller.image.data();
        EXPECT_EQ(image[at::LocalMode], c.localMode) << c.name;
        EXPECT_EQ(Int32(image, at::BaudRate), c.baudRate) << c.name;
        EXPECT_EQ(setup.config.image[cat::ComPort], 1) << c.name;
        EXPECT_EQ(Text(image, at::UploadPath), "\\srv\\bbs\\upload\\NEWTOOLS.ZIP") << c.name;
        EXPECT_EQ(Text(image, at::UserName), "Ada Quill") << c.name;
        EXPECT_EQ(image[at::SecurityLevel], 110) << c.name;
        EXPECT_EQ(Text(image, at::GraphicsMode), "ANS") << c.name;
    }
}

TEST(BridgeSetupTest, TimeEmulationAndNamesAsTheCallerKnowsThem) {
    BridgeSetup setup;
    ASSERT_EQ(BuildSetup(Door32({{9, "25"}, {10, "0"}, {6, std::string(40, 'n')}, {7, "Q"}}), "", kUpload,
                         kDropFolder, setup),
              std::nullopt);
    const uint8_t* image = setup.caller.image.data();
    EXPECT_EQ(Int32(image, at::SecondsLeft), 25 * 60);
    EXPECT_EQ(Text(image, at::GraphicsMode), "ASC");
    EXPECT_EQ(Text(image, at::UserName), std::string(30, 'n'));  // cut to the field
    EXPECT_EQ(Text(image, at::InfoLine), "Q");
}

// The configuration fills what door32.sys lacks; every folder it does not
// name is the working directory; the rest keeps the documented defaults.
TEST(BridgeSetupTest, ConfigurationFillsWhatTheDropFileLacks) {
    const std::string settings =
        "# node 3\n"
        "; both kinds of comment\n"
        "\n"
        "WorkDir = /srv/bbs/doors\r\n"
        "HoldDir=/srv/bbs/hold\n"
        "DescTagLine=\\x20-- Night Harbour --\n"
        "SysopMacro3=@X0EBack in five\n"
        "StatusBack=4\n"
        "ScreenLines=40\n"
        "CaptureOn=1\n";
    BridgeSetup setup;
    ASSERT_EQ(BuildSetup(Door32(), settings, kUpload, kDropFolder, setup), std::nullopt);
    EXPECT_EQ(setup.workDir, "/srv/bbs/doors");
    const uint8_t* config = setup.config.image.data();
    EXPECT_EQ(Text(config, cat::HoldDir), "/srv/bbs/hold");
    EXPECT_EQ(Text(config, cat::DropFileDir), "/srv/bbs/doors");
    EXPECT_EQ(Text(config, cat::DizDir), "/srv/bbs/doors");
    EXPECT_EQ(Text(config, cat::CaptureDir), "/srv/bbs/doors");
    EXPECT_EQ(Text(config, cat::SysopMacros + 66 * 2), "@X0EBack in five");
    EXPECT_EQ(config[cat::StatusFore], kDefaultStatusFore);
    EXPECT_EQ(config[cat::StatusBack], 4);
    EXPECT_EQ(config[cat::StatusPageFore], kDefaultStatusPageFore);
    const uint8_t* caller = setup.caller.image.data();
    EXPECT_EQ(Text(caller, at::DescTagLine), " -- Night Harbour --");
    EXPECT_EQ(caller[at::ScreenLines], 40);
    EXPECT_EQ(caller[at::CaptureOn], 1);
    EXPECT_EQ(caller[at::StatusLineOn], 1);

    // DOOR.SYS has a page length of its own, and the working directory is
    // the drop file's folder when the configuration names none.
    ASSERT_EQ(BuildSetup(DoorSys(), "ScreenLines=40\n", kUpload, kDropFolder, setup), std::nullopt);
    EXPECT_EQ(setup.caller.image[at::ScreenLines], 23);
    EXPECT_EQ(Int32(setup.caller.image.data(), at::UploadCount), 4);
    EXPECT_EQ(setup.workDir, kDropFolder);
    EXPECT_EQ(Text(setup.config.image.data(), cat::HoldDir), kDropFolder);
}

// One configuration for every node: %N is the node of the call.
TEST(BridgeSetupTest, NodeNumberStandsInForPercentN) {
    const std::string settings =
        "WorkDir=/srv/bbs/node%N\n"
        "DizDir=/srv/bbs/node%N/diz\n"
        "HoldDir=/srv/bbs/hold\n"
        "DescTagLine=-- Uploaded on node %N --\n";
    BridgeSetup setup;
    ASSERT_EQ(BuildSetup(Door32({{11, "7"}}), settings, kUpload, kDropFolder, setup), std::nullopt);
    EXPECT_EQ(setup.workDir, "/srv/bbs/node7");
    EXPECT_EQ(Text(setup.config.image.data(), cat::DizDir), "/srv/bbs/node7/diz");
    EXPECT_EQ(Text(setup.config.image.data(), cat::DropFileDir), "/srv/bbs/node7");
    EXPECT_EQ(Text(setup.config.image.data(), cat::HoldDir), "/srv/bbs/hold");
    EXPECT_EQ(Text(setup.caller.image.data(), at::DescTagLine), "-- Uploaded on node 7 --");

    ASSERT_EQ(BuildSetup(DoorSys({{4, "12"}}), settings, kUpload, kDropFolder, setup), std::nullopt);
    EXPECT_EQ(setup.workDir, "/srv/bbs/node12");
}

TEST(BridgeSetupTest, RefusesBadConfigurationsAndWhatTheDoorCannotTake) {
    struct Case {
        ModernDrop drop;
        std::string settings;
        std::string upload;
        std::string expected;
    };
    const std::string upload(kUpload);
    const std::vector<Case> cases = {
        {Door32(), "UserName=Someone Else\n", upload, "line 1: UserName comes from the drop file"},
        {Door32(), "#\nSecondsLeft=99999\n", upload, "line 2: SecondsLeft comes from the drop file"},
        {Door32(), "NoSuchField=1\n", upload, "line 1: unknown field \"NoSuchField\""},
        {Door32(), "StatusFore=300\n", upload, "line 1: StatusFore: \"300\" is not a number 0..255"},
        {Door32(), "\nHoldDir\n", upload, "line 2: \"HoldDir\" is not Key=value"},
        {Door32(), "WorkDir=doors\n", upload, "WorkDir \"doors\" is not an absolute path"},
        {Door32(), "WorkDir=/" + std::string(79, 'w') + "\n", upload, "is longer than 79 characters"},
        {Door32(), "WorkDir=/" + std::string(70, 'w') + "\n", upload, "DropFileDir \"/www"},
        {Door32(), "DropFileDir=C:\\BBS\n", upload, "DropFileDir \"C:\\BBS\" is not an absolute path"},
        {Door32(), "HoldDir=/" + std::string(60, 'h') + "\n", upload, "HoldDir: text of 61 bytes is too long"},
        {Door32({{1, "1"}, {3, "230400"}}), "", upload, "speed 230400 of a serial call is outside 110..115200"},
        {DoorSys({{5, "50"}}), "Line=/dev/ttyS0", upload, "speed 50 of a serial call"},
        {Door32(), "Terminal=latin1\n", upload, "line 1: Terminal is cp437, utf8 or auto, not \"latin1\""},
        {Door32(), "", "/" + std::string(255, 'u'), "the upload's path is longer than 255 characters"},
        {Door32(), "", "/srv/bbs/UP/..\\victim\\precious", "the upload's path holds a backslash"},
    };
    for (const Case& c : cases) {
        BridgeSetup setup;
        const auto error = BuildSetup(c.drop, c.settings, c.upload, kDropFolder, setup);
        ASSERT_TRUE(error.has_value()) << c.expected;
        EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
        EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    }
}

}  // namespace
}  // namespace droplib

namespace droplib {
namespace {

// A CONFIG or NVDOOR the bridge writes is never written through a link that
// someone else could have planted: here one in a folder anybody may write.
TEST(SaveWholeTest, RefusesALinkInAFolderOthersWrite) {
    std::string folder = std::filesystem::temp_directory_path().string() + "/savewhole-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string target = folder + "/target";
    { std::ofstream(target) << "precious"; }
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/CONFIG.1").c_str()), 0);
    const auto failure = SaveWhole(folder + "/CONFIG.1", "new content");
    EXPECT_TRUE(failure.has_value());
    std::ifstream in(target);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "precious");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace droplib
