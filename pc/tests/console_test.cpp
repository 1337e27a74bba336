#include "pc/dos/console.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/board/clock.h"
#include "pc/board/keyboard.h"
#include "pc/testing/testing.h"
#include "pc/board/video.h"

namespace {

using pc::testing::CellAttr;
using pc::testing::CellChar;
using pc::testing::ScreenRowText;

std::string Row(uint8_t row, uint8_t from, uint8_t count) { return ScreenRowText(row).substr(from - 1, count); }

TEST(Console, WrapsAndScrollsInsideTheWindow) {
    pc::testing::TestMachine machine;
    pc::PokeWord(pc::kColorTextSegment, 0, 0x0723);  // a cell outside the window: '#' at (1,1)
    pc::ConsoleWindow(11, 3, 20, 4);  // 10 columns, 2 rows
    pc::TextAttr = 0x1E;
    pc::ConsoleWrite("0123456789abcdefghijKLM");
    // The first row scrolled away; the window holds the last two rows.
    EXPECT_EQ(Row(3, 11, 10), "abcdefghij");
    EXPECT_EQ(Row(4, 11, 10), "KLM       ");
    EXPECT_EQ(CellAttr(4, 12), 0x1E);
    EXPECT_EQ(CellAttr(4, 20), 0x1E);  // the blank line has the current attribute
    EXPECT_EQ(pc::WhereX(), 4);
    EXPECT_EQ(pc::WhereY(), 2);
    EXPECT_EQ(CellChar(1, 1), '#');
    EXPECT_EQ(CellChar(3, 10), ' ');  // nothing outside the window moved
    const pc::VideoView view = pc::CurrentVideoView();
    EXPECT_EQ(view.cursorRow, 3);  // hardware cursor at screen row 4, column 14
    EXPECT_EQ(view.cursorCol, 13);
}

TEST(Console, ControlCharacters) {
    struct Case {
        const char* name;
        std::string text;
        uint8_t x, y;
        std::string row1;
        uint32_t beeps;
    };
    const Case cases[] = {
        {"BackspaceErasesNothing", "abc\b\b", 2, 1, "abc", 0},
        {"BackspaceStopsAtLeftEdge", "a\b\b\bz", 2, 1, "z", 0},
        {"CarriageReturn", "abc\rZ", 2, 1, "Zbc", 0},
        {"LineFeedKeepsColumn", "ab\ncd", 5, 2, "ab ", 0},
        {"BellWritesNothing", "a\ab", 3, 1, "ab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::testing::TestMachine machine;
        pc::ConsoleWrite(c.text);
        EXPECT_EQ(pc::WhereX(), c.x);
        EXPECT_EQ(pc::WhereY(), c.y);
        EXPECT_EQ(ScreenRowText(1).substr(0, c.row1.size()), c.row1);
        EXPECT_EQ(pc::BeepCount(), c.beeps);
    }
}

TEST(Console, LineFeedAtTheBottomScrollsAndBlanksWithTheAttribute) {
    pc::testing::TestMachine machine;
    pc::ConsoleWrite("top");
    pc::GotoXY(1, 25);
    pc::ConsoleWrite("last");
    pc::TextAttr = 0x40;
    pc::ConsoleWrite('\n');
    EXPECT_EQ(Row(24, 1, 4), "last");
    EXPECT_NE(Row(1, 1, 3), "top");
    EXPECT_EQ(CellAttr(25, 1), 0x40);
    EXPECT_EQ(pc::WhereY(), 25);
}

TEST(Console, ClearingStaysInsideTheWindow) {
    pc::testing::TestMachine machine;
    for (int i = 0; i < 80 * 3; ++i) pc::ConsoleWrite('x');
    pc::ConsoleWindow(5, 2, 10, 3);
    pc::TextAttr = 0x17;
    pc::GotoXY(3, 1);
    pc::ClrEol();
    EXPECT_EQ(Row(2, 1, 12), "xxxxxx    xx");
    EXPECT_EQ(CellAttr(2, 10), 0x17);
    EXPECT_EQ(pc::WhereX(), 3);  // ClrEol does not move the cursor
    pc::ClrScr();
    EXPECT_EQ(Row(3, 1, 12), "xxxx      xx");
    EXPECT_EQ(Row(1, 1, 12), "xxxxxxxxxxxx");
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 1);
    EXPECT_EQ(pc::CurrentVideoView().cursorCol, 4);
}

TEST(Console, GotoAndWindowRejectPlacesOutside) {
    pc::testing::TestMachine machine;
    pc::ConsoleWindow(1, 3, 80, 25);
    EXPECT_EQ(pc::WindowTop(), 3);
    pc::GotoXY(10, 5);
    for (auto [col, row] : {std::pair<int, int>{0, 1}, {81, 1}, {1, 0}, {1, 24}}) {
        pc::GotoXY(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
        EXPECT_EQ(pc::WhereX(), 10);
        EXPECT_EQ(pc::WhereY(), 5);
    }
    pc::GotoXY(80, 23);
    EXPECT_EQ(pc::CurrentVideoView().cursorRow, 24);
    pc::ConsoleWindow(1, 1, 80, 26);  // past the last row: ignored
    pc::ConsoleWindow(20, 1, 10, 5);  // left past right: ignored
    EXPECT_EQ(pc::WindowTop(), 3);
    EXPECT_EQ(pc::WindowBottom(), 25);
}

TEST(Console, ExtendedKeyReadsAsZeroThenScanCode) {
    pc::testing::TestMachine machine;
    pc::ScriptKey({0, pc::scan::F1});
    pc::ScriptText("a");
    ASSERT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), 0);
    EXPECT_TRUE(pc::KeyPressed());
    EXPECT_EQ(pc::ReadKey(), pc::scan::F1);
    EXPECT_EQ(pc::ReadKey(), 'a');
    EXPECT_FALSE(pc::KeyPressed());
}

TEST(Console, ScriptedKeysComeWhenTheClockReachesThem) {
    pc::testing::TestMachine machine({}, 1000);
    pc::ScriptText("late", 1010);
    EXPECT_FALSE(pc::KeyPressed());
    pc::AdvanceTicks(10);
    EXPECT_TRUE(pc::KeyPressed());
    std::string read;
    while (pc::KeyPressed()) read += static_cast<char>(pc::ReadKey());
    EXPECT_EQ(read, "late");
}

}  // namespace
