#include "doorlib/drop_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "tests/support/drop_fixture.h"

namespace doorlib {
namespace {

namespace at = fixture::caller_at;
namespace cat = fixture::config_at;

template <size_t N>
void Load(std::array<uint8_t, N>& image, const std::string& bytes) {
    ASSERT_GE(bytes.size(), N);
    std::copy_n(bytes.begin(), N, image.begin());
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& image) {
    return std::string(image.begin(), image.end());
}

fixture::CallerFields SampleCaller() {
    fixture::CallerFields f;
    f.UserName = "Ada Quill";
    f.InfoLine = std::string(170, 'i');
    f.ConfAccess = "ABCDEFG";
    f.ScreenLines = 24;
    f.SecurityLevel = 110;
    f.UploadCount = -123456789;
    f.DownloadCount = 0x01020304;
    f.UploadVolume = 1234567.5;
    f.DownloadVolume = -0.25;
    f.SecondsLeft = 3599;
    f.DescTagLine = std::string(255, 't');
    f.ChattedFlag = 1;
    f.CarrierLostFlag = 2;
    f.FlagS = 3;
    f.FlagC = 4;
    f.StatusLineOn = 5;
    f.CaptureOn = 6;
    f.FlagF = 7;
    f.ChatRequest = 8;
    f.GraphicsMode = "ANS";
    f.LocalMode = 9;
    f.UploadPath = "C:\\UP\\" + std::string(249, 'p');
    f.BaudRate = 115200;
    return f;
}

TEST(DropFilesTest, DecodesEveryCallerField) {
    const fixture::CallerFields f = SampleCaller();
    CallerRecord r;
    Load(r.image, fixture::CallerImage(f));
    DecodeCallerRecord(r);
    EXPECT_EQ(r.UserName, f.UserName);
    EXPECT_EQ(r.InfoLine, f.InfoLine);
    EXPECT_EQ(r.ConfAccess, f.ConfAccess);
    EXPECT_EQ(r.ScreenLines, f.ScreenLines);
    EXPECT_EQ(r.SecurityLevel, f.SecurityLevel);
    EXPECT_EQ(r.UploadCount, f.UploadCount);
    EXPECT_EQ(r.DownloadCount, f.DownloadCount);
    EXPECT_EQ(r.UploadVolume, f.UploadVolume);
    EXPECT_EQ(r.DownloadVolume, f.DownloadVolume);
    EXPECT_EQ(r.SecondsLeft, f.SecondsLeft);
    EXPECT_EQ(r.DescTagLine, f.DescTagLine);
    EXPECT_EQ(r.ChattedFlag, f.ChattedFlag);
    EXPECT_EQ(r.CarrierLostFlag, f.CarrierLostFlag);
    EXPECT_EQ(r.FlagS, f.FlagS);
    EXPECT_EQ(r.FlagC, f.FlagC);
    EXPECT_EQ(r.StatusLineOn, f.StatusLineOn);
    EXPECT_EQ(r.CaptureOn, f.CaptureOn);
    EXPECT_EQ(r.FlagF, f.FlagF);
    EXPECT_EQ(r.ChatRequest, f.ChatRequest);
    EXPECT_EQ(r.GraphicsMode, f.GraphicsMode);
    EXPECT_EQ(r.LocalMode, f.LocalMode);
    EXPECT_EQ(r.UploadPath, f.UploadPath);
    EXPECT_EQ(r.BaudRate, f.BaudRate);
}

// Sysop macro texts of different lengths.
std::string MacroText(size_t k) { return "@X1" + std::to_string(k) + std::string(k * 3, 'm'); }

TEST(DropFilesTest, DecodesEveryNodeConfigField) {
    fixture::NodeConfigFields f;
    f.DropFileDir = "C:\\DROP" + std::string(53, 'd');
    f.HoldDir = "C:\\HOLD";
    f.DizDir = "C:\\DIZ";
    f.CaptureDir = "C:\\CAP";
    f.PortIrq = 7;
    f.PortVectorText = "$0F";
    f.PortBaseText = "$03E8";
    f.ComPort = 2;
    f.StatusFore = 14;
    f.StatusBack = 4;
    f.StatusPageFore = 12;
    f.LocalAnsiNoColour = 1;
    std::string image = fixture::NodeConfigImage(f);
    for (size_t k = 0; k < 20; ++k) {
        fixture::PokeShortString(image, cat::SysopMacros + 66 * k, MacroText(k));
    }
    NodeConfig c;
    Load(c.image, image);
    DecodeNodeConfig(c);
    EXPECT_EQ(c.DropFileDir, f.DropFileDir);
    EXPECT_EQ(c.HoldDir, f.HoldDir);
    EXPECT_EQ(c.DizDir, f.DizDir);
    EXPECT_EQ(c.CaptureDir, f.CaptureDir);
    EXPECT_EQ(c.PortIrq, f.PortIrq);
    EXPECT_EQ(c.PortVectorText, f.PortVectorText);
    EXPECT_EQ(c.PortBaseText, f.PortBaseText);
    EXPECT_EQ(c.ComPort, f.ComPort);
    EXPECT_EQ(c.StatusFore, f.StatusFore);
    EXPECT_EQ(c.StatusBack, f.StatusBack);
    EXPECT_EQ(c.StatusPageFore, f.StatusPageFore);
    EXPECT_EQ(c.LocalAnsiNoColour, f.LocalAnsiNoColour);
    for (size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(c.SysopMacros[k], MacroText(k)) << k;
    }
}

TEST(DropFilesTest, EncodeChangesExactlyTheChangedFields) {
    const std::string original = fixture::CallerImage(SampleCaller());
    CallerRecord r;
    Load(r.image, original);
    DecodeCallerRecord(r);
    r.SecondsLeft = static_cast<int32_t>(0x8899AABB);
    r.FlagS = 0;
    r.CarrierLostFlag = 1;
    r.ChatRequest = 0;
    EncodeCallerRecord(r);

    std::string expected = original;
    fixture::PokeInt32(expected, at::SecondsLeft, static_cast<int32_t>(0x8899AABB));
    fixture::PokeByte(expected, at::FlagS, 0);
    fixture::PokeByte(expected, at::CarrierLostFlag, 1);
    fixture::PokeByte(expected, at::ChatRequest, 0);
    EXPECT_EQ(Bytes(r.image), expected);
}

TEST(DropFilesTest, EncodedTextKeepsTheBytesPastItsLength) {
    std::string original = fixture::CallerImage(SampleCaller());
    CallerRecord r;
    Load(r.image, original);
    DecodeCallerRecord(r);
    r.UserName = "Bo";
    r.GraphicsMode = "ASCII";  // cut to the field's 3 characters
    EncodeCallerRecord(r);

    std::string expected = original;
    expected[at::UserName] = 2;
    expected.replace(at::UserName + 1, 2, "Bo");
    expected[at::GraphicsMode] = 3;
    expected.replace(at::GraphicsMode + 1, 3, "ASC");
    EXPECT_EQ(Bytes(r.image), expected);
}

// Any image, however garbled, decodes inside its own bounds, and an
// untouched record encodes back byte for byte (length bytes included).
TEST(DropFilesTest, GarbageImagesDecodeInBoundsAndEncodeBackUnchanged) {
    std::mt19937 random(1453);
    for (int round = 0; round < 20; ++round) {
        CallerRecord r;
        NodeConfig c;
        for (uint8_t& b : r.image) b = static_cast<uint8_t>(random());
        for (uint8_t& b : c.image) b = static_cast<uint8_t>(random());
        r.image[at::InfoLine] = 0xFF;
        r.image[at::DescTagLine] = 0xFF;
        r.image[at::UserName] = 200;
        c.image[cat::SysopMacros + 66 * 19] = 0xFF;
        c.image[cat::PortBaseText] = 0xFF;
        const auto callerBytes = r.image;
        const auto configBytes = c.image;
        DecodeCallerRecord(r);
        DecodeNodeConfig(c);
        EXPECT_EQ(r.InfoLine.size(), 170u);
        EXPECT_EQ(r.DescTagLine.size(), 255u);
        EXPECT_EQ(r.UserName.size(), 30u);
        EXPECT_EQ(c.SysopMacros[19].size(), 65u);
        EXPECT_EQ(c.PortBaseText.size(), 6u);
        const auto info = callerBytes.begin() + at::InfoLine + 1;
        EXPECT_EQ(r.InfoLine, std::string(info, info + 170));
        EncodeCallerRecord(r);
        EncodeNodeConfig(c);
        EXPECT_EQ(r.image, callerBytes);
        EXPECT_EQ(c.image, configBytes);
    }
}

TEST(DropFilesTest, FileNames) {
    EXPECT_EQ(ConfigFileName("C:\\BBS\\", 3), "C:\\BBS\\\\CONFIG.3");
    EXPECT_EQ(CallerFileName("C:\\DROP", 255), "C:\\DROP\\NVDOOR.255");
    EXPECT_EQ(CaptureFileName("C:\\CAP", 12), "C:\\CAP\\NVCAP12.CAP");
}

// ---- files -----------------------------------------------------------------

class DropFileIoTest : public ::testing::Test {
protected:
    pc::testing::TestMachine machine_;
    pc::testing::ScratchDir scratch_;
};

TEST_F(DropFileIoTest, ReadsOnlyTheFirstRecord) {
    fixture::NodeConfigFields f;
    f.DizDir = "C:\\DIZ";
    const std::string config = fixture::NodeConfigImage(f);
    scratch_.Write("CONFIG.3", config + "trailing bytes");
    const std::string caller = fixture::CallerImage(SampleCaller());
    scratch_.Write("NVDOOR.3", caller + "more");

    NodeConfig c;
    c.image.fill(0xEE);
    ReadNodeConfig("CONFIG.3", c);
    EXPECT_EQ(Bytes(c.image), config);
    EXPECT_EQ(c.DizDir, "C:\\DIZ");
    CallerRecord r;
    ReadCallerRecord("NVDOOR.3", r);
    EXPECT_EQ(Bytes(r.image), caller);
    EXPECT_EQ(r.UserName, "Ada Quill");
    EXPECT_EQ(pc::FileOpenMode, 2);
}

void ReadShortConfig() {
    NodeConfig c;
    ReadNodeConfig("CONFIG.3", c);
}
void ReadMissingCaller() {
    CallerRecord r;
    ReadCallerRecord("NVDOOR.9", r);
}
void ReadCaller() {
    CallerRecord r;
    ReadCallerRecord("NVDOOR.3", r);
}

TEST_F(DropFileIoTest, FailuresEndThroughTheIoCheck) {
    scratch_.Write("CONFIG.3", std::string(9999, 'c'));
    EXPECT_EQ(pc::testing::RunTestProgram({"DOOR"}, &ReadShortConfig), 100);
    EXPECT_EQ(pc::FileOpenMode, 2);
    EXPECT_EQ(pc::testing::RunTestProgram({"DOOR"}, &ReadMissingCaller), 2);
}

TEST_F(DropFileIoTest, ReadOnlyCallerRecordIsAccessDenied) {
    scratch_.Write("NVDOOR.3", fixture::CallerImage(SampleCaller()));
    ::chmod((scratch_.path() + "/NVDOOR.3").c_str(), 0444);
    EXPECT_EQ(pc::testing::RunTestProgram({"DOOR"}, &ReadCaller), 5);
}

TEST_F(DropFileIoTest, WriteBackReplacesTheFileWithExactlyOneRecord) {
    const std::string original = fixture::CallerImage(SampleCaller());
    scratch_.Write("NVDOOR.3", original + std::string(500, 'x'));
    CallerRecord r;
    ReadCallerRecord("NVDOOR.3", r);
    r.SecondsLeft = 61;
    r.CaptureOn = 0;
    WriteCallerRecord("NVDOOR.3", r);

    std::string expected = original;
    fixture::PokeInt32(expected, at::SecondsLeft, 61);
    fixture::PokeByte(expected, at::CaptureOn, 0);
    EXPECT_EQ(scratch_.Read("NVDOOR.3"), expected);
    EXPECT_EQ(pc::FileOpenMode, 2);
    // Nothing but the record is left in the folder.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"NVDOOR.3"});
}

}  // namespace
}  // namespace doorlib
