#include "doorlib/sysop_chat.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/status_line.h"
#include "doorlib/tests/door_on_fake_line.h"

namespace {

using namespace inputtest;
using doorlib::Door;
using doorlib::Input;

void PushLocalText(std::string_view text) {
    for (char c : text) PushLocal(static_cast<uint8_t>(c));
}

const std::string kClosingOnTheLine = "\r\n\nEnding Chat.\r\n";

class SysopChatTest : public ::testing::Test {
protected:
    // Idle polls move the clock, so a chat that never ends runs into the
    // time limit and the test fails instead of hanging.
    SysopChatTest() { Line.clockRunsWhileIdle = true; }

    // The sysop opens the chat with F1; the keys already queued are typed
    // in it. Returns what PollKey gave once the chat was over.
    uint8_t Chat() {
        PushExtended(pc::scan::F1);
        return doorlib::PollKey();
    }

    // Everything sent after the opening text.
    std::string AfterOpening() const {
        const size_t at = Line.sent.find(doorlib::kChatOpening);
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? std::string() : Line.sent.substr(at + doorlib::kChatOpening.size());
    }

    DoorSetup door;
};

TEST_F(SysopChatTest, CallerEndsWithExitInLowerCase) {
    Send("exit\r");
    EXPECT_EQ(Chat(), 0);
    EXPECT_EQ(Input.ChatActive, 0);
    EXPECT_EQ(Input.SysopInterrupt, 1);
    EXPECT_EQ(Door.Caller.ChattedFlag, 1);
    // "@X07" before the closing words: the light grey foreground.
    EXPECT_NE(Line.sent.find("\x1b[37mEnding Chat.\r\n"), std::string::npos);
    EXPECT_EQ(Count(Line.sent, "Ending Chat."), 1u);
}

TEST_F(SysopChatTest, ExitWithATrailingSpaceDoesNotEndTheChat) {
    PushExtended(pc::scan::F1);
    PushLocalText("EXIT \rExit\r");
    EXPECT_EQ(doorlib::PollKey(), 0);
    const std::string after = AfterOpening();
    const size_t first = after.find("EXIT \r\n");
    const size_t closing = after.find("Ending Chat.");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(closing, std::string::npos);
    EXPECT_LT(after.find("Exit\r\n"), closing);
    EXPECT_LT(first, after.find("Exit\r\n"));
}

TEST_F(SysopChatTest, SysopEndsWithF1OrEsc) {
    for (uint8_t local : {uint8_t{0}, uint8_t{27}}) {
        SCOPED_TRACE(int{local});
        Line.sent.clear();
        PushExtended(pc::scan::F1);
        PushLocalText("hi");
        if (local == 0) PushExtended(pc::scan::F1); else PushLocal(27);
        EXPECT_EQ(doorlib::PollKey(), 0);
        EXPECT_EQ(Input.ChatActive, 0);
        const std::string after = AfterOpening();
        EXPECT_NE(after.find("hi" + kClosingOnTheLine), std::string::npos);
        EXPECT_EQ(after.find("\x1b[37m"), std::string::npos);
        EXPECT_FALSE(pc::KeyWaiting());
    }
}

TEST_F(SysopChatTest, BackspaceOnAnEmptyLineRubsOutButLeavesTheLine) {
    Door.Emulation = "ASC";
    PushExtended(pc::scan::F1);
    PushLocal(8);
    PushLocalText("exit\r");
    doorlib::PollKey();
    EXPECT_EQ(AfterOpening(), OnTheLine("\b \b") + "exit\r\n" + "\r\n\nEnding Chat.\r\n");
}

// Most callers' terminals send DEL for Backspace and some end a line with a
// lone LF: DEL rubs out as BS does, the LF ends the line, so "exit" ends the
// chat and no DEL is echoed.
TEST_F(SysopChatTest, CallersDelRubsOutAndALoneLfEndsTheLine) {
    Door.Emulation = "ASC";
    Send("exq\x7f" "it\n");
    EXPECT_EQ(Chat(), 0);
    EXPECT_EQ(Input.ChatActive, 0);
    EXPECT_EQ(AfterOpening(), "exq" + OnTheLine("\b \b") + "it\r\n" + kClosingOnTheLine);
}

TEST_F(SysopChatTest, TabAndLineEnd) {
    Door.Emulation = "ASC";
    struct Case {
        const char* name;
        std::string typed;
        std::string echoed;
    };
    const std::string long79(79, 'q');
    const std::string long72(72, 'q');
    const Case cases[] = {
        {"5 characters: 3 spaces", "abcde\tx", "abcde   x"},
        {"8 characters: 8 spaces", "abcdefgh\tx", "abcdefgh        x"},
        {"empty line: 8 spaces", "\tx", "        x"},
        {"79 characters: nothing", long79 + "\tx", long79 + "x"},
        // The tab fills the line to 80, which ends it there: the next
        // character starts a new line through the screens' own line end.
        {"72 characters: the line ends at 80", long72 + "\tx", long72 + "        x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line.sent.clear();
        PushExtended(pc::scan::F1);
        PushLocalText(c.typed);
        PushLocalText("\rexit\r");
        doorlib::PollKey();
        EXPECT_EQ(AfterOpening(), c.echoed + "\r\nexit\r\n" + kClosingOnTheLine);
    }
    // A word typed after the tab that filled the line starts a line of its
    // own: "exit" there ends the chat.
    Line.sent.clear();
    PushExtended(pc::scan::F1);
    PushLocalText(long72 + "\texit\r");
    doorlib::PollKey();
    EXPECT_EQ(Input.ChatActive, 0);
    EXPECT_EQ(AfterOpening(), long72 + "        exit\r\n" + kClosingOnTheLine);
}

TEST_F(SysopChatTest, WordWrapAtTheEightiethCharacter) {
    Door.Emulation = "ASC";
    struct Case {
        const char* name;
        std::string typed;
        std::string echoed;
    };
    const std::string noSpace(80, 'w');
    const std::string words = std::string(75, 'a') + " bcde";
    const Case cases[] = {
        {"no space: the line simply goes on", noSpace + "exit\r", noSpace + "exit\r\n" + kClosingOnTheLine},
        {"inside a word: the word moves down", words + "f\rexit\r",
         std::string(75, 'a') + " bcd" + OnTheLine("\b \b\b \b\b \b\b \b") + "\r\nbcde" + "f\r\nexit\r\n" +
             kClosingOnTheLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line.sent.clear();
        PushExtended(pc::scan::F1);
        PushLocalText(c.typed);
        doorlib::PollKey();
        EXPECT_EQ(AfterOpening(), c.echoed);
    }
}

TEST_F(SysopChatTest, SideColoursOnlyInAnsi) {
    // The sysop types y, the caller x a little later, then the sysop ends it.
    for (const char* emulation : {"ANS", "ASC"}) {
        SCOPED_TRACE(emulation);
        Door.Emulation = emulation;
        Line.sent.clear();
        const uint32_t now = pc::BiosTicks();
        Send("x", now + 5);
        PushExtended(pc::scan::F1);
        PushLocal('y');
        pc::ScriptKey({0, pc::scan::F1}, now + 10);
        doorlib::PollKey();
        const std::string after = AfterOpening();
        if (Door.Emulation == "ANS") {
            // The sysop's colour at the start (background first), the
            // caller's before the x; the F1 closes the chat inside the poll,
            // so the sysop's colour follows the closing text.
            EXPECT_EQ(after, "\x1b[0m\x1b[32my\x1b[35mx" + kClosingOnTheLine + "\x1b[32m");
        } else {
            EXPECT_EQ(after, "yx" + kClosingOnTheLine);
        }
    }
}

TEST_F(SysopChatTest, ChatRequestIsClearedAndTheNameStopsBlinking) {
    doorlib::SetStatusLineOn(true);
    Door.Caller.ChatRequest = 1;
    Door.Config.StatusFore = 15;
    Door.Config.StatusBack = 1;
    Door.Config.StatusPageFore = 14;
    doorlib::SetTextWindow();
    doorlib::Output.CursorRow = 3;
    doorlib::StatusLine(doorlib::StatusMode::Full);
    EXPECT_EQ(pc::testing::CellAttr(1, 1), 158);
    Send("exit\r");
    Chat();
    EXPECT_EQ(Door.Caller.ChatRequest, 0);
    EXPECT_EQ(pc::testing::CellAttr(1, 1), 0x1F);
}


// The caller's screen as a usual ANSI terminal keeps it: 80 columns, a
// character in the last column leaves the cursor there until the next
// character wraps it, BS moves left (also out of that waiting state), colour
// sequences change no cell.
std::vector<std::string> CallerScreen(std::string_view sent) {
    constexpr size_t kCols = 80;
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    bool wrapPending = false;
    for (size_t i = 0; i < sent.size(); ++i) {
        const char ch = sent[i];
        if (ch == '\x1b') {
            while (i + 1 < sent.size() && !std::isalpha(static_cast<unsigned char>(sent[i + 1]))) ++i;
            ++i;
        } else if (ch == '\r') {
            col = 0;
            wrapPending = false;
        } else if (ch == '\n') {
            ++row;
            wrapPending = false;
        } else if (ch == '\b') {
            if (!wrapPending && col > 0) --col;
            wrapPending = false;
        } else {
            if (wrapPending) {
                ++row;
                col = 0;
                wrapPending = false;
            }
            if (rows.size() <= row) rows.resize(row + 1);
            if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
            rows[row][col] = ch;
            if (col + 1 == kCols) wrapPending = true; else ++col;
        }
        if (rows.size() <= row) rows.resize(row + 1);
    }
    for (std::string& text : rows) text.erase(text.find_last_not_of(' ') + 1);
    return rows;
}

TEST_F(SysopChatTest, LocalScreenShowsTheRowsTheCallerSees) {
    Door.Emulation = "ASC";
    struct Case {
        const char* name;
        std::string typed;
    };
    const Case cases[] = {
        {"a tab fills the line to 80, then one more character", std::string(72, 'q') + "\tx and on"},
        {"80 characters without a space, then more", std::string(80, 'w') + "abc"},
        {"the 80th character inside a word", std::string(75, 'a') + " bcdef and on"},
        {"backspace and Ctrl-X", "hello\b\bp\rgone\x18kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doorlib::ClearLocalScreen();
        Line.sent.clear();
        PushExtended(pc::scan::F1);
        PushLocalText(c.typed);
        PushExtended(pc::scan::F1);
        doorlib::PollKey();
        // The typed rows: on the caller's side what was sent between the
        // opening and the closing text, on the local screen the rows between
        // those two texts.
        std::string typed = AfterOpening();
        ASSERT_GE(typed.size(), kClosingOnTheLine.size());
        ASSERT_EQ(typed.substr(typed.size() - kClosingOnTheLine.size()), kClosingOnTheLine);
        typed.resize(typed.size() - kClosingOnTheLine.size());
        const std::vector<std::string> caller = CallerScreen(typed);
        uint8_t opening = 0, closing = 0;
        for (uint8_t row = 1; row <= 25; ++row) {
            const std::string text = pc::testing::ScreenRowText(row);
            if (text.rfind("This is Sysop", 0) == 0) opening = row;
            if (text.rfind("Ending Chat.", 0) == 0) closing = row;
        }
        ASSERT_TRUE(opening > 0 && closing > opening);
        for (uint8_t row = opening + 1; row < closing; ++row) {
            std::string local = pc::testing::ScreenRowText(row);
            local.erase(local.find_last_not_of(' ') + 1);
            const size_t index = static_cast<size_t>(row - opening - 1);
            EXPECT_EQ(local, index < caller.size() ? caller[index] : "") << "typed row " << index + 1;
        }
        EXPECT_LE(caller.size(), static_cast<size_t>(closing - opening - 1));
    }
}

TEST_F(SysopChatTest, LocalCellsTakeEachSidesColour) {
    doorlib::ClearLocalScreen();
    const uint32_t now = pc::BiosTicks();
    Send("xy", now + 5);
    PushExtended(pc::scan::F1);
    PushLocalText("ab");
    pc::ScriptKey({'c', 0}, now + 10);
    pc::ScriptKey({0, pc::scan::F1}, now + 12);
    doorlib::PollKey();
    uint8_t row = 0;
    for (uint8_t r = 1; r <= 25 && row == 0; ++r) {
        if (pc::testing::ScreenRowText(r).rfind("abxyc", 0) == 0) row = r;
    }
    ASSERT_GT(row, 0) << "the typed text is not on the local screen";
    const uint8_t attrs[] = {0x02, 0x02, 0x05, 0x05, 0x02};  // "@X02" the sysop's, "@X05" the caller's
    for (uint8_t col = 1; col <= 5; ++col) EXPECT_EQ(pc::testing::CellAttr(row, col), attrs[col - 1]) << int{col};
}

}  // namespace
