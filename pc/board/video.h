// Video of the substitute PC: text video memory at B800 (B000 in mode 7),
// 80 columns by 25, 43 or 50 rows, the BIOS video services the programs
// call (answered as the configured adapter would), the BIOS model byte and
// configuration table, and the CGA status port 0x3DA.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/base/machine_config.h"

namespace pc {

inline constexpr uint16_t kColorTextSegment = 0xB800;
inline constexpr uint16_t kMonoTextSegment = 0xB000;
inline constexpr uint8_t kScreenColumns = 80;

// Registers of a BIOS call.
struct BiosRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0, di = 0;
    bool carry = false;
    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
};

void BiosVideo(BiosRegs& regs);   // INT 10h: 01h, 02h, 03h, 0Fh, 12h, 1Ch
void BiosSystem(BiosRegs& regs);  // INT 15h: C0h configuration table

// Memory reads and writes by segment and offset. Text video memory
// (B000/B800, 32 KB each), the BIOS ROM (F000) and its configuration table
// are mapped; other memory reads 0 and ignores writes.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// Copies `count` words from `from` to `to` in the segment, lowest address
// first, as a string move does.
void MoveWords(uint16_t segment, uint16_t to, uint16_t from, uint16_t count);
// Writes the characters `chars` with the attribute `attr` as cells from
// `offset` on, lowest address first: the words attr << 8 | char, as a string
// move into the segment stores them.
void PokeCells(uint16_t segment, uint16_t offset, std::string_view chars, uint8_t attr);
// Writes `value` to `count` words from `offset` on, as a string store does.
void FillWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count);

// What the display needs to draw the screen.
struct VideoView {
    const uint8_t* cells;  // character, attribute pairs of the visible page
    uint8_t rows;
    uint8_t cursorRow;     // 0-based
    uint8_t cursorCol;     // 0-based
    bool cursorVisible;
};
VideoView CurrentVideoView();
uint8_t ScreenRowCount();
uint8_t CurrentVideoMode();

// Bumped by every change of text video memory and of the cursor (a write of
// what is already there changes nothing), so the display knows when to look
// again.
uint64_t VideoGeneration();

// Segment of the page the display shows: B000 in mode 7, else B800.
uint16_t VisibleSegment();
// Moves the hardware cursor (0-based), as BIOS service 02h does.
void SetCursorPosition(uint8_t row, uint8_t col);
// Where the hardware cursor is (0-based), as BIOS service 03h reads it:
// the cursor alone, without the page CurrentVideoView makes ready.
struct CursorCell {
    uint8_t row;
    uint8_t col;
};
CursorCell CursorPosition();
// Writes into video memory tell the idle logic once per host poll; the poll
// calls this when it has taken in the activity noted so far.
void VideoActivityTaken();

// A blank screen on `adapter` with `rows` rows (25, 43 or 50; another count
// is 25), the BIOS answering as a PS/2 when `ps2`.
void ResetVideo(VideoAdapter adapter, uint8_t rows, bool ps2);

}  // namespace pc
