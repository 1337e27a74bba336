// Small helpers shared by the runtime and both doors: text and number
// conversion, fitting text to a width, the file-existence test, the local
// cursor shape and flag toggling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorlib {

// Letters a-z made A-Z; every other byte (code page 437 letters too) kept.
std::string UpperCase(std::string_view text);

// True when DOS reports attributes for exactly `path` and the entry is
// neither a directory nor a volume label.
bool FileExists(std::string_view path);

// Makes `bytes` the whole content of `path` (created or truncated), so that
// a reader sees the old file or the whole new one wherever the host allows
// it (pc::DosCreateWhole). Any failure ends the program through the I/O
// check with a message that names `path`; a write that came up short is disk
// write error 101.
void ReplaceFileWhole(std::string_view path, std::string_view bytes);

// Writes every byte of `bytes` to the open file `handle`: 0, the DOS error,
// or disk write error 101 when the disk took fewer.
uint16_t WriteAll(uint16_t handle, std::string_view bytes);

// Decimal, "-" for negative numbers, no leading blanks or zeros.
std::string IntToText(int32_t value);

// The number the whole text spells: leading blanks, an optional "+" or
// "-", then decimal digits or "$" and hexadecimal digits. Fails (false,
// `value` untouched) on anything else, on an empty text and on a value
// outside the signed 32-bit range.
bool TextToIntStrict(std::string_view text, int32_t& value);

// As TextToIntStrict, with 0 for a text that is not such a number.
int32_t TextToInt(std::string_view text);

// The text followed by spaces, cut to `width` (at most 50; 0 or less gives
// an empty text).
std::string PadRight(std::string_view text, int8_t width);
// The text right-aligned in `width` (at most 50) with spaces in front; a
// longer text keeps its first `width` characters.
std::string PadLeft(std::string_view text, int8_t width);

// Hide or show (underline) the local hardware cursor.
void CursorOff();
void CursorOn();

// 0 becomes 1, anything else 0.
void ToggleFlag(uint8_t& flag);

}  // namespace doorlib
