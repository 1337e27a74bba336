// Colour code translator: texts carry in-band codes ("@X" + background digit
// + foreground digit, "@CLS@", byte 1 for a pause) that become ANSI sequences
// for the caller and attribute changes on the local screen.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace doorlib {

inline constexpr char kLeadIn = '@';

struct BackgroundCode {
    std::string_view sent;  // to the caller
    uint8_t local;          // local background colour
};

struct ForegroundCode {
    std::string_view sent;
    uint8_t local;               // local foreground colour
    bool clearsLastBackground;   // LastBackground becomes " " afterwards
};

// Indexed by the background digit 0-7.
inline constexpr std::array<BackgroundCode, 8> kBackgroundCodes = {{
    {"\x1b[0m", 0},
    {"\x1b[0;34;44m", 1},
    {"\x1b[0;34;42m", 2},
    {"\x1b[0;34;46m", 3},
    {"\x1b[0;34;41m", 4},
    {"\x1b[0;34;45m", 5},
    {"\x1b[0;34;43m", 6},
    {"\x1b[0;34;47m", 7},
}};

// Indexed by the value of the foreground digit 0-9, A-F.
inline constexpr std::array<ForegroundCode, 16> kForegroundCodes = {{
    {"\x1b[30m", 0, false},
    {"\x1b[34m", 1, false},
    {"\x1b[32m", 2, false},
    {"\x1b[36m", 3, false},
    {"\x1b[31m", 4, false},
    {"\x1b[35m", 5, false},
    {"\x1b[33m", 6, false},
    {"\x1b[37m", 7, false},
    {"\x1b[1;30m", 8, false},
    {"\x1b[1;34m", 9, false},
    {"\x1b[1;32m", 10, true},
    {"\x1b[1;36m", 11, true},
    {"\x1b[1;31m", 12, true},
    {"\x1b[1;35m", 13, true},
    {"\x1b[1;33m", 14, true},
    {"\x1b[0;1m", 15, true},
}};

// Writes a text with colour codes to the caller, the capture file and the
// local screen; the hardware cursor ends where the output ended.
void WriteColor(std::string_view text);

// WriteColor with CR LF appended.
void WriteColorLine(std::string_view text);

}  // namespace doorlib
