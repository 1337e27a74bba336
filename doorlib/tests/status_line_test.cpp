#include "doorlib/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/dos/heap.h"
#include "pc/testing/testing.h"
#include "pc/board/video.h"

namespace doorlib {
namespace {

class StatusLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Door.Config.StatusFore = 15;
        Door.Config.StatusBack = 1;
        Door.Config.StatusPageFore = 14;
        Door.Emulation = "ASC";
        CallerRecord& caller = Door.Caller;
        caller.UserName = "Ada Lovelace";
        caller.InfoLine = "Analytical Engines Ltd";
        caller.SecurityLevel = 5;
        caller.ConfAccess = "abcd";
        caller.SecondsLeft = 59;
        caller.UploadVolume = 1234.6;
        caller.UploadCount = 7;
        caller.DownloadVolume = 0.4;
        caller.DownloadCount = 12;
        caller.FlagS = 1;
        pc::HeapInit(12345);
        ASSERT_EQ(pc::HeapFreeTotal(), 12345u);
    }
    // Every cell of rows 1-3 holds '#' in attribute 0x4E.
    void FillScreen() {
        for (uint8_t row = 1; row <= 3; ++row) StatusWrite(1, row, std::string(80, '#'), 0xE, 0x4);
    }
    std::string Row(uint8_t row) { return pc::testing::ScreenRowText(row); }

    fixture::WholeMachine machine;
};

TEST_F(StatusLineTest, FullDrawPutsEveryFieldInItsColumns) {
    FillScreen();
    StatusLine(StatusMode::Full);
    const std::string row1 = std::string("Ada Lovelace") + std::string(16, ' ') + "#" +
                             "SecLvl:[5  ]" + "#" + "Left: 0" + std::string(10, ' ') + "#" +
                             "Flags:[aScqf-]" + "#" + " 12kb";
    const std::string row2 = std::string("Analytical Engines Ltd") + std::string(6, ' ') + "#" +
                             "CnfAxs:[ABC]" + "#" + "UL:1235(7)" + std::string(9, ' ') +
                             "DL:0(12)" + std::string(11, ' ');
    ASSERT_EQ(row1.size(), 80u);
    ASSERT_EQ(row2.size(), 80u);
    EXPECT_EQ(Row(1), row1);
    EXPECT_EQ(Row(2), row2);
    EXPECT_EQ(Row(3), std::string(80, '#'));
    for (uint8_t col = 1; col <= 80; ++col) {
        bool gap = col == 29 || col == 42 || col == 60 || col == 75;
        EXPECT_EQ(pc::testing::CellAttr(1, col), gap ? 0x4E : 0x1F) << "row 1 col " << int{col};
        gap = col == 29 || col == 42;
        EXPECT_EQ(pc::testing::CellAttr(2, col), gap ? 0x4E : 0x1F) << "row 2 col " << int{col};
    }
}

TEST_F(StatusLineTest, FieldContents) {
    Door.Caller.UserName = std::string(25, 'n') + "OPQRS";  // 30 characters
    Door.Caller.ChatRequest = 1;
    SetSecondsLeft(3600 + 125);
    Door.Emulation = "ANS";
    Door.Caller.FlagS = 0;
    Door.Caller.FlagC = 1;
    Door.Caller.CaptureOn = 1;
    Door.Caller.FlagF = 1;
    Door.Caller.SecurityLevel = 255;
    Door.Caller.ConfAccess = "";
    StatusLine(StatusMode::Full);
    EXPECT_EQ(Row(1).substr(0, 28), std::string(25, 'n') + "OPQ");
    EXPECT_EQ(pc::testing::CellAttr(1, 1), 158);  // blinking yellow on blue
    EXPECT_EQ(pc::testing::CellAttr(1, 28), 158);
    EXPECT_EQ(pc::testing::CellAttr(2, 1), 0x1F);
    EXPECT_EQ(Row(1).substr(29, 12), "SecLvl:[255]");
    EXPECT_EQ(Row(1).substr(42, 17), "Left: 62         ");
    EXPECT_EQ(Row(1).substr(60, 14), "Flags:[AsCQF-]");
    EXPECT_EQ(Row(2).substr(29, 12), "CnfAxs:[   ]");
}

TEST_F(StatusLineTest, FreeMemoryInThousands) {
    struct Case {
        uint32_t freeBytes;
        std::string_view shown;
    };
    const Case cases[] = {{12345, " 12kb"}, {123456, "123kb"}, {999, "  0kb"}, {1000, "  1kb"}};
    for (const Case& c : cases) {
        pc::HeapInit(c.freeBytes);
        ASSERT_EQ(pc::HeapFreeTotal(), c.freeBytes);
        StatusLine(StatusMode::Time);
        EXPECT_EQ(Row(1).substr(75, 5), c.shown);
    }
}

TEST_F(StatusLineTest, PartialModesTouchOnlyTheirFields) {
    struct Case {
        StatusMode mode;
        bool emptyName;
        std::string row1;
    };
    const std::string hashes(80, '#');
    auto with = [&](std::size_t col, std::string_view text) {
        std::string row = hashes;
        return row.replace(col - 1, text.size(), text);
    };
    const Case cases[] = {
        {StatusMode::Time, true, with(76, " 12kb")},
        {StatusMode::Time, false, with(43, "Left: 0          ").replace(75, 5, " 12kb")},
        {StatusMode::Flags, false, with(61, "Flags:[aScqf-]")},
    };
    for (const Case& c : cases) {
        FillScreen();
        Door.Caller.UserName = c.emptyName ? "" : "Ada";
        StatusLine(c.mode);
        EXPECT_EQ(Row(1), c.row1);
        EXPECT_EQ(Row(2), hashes);
    }
}

TEST_F(StatusLineTest, ClearAndBlankFillBothRows) {
    struct Case {
        StatusMode mode;
        uint8_t attr;
    };
    for (const Case& c : {Case{StatusMode::Clear, 0x1F}, Case{StatusMode::Blank, 0x00}}) {
        FillScreen();
        StatusLine(c.mode);
        for (uint8_t row = 1; row <= 2; ++row) {
            EXPECT_EQ(Row(row), std::string(80, ' '));
            EXPECT_EQ(pc::testing::CellAttr(row, 1), c.attr);
            EXPECT_EQ(pc::testing::CellAttr(row, 80), c.attr);
        }
        EXPECT_EQ(Row(3), std::string(80, '#'));
    }
}

TEST_F(StatusLineTest, WriteStoresAttributeWithEveryCharacter) {
    StatusWrite(79, 1, "xyz", 0x0F, 0x11);  // no clipping: runs on into row 2
    EXPECT_EQ(pc::PeekWord(0xB800, 78 * 2), 0x1F78);
    EXPECT_EQ(pc::testing::CellChar(2, 1), 'z');
    StatusWrite(80, 2, "", 0x0E, 0x04);
    EXPECT_NE(pc::testing::CellAttr(2, 80), 0x4E);
}

}  // namespace
}  // namespace doorlib
