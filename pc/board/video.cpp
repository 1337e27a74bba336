// Text video memory, the BIOS video and system services as the configured
// adapter answers them, the BIOS ROM bytes the programs look at, and the CGA
// status port.
#include "pc/board/video.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/board/host_events.h"
#include "pc/board/io_bus.h"

namespace pc {

namespace {

// Linear addresses (segment * 16 + offset, 20 bits) of the mapped areas:
// both text pages (B000 and B800, 32 KB each) and the BIOS ROM segment,
// which reads 0 but for the model byte and the configuration table.
constexpr uint32_t kTextBase = 0xB0000;
constexpr uint32_t kRomBase = 0xF0000;
constexpr uint32_t kAreaSize = 0x10000;
constexpr uint32_t kAddressMask = 0xFFFFF;
constexpr uint32_t kColorPageStart = 0x8000;  // B800 within the text area

constexpr uint16_t kModelByteOffset = 0xFFFE;
constexpr uint16_t kConfigTableOffset = 0xE6F5;
constexpr uint8_t kModelPs2 = 0xFA;
constexpr uint8_t kModelPc = 0xFF;
// Configuration table: length word, model, submodel, BIOS revision, then
// feature bytes (second 8259, real-time clock, keyboard intercept).
constexpr std::array<uint8_t, 10> kConfigTable = {0x08, 0x00, kModelPs2, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};

constexpr uint8_t kModeColor = 3;
constexpr uint8_t kModeMono = 7;
constexpr uint16_t kBlankCell = 0x0720;
constexpr uint8_t kCursorHidden = 0x20;

constexpr uint16_t kCgaStatusPort = 0x3DA;
// Status port values in turn: display active, horizontal retrace, display
// active, vertical retrace. Every wait on either bit thus ends.
constexpr std::array<uint8_t, 4> kStatusCycle = {0x00, 0x01, 0x00, 0x09};

// Text memory is held in chunks of a host page: a chunk that the program
// has not written since the last blanking holds blank cells whatever its
// bytes say, so text memory takes host memory only where it was written.
constexpr uint32_t kChunkSize = 0x1000;
constexpr uint32_t kChunkCount = kAreaSize / kChunkSize;
static_assert(kChunkCount <= 16, "one bit a chunk in VideoState::heldChunks");

// Both text pages' bytes; zero (and no host memory) until first held.
alignas(kChunkSize) std::array<uint8_t, kAreaSize> VideoText;

struct VideoState {
    uint16_t heldChunks = 0;  // one bit a chunk whose bytes in VideoText are its cells
    VideoAdapter adapter = VideoAdapter::Vga;
    bool ps2 = false;
    uint8_t mode = kModeColor;
    uint8_t rows = 25;
    uint8_t cursorRow = 0;
    uint8_t cursorCol = 0;
    uint8_t cursorStart = 6;
    uint8_t cursorEnd = 7;
    uint64_t generation = 0;
    bool activityNoted = false;
    uint8_t statusPhase = 0;
};

VideoState Video;

uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t{segment} << 4) + offset) & kAddressMask;
}

uint8_t BlankByte(uint32_t index) { return index % 2 == 0 ? kBlankCell & 0xFF : kBlankCell >> 8; }

bool Held(uint32_t chunk) { return (Video.heldChunks >> chunk & 1U) != 0; }

uint8_t TextByte(uint32_t index) { return Held(index / kChunkSize) ? VideoText[index] : BlankByte(index); }

void HoldChunks(uint32_t first, uint32_t last) {
    for (uint32_t chunk = first; chunk <= last; ++chunk) {
        if (Held(chunk)) continue;
        for (uint32_t i = chunk * kChunkSize; i < (chunk + 1) * kChunkSize; ++i) VideoText[i] = BlankByte(i);
        Video.heldChunks = static_cast<uint16_t>(Video.heldChunks | 1U << chunk);
    }
}

// The chunks of text memory [index, index + count) hold their cells: a
// blank one is filled with blank cells first. Most writes fall in one chunk
// that holds its cells already.
[[gnu::always_inline]] inline void Hold(uint32_t index, uint32_t count) {
    if (count == 0) return;
    const uint32_t first = index / kChunkSize;
    const uint32_t last = (index + count - 1) / kChunkSize;
    if (first == last && Held(first)) return;
    HoldChunks(first, last);
}

// Only a real change counts: the status line's once-a-second rewrite of
// the same text must neither wake the display nor keep the idle wait off.
void Changed() {
    ++Video.generation;
    if (!Video.activityNoted) {
        Video.activityNoted = true;
        NoteActivity();
    }
}

bool InText(uint32_t address, uint32_t count) {
    return address >= kTextBase && address + count <= kTextBase + kAreaSize;
}

bool IsEgaClass() { return Video.adapter == VideoAdapter::Ega || Video.adapter == VideoAdapter::Vga; }

uint8_t ReadStatusPort(void* /*device*/, uint16_t /*port*/) {
    const uint8_t value = kStatusCycle[Video.statusPhase];
    Video.statusPhase = static_cast<uint8_t>((Video.statusPhase + 1) % kStatusCycle.size());
    return value;
}

void IgnoreWrite(void* /*device*/, uint16_t /*port*/, uint8_t /*value*/) {}

void SetAl(BiosRegs& regs, uint8_t al) { regs.ax = static_cast<uint16_t>((regs.ax & 0xFF00) | al); }

// Service 12h: alternate select.
void AlternateSelect(BiosRegs& regs) {
    if (regs.bl() == 0x10 && IsEgaClass()) {
        // EGA information: colour or mono monitor, 256 KB, switch settings.
        const uint8_t mono = Video.mode == kModeMono ? 1 : 0;
        regs.bx = static_cast<uint16_t>(mono << 8 | 0x03);
        regs.cx = 0x0009;
    } else if (regs.bl() == 0x32 && (Video.adapter == VideoAdapter::Vga || Video.adapter == VideoAdapter::Mcga)) {
        SetAl(regs, 0x12);  // video addressing supported
    }
}

void SetCursorShape(uint8_t start, uint8_t end) {
    if (start == Video.cursorStart && end == Video.cursorEnd) return;
    Video.cursorStart = start;
    Video.cursorEnd = end;
    Changed();
}

uint8_t RomByte(uint16_t offset) {
    if (offset == kModelByteOffset) return Video.ps2 ? kModelPs2 : kModelPc;
    if (offset >= kConfigTableOffset && offset < kConfigTableOffset + kConfigTable.size()) {
        return kConfigTable[offset - kConfigTableOffset];
    }
    return 0;
}

// Both pages blank: grey spaces.
void BlankText() { Video.heldChunks = 0; }

}  // namespace

void BiosVideo(BiosRegs& regs) {
    switch (regs.ah()) {
        case 0x01:
            SetCursorShape(static_cast<uint8_t>(regs.cx >> 8), static_cast<uint8_t>(regs.cx & 0xFF));
            break;
        case 0x02:
            SetCursorPosition(static_cast<uint8_t>(regs.dx >> 8), static_cast<uint8_t>(regs.dx & 0xFF));
            break;
        case 0x03:
            regs.dx = static_cast<uint16_t>(Video.cursorRow << 8 | Video.cursorCol);
            regs.cx = static_cast<uint16_t>(Video.cursorStart << 8 | Video.cursorEnd);
            break;
        case 0x0F:
            regs.ax = static_cast<uint16_t>(kScreenColumns << 8 | Video.mode);
            regs.bx &= 0x00FF;  // page 0
            break;
        case 0x12:
            AlternateSelect(regs);
            break;
        case 0x1C:
            if (Video.adapter == VideoAdapter::Vga) SetAl(regs, 0x1C);
            break;
        default:
            break;
    }
}

void BiosSystem(BiosRegs& regs) {
    if (regs.ah() != 0xC0) return;
    if (Video.ps2) {
        regs.carry = false;
        regs.ax &= 0x00FF;
        regs.es = 0xF000;
        regs.bx = kConfigTableOffset;
    } else {
        regs.carry = true;
        regs.ax = static_cast<uint16_t>(0x8600 | (regs.ax & 0xFF));  // function not supported
    }
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    const uint32_t address = Linear(segment, offset);
    if (address >= kRomBase) return RomByte(static_cast<uint16_t>(address - kRomBase));
    if (InText(address, 1)) return TextByte(address - kTextBase);
    return 0;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(PeekByte(segment, offset) |
                                 PeekByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t address = Linear(segment, offset);
    if (!InText(address, 1)) return;  // ROM and unmapped memory
    const uint32_t index = address - kTextBase;
    if (TextByte(index) == value) return;
    Hold(index, 1);
    VideoText[index] = value;
    Changed();
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t address = Linear(segment, offset);
    const auto low = static_cast<uint8_t>(value & 0xFF);
    const auto high = static_cast<uint8_t>(value >> 8);
    // A word not split by the end of the segment and wholly in text memory,
    // the usual case, is one look at the two cells and one change noted.
    if (offset == 0xFFFF || !InText(address, 2)) {
        PokeByte(segment, offset, low);
        PokeByte(segment, static_cast<uint16_t>(offset + 1), high);
        return;
    }
    const uint32_t index = address - kTextBase;
    if (TextByte(index) == low && TextByte(index + 1) == high) return;
    Hold(index, 2);
    VideoText[index] = low;
    VideoText[index + 1] = high;
    Changed();
}

void MoveWords(uint16_t segment, uint16_t to, uint16_t from, uint16_t count) {
    const uint32_t bytes = uint32_t{count} * 2;
    const uint32_t source = Linear(segment, from);
    const uint32_t target = Linear(segment, to);
    const auto inText = [bytes](uint16_t offset, uint32_t address) {
        return offset + bytes <= 0x10000 && InText(address, bytes);
    };
    // Within text memory and copying downwards (or apart), a word-by-word
    // copy from the lowest address is one block move.
    if (inText(from, source) && inText(to, target) && (source >= target || source + bytes <= target)) {
        Hold(source - kTextBase, bytes);
        Hold(target - kTextBase, bytes);
        uint8_t* const dst = VideoText.data() + (target - kTextBase);
        const uint8_t* const src = VideoText.data() + (source - kTextBase);
        if (std::memcmp(dst, src, bytes) == 0) return;
        std::memmove(dst, src, bytes);
        Changed();
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        PokeWord(segment, static_cast<uint16_t>(to + 2 * i), PeekWord(segment, static_cast<uint16_t>(from + 2 * i)));
    }
}

namespace {

// Stores `word(i)` for i < count from `offset` on, lowest address first, as
// a string store or move does. Within text memory that is one pass over the
// cells and one change noted; a run that wraps at the end of the segment or
// leaves text memory goes a word at a time.
template <typename WordAt>
void StoreWords(uint16_t segment, uint16_t offset, uint16_t count, WordAt word) {
    const uint32_t bytes = uint32_t{count} * 2;
    const uint32_t address = Linear(segment, offset);
    if (offset + bytes <= 0x10000 && InText(address, bytes)) {
        const uint32_t index = address - kTextBase;
        Hold(index, bytes);
        uint8_t* const cells = VideoText.data() + index;
        const auto holds = [cells](uint32_t i, uint16_t value) {
            return cells[2 * i] == (value & 0xFF) && cells[2 * i + 1] == value >> 8;
        };
        uint32_t first = 0;  // the first word that changes its cell
        while (first < count && holds(first, word(first))) ++first;
        if (first == count) return;
        // All of them stored, as the words before the first change hold
        // their cells already: a loop from 0 is the plainer one to vectorise.
        for (std::size_t i = 0; i < count; ++i) {
            const uint16_t value = word(i);
            cells[2 * i] = static_cast<uint8_t>(value & 0xFF);
            cells[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
        Changed();
        return;
    }
    for (uint16_t i = 0; i < count; ++i) PokeWord(segment, static_cast<uint16_t>(offset + 2 * i), word(i));
}

}  // namespace

void PokeCells(uint16_t segment, uint16_t offset, std::string_view chars, uint8_t attr) {
    StoreWords(segment, offset, static_cast<uint16_t>(chars.size()),
               [chars, attr](uint32_t i) { return static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(chars[i])); });
}

void FillWords(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
    StoreWords(segment, offset, count, [value](uint32_t) { return value; });
}

VideoView CurrentVideoView() {
    const uint32_t page = Video.mode == kModeMono ? 0 : kColorPageStart;
    Hold(page, uint32_t{Video.rows} * kScreenColumns * 2);
    return VideoView{VideoText.data() + page, Video.rows, Video.cursorRow, Video.cursorCol,
                     (Video.cursorStart & kCursorHidden) == 0};
}

uint8_t ScreenRowCount() { return Video.rows; }

uint8_t CurrentVideoMode() { return Video.mode; }

uint64_t VideoGeneration() { return Video.generation; }

uint16_t VisibleSegment() { return Video.mode == kModeMono ? kMonoTextSegment : kColorTextSegment; }

void SetCursorPosition(uint8_t row, uint8_t col) {
    if (row == Video.cursorRow && col == Video.cursorCol) return;
    Video.cursorRow = row;
    Video.cursorCol = col;
    Changed();
}

CursorCell CursorPosition() { return {Video.cursorRow, Video.cursorCol}; }

void VideoActivityTaken() { Video.activityNoted = false; }

void ResetVideo(VideoAdapter adapter, uint8_t rows, bool ps2) {
    Video.adapter = adapter;
    Video.ps2 = ps2;
    const bool mono = adapter == VideoAdapter::Mda;
    Video.mode = mono ? kModeMono : kModeColor;
    Video.rows = (rows == 43 || rows == 50) ? rows : 25;
    BlankText();
    Video.cursorRow = 0;
    Video.cursorCol = 0;
    Video.cursorStart = mono ? 11 : 6;
    Video.cursorEnd = mono ? 12 : 7;
    Video.statusPhase = 0;
    Video.activityNoted = false;
    ++Video.generation;  // the display redraws a reset screen
    MapPorts(kCgaStatusPort, 1, &Video, ReadStatusPort, IgnoreWrite);
}

}  // namespace pc
