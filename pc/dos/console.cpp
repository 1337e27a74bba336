// The local console: a text window on the visible video page with the
// current attribute, and the keyboard's key pressed / read key. The BIOS
// cursor is the console's cursor, as on a PC.
#include "pc/dos/console.h"

#include "pc/base/ascii.h"
#include "pc/terminal/display.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/board/video.h"

namespace pc {

uint8_t TextAttr = 0x07;

namespace {

constexpr uint8_t kDefaultAttr = 0x07;

struct ConsoleState {
    // Window edges, 1-based screen positions.
    uint8_t left = 1, top = 1, right = kScreenColumns, bottom = 25;
    bool scanPending = false;  // ReadKey gave the 0 of an extended key
    uint8_t pendingScan = 0;
    uint32_t beeps = 0;
};

ConsoleState Console;

// 1-based screen position of the cursor.
struct Position {
    uint8_t col, row;
};

Position Cursor() {
    const CursorCell at = CursorPosition();
    return {static_cast<uint8_t>(at.col + 1), static_cast<uint8_t>(at.row + 1)};
}

void MoveCursor(Position at) { SetCursorPosition(static_cast<uint8_t>(at.row - 1), static_cast<uint8_t>(at.col - 1)); }

uint16_t CellOffset(uint8_t row, uint8_t col) { return static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2); }

void PutCell(uint8_t row, uint8_t col, uint8_t ch, uint8_t attr) {
    PokeWord(VisibleSegment(), CellOffset(row, col), static_cast<uint16_t>(attr << 8 | ch));
}

void BlankCells(uint8_t row, uint8_t fromCol, uint8_t toCol) {
    if (fromCol > toCol) return;
    FillWords(VisibleSegment(), CellOffset(row, fromCol), static_cast<uint16_t>(TextAttr << 8 | ' '),
              static_cast<uint16_t>(toCol - fromCol + 1));
}

void ScrollWindowUp() {
    const uint16_t segment = VisibleSegment();
    const auto width = static_cast<uint16_t>(Console.right - Console.left + 1);
    if (width == kScreenColumns) {
        // A window as wide as the screen: its rows follow each other in
        // memory, one block moves them all.
        const auto words = static_cast<uint16_t>((Console.bottom - Console.top) * width);
        MoveWords(segment, CellOffset(Console.top, 1), CellOffset(static_cast<uint8_t>(Console.top + 1), 1), words);
    } else {
        for (uint8_t row = Console.top; row < Console.bottom; ++row) {
            MoveWords(segment, CellOffset(row, Console.left), CellOffset(static_cast<uint8_t>(row + 1), Console.left),
                      width);
        }
    }
    BlankCells(Console.bottom, Console.left, Console.right);
}

void LineFeed(Position& at) {
    if (at.row >= Console.bottom) {
        ScrollWindowUp();
        at.row = Console.bottom;
    } else {
        ++at.row;
    }
}

}  // namespace

void ConsoleWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (left < 1 || top < 1 || left > right || top > bottom || right > kScreenColumns || bottom > ScreenRowCount()) {
        return;
    }
    Console.left = left;
    Console.top = top;
    Console.right = right;
    Console.bottom = bottom;
    MoveCursor({left, top});
}

void ConsoleWrite(uint8_t ch) {
    Position at = Cursor();
    switch (ch) {
        case kBel:
            ++Console.beeps;
            DisplayBeep();
            return;
        case kBs:
            if (at.col > Console.left) --at.col;
            break;
        case kCr:
            at.col = Console.left;
            break;
        case kLf:
            LineFeed(at);
            break;
        default:
            PutCell(at.row, at.col, ch, TextAttr);
            if (++at.col > Console.right) {
                at.col = Console.left;
                LineFeed(at);
            }
            break;
    }
    MoveCursor(at);
}

void ConsoleWrite(std::string_view text) {
    for (char ch : text) ConsoleWrite(static_cast<uint8_t>(ch));
}

void ClrScr() {
    for (uint8_t row = Console.top; row <= Console.bottom; ++row) BlankCells(row, Console.left, Console.right);
    MoveCursor({Console.left, Console.top});
}

void ClrEol() {
    const Position at = Cursor();
    BlankCells(at.row, at.col, Console.right);
}

void GotoXY(uint8_t col, uint8_t row) {
    if (col < 1 || row < 1) return;
    const int screenCol = Console.left + col - 1;
    const int screenRow = Console.top + row - 1;
    if (screenCol > Console.right || screenRow > Console.bottom) return;
    MoveCursor({static_cast<uint8_t>(screenCol), static_cast<uint8_t>(screenRow)});
}

uint8_t WhereX() { return static_cast<uint8_t>(Cursor().col - Console.left + 1); }

uint8_t WhereY() { return static_cast<uint8_t>(Cursor().row - Console.top + 1); }

uint8_t WindowTop() { return Console.top; }

uint8_t WindowBottom() { return Console.bottom; }

bool KeyPressed() {
    if (Console.scanPending) return true;
    PollHost();
    ReleaseWaitingKeys();
    return KeyWaiting();
}

uint8_t ReadKey() {
    if (Console.scanPending) {
        Console.scanPending = false;
        return Console.pendingScan;
    }
    while (!KeyPressed()) {
    }
    const PcKey key = TakeKey();
    if (key.ascii == 0) {
        Console.scanPending = true;
        Console.pendingScan = key.scan;
    }
    return key.ascii;
}

uint32_t BeepCount() { return Console.beeps; }

void ResetConsole() {
    Console = ConsoleState{};
    Console.bottom = ScreenRowCount();
    TextAttr = kDefaultAttr;
}

}  // namespace pc
