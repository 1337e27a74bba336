// Direct video writer: finds the display adapter at program start, picks the
// segment of text video memory and decides whether each access must wait for
// a display retrace (a CGA shows snow otherwise). The colour writers put
// their local echo into video memory through it, without moving the cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/board/video.h"

namespace doorlib {

enum class AdapterType : uint8_t { Mda = 0, Cga = 1, Ega = 2, Mcga = 3, Vga = 4 };

struct VideoWriterState {
    uint16_t VideoSegment = 0xB800;  // 0xB000 in mode 7
    bool SnowCheck = false;          // CGA: wait for a retrace before each access
    uint8_t VideoMode = 0;           // BIOS video mode read by detection
    AdapterType Adapter = AdapterType::Mda;
    // The BIOS video service used by detection (replaceable to script the
    // answers of an adapter).
    void (*Bios)(pc::BiosRegs& regs) = pc::BiosVideo;
};

extern VideoWriterState VideoWriter;

// A memory address by segment and offset.
struct FarAddress {
    uint16_t segment = 0;
    uint16_t offset = 0;
};

// Run once at program start: sets VideoSegment, SnowCheck and Adapter.
void VideoInit();
AdapterType DetectAdapter();

// Writes the characters of `text` with `attr` into consecutive cells from
// (row, col), both from 1; cells follow on across the end of a row.
void VideoWrite(std::string_view text, uint8_t row, uint8_t col, uint8_t attr);
// Writes only the character bytes; the attributes stay.
void VideoWriteChars(std::string_view text, uint8_t row, uint8_t col);
// Sets the attribute byte of `count` cells; the characters stay.
void VideoFillAttr(uint16_t count, uint8_t row, uint8_t col, uint8_t attr);
// Copy `count` cells (words) between screen and memory.
void VideoCopyFromScreen(FarAddress source, FarAddress destination, uint16_t count);
void VideoCopyToScreen(FarAddress source, FarAddress destination, uint16_t count);

void ResetVideoWriter();

}  // namespace doorlib
