#include "doorlib/local_ansi.h"

#include <algorithm>
#include <array>

#include "doorlib/door_session.h"
#include "doorlib/output.h"
#include "pc/base/ascii.h"
#include "pc/dos/console.h"

namespace doorlib {

LocalAnsiState LocalAnsi;

namespace {

using pc::kEsc;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kMaxRow = 25;
constexpr uint8_t kMaxCol = 80;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// as PC colour numbers.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The low 8 bits of the next number, with 0 taken as 1.
uint8_t CountParam() {
    uint8_t n = static_cast<uint8_t>(NextParam());
    return n == 0 ? 1 : n;
}

void CursorPosition() {
    uint8_t row = std::min(CountParam(), kMaxRow);
    uint8_t col = std::min(CountParam(), kMaxCol);
    pc::GotoXY(col, row);
}

// Cursor up/down/forward/back: only the moving axis changes and is kept
// within 1..25 or 1..80.
void MoveRow(int direction) {
    int row = std::clamp(pc::WhereY() + direction * CountParam(), 1, int{kMaxRow});
    pc::GotoXY(pc::WhereX(), static_cast<uint8_t>(row));
}

void MoveCol(int direction) {
    int col = std::clamp(pc::WhereX() + direction * CountParam(), 1, int{kMaxCol});
    pc::GotoXY(static_cast<uint8_t>(col), pc::WhereY());
}

void EraseDisplay() {
    while (!LocalAnsi.AnsiParams.empty()) {
        if (NextParam() == 2) ClearLocalScreen();
    }
}

void ApplyAttribute(uint8_t n) {
    uint8_t& attr = pc::TextAttr;
    if (n == 0) {
        attr = 0x07;
    } else if (n == 1) {
        attr |= 0x08;
    } else if (n == 5) {
        attr |= 0x80;
    } else if (n == 7) {
        uint8_t a = attr & 0xF7;
        attr = static_cast<uint8_t>((a & 0x80) | (a & 0x07) << 4 | (a & 0x70) >> 4);
    } else if (n >= 30 && n <= 37) {
        attr = static_cast<uint8_t>((attr & 0xF8) | kAnsiToPc[n - 30]);
    } else if (n >= 40 && n <= 47) {
        attr = static_cast<uint8_t>((attr & 0x8F) | kAnsiToPc[n - 40] << 4);
    }
}

void SetAttributes() {
    if (Door.Config.LocalAnsiNoColour) return;
    while (!LocalAnsi.AnsiParams.empty()) ApplyAttribute(static_cast<uint8_t>(NextParam()));
}

// Carries out a command letter; false when the byte is none.
bool RunCommand(uint8_t ch) {
    switch (ch) {
        case 'H':
        case 'f': CursorPosition(); return true;
        case 'A': MoveRow(-1); return true;
        case 'B': MoveRow(1); return true;
        case 'C': MoveCol(1); return true;
        case 'D': MoveCol(-1); return true;
        case 'J': EraseDisplay(); return true;
        case 'K': pc::ClrEol(); return true;
        case 'm': SetAttributes(); return true;
        case 's':
            LocalAnsi.SavedCol = pc::WhereX();
            LocalAnsi.SavedRow = pc::WhereY();
            return true;
        case 'u': pc::GotoXY(LocalAnsi.SavedCol, LocalAnsi.SavedRow); return true;
        default: return false;
    }
}

void CsiChar(uint8_t ch) {
    if ((ch >= '0' && ch <= '9') || ch == ';') {
        if (LocalAnsi.AnsiParams.size() < kMaxAnsiParams) LocalAnsi.AnsiParams.push_back(static_cast<char>(ch));
        return;
    }
    RunCommand(ch);  // anything else is dropped
    LocalAnsi.AnsiState = AnsiMode::Normal;
    LocalAnsi.AnsiParams.clear();
}

}  // namespace

uint16_t NextParam() {
    std::string& params = LocalAnsi.AnsiParams;
    std::size_t end = params.find(';');
    uint32_t value = 0;
    for (std::size_t k = 0; k < std::min(end, params.size()); ++k) {
        // Saturates, so an over-long number acts as a very large one.
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(params[k] - '0'), 0xFFFF);
    }
    params.erase(0, end == std::string::npos ? params.size() : end + 1);
    return static_cast<uint16_t>(value);
}

void LocalAnsiChar(uint8_t ch) {
    switch (LocalAnsi.AnsiState) {
        case AnsiMode::Normal:
            if (ch == kEsc) {
                LocalAnsi.AnsiState = AnsiMode::Escape;
            } else if (ch == kFormFeed) {
                ClearLocalScreen();
            } else {
                pc::ConsoleWrite(ch);
            }
            break;
        case AnsiMode::Escape:
            if (ch == '[') {
                LocalAnsi.AnsiState = AnsiMode::Csi;
                LocalAnsi.AnsiParams.clear();
            } else {
                LocalAnsi.AnsiState = AnsiMode::Normal;
            }
            break;
        case AnsiMode::Csi: CsiChar(ch); break;
    }
}

void ResetLocalAnsi() { LocalAnsi = LocalAnsiState{}; }

}  // namespace doorlib
