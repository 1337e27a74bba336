#include "doorlib/video_writer.h"

#include "pc/board/io_bus.h"
#include "pc/board/video.h"

namespace doorlib {

VideoWriterState VideoWriter;

namespace {

constexpr uint16_t kCgaStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayInactive = 0x01;
constexpr uint8_t kMonoMode = 7;
// Cells written in one store: more than a line of text.
constexpr std::size_t kCellsAtOnce = 256;

// Waits for a moment when video memory can be touched without snow: inside a
// vertical retrace, or at the start of a horizontal one.
void WaitRetrace() {
    for (;;) {
        uint8_t status = pc::inb(kCgaStatusPort);
        if (status & kVerticalRetrace) return;
        if (!(status & kDisplayInactive)) break;
        // A horizontal retrace is already under way: wait for it to end.
    }
    while (!(pc::inb(kCgaStatusPort) & kDisplayInactive)) {
    }
}

void BeforeAccess() {
    if (VideoWriter.SnowCheck) WaitRetrace();
}

uint16_t CellOffset(uint8_t row, uint8_t col) {
    return static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2);
}

uint8_t ReadVideoMode() {
    pc::BiosRegs regs;
    regs.ax = 0x0F00;
    VideoWriter.Bios(regs);
    return regs.al();
}

}  // namespace

AdapterType DetectAdapter() {
    VideoWriter.VideoMode = ReadVideoMode();

    pc::BiosRegs state;  // size of the video state buffer
    state.ax = 0x1C00;
    state.cx = 0xFFFF;
    VideoWriter.Bios(state);
    if (state.al() == 0x1C) return AdapterType::Vga;

    pc::BiosRegs addressing;  // video addressing
    addressing.ax = 0x1200;
    addressing.bx = 0x0032;
    VideoWriter.Bios(addressing);
    if (addressing.al() == 0x12) return AdapterType::Mcga;

    pc::BiosRegs ega;  // EGA information
    ega.ax = 0x1200;
    ega.bx = 0xFF10;
    ega.cx = 0xFFFF;
    VideoWriter.Bios(ega);
    bool mono = VideoWriter.VideoMode == kMonoMode;
    if (ega.cx != 0xFFFF && ega.bh() <= 1 && (ega.bh() == 1) == mono) return AdapterType::Ega;

    return mono ? AdapterType::Mda : AdapterType::Cga;
}

void VideoInit() {
    VideoWriter.VideoMode = ReadVideoMode();
    VideoWriter.VideoSegment =
        VideoWriter.VideoMode == kMonoMode ? pc::kMonoTextSegment : pc::kColorTextSegment;
    VideoWriter.Adapter = DetectAdapter();
    VideoWriter.SnowCheck = VideoWriter.Adapter == AdapterType::Cga;
}

void VideoWrite(std::string_view text, uint8_t row, uint8_t col, uint8_t attr) {
    // The cells go into video memory as one store; with the snow check each
    // waits for its own retrace.
    const std::size_t step = VideoWriter.SnowCheck ? 1 : kCellsAtOnce;
    uint16_t offset = CellOffset(row, col);
    while (!text.empty()) {
        const std::string_view cells = text.substr(0, step);
        BeforeAccess();
        pc::PokeCells(VideoWriter.VideoSegment, offset, cells, attr);
        offset = static_cast<uint16_t>(offset + 2 * cells.size());
        text.remove_prefix(cells.size());
    }
}

void VideoWriteChars(std::string_view text, uint8_t row, uint8_t col) {
    uint16_t offset = CellOffset(row, col);
    for (char ch : text) {
        BeforeAccess();
        pc::PokeByte(VideoWriter.VideoSegment, offset, static_cast<uint8_t>(ch));
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void VideoFillAttr(uint16_t count, uint8_t row, uint8_t col, uint8_t attr) {
    uint16_t offset = static_cast<uint16_t>(CellOffset(row, col) + 1);
    for (uint16_t k = 0; k < count; ++k) {
        BeforeAccess();
        pc::PokeByte(VideoWriter.VideoSegment, offset, attr);
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void VideoCopyFromScreen(FarAddress source, FarAddress destination, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
        BeforeAccess();
        uint16_t cell = pc::PeekWord(source.segment, source.offset);
        pc::PokeWord(destination.segment, destination.offset, cell);
        source.offset = static_cast<uint16_t>(source.offset + 2);
        destination.offset = static_cast<uint16_t>(destination.offset + 2);
    }
}

void VideoCopyToScreen(FarAddress source, FarAddress destination, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
        uint16_t cell = pc::PeekWord(source.segment, source.offset);
        BeforeAccess();
        pc::PokeWord(destination.segment, destination.offset, cell);
        source.offset = static_cast<uint16_t>(source.offset + 2);
        destination.offset = static_cast<uint16_t>(destination.offset + 2);
    }
}

void ResetVideoWriter() { VideoWriter = VideoWriterState{}; }

}  // namespace doorlib
