// The sysop's dropfile tool as a program: write drop files from settings,
// read the bytes back at the documented offsets, show them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/drop_fixture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
namespace at = fixture::caller_at;
namespace cat = fixture::config_at;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class DropfileToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dropfile_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The tool as the sysop runs it, in the test's own environment.
    static program::RunResult Run(const std::vector<std::string>& args) {
        program::RunOptions options;
        options.args = args;
        options.env = program::HostEnvironment();
        return program::Run(DOORS_DROPFILE, options);
    }

    fs::path dir_;
};

TEST_F(DropfileToolTest, WritesFieldsAtTheirOffsetsAndZeroElsewhere) {
    const program::RunResult run = Run({"write", dir_.string(), "01", "UserName=Ada\\xFEQuill", "DizDir=C:\\DIZ",
                             "SysopMacro20=@X1Fbye", "ComPort=2", "SecondsLeft=-5", "UploadVolume=2.5",
                             "LocalMode=1", "BaudRate=115200"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string config = ReadFile(dir_ / "CONFIG.01");
    const std::string caller = ReadFile(dir_ / "NVDOOR.01");
    ASSERT_EQ(config.size(), fixture::kConfigSize);
    ASSERT_EQ(caller.size(), fixture::kCallerSize);

    std::string expectedConfig(fixture::kConfigSize, '\0');
    fixture::PokeShortString(expectedConfig, cat::DizDir, "C:\\DIZ");
    fixture::PokeShortString(expectedConfig, cat::SysopMacros + 66 * 19, "@X1Fbye");
    fixture::PokeByte(expectedConfig, cat::ComPort, 2);
    EXPECT_EQ(config, expectedConfig);

    std::string expectedCaller(fixture::kCallerSize, '\0');
    fixture::PokeShortString(expectedCaller, at::UserName, "Ada\xFEQuill");
    fixture::PokeInt32(expectedCaller, at::SecondsLeft, -5);
    fixture::PokeDouble(expectedCaller, at::UploadVolume, 2.5);
    fixture::PokeByte(expectedCaller, at::LocalMode, 1);
    fixture::PokeInt32(expectedCaller, at::BaudRate, 115200);
    EXPECT_EQ(caller, expectedCaller);
}

TEST_F(DropfileToolTest, FromFilesKeepsEveryOtherByte) {
    const std::string callerImage = fixture::CallerImage({});
    const std::string configImage = fixture::NodeConfigImage({});
    WriteFile(dir_ / "old_caller", callerImage + "tail");
    WriteFile(dir_ / "old_config", configImage);
    fs::create_directories(dir_ / "drop");
    const program::RunResult run = Run({"write", dir_.string(), "7", "--from-caller", (dir_ / "old_caller").string(),
                             "--from-config", (dir_ / "old_config").string(), "--nvdoor-dir",
                             (dir_ / "drop").string(), "SecondsLeft=600", "FlagS=1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::string expected = callerImage;
    fixture::PokeInt32(expected, at::SecondsLeft, 600);
    fixture::PokeByte(expected, at::FlagS, 1);
    EXPECT_EQ(ReadFile(dir_ / "drop" / "NVDOOR.7"), expected);
    EXPECT_FALSE(fs::exists(dir_ / "NVDOOR.7"));
    EXPECT_EQ(ReadFile(dir_ / "CONFIG.7"), configImage);
}

TEST_F(DropfileToolTest, BadSettingsFailWithExitCodeTwo) {
    const std::vector<std::string> bad = {
        "NoSuchField=1",    "ComPort=256",   "ComPort=-1",         "ComPort=two",
        "SecondsLeft=1.5",  "BaudRate=2147483648", "UploadVolume=abc", "GraphicsMode=ANSI",
        "UserName=" + std::string(31, 'n'), "PortVectorText=\\x01\\x02\\x03\\x04", "UserName",
    };
    for (const std::string& setting : bad) {
        const program::RunResult run = Run({"write", dir_.string(), "1", setting});
        EXPECT_EQ(run.exitCode, 2) << setting;
        EXPECT_FALSE(run.err.empty()) << setting;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << setting << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "NVDOOR.1")) << setting;
    }
}

// What show prints, written back with write, gives the same fields again,
// even for bytes that need escapes (backslashes, x after a backslash, CP437).
TEST_F(DropfileToolTest, ShowOutputWritesBackToTheSameFields) {
    fixture::CallerFields f;
    f.UserName = "A\\xB\\\\C\xFE\x01";
    f.UploadPath = "C:\\xfer\\UP.ZIP";
    f.UploadVolume = 0.1;
    f.SecondsLeft = -2147483647 - 1;
    const std::string image = fixture::CallerImage(f);
    WriteFile(dir_ / "NVDOOR.5", image);
    const program::RunResult shown = Run({"show", (dir_ / "NVDOOR.5").string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("UserName=A\\\\xB\\\\\\C\\xFE\\x01\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("UploadPath=C:\\\\xfer\\UP.ZIP\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("SecondsLeft=-2147483648\n"), std::string::npos);

    std::vector<std::string> args{"write", (dir_ / "again").string(), "5"};
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    fs::create_directories(dir_ / "again");
    const program::RunResult written = Run(args);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const program::RunResult again = Run({"show", (dir_ / "again" / "NVDOOR.5").string()});
    EXPECT_EQ(again.out, shown.out);
}

TEST_F(DropfileToolTest, ShowTellsTheRecordByNameOrSize) {
    fixture::NodeConfigFields named;
    named.DropFileDir = "C:\\DROP";
    fixture::NodeConfigFields sized;
    sized.DizDir = "C:\\DIZ";
    WriteFile(dir_ / "config.2", fixture::NodeConfigImage(named));
    WriteFile(dir_ / "node2.bin", fixture::NodeConfigImage(sized) + "x");
    const program::RunResult run = Run({"show", (dir_ / "config.2").string(), (dir_ / "node2.bin").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("DropFileDir=C:\\DROP\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DizDir=C:\\DIZ\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("# " + (dir_ / "node2.bin").string() + "\n"), std::string::npos);

    WriteFile(dir_ / "NVDOOR.3", std::string(1000, 'x'));
    EXPECT_EQ(Run({"show", (dir_ / "NVDOOR.3").string()}).exitCode, 2);
}

}  // namespace
