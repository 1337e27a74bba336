// The small text and number helpers.
#include "doorlib/text_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "pc/board/video.h"
#include "pc/testing/testing.h"

namespace {

using doorlib::TextToInt;
using doorlib::TextToIntStrict;

struct NumberCase {
    std::string text;
    bool ok;
    int32_t value;
};

TEST(TextHelpers, NumberConversion) {
    const std::vector<NumberCase> cases = {
        {"1016", true, 1016},
        {"$3F8", true, 1016},
        {"$3f8", true, 1016},
        {" 7", true, 7},
        {"+5", true, 5},
        {"-300", true, -300},
        {"-$10", true, -16},
        {"007", true, 7},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"$7FFFFFFF", true, std::numeric_limits<int32_t>::max()},
        {"12x", false, 0},
        {"1x", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"$", false, 0},
        {"-$", false, 0},
        {"7 ", false, 0},
        {"1 2", false, 0},
        {"$G", false, 0},
        {"3F8", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$FFFFFFFF", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        int32_t value = 12345;
        EXPECT_EQ(TextToIntStrict(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345);  // untouched on failure
        EXPECT_EQ(TextToInt(c.text), c.value);
    }
}

TEST(TextHelpers, IntToText) {
    EXPECT_EQ(doorlib::IntToText(-300), "-300");
    EXPECT_EQ(doorlib::IntToText(0), "0");
    EXPECT_EQ(doorlib::IntToText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(TextHelpers, UpperCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(doorlib::UpperCase("az AZ 09 {\x84\xFE}"), "AZ AZ 09 {\x84\xFE}");
}

TEST(TextHelpers, Padding) {
    EXPECT_EQ(doorlib::PadRight("abc", 5), "abc  ");
    EXPECT_EQ(doorlib::PadRight("abcdef", 3), "abc");
    EXPECT_EQ(doorlib::PadRight("x", 60), "x" + std::string(49, ' '));
    EXPECT_EQ(doorlib::PadRight("abc", 0), "");
    EXPECT_EQ(doorlib::PadRight("abc", -3), "");
    EXPECT_EQ(doorlib::PadLeft("12kb", 5), " 12kb");
    EXPECT_EQ(doorlib::PadLeft("123kb", 5), "123kb");
    EXPECT_EQ(doorlib::PadLeft("123456", 3), "123");
    EXPECT_EQ(doorlib::PadLeft("x", 127), std::string(49, ' ') + "x");
    EXPECT_EQ(doorlib::PadLeft("abc", -1), "");
}

TEST(TextHelpers, ToggleFlag) {
    for (const auto& [before, after] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}, {1, 0}, {5, 0}, {255, 0}}) {
        uint8_t flag = before;
        doorlib::ToggleFlag(flag);
        EXPECT_EQ(flag, after) << int(before);
    }
}

TEST(TextHelpers, FileExistsOnlyForFiles) {
    pc::testing::ScratchDir dir;
    pc::testing::TestMachine machine;
    dir.Write("Config.3", "x");
    std::filesystem::create_directory(dir.path() + "/sub");
    EXPECT_TRUE(doorlib::FileExists("Config.3"));
    EXPECT_TRUE(doorlib::FileExists("CONFIG.3"));  // DOS names ignore case
    EXPECT_FALSE(doorlib::FileExists("sub"));
    EXPECT_FALSE(doorlib::FileExists(""));
    EXPECT_FALSE(doorlib::FileExists("missing.txt"));
    EXPECT_FALSE(doorlib::FileExists("Q:\\Config.3"));  // no such drive
}

uint16_t CursorShape() {
    pc::BiosRegs regs;
    regs.ax = 0x0300;
    pc::BiosVideo(regs);
    return regs.cx;
}

TEST(TextHelpers, CursorShape) {
    pc::testing::TestMachine machine;
    doorlib::CursorOff();
    EXPECT_EQ(CursorShape(), 0x2000);
    EXPECT_FALSE(pc::CurrentVideoView().cursorVisible);
    doorlib::CursorOn();
    EXPECT_EQ(CursorShape(), 0x0607);
    EXPECT_TRUE(pc::CurrentVideoView().cursorVisible);
}

}  // namespace
