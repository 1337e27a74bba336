#include "doorlib/line_input.h"

#include <gtest/gtest.h>

#include "doorlib/door_state.h"
#include "doorlib/tests/door_on_fake_line.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"

namespace {

using namespace inputtest;
using doorlib::Door;
using doorlib::Input;
using doorlib::Output;
using doorlib::Prompt;

class LineInputTest : public ::testing::Test {
protected:
    LineInputTest() { Door.Emulation = "ASC"; }
    DoorSetup door;
};

TEST_F(LineInputTest, EditLineAppliesOneKey) {
    struct Case {
        const char* name;
        std::string line;
        uint8_t key;
        uint8_t max;
        std::string result;
        std::string echo;  // as written; the port gets each BS as BS SP BS
    };
    const std::string full(45, 'w');
    const Case cases[] = {
        {"printable", "ab", 'c', 45, "abc", "c"},
        {"DEL rubs out as BS", "abc", 127, 45, "ab", "\b \b"},
        {"DEL on empty line", "", 127, 45, "", ""},
        {"code page 437 letter", "", 0x84, 45, "\x84", "\x84"},
        {"46th is ignored", full, 'x', 45, full, ""},
        {"BS", "abc", 8, 45, "ab", "\b \b"},
        {"BS on empty line", "", 8, 45, "", ""},
        {"BS at the maximum", full, 8, 45, full.substr(0, 44), "\b \b"},
        {"Ctrl-X", "hello", 24, 45, "", "\b \b\b \b\b \b\b \b\b \b"},
        {"CR", "ab", 13, 45, "ab", ""},
        {"other control", "ab", 7, 45, "ab", ""},
        {"no key", "ab", 0, 45, "ab", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line.sent.clear();
        EXPECT_EQ(doorlib::EditLine(c.line, c.key, c.max), c.result);
        EXPECT_EQ(Line.sent, OnTheLine(c.echo));
    }
}

TEST_F(LineInputTest, ReadLineEndsWithCrAndEchoesCrLf) {
    Send(std::string(50, 'a') + "\b\bbc\r");
    EXPECT_EQ(doorlib::ReadLine(45), std::string(43, 'a') + "bc");
    EXPECT_EQ(Line.sent.substr(Line.sent.size() - 2), "\r\n");

    Line.sent.clear();
    Send("ok\r");
    EXPECT_EQ(doorlib::ReadLineNoCrLf(45), "ok");
    EXPECT_EQ(Line.sent, "ok");
}

// Each of the line ends callers' terminals send ends exactly one line; the
// second byte of a pair does not end another line after it.
TEST_F(LineInputTest, EveryCallersLineEndEndsOneLine) {
    Line.clockRunsWhileIdle = true;  // a line that never ends fails at the time limit
    for (const std::string& lineEnd : std::vector<std::string>{"\r", "\n", "\r\n", "\n\r", std::string("\r\0", 2)}) {
        SCOPED_TRACE(testing::PrintToString(lineEnd));
        Send("one" + lineEnd + lineEnd + "three" + lineEnd + "four\r");
        EXPECT_EQ(doorlib::ReadLine(45), "one");
        EXPECT_EQ(doorlib::ReadLine(45), "");
        EXPECT_EQ(doorlib::ReadLine(45), "three");
        EXPECT_EQ(doorlib::ReadLine(45), "four");
    }
}

TEST_F(LineInputTest, SysopMacroEndsReadLineWithTheTextSoFar) {
    Door.Config.SysopMacros[3] = "Sysop here";
    Door.Caller.LocalMode = 1;
    Door.Port = nullptr;
    PushLocal('h');
    PushLocal('i');
    PushExtended(pc::scan::ShiftF1 + 3);
    PushLocal('!');
    EXPECT_EQ(doorlib::ReadLine(45), "hi");
    EXPECT_TRUE(pc::KeyWaiting());  // the key after the macro is left alone
}

// A macro or a chat from the sysop in the middle of a prompted line: the
// prompt and the text so far come again on a line of their own and the
// caller goes on with the same line.
TEST_F(LineInputTest, PromptedLineGoesOnAfterAMacroOrAChat) {
    Door.Config.SysopMacros[3] = "Sysop here";
    for (uint8_t key : {'h', 'i'}) PushLocal(key);
    PushExtended(pc::scan::ShiftF1 + 3);
    PushLocal('!');
    PushExtended(pc::scan::F1);
    for (uint8_t key : {uint8_t{27}, uint8_t{'?'}, uint8_t{13}}) PushLocal(key);  // ESC ends the chat
    EXPECT_EQ(doorlib::ReadPromptedLine(":", 45), "hi!?");
    EXPECT_EQ(Line.sent.rfind(":hiSysop here\r\n:hi!\r\n\nThis is Sysop", 0), 0u) << Line.sent;
    EXPECT_NE(Line.sent.find("Ending Chat.\r\n:hi!?\r\n"), std::string::npos) << Line.sent;
}

std::string NumberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "\r\n";
    return text;
}

// The paged display answering every More prompt from the caller's side.
class PagedDisplayTest : public LineInputTest {
protected:
    PagedDisplayTest() {
        Line.answerMore = true;
        Line.clockRunsWhileIdle = true;  // a prompt left unanswered fails at the time limit
    }
    size_t LinesShown() const { return Count(Line.sent, "\r\n"); }
};

TEST_F(PagedDisplayTest, StopsAfterEveryScreenful) {
    struct Case {
        uint8_t screenLines;
        int fileLines;
        std::vector<size_t> prompts;
    };
    const Case cases[] = {
        {24, 60, {24, 48}},
        {0, 4, {1, 2, 3, 4}},
        {1, 3, {1, 2, 3}},
        {24, 24, {24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.screenLines});
        Line.sent.clear();
        Line.scannedUpTo = 0;
        Line.linesAtPrompt.clear();
        Door.Caller.ScreenLines = c.screenLines;
        door.scratch.Write("SHOW.TXT", NumberedLines(c.fileLines));
        doorlib::ShowTextFile("C:\\SHOW.TXT", false);
        EXPECT_EQ(Line.linesAtPrompt, c.prompts);
        EXPECT_EQ(LinesShown(), static_cast<size_t>(c.fileLines));
        EXPECT_EQ(Prompt.StopDisplay, 0);
    }
}

TEST_F(PagedDisplayTest, NonstopFlagShowsAllWithoutPrompts) {
    door.scratch.Write("SHOW.TXT", NumberedLines(60));
    doorlib::ShowTextFile("C:\\SHOW.TXT", true);
    EXPECT_TRUE(Line.linesAtPrompt.empty());
    EXPECT_EQ(LinesShown(), 60u);
}

TEST_F(PagedDisplayTest, AnswersToTheMorePrompt) {
    struct Case {
        const char* answer;
        std::vector<size_t> prompts;
        size_t shown;
    };
    const Case cases[] = {
        {"n\r", {24}, 24},
        {"ns\r", {24}, 60},
        {"y\r", {24, 48}, 60},
    };
    door.scratch.Write("SHOW.TXT", NumberedLines(60));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Line.sent.clear();
        Line.scannedUpTo = 0;
        Line.linesAtPrompt.clear();
        Line.moreAnswers = {c.answer};
        doorlib::ShowTextFile("C:\\SHOW.TXT", false);
        EXPECT_EQ(Line.linesAtPrompt, c.prompts);
        // The lines, each with its line end (the prompts' echo has none).
        EXPECT_EQ(Count(Line.sent, "Line "), c.shown);
        EXPECT_NE(Line.sent.find("Line " + std::to_string(c.shown) + "\r\n"), std::string::npos);
    }
}

TEST_F(PagedDisplayTest, CtrlCTakesEffectFromTheTenthLine) {
    Send("\x03");
    door.scratch.Write("SHOW.TXT", NumberedLines(30));
    doorlib::ShowTextFile("C:\\SHOW.TXT", false);
    EXPECT_EQ(LinesShown(), 10u);
    EXPECT_TRUE(Line.linesAtPrompt.empty());
    EXPECT_EQ(Prompt.StopDisplay, 1);

    // Pressed on the sysop's side at the screenful's end: no More prompt
    // cancels it.
    Door.Caller.ScreenLines = 10;
    Line.sent.clear();
    PushLocal(3);
    doorlib::ShowTextFile("C:\\SHOW.TXT", false);
    EXPECT_EQ(LinesShown(), 10u);
    EXPECT_TRUE(Line.linesAtPrompt.empty());
}

TEST_F(PagedDisplayTest, ExtendedKeyDuringTheDisplayIsThrownAwayWhole) {
    door.scratch.Write("SHOW.TXT", NumberedLines(12));
    PushExtended(pc::scan::F1);
    doorlib::ShowTextFile("C:\\SHOW.TXT", true);
    EXPECT_FALSE(pc::KeyWaiting());
    EXPECT_EQ(LinesShown(), 12u);
}

TEST_F(PagedDisplayTest, LongLineShowsItsFirst255Characters) {
    door.scratch.Write("SHOW.TXT", std::string(300, 'x') + "\r\nnext\r\n");
    doorlib::ShowTextFile("C:\\SHOW.TXT", true);
    EXPECT_EQ(Line.sent, std::string(255, 'x') + "\r\nnext\r\n");
}

TEST_F(PagedDisplayTest, EmptyFileShowsOneEmptyLine) {
    door.scratch.Write("SHOW.TXT", "");
    doorlib::ShowTextFile("C:\\SHOW.TXT", true);
    EXPECT_EQ(Line.sent, "\r\n");
}

TEST_F(PagedDisplayTest, MissingFileOrOverlongNameShowsNothing) {
    const std::string longest = "C:\\" + std::string(76, 'L');  // 79 characters, the most a record holds
    door.scratch.Write(std::string(76, 'L'), "shown\r\n");
    Output.CursorCol = 5;
    for (const std::string& name : {std::string("C:\\NOSUCH.TXT"), longest + "X"}) {
        SCOPED_TRACE(name);
        doorlib::ShowTextFile(name, true);
        EXPECT_TRUE(Line.sent.empty());
        EXPECT_EQ(Output.CursorCol, 5);
    }
    doorlib::ShowTextFile(longest, true);
    EXPECT_EQ(Line.sent, "shown\r\n");
}

TEST_F(PagedDisplayTest, FileIsClosedAfterTheDisplay) {
    door.scratch.Write("SHOW.TXT", NumberedLines(3));
    doorlib::ShowTextFile("C:\\SHOW.TXT", true);
    EXPECT_EQ(pc::DosDelete("C:\\SHOW.TXT"), pc::kDosOk);
    EXPECT_EQ(pc::FileOpenMode, 2);
}

TEST(AssignTextFileTest, PreparesAClosedRecordForTheSharedDriver) {
    pc::TextFileRecord file;
    file.handle = 7;
    file.mode = pc::kTextInput;
    doorlib::AssignTextFile(file, std::string(90, 'n'));
    EXPECT_EQ(file.handle, 0xFFFF);
    EXPECT_EQ(file.mode, pc::kTextClosed);
    EXPECT_EQ(file.bufferSize, 128);
    EXPECT_EQ(file.buffer, file.ownBuffer.data());
    EXPECT_EQ(file.openRoutine, &doorlib::TextOpen);
    EXPECT_EQ(std::string(file.name.data()), std::string(79, 'n'));
}

}  // namespace
