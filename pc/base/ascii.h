// The ASCII control codes that the console, the keyboard, the text files,
// the host lines and the door runtime act on.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint8_t kNul = 0;
inline constexpr uint8_t kBel = 7;
inline constexpr uint8_t kBs = 8;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kLf = 10;
inline constexpr uint8_t kCr = 13;
inline constexpr uint8_t kCtrlZ = 26;
inline constexpr uint8_t kEsc = 27;

}  // namespace pc
