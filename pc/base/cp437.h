// Code page 437, the PC's character set, and its Unicode counterparts: the
// display shows video memory as UTF-8 and the keyboard turns UTF-8 typed on
// the host terminal back into code page 437 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

// Code page 437 byte as UTF-8.
std::string Cp437ToUtf8(uint8_t ch);

// The code page 437 byte in 0x80-0xFF for a Unicode code point; false when
// that range has none.
bool Cp437FromCodePoint(uint32_t codePoint, uint8_t& ch);

// The first UTF-8 character of a non-empty `s`. Incomplete: `s` ends inside
// it; Invalid: `length` bytes are not UTF-8.
struct Utf8Char {
    enum class Status : uint8_t { Complete, Incomplete, Invalid };
    Status status = Status::Invalid;
    std::size_t length = 1;
    uint32_t codePoint = 0;
};
Utf8Char DecodeUtf8(std::string_view s);

// DOS names are code page 437; host names are UTF-8. A DOS name's bytes
// 0x80-0xFF become their characters, the rest stays as it is.
std::string Cp437NameToUtf8(std::string_view name);
// The DOS form of a host name; false when it is not UTF-8 or holds a
// character that code page 437 does not have.
bool Utf8NameToCp437(std::string_view name, std::string& dosName);
// Upper case in code page 437: a-z and the accented letters that have an
// upper-case form there (ç ü é ä å æ ö ñ).
uint8_t Cp437Upper(uint8_t ch);
// DOS names compare equal without regard to case.
bool SameCp437IgnoringCase(std::string_view a, std::string_view b);

}  // namespace pc
