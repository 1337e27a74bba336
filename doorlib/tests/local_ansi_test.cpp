#include "doorlib/local_ansi.h"

#include <gtest/gtest.h>

#include <string_view>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/dos/console.h"
#include "pc/testing/testing.h"

namespace doorlib {
namespace {

void Feed(std::string_view bytes) {
    for (char c : bytes) LocalAnsiChar(static_cast<uint8_t>(c));
}

class LocalAnsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::WholeMachine::ResetDriverAndRuntime();  // also for each row of a table
        SetScreenRows(25);
        pc::ConsoleWindow(1, 1, 80, 25);
        pc::TextAttr = 0x07;
    }
    // The window below a status line: screen rows 3..25, 23 rows.
    void StatusLineWindow() {
        SetStatusLineOn(true);
        pc::ConsoleWindow(1, 3, 80, 25);
    }
    fixture::WholeMachine machine;
};

TEST_F(LocalAnsiTest, OnlyEraseDisplayTwoAndFormFeedClear) {
    struct Case {
        std::string_view bytes;
        bool statusLine;
        bool clears;
    };
    const Case cases[] = {
        {"\x1b[2J", false, true}, {"\x1b[2J", true, true}, {"\x1b[J", false, false},
        {"\x1b[0J", false, false}, {"\f", false, true},    {"\f", true, true},
        {"\x1b[\f", false, false},  // a form feed inside a sequence is dropped
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.statusLine) StatusLineWindow();
        pc::GotoXY(1, 1);
        pc::ConsoleWrite("xyz");
        SetOutputPosition(5, 7);
        Output.LineCount = 9;
        const uint8_t textRow = c.statusLine ? 3 : 1;
        Feed(c.bytes);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(pc::testing::CellChar(textRow, 1) == 'x', !c.clears);
        EXPECT_EQ(Output.CursorCol, c.clears ? 1 : 5);
        EXPECT_EQ(Output.CursorRow, c.clears ? textRow : 7);
        EXPECT_EQ(Output.LineCount, c.clears ? 0 : 9);
        EXPECT_EQ(LocalAnsi.AnsiState, AnsiMode::Normal);
    }
}

TEST_F(LocalAnsiTest, AttributeSequences) {
    struct Case {
        uint8_t before;
        std::string_view bytes;
        uint8_t after;
    };
    const Case cases[] = {
        {0x1E, "\x1b[m", 0x1E},         {0x1E, "\x1b[0m", 0x07},
        {0x07, "\x1b[1;33;44m", 0x1E},  {0x1E, "\x1b[7m", 0x61},
        {0x9F, "\x1b[7m", 0xF1},        {0x07, "\x1b[5m", 0x87},
        {0x87, "\x1b[30;47m", 0xF0},    {0x07, "\x1b[286m", 0x00},
        {0x07, "\x1b[99;2m", 0x07},
    };
    for (const Case& c : cases) {
        pc::TextAttr = c.before;
        Feed(c.bytes);
        EXPECT_EQ(pc::TextAttr, c.after) << "case " << (&c - cases);
    }
    Door.Config.LocalAnsiNoColour = 1;
    pc::TextAttr = 0x07;
    Feed("\x1b[31m");
    EXPECT_EQ(pc::TextAttr, 0x07);
    EXPECT_TRUE(LocalAnsi.AnsiParams.empty());
}

TEST_F(LocalAnsiTest, CursorMovesStayWithinTheLimits) {
    struct Case {
        bool statusLine;
        uint8_t col, row;  // console position before, window-relative
        std::string_view bytes;
        uint8_t wantCol, wantRow;
    };
    const Case cases[] = {
        {false, 40, 12, "\x1b[H", 1, 1},
        {true, 40, 12, "\x1b[f", 1, 1},
        {false, 40, 12, "\x1b[30;90H", 80, 25},
        {true, 40, 12, "\x1b[30;90H", 40, 12},  // row 25 lies outside a 23-row window
        {false, 40, 12, "\x1b[5;0H", 1, 5},
        {false, 3, 12, "\x1b[5D", 1, 12},
        {false, 3, 12, "\x1b[D", 2, 12},
        {false, 17, 12, "\x1b[99C", 80, 12},
        {false, 17, 2, "\x1b[4A", 17, 1},
        {false, 17, 20, "\x1b[0B", 17, 21},
        {false, 17, 20, "\x1b[9B", 17, 25},
        {false, 17, 20, "\x1b[u", 17, 20},  // nothing saved yet
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.statusLine) StatusLineWindow();
        pc::GotoXY(c.col, c.row);
        Feed(c.bytes);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(pc::WhereX(), c.wantCol);
        EXPECT_EQ(pc::WhereY(), c.wantRow);
    }
}

TEST_F(LocalAnsiTest, SaveRestoreAndEraseLine) {
    pc::GotoXY(10, 4);
    Feed("\x1b[s\x1b[20;70H");
    Feed("\x1b[u");
    EXPECT_EQ(pc::WhereX(), 10);
    EXPECT_EQ(pc::WhereY(), 4);

    pc::GotoXY(1, 6);
    pc::ConsoleWrite("abcdef");
    pc::GotoXY(3, 6);
    pc::TextAttr = 0x1F;
    Feed("\x1b[K");
    EXPECT_EQ(pc::testing::ScreenRowText(6).substr(0, 6), "ab    ");
    EXPECT_EQ(pc::testing::CellAttr(6, 80), 0x1F);
    EXPECT_EQ(pc::WhereX(), 3);
}

TEST_F(LocalAnsiTest, UnsupportedBytesEndTheSequenceUnshown) {
    pc::GotoXY(1, 1);
    Feed("\x1bx" "a" "\x1b[?7h" "b");
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, 5), "a7hb ");

    // A sequence split over two calls still acts as one.
    Feed("\x1b[");
    Feed("2");
    Feed("J");
    EXPECT_NE(pc::testing::CellChar(1, 1), 'a');
}

TEST_F(LocalAnsiTest, ParametersAreCappedAndTakenOneByOne) {
    Feed("\x1b[12345678901");
    EXPECT_EQ(LocalAnsi.AnsiParams, "1234567890");

    struct Case {
        std::string_view params;
        uint16_t first, second, third;
    };
    const Case cases[] = {
        {"12;5", 12, 5, 0}, {"", 0, 0, 0}, {";7", 0, 7, 0}, {"1;;3", 1, 0, 3},
        {"9999999999", 65535, 0, 0},
    };
    for (const Case& c : cases) {
        LocalAnsi.AnsiParams = std::string(c.params);
        EXPECT_EQ(NextParam(), c.first) << c.params;
        EXPECT_EQ(NextParam(), c.second) << c.params;
        EXPECT_EQ(NextParam(), c.third) << c.params;
        EXPECT_TRUE(LocalAnsi.AnsiParams.empty());
    }
}

}  // namespace
}  // namespace doorlib
