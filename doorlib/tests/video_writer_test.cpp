#include "doorlib/video_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/board/io_bus.h"
#include "pc/testing/testing.h"
#include "pc/board/video.h"

namespace doorlib {
namespace {

// Answers the detection calls as an adapter would, but only when the call's
// input registers are the ones the service needs.
struct ScriptedAdapter {
    uint8_t mode;
    bool answersStateSize;   // 1Ch (VGA)
    bool answersAddressing;  // 12h BL 32h (MCGA)
    bool answersEgaInfo;     // 12h BL 10h changes CX
    uint8_t egaMonitor;      // BH of the EGA information
    AdapterType expected;
};

ScriptedAdapter script;

void ScriptedBios(pc::BiosRegs& r) {
    if (r.ah() == 0x0F) {
        r.ax = static_cast<uint16_t>(0x5000 | script.mode);
    } else if (r.ax == 0x1C00 && r.cx == 0xFFFF) {
        if (script.answersStateSize) r.ax = 0x001C;
    } else if (r.ah() == 0x12 && r.bl() == 0x32) {
        if (script.answersAddressing) r.ax = 0x1212;
    } else if (r.ah() == 0x12 && r.bx == 0xFF10 && r.cx == 0xFFFF) {
        if (script.answersEgaInfo) {
            r.bx = static_cast<uint16_t>(script.egaMonitor << 8 | 0x03);
            r.cx = 0x0009;
        }
    }
}

class VideoWriterTest : public ::testing::Test {
protected:
    fixture::WholeMachine machine;
};

TEST_F(VideoWriterTest, DetectionFollowsTheAdapterAnswersInOrder) {
    const ScriptedAdapter cases[] = {
        {3, true, true, true, 0, AdapterType::Vga},
        {3, false, true, true, 0, AdapterType::Mcga},
        {3, false, false, true, 0, AdapterType::Ega},
        {7, false, false, true, 1, AdapterType::Ega},
        {7, false, false, true, 0, AdapterType::Mda},  // monitor disagrees with the mode
        {3, false, false, true, 1, AdapterType::Cga},  // monitor disagrees with the mode
        {3, false, false, true, 2, AdapterType::Cga},
        {3, false, false, false, 0, AdapterType::Cga},  // CX left alone: no EGA
        {7, false, false, false, 0, AdapterType::Mda},
    };
    for (const ScriptedAdapter& c : cases) {
        script = c;
        ResetVideoWriter();
        VideoWriter.Bios = ScriptedBios;
        VideoInit();
        SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " expected "
                                        << int(c.expected));
        EXPECT_EQ(VideoWriter.Adapter, c.expected);
        EXPECT_EQ(VideoWriter.VideoMode, c.mode);
        EXPECT_EQ(VideoWriter.SnowCheck, c.expected == AdapterType::Cga);
        EXPECT_EQ(VideoWriter.VideoSegment, c.mode == 7 ? 0xB000 : 0xB800);
    }
}

TEST(VideoWriterMachineTest, EachConfiguredAdapterIsRecognised) {
    struct Case {
        pc::VideoAdapter adapter;
        AdapterType expected;
        uint16_t segment;
    };
    const Case cases[] = {
        {pc::VideoAdapter::Vga, AdapterType::Vga, 0xB800},
        {pc::VideoAdapter::Mcga, AdapterType::Mcga, 0xB800},
        {pc::VideoAdapter::Ega, AdapterType::Ega, 0xB800},
        {pc::VideoAdapter::Cga, AdapterType::Cga, 0xB800},
        {pc::VideoAdapter::Mda, AdapterType::Mda, 0xB000},
    };
    for (const Case& c : cases) {
        pc::MachineConfig config;
        config.adapter = c.adapter;
        fixture::WholeMachine machine(config);
        VideoInit();
        SCOPED_TRACE(int(c.expected));
        EXPECT_EQ(VideoWriter.Adapter, c.expected);
        EXPECT_EQ(VideoWriter.VideoSegment, c.segment);
        EXPECT_EQ(VideoWriter.SnowCheck, c.expected == AdapterType::Cga);

        // Writes land in the adapter's text memory, retrace waits or not.
        VideoWrite("Hi", 5, 10, 0x1E);
        EXPECT_EQ(pc::PeekWord(c.segment, 4 * 160 + 9 * 2), 0x1E48);
        EXPECT_EQ(pc::testing::CellChar(5, 11), 'i');
    }
}

TEST_F(VideoWriterTest, WriteRunsOnAcrossTheEndOfARow) {
    VideoInit();
    VideoWrite("abc", 2, 79, 0x4F);
    EXPECT_EQ(pc::testing::CellChar(2, 79), 'a');
    EXPECT_EQ(pc::testing::CellChar(2, 80), 'b');
    EXPECT_EQ(pc::testing::CellChar(3, 1), 'c');
    EXPECT_EQ(pc::testing::CellAttr(3, 1), 0x4F);
    EXPECT_NE(pc::testing::CellChar(3, 2), 'c');
    VideoWrite("", 4, 1, 0x70);
    EXPECT_NE(pc::testing::CellAttr(4, 1), 0x70);
}

TEST_F(VideoWriterTest, CharsAttributesAndCopiesKeepTheOtherHalf) {
    VideoInit();
    VideoWrite("wxyz", 1, 1, 0x17);
    VideoWriteChars("AB", 1, 2);
    VideoFillAttr(2, 1, 3, 0x2E);
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, 4), "wABz");
    const uint8_t attrs[] = {0x17, 0x17, 0x2E, 0x2E};
    for (uint8_t col = 1; col <= 4; ++col) EXPECT_EQ(pc::testing::CellAttr(1, col), attrs[col - 1]);

    // Row 1 out to a buffer beyond the visible page and back onto row 10.
    const FarAddress row1{0xB800, 0};
    const FarAddress spare{0xB800, 0x4000};
    VideoCopyFromScreen(row1, spare, 4);
    VideoCopyToScreen(spare, FarAddress{0xB800, 9 * 160}, 4);
    for (uint8_t col = 1; col <= 4; ++col) {
        EXPECT_EQ(pc::testing::CellChar(10, col), pc::testing::CellChar(1, col));
        EXPECT_EQ(pc::testing::CellAttr(10, col), attrs[col - 1]);
    }
    EXPECT_NE(pc::testing::CellChar(10, 5), 'z');
}

// A CGA status port that answers from a script and notes, at each read,
// whether the cell being written already holds its new value.
struct ScriptedStatusPort {
    std::vector<uint8_t> answers;
    size_t reads = 0;
    bool storedBeforeLastRead = false;
};
ScriptedStatusPort statusPort;
constexpr uint16_t kWatchedOffset = 4 * 160 + 9 * 2;  // row 5, column 10
constexpr uint16_t kWatchedCell = 0x1E41;             // 'A' in yellow on blue

uint8_t ReadScriptedStatus(void*, uint16_t) {
    if (pc::PeekWord(0xB800, kWatchedOffset) == kWatchedCell) statusPort.storedBeforeLastRead = true;
    const size_t at = statusPort.reads++;
    return at < statusPort.answers.size() ? statusPort.answers[at] : 0x09;  // past the script: retrace
}

TEST_F(VideoWriterTest, RetraceWaitReadsTheStatusPortUntilItMayStore) {
    struct Case {
        const char* name;
        bool snowCheck;
        std::vector<uint8_t> answers;
        size_t reads;
    };
    const Case cases[] = {
        {"no CGA: the port is never read", false, {}, 0},
        {"vertical retrace at once", true, {0x09}, 1},
        {"display active, then a horizontal retrace begins", true, {0x00, 0x00, 0x00, 0x01}, 4},
        {"inside a horizontal retrace: wait for its end and the next", true, {0x01, 0x01, 0x00, 0x00, 0x01}, 5},
        {"inside a horizontal retrace when the vertical one begins", true, {0x01, 0x09}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoWriter.VideoSegment = 0xB800;
        VideoWriter.SnowCheck = c.snowCheck;
        pc::PokeWord(0xB800, kWatchedOffset, 0x0720);
        statusPort = {c.answers, 0, false};
        pc::MapPorts(0x3DA, 1, nullptr, ReadScriptedStatus, [](void*, uint16_t, uint8_t) {});
        VideoWrite("A", 5, 10, 0x1E);
        EXPECT_EQ(statusPort.reads, c.reads);
        EXPECT_FALSE(statusPort.storedBeforeLastRead);
        EXPECT_EQ(pc::PeekWord(0xB800, kWatchedOffset), kWatchedCell);
    }
}

}  // namespace
}  // namespace doorlib
