#include "doorlib/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/video_writer.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/board/hangup.h"
#include "pc/dos/console.h"
#include "pc/testing/testing.h"
#include "pc/dos/text_file.h"
#include "serial/port_record.h"

namespace doorlib {
namespace {

// A caller's port that keeps what it is handed, with a transmit buffer of
// `txFree` bytes that never drains.
struct FakePort {
    uint16_t txFree = 1000;
    std::string sent;
    int dropped = 0;
    std::vector<uint16_t> reported;
};
FakePort fake;

void FakePutChar(serial::PortHandle, uint8_t ch) {
    if (fake.txFree == 0) {
        ++fake.dropped;
        return;
    }
    --fake.txFree;
    fake.sent.push_back(static_cast<char>(ch));
}

void FakeBufferCounts(serial::PortHandle, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed,
                      uint16_t& txUsed) {
    rxFree = 1000;
    rxUsed = 0;
    txFree = fake.txFree;
    txUsed = static_cast<uint16_t>(1000 - fake.txFree);
}

void FakeReportPortError(serial::PortHandle, uint16_t code) {
    fake.reported.push_back(code);
    serial::PortStatus = code;
}

bool AlwaysAbort() { return true; }

// At each wait for room: what the caller had been sent and what the screen
// showed then; the wait ends with room for two more bytes.
std::vector<std::string> SeenAtWaits;
bool NoteAndMakeRoom() {
    SeenAtWaits.push_back(fake.sent + "|" + pc::testing::ScreenRowText(1).substr(0, fake.sent.size()));
    fake.txFree = 2;
    return true;
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDriver = serial::PortDriver;
        fake = FakePort{};
        serial::PortDriver.PutChar = FakePutChar;
        serial::PortDriver.BufferCounts = FakeBufferCounts;
        serial::PortDriver.ReportPortError = FakeReportPortError;
        Door.Port = &record;
        SetScreenRows(25);
        VideoInit();
        pc::ConsoleWindow(1, 1, 80, 25);
        pc::TextAttr = 0x07;
        Door.Caller.CaptureOn = 1;
        pc::AssignText(Door.CaptureFile, "capture.cap");
        ASSERT_EQ(pc::RewriteText(Door.CaptureFile), 0);
    }
    void TearDown() override { serial::PortDriver = savedDriver; }

    std::string Captured() {
        EXPECT_EQ(pc::CloseText(Door.CaptureFile), 0);
        return scratch.Read("capture.cap");
    }

    fixture::WholeMachine machine;
    pc::testing::ScratchDir scratch;
    serial::PortDriverTable savedDriver{};
    serial::PortRecord record{};
};

TEST_F(OutputTest, EmptyTextSendsAndShowsNothing) {
    pc::GotoXY(7, 4);
    SetOutputPosition(1, 1);
    WriteText("");
    WriteDirect("");
    EXPECT_EQ(fake.sent, "");
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(Output.CursorCol, 7);  // WriteText still reads the console cursor
    EXPECT_EQ(Output.CursorRow, 4);
}

TEST_F(OutputTest, BackspaceIsThreeBytesToTheCallerOneToTheCapture) {
    SetStatusLineOn(true);
    pc::ConsoleWindow(1, 3, 80, 25);
    pc::GotoXY(1, 1);
    WriteText("ab\b");
    EXPECT_EQ(fake.sent, "ab\b \b");
    EXPECT_EQ(Captured(), "ab\b");
    EXPECT_EQ(pc::testing::CellChar(3, 2), 'b');  // locally only the cursor moves
    EXPECT_EQ(Output.CursorCol, 2);
    EXPECT_EQ(Output.CursorRow, 3);  // window row 1 is screen row 3
}

TEST_F(OutputTest, LocalCallReachesOnlyTheCapture) {
    Door.Caller.LocalMode = 1;
    WriteLine("hello");
    EraseChars(1);
    EXPECT_EQ(fake.sent, "");
    EXPECT_EQ(Captured(), "hello\r\n\b \b");
}

TEST_F(OutputTest, EraseCharsRubsOutOnBothSides) {
    pc::GotoXY(1, 2);
    pc::ConsoleWrite("abcd");
    EraseChars(3);
    std::string once = "\b \b \b \b";  // BS SP BS, each BS as BS SP BS
    EXPECT_EQ(fake.sent, once + once + once);
    EXPECT_EQ(fake.sent.size(), 21u);
    EXPECT_EQ(Captured(), "\b \b\b \b\b \b");
    EXPECT_EQ(pc::testing::ScreenRowText(2).substr(0, 4), "a   ");
    EXPECT_EQ(Output.CursorCol, 2);
}

TEST_F(OutputTest, LineEndIsCutByTheLengthLimit) {
    struct Case {
        std::size_t length;
        std::string_view end;
    };
    const Case cases[] = {{0, "\r\n"}, {253, "\r\n"}, {254, "\r"}, {255, ""}, {300, ""}};
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        std::string want = text.substr(0, 255) + std::string(c.end);
        EXPECT_EQ(std::string_view(WithLineEnd(text)), want) << c.length;
    }
    Door.Caller.LocalMode = 1;
    WriteColorLine(std::string(254, 'y'));
    EXPECT_EQ(Captured(), std::string(254, 'y') + "\r");
}

TEST_F(OutputTest, DirectEchoWrapsAndScrolls) {
    SetOutputPosition(1, 1);
    pc::TextAttr = 0x1E;
    std::string text(80, 'a');
    text += 'Z';
    WriteDirect(text);
    EXPECT_EQ(pc::testing::CellChar(1, 80), 'a');
    EXPECT_EQ(pc::testing::CellChar(2, 1), 'Z');
    EXPECT_EQ(pc::testing::CellAttr(2, 1), 0x1E);
    EXPECT_EQ(Output.CursorCol, 2);
    EXPECT_EQ(Output.CursorRow, 2);
    EXPECT_EQ(fake.sent, text);
}

TEST_F(OutputTest, DirectEchoControlCharacters) {
    struct Case {
        uint8_t col, row;
        std::string_view text;
        uint8_t wantCol, wantRow;
        int lineEnds;  // written to the console
    };
    const Case cases[] = {
        {10, 5, "\r", 1, 6, 0},
        {10, 25, "\r", 1, 25, 1},          // CR on the last row
        {80, 25, "q", 1, 25, 2},           // wrap on the last row: column and row
        {80, 7, "q", 1, 8, 1},
        {10, 5, "\n", 10, 5, 0},           // LF: no local effect
        {10, 5, "\b", 9, 5, 0},
        {1, 5, "\b", 1, 5, 0},             // BS at column 1 stays there
        {78, 25, "abcd", 2, 25, 2},        // a run wraps and scrolls at the last column
        {5, 27, "xy", 2, 25, 1},           // below the screen: back on its last row after one
        {10, 5, "ab\rc", 2, 6, 0},         // each control character ends a run
        {10, 5, "ab\bc", 12, 5, 0},
        {10, 5, "ab\nc", 13, 5, 0},
    };
    for (const Case& c : cases) {
        pc::GotoXY(1, 10);
        VideoWrite("XXXXXXXXXX", c.row, 1, 0x07);
        SetOutputPosition(c.col, c.row);
        pc::TextAttr = 0x2F;
        WriteDirect(c.text);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(Output.CursorCol, c.wantCol);
        EXPECT_EQ(Output.CursorRow, c.wantRow);
        EXPECT_EQ(pc::WhereY(), 10 + c.lineEnds);
        if (c.text == "\b") {
            EXPECT_EQ(pc::testing::CellChar(c.row, c.wantCol), ' ');
            EXPECT_EQ(pc::testing::CellAttr(c.row, c.wantCol), 0x2F);
        }
    }
}

TEST_F(OutputTest, WrapWordCarriesTheLastWord) {
    struct Case {
        std::string line;
        bool wraps;
        std::string after;
        std::size_t rubbedOut;
    };
    const std::string words75 = std::string(40, 'a') + " " + std::string(34, 'b');  // 75 chars
    const Case cases[] = {
        {std::string(79, 'x'), false, std::string(79, 'x'), 0},
        {std::string(80, 'x'), false, "", 0},
        {std::string(79, 'x') + " ", false, "", 0},
        {words75 + " wxyz", true, "wxyz", 4},  // last space at position 76
        {std::string(79, 'x').replace(0, 1, " ") + "k", true, std::string(78, 'x') + "k", 79},
    };
    for (const Case& c : cases) {
        fake = FakePort{};
        std::string line = c.line;
        ASSERT_LE(line.size(), 80u);
        EXPECT_EQ(WrapWord(line), c.wraps) << c.line;
        EXPECT_EQ(line, c.after);
        std::string rubOut;
        for (std::size_t k = 0; k < c.rubbedOut; ++k) rubOut += "\b \b \b \b";
        EXPECT_EQ(fake.sent, rubOut);
    }
}

TEST_F(OutputTest, BackspaceIntoANearlyFullBufferLosesItsTail) {
    struct Case {
        uint16_t free;
        std::string_view sent;
        int dropped;
    };
    const Case cases[] = {{3, "\b \b", 0}, {2, "\b ", 1}, {1, "\b", 2}};
    for (const Case& c : cases) {
        fake = FakePort{};
        fake.txFree = c.free;
        SendRemote("\b");
        EXPECT_EQ(fake.sent, c.sent) << c.free;
        EXPECT_EQ(fake.dropped, c.dropped) << c.free;
        EXPECT_TRUE(fake.reported.empty());  // free space was not 0: no drain
    }
}

TEST_F(OutputTest, FullBufferWaitsForTheDrainThenPutsAnyway) {
    fake.txFree = 0;
    record.TxCount = 5;
    record.AbortCheck = AlwaysAbort;
    SendRemote("ab");
    // One drain per character, each ended by the abort function.
    ASSERT_EQ(fake.reported.size(), 2u);
    EXPECT_EQ(fake.reported[0] % 10000, serial::kStatusAborted);
    EXPECT_EQ(fake.dropped, 2);
    EXPECT_EQ(Captured(), "ab");
}

TEST_F(OutputTest, EchoKeepsUpWithTheCallerWhileTheBufferWaits) {
    SetOutputPosition(1, 1);
    Door.Caller.CaptureOn = 0;
    SeenAtWaits.clear();
    fake.txFree = 3;
    record.TxCount = 5;
    record.AbortCheck = NoteAndMakeRoom;
    WriteColor("abcdefgh");
    const std::vector<std::string> want = {"abc|abc", "abcde|abcde", "abcdefg|abcdefg"};
    EXPECT_EQ(SeenAtWaits, want);
    EXPECT_EQ(fake.sent, "abcdefgh");
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, 8), "abcdefgh");
}

bool HangUpAndMakeRoom() {
    pc::RequestHangup();
    fake.txFree = 2;
    return true;
}

TEST_F(OutputTest, HangupDuringAWaitForRoomStopsTheRestForTheCaller) {
    SetOutputPosition(1, 1);
    fake.txFree = 2;
    record.TxCount = 5;
    record.AbortCheck = HangUpAndMakeRoom;
    WriteColor("abcdef");
    pc::ResetHangup();
    EXPECT_EQ(fake.sent, "abc");  // the character that waited still goes
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, 6), "abcdef");
    EXPECT_EQ(Captured(), "abcdef");
}

}  // namespace
}  // namespace doorlib
