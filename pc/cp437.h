// Code page 437, the PC's character set, and its Unicode counterparts: the
// display shows video memory as UTF-8 and the keyboard turns UTF-8 typed on
// the host terminal back into code page 437 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pc {

// One character's UTF-8 bytes.
struct Utf8Glyph {
    std::array<char, 4> bytes{};
    uint8_t length = 0;
    std::string_view view() const { return {bytes.data(), length}; }
};

// The glyph shown for a code page 437 byte (0x00 as a space, 0x01-0x1F and
// 0x7F as the PC's graphics).
const Utf8Glyph& Cp437Glyph(uint8_t ch);

// The code page 437 byte in 0x80-0xFF for a Unicode code point; false when
// that range has none.
bool Cp437FromCodePoint(uint32_t codePoint, uint8_t& ch);

}  // namespace pc
