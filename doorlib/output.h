// The output pipeline: every text goes to the caller through the serial port
// (unless the call is local), to the capture file while capture is on, and to
// the local screen. Plain writers pass the text through the local ANSI
// interpreter; the colour writers translate colour codes and echo straight
// into video memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace doorlib {

inline constexpr std::size_t kMaxText = 255;

// The output pipeline's position and counters.
struct OutputState {
    uint8_t CursorCol = 1;
    uint8_t CursorRow = 1;  // physical screen row
    uint8_t LineCount = 0;
    uint8_t VisibleCount = 0;
    std::string LastBackground;  // empty at start-up
};
extern OutputState Output;

// Back to the state at program start.
void ResetOutput();

// To the caller and the capture file only; nothing is written locally.
void SendRemote(std::string_view text);

// Plain writers: the text unchanged to the caller, through the local ANSI
// interpreter to the console; CursorCol/CursorRow follow the console cursor.
void WriteText(std::string_view text);
void WriteLine(std::string_view text);

// To the caller, and echoed into video memory at CursorCol/CursorRow, which
// it advances itself: each piece that went to the caller without a wait for
// room is echoed before the next is sent. Used by WriteColor.
void WriteDirect(std::string_view text);

// Rubs out n characters on both sides.
void EraseChars(uint8_t n);

// Word wrap of a line being typed (the sysop chat): true when the last word
// was carried over and the line now holds only it.
bool WrapWord(std::string& line);

// Clears the local window with the current attribute and puts the output
// position at its top left; the line count starts again.
void ClearLocalScreen();

// Puts the hardware cursor (display page 0) at the output position with its
// normal underline shape: where output that went straight into video memory
// ended.
void ShowCursorAtOutput();

// Text window below the status line (rows 3..ScreenRows) when it is on,
// else rows 1..ScreenRows; the cursor keeps its window column and row.
void SetTextWindow();

// Output position and console cursor at column `col` of screen row `row`
// with the status line on: a row on the status rows becomes row 3, so what
// follows is written below them, not over them.
void PlaceOutputBelowStatusLine(uint8_t col, uint8_t row);

// What the rest of the runtime changes in Output: the line count the More
// prompt goes by, the width of what WriteColor showed (colour codes not
// counted), and the output position.
void ResetLineCount();
void CountLine();
void ResetVisibleCount();
void CountVisible(std::size_t chars);  // wraps at 256, as the count is a byte
void SetOutputPosition(uint8_t col, uint8_t row);

// A text of at most kMaxText characters held in place: a line made for one
// write takes no heap block.
struct ShortText {
    std::array<char, kMaxText> chars;
    std::size_t size = 0;
    operator std::string_view() const { return {chars.data(), size}; }
};

// The text with CR LF appended as far as the 255-character limit allows.
ShortText WithLineEnd(std::string_view text);

}  // namespace doorlib
