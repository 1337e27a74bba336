#include "doorlib/color_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "doorlib/door_state.h"
#include "doorlib/output.h"
#include "doorlib/video_writer.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/dos/console.h"
#include "pc/board/keyboard.h"
#include "pc/testing/testing.h"
#include "pc/dos/text_file.h"
#include "pc/board/video.h"

namespace doorlib {
namespace {

// A local call with capture on: what the caller would get is in the
// capture file.
class ColorCodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Door.Caller.LocalMode = 1;
        Door.Caller.CaptureOn = 1;
        SetScreenRows(25);
        Door.Emulation = "ANS";
        VideoInit();
        pc::ConsoleWindow(1, 1, 80, 25);
        pc::TextAttr = 0x07;
        SetOutputPosition(1, 1);
        pc::AssignText(Door.CaptureFile, "capture.cap");
        ASSERT_EQ(pc::RewriteText(Door.CaptureFile), 0);
    }
    std::string Sent() {
        EXPECT_EQ(pc::CloseText(Door.CaptureFile), 0);
        std::string bytes = scratch.Read("capture.cap");
        EXPECT_EQ(pc::RewriteText(Door.CaptureFile), 0);
        return bytes;
    }
    std::string Shown(uint8_t row, std::size_t count) {
        return pc::testing::ScreenRowText(row).substr(0, count);
    }

    fixture::WholeMachine machine;
    pc::testing::ScratchDir scratch;
};

TEST_F(ColorCodesTest, ColourCodesInAnsiMode) {
    struct Case {
        std::string_view text;
        std::string_view sent;
        uint8_t attr;
        std::string_view lastBackground;
    };
    const Case cases[] = {
        {"@X1E", "\x1b[0;34;44m\x1b[1;33m", 0x1E, " "},
        {"@X07@X07", "\x1b[0m\x1b[37m\x1b[37m", 0x07, "0"},
        {"@x1e", "\x1b[0;34;44m", 0x17, "1"},  // lower-case foreground: background only
        {"@X1F", "\x1b[0;34;44m\x1b[0;1m", 0x1F, " "},
        {"@X08@X07", "\x1b[0m\x1b[1;30m\x1b[37m", 0x07, "0"},
        {"@X9C", "\x1b[1;31m", 0x0C, " "},     // background 9 is no background
        {"@X4Z", "\x1b[0;34;41m", 0x47, "4"},
    };
    for (const Case& c : cases) {
        Output.LastBackground.clear();
        pc::TextAttr = 0x87;  // blinking grey: a foreground clears the blink
        if (c.text == "@x1e" || c.text == "@X4Z") pc::TextAttr = 0x07;
        WriteColor(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(pc::TextAttr, c.attr);
        EXPECT_EQ(Output.LastBackground, c.lastBackground);
        EXPECT_EQ(Output.VisibleCount, 0);
    }
}

TEST_F(ColorCodesTest, AsciiModeDropsCodesAndKeepsTheAttribute) {
    Door.Emulation = "ASC";
    pc::TextAttr = 0x1E;
    WriteColor("@X4Fhi");
    EXPECT_EQ(Sent(), "hi");
    EXPECT_EQ(pc::TextAttr, 0x1E);
    EXPECT_EQ(Shown(1, 2), "hi");
    EXPECT_TRUE(Output.LastBackground.empty());
}

TEST_F(ColorCodesTest, TextGoesToVideoMemoryAndTheCursorFollows) {
    SetOutputPosition(5, 3);
    WriteColor("@X1Ehi@X07!");
    EXPECT_EQ(pc::testing::CellChar(3, 5), 'h');
    EXPECT_EQ(pc::testing::CellAttr(3, 5), 0x1E);
    EXPECT_EQ(pc::testing::CellChar(3, 7), '!');
    EXPECT_EQ(pc::testing::CellAttr(3, 7), 0x07);
    EXPECT_EQ(Output.CursorCol, 8);
    EXPECT_EQ(Output.VisibleCount, 3);
    pc::VideoView view = pc::CurrentVideoView();
    EXPECT_EQ(view.cursorRow, 2);
    EXPECT_EQ(view.cursorCol, 7);
    EXPECT_TRUE(view.cursorVisible);
}

TEST_F(ColorCodesTest, CodeWordsAndLoneLeadIns) {
    struct Case {
        std::string_view text;
        std::string_view sentAndShown;
        uint8_t visible;
    };
    const Case cases[] = {
        {"@abc def", "@ABC def", 8},
        {"a@", "a@", 2},
        {"@word@X1E", "@WORD@X1E", 9},  // the colour code's lead-in closes the word
        {"@CLS", "@CLS", 4},
        {"@cls:x", "@CLS:X", 6},
        {"@Name:bold@x", "@NAME@x", 7},  // a suffix and its closing lead-in become one lead-in
        {"@X02(@X06Pause@X02)", "(Pause)", 7},
        {"@X", "@X", 2},  // colour codes cut short are shown as they stand
        {"@x1", "@x1", 3},
        {"ab@X1", "ab@X1", 5},
    };
    for (const Case& c : cases) {
        Door.Emulation = c.text.starts_with("@X02") ? "ANS" : "ASC";
        Output.CursorCol = 1;
        pc::TextAttr = 0x07;
        VideoWrite(std::string(20, '.'), 1, 1, 0x07);
        WriteColor(c.text);
        SCOPED_TRACE(c.text);
        std::string sent = Sent();
        if (Door.Emulation == "ASC") {
            EXPECT_EQ(sent, c.sentAndShown);
        }
        EXPECT_EQ(Shown(1, c.sentAndShown.size() + 1), std::string(c.sentAndShown) + ".");
        EXPECT_EQ(Output.VisibleCount, c.visible);
    }
}

TEST_F(ColorCodesTest, ClearScreenInEitherCaseAndWithSuffix) {
    for (std::string_view code : {"@CLS@", "@cls@", "@Cls:A@", "@CLS:b@"}) {
        for (uint8_t statusLine : {0, 1}) {
            Door.Caller.StatusLineOn = statusLine;
            pc::ConsoleWindow(1, statusLine ? 3 : 1, 80, 25);
            const uint8_t top = statusLine ? 3 : 1;
            VideoWrite("junk", top, 1, 0x07);
            SetOutputPosition(30, 9);
            Output.LineCount = 12;
            WriteColor(std::string(code) + "ok");
            SCOPED_TRACE(code);
            EXPECT_EQ(Sent(), "\x1b[2Jok");
            EXPECT_EQ(Shown(top, 4), "ok  ");
            EXPECT_EQ(Output.CursorCol, 3);
            EXPECT_EQ(Output.CursorRow, top);
            EXPECT_EQ(Output.LineCount, 0);
            EXPECT_EQ(Output.VisibleCount, 2);
        }
    }
}

TEST_F(ColorCodesTest, CtrlAPausesAndTheTextGoesOnWhereThePromptWas) {
    Door.Emulation = "ASC";
    SetSecondsLeft(3600);
    pc::ScriptText("x ");  // a letter is ignored, the space answers
    WriteColor("ab\x01" "cd");
    std::string erase;
    for (int k = 0; k < 27; ++k) erase += "\b \b";
    EXPECT_EQ(Sent(), "ab(Pause)...Space to Resume: " + erase + "cd");
    EXPECT_EQ(Shown(1, 31), "abcd" + std::string(27, ' '));
    EXPECT_EQ(Output.CursorCol, 5);
    EXPECT_EQ(Output.VisibleCount, 29);  // the prompt's own call counted from 0
}

// The sysop's Alt-A at a pause changes the emulation for the codes after it.
TEST_F(ColorCodesTest, EmulationToggledAtAPauseHoldsForTheRestOfTheText) {
    SetSecondsLeft(3600);
    for (const bool ansiFirst : {true, false}) {
        SCOPED_TRACE(ansiFirst);
        Door.Emulation = ansiFirst ? "ANS" : "ASC";
        pc::ScriptKey({0, pc::scan::AltA});
        pc::ScriptText(" ");
        WriteColor("@X04a\x01@X02b");
        const std::string sent = Sent();
        EXPECT_EQ(sent.find("\x1b[31ma") != std::string::npos, ansiFirst);
        EXPECT_EQ(sent.ends_with("\x1b[32mb"), !ansiFirst);
    }
}

}  // namespace
}  // namespace doorlib
