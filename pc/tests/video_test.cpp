#include "pc/board/video.h"

#include <utility>

#include <gtest/gtest.h>

#include "pc/board/io_bus.h"
#include "pc/testing/testing.h"

namespace {

using pc::BiosRegs;

BiosRegs Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    BiosRegs regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    pc::BiosVideo(regs);
    return regs;
}

pc::MachineConfig WithAdapter(pc::VideoAdapter adapter, bool ps2 = false) {
    pc::MachineConfig config;
    config.adapter = adapter;
    config.ps2 = ps2;
    return config;
}

// What each adapter answers to the calls a program makes to tell adapters
// apart: the mode, the state-size service, video addressing and the EGA
// information service.
TEST(Video, EachAdapterAnswersAsItsBiosWould) {
    struct Case {
        pc::VideoAdapter adapter;
        uint8_t mode;
        bool stateSize;      // 1Ch answers 0x1C
        bool addressing;     // 12h/32h answers 0x12
        bool egaInfo;        // 12h/10h changes CX and reports BH
    };
    const Case cases[] = {
        {pc::VideoAdapter::Vga, 3, true, true, true},
        {pc::VideoAdapter::Mcga, 3, false, true, false},
        {pc::VideoAdapter::Ega, 3, false, false, true},
        {pc::VideoAdapter::Cga, 3, false, false, false},
        {pc::VideoAdapter::Mda, 7, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.adapter));
        pc::testing::TestMachine machine(WithAdapter(c.adapter));
        const BiosRegs mode = Video(0x0F00, 0x1234);
        EXPECT_EQ(mode.al(), c.mode);
        EXPECT_EQ(mode.ah(), 80);
        EXPECT_EQ(mode.bh(), 0);
        EXPECT_EQ(pc::CurrentVideoMode(), c.mode);

        EXPECT_EQ(Video(0x1C00, 0, 0xFFFF).al() == 0x1C, c.stateSize);
        EXPECT_EQ(Video(0x1200, 0x0032).al() == 0x12, c.addressing);

        const BiosRegs ega = Video(0x1200, 0xFF10, 0xFFFF);
        EXPECT_EQ(ega.cx != 0xFFFF, c.egaInfo);
        if (c.egaInfo) {
            EXPECT_EQ(ega.bh(), 0);  // colour monitor with mode 3
        } else {
            EXPECT_EQ(ega.bx, 0xFF10);
        }
    }
}

TEST(Video, CursorPositionAndShape) {
    pc::testing::TestMachine machine;
    const uint64_t before = pc::VideoGeneration();
    Video(0x0200, 0, 0);
    BiosRegs set;
    set.ax = 0x0200;
    set.dx = 0x0A05;  // row 10, column 5
    pc::BiosVideo(set);
    Video(0x0100, 0, 0x2000);
    const BiosRegs got = Video(0x0300);
    EXPECT_EQ(got.dx, 0x0A05);
    EXPECT_EQ(got.cx, 0x2000);
    pc::VideoView view = pc::CurrentVideoView();
    EXPECT_EQ(view.cursorRow, 10);
    EXPECT_EQ(view.cursorCol, 5);
    EXPECT_FALSE(view.cursorVisible);
    EXPECT_GT(pc::VideoGeneration(), before);
    Video(0x0100, 0, 0x0607);
    EXPECT_TRUE(pc::CurrentVideoView().cursorVisible);

    // Writing what is already there is no change (the status line rewrites
    // its fields every second; that must not count as activity).
    const uint64_t settled = pc::VideoGeneration();
    Video(0x0100, 0, 0x0607);
    pc::BiosVideo(set);
    pc::PokeWord(pc::kColorTextSegment, 0, pc::PeekWord(pc::kColorTextSegment, 0));
    EXPECT_EQ(pc::VideoGeneration(), settled);
    pc::PokeWord(pc::kColorTextSegment, 0, 0x1E41);
    EXPECT_GT(pc::VideoGeneration(), settled);
}

// A block move is the word-by-word copy from the lowest address: downwards
// as a scroll moves rows, upwards over itself (the first word repeats), and
// at the end of the segment, where the offset wraps. Moving what is already
// there is no change.
TEST(Video, MoveWordsCopiesFromTheLowestAddress) {
    pc::testing::TestMachine machine;
    constexpr uint16_t kSeg = pc::kColorTextSegment;
    for (uint16_t i = 0; i < 4; ++i) pc::PokeWord(kSeg, static_cast<uint16_t>(160 + 2 * i), static_cast<uint16_t>(0x0741 + i));
    pc::MoveWords(kSeg, 0, 160, 4);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(pc::PeekWord(kSeg, static_cast<uint16_t>(2 * i)), 0x0741 + i);

    const uint64_t settled = pc::VideoGeneration();
    pc::MoveWords(kSeg, 0, 160, 4);
    EXPECT_EQ(pc::VideoGeneration(), settled);

    pc::MoveWords(kSeg, 2, 0, 3);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(pc::PeekWord(kSeg, static_cast<uint16_t>(2 * i)), 0x0741);

    constexpr uint16_t kMono = pc::kMonoTextSegment;  // B000:FFFE is still text memory
    pc::PokeWord(kMono, 2, 0x0741);
    pc::PokeWord(kMono, 4, 0x0758);
    pc::MoveWords(kMono, 0xFFFE, 2, 2);  // lands at FFFE, then wraps to 0
    EXPECT_EQ(pc::PeekWord(kMono, 0xFFFE), 0x0741);
    EXPECT_EQ(pc::PeekWord(kMono, 0), 0x0758);
}

// A fill across a 4 KB boundary writes every word and notes one change; the
// same fill again changes nothing; one that runs past the end of the
// segment wraps to its start, as a string store does.
TEST(Video, FillWordsStoresEachWord) {
    pc::testing::TestMachine machine;
    constexpr uint16_t kSeg = pc::kColorTextSegment;
    const uint64_t before = pc::VideoGeneration();
    pc::FillWords(kSeg, 0x0FFC, 0x1E2A, 4);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(pc::PeekWord(kSeg, static_cast<uint16_t>(0x0FFC + 2 * i)), 0x1E2A);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x0FFA), 0x0720);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x1004), 0x0720);
    const uint64_t filled = pc::VideoGeneration();
    EXPECT_GT(filled, before);
    pc::FillWords(kSeg, 0x0FFC, 0x1E2A, 4);
    EXPECT_EQ(pc::VideoGeneration(), filled);

    constexpr uint16_t kMono = pc::kMonoTextSegment;
    pc::FillWords(kMono, 0xFFFE, 0x0758, 2);
    EXPECT_EQ(pc::PeekWord(kMono, 0xFFFE), 0x0758);
    EXPECT_EQ(pc::PeekWord(kMono, 0), 0x0758);
}

// Characters with one attribute, across a 4 KB boundary: each cell stored
// and one change noted; the same cells again change nothing; past the end of
// the segment the offset wraps.
TEST(Video, PokeCellsStoresEachCharacterWithTheAttribute) {
    pc::testing::TestMachine machine;
    constexpr uint16_t kSeg = pc::kColorTextSegment;
    const uint64_t before = pc::VideoGeneration();
    pc::PokeCells(kSeg, 0x0FFE, "ABC", 0x1E);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(pc::PeekWord(kSeg, static_cast<uint16_t>(0x0FFE + 2 * i)), 0x1E41 + i);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x1004), 0x0720);
    const uint64_t stored = pc::VideoGeneration();
    EXPECT_EQ(stored, before + 1);
    pc::PokeCells(kSeg, 0x0FFE, "ABC", 0x1E);
    EXPECT_EQ(pc::VideoGeneration(), stored);

    constexpr uint16_t kMono = pc::kMonoTextSegment;
    pc::PokeCells(kMono, 0xFFFE, "XY", 0x2F);
    EXPECT_EQ(pc::PeekWord(kMono, 0xFFFE), 0x2F58);
    EXPECT_EQ(pc::PeekWord(kMono, 0), 0x2F59);
}

TEST(Video, VisiblePageFollowsTheMode) {
    {
        pc::testing::TestMachine machine;
        pc::PokeWord(pc::kColorTextSegment, 2, 0x1E41);
        EXPECT_EQ(pc::testing::CellChar(1, 2), 'A');
        EXPECT_EQ(pc::testing::CellAttr(1, 2), 0x1E);
        // The same memory seen from another segment.
        EXPECT_EQ(pc::PeekWord(pc::kMonoTextSegment, 0x8002), 0x1E41);
        EXPECT_EQ(pc::VisibleSegment(), pc::kColorTextSegment);
    }
    {
        pc::testing::TestMachine machine(WithAdapter(pc::VideoAdapter::Mda));
        pc::PokeWord(pc::kColorTextSegment, 0, 0x0758);  // not the page shown in mode 7
        pc::PokeWord(pc::kMonoTextSegment, 0, 0x0759);
        EXPECT_EQ(pc::testing::CellChar(1, 1), 'Y');
        EXPECT_EQ(pc::PeekByte(pc::kColorTextSegment, 0), 'X');
        EXPECT_EQ(pc::VisibleSegment(), pc::kMonoTextSegment);
    }
}

// Whatever was written anywhere in text memory is blank again on the next
// machine: the first and the last byte of the area, and a cell between.
TEST(Video, ResetBlanksBothPages) {
    const std::pair<uint16_t, uint16_t> cells[] = {
        {pc::kMonoTextSegment, 0}, {pc::kColorTextSegment, 0x7FFF}, {pc::kColorTextSegment, 0x1234}};
    {
        pc::testing::TestMachine machine;
        for (const auto& [segment, offset] : cells) pc::PokeByte(segment, offset, 0x41);
    }
    pc::testing::TestMachine machine;
    for (const auto& [segment, offset] : cells) {
        EXPECT_EQ(pc::PeekByte(segment, offset), offset % 2 == 0 ? 0x20 : 0x07) << segment << ":" << offset;
    }
}

// Text memory is one area: a word across a 4 KB boundary, and a move from
// cells written to cells never written, keep every byte; the cells around
// a written one stay blank.
TEST(Video, WordsAndMovesAcrossFourKilobyteBoundaries) {
    pc::testing::TestMachine machine;
    constexpr uint16_t kSeg = pc::kColorTextSegment;
    pc::PokeWord(kSeg, 0x0FFF, 0x1E41);
    EXPECT_EQ(pc::PeekByte(kSeg, 0x0FFF), 0x41);
    EXPECT_EQ(pc::PeekByte(kSeg, 0x1000), 0x1E);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x0FFC), 0x0720);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x1002), 0x0720);
    for (uint16_t i = 0; i < 4; ++i) pc::PokeWord(kSeg, static_cast<uint16_t>(0x0FFC + 2 * i), static_cast<uint16_t>(0x0761 + i));
    pc::MoveWords(kSeg, 0x2FFC, 0x0FFC, 4);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(pc::PeekWord(kSeg, static_cast<uint16_t>(0x2FFC + 2 * i)), 0x0761 + i);
    EXPECT_EQ(pc::PeekWord(kSeg, 0x3004), 0x0720);
}

TEST(Video, RowsComeFromTheMachine) {
    pc::MachineConfig config;
    config.rows = 50;
    pc::testing::TestMachine machine(config);
    EXPECT_EQ(pc::ScreenRowCount(), 50);
    pc::PokeByte(pc::kColorTextSegment, 49 * 160, 'z');
    EXPECT_EQ(pc::testing::CellChar(50, 1), 'z');
}

TEST(Video, RomModelByteAndConfigurationTable) {
    for (bool ps2 : {false, true}) {
        SCOPED_TRACE(ps2);
        pc::testing::TestMachine machine(WithAdapter(pc::VideoAdapter::Vga, ps2));
        EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), ps2 ? 0xFA : 0xFF);
        pc::PokeByte(0xF000, 0xFFFE, 0x12);  // ROM does not change
        EXPECT_EQ(pc::PeekByte(0xF000, 0xFFFE), ps2 ? 0xFA : 0xFF);

        BiosRegs regs;
        regs.ax = 0xC000;
        pc::BiosSystem(regs);
        EXPECT_EQ(regs.carry, !ps2);
        if (ps2) {
            EXPECT_EQ(pc::PeekWord(regs.es, regs.bx), 8);  // table length
            EXPECT_EQ(pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 2)), 0xFA);
            EXPECT_EQ(pc::PeekByte(regs.es, static_cast<uint16_t>(regs.bx + 3)), 0x00);
        }
    }
}

TEST(Video, UnmappedMemoryReadsZeroAndIgnoresWrites) {
    pc::testing::TestMachine machine;
    pc::PokeWord(0x2000, 0x10, 0xBEEF);
    EXPECT_EQ(pc::PeekWord(0x2000, 0x10), 0);
}

// Both retrace bits show up on successive reads, so that waits on them end.
TEST(Video, CgaStatusPortCycles) {
    pc::testing::TestMachine machine(WithAdapter(pc::VideoAdapter::Cga));
    bool sawDisplayInactive = false, sawVerticalRetrace = false, sawActive = false;
    for (int i = 0; i < 8; ++i) {
        const uint8_t status = pc::inb(0x3DA);
        sawDisplayInactive = sawDisplayInactive || (status & 0x01);
        sawVerticalRetrace = sawVerticalRetrace || (status & 0x08);
        sawActive = sawActive || !(status & 0x01);
    }
    EXPECT_TRUE(sawDisplayInactive);
    EXPECT_TRUE(sawVerticalRetrace);
    EXPECT_TRUE(sawActive);
}

}  // namespace
