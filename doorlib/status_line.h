// The sysop's two-line status line at the top of the local screen: who the
// caller is and the state of the call. Written straight into colour text
// memory, so it neither moves the cursor nor depends on the text window.
#pragma once

#include <cstdint>
#include <string_view>

namespace doorlib {

// The screen rows the status line takes while it is on: 1 and 2.
inline constexpr uint8_t kStatusRows = 2;

enum class StatusMode : uint8_t { Full, Time, Clear, Flags, Blank };

// Draws what the mode asks for; whether the status line is on is the
// caller's business.
void StatusLine(StatusMode mode);

// Writes `text` from (col, row) on, one cell per character, in the colours
// given; no clipping.
void StatusWrite(uint8_t col, uint8_t row, std::string_view text, uint8_t fore, uint8_t back);

}  // namespace doorlib
