// Run-time errors of the file run time (typed and text files) beyond the
// DOS error numbers and the read/write errors 100 and 101.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint16_t kErrFileNotAssigned = 102;
inline constexpr uint16_t kErrFileNotOpen = 103;
inline constexpr uint16_t kErrNotOpenForInput = 104;
inline constexpr uint16_t kErrNotOpenForOutput = 105;

}  // namespace pc
