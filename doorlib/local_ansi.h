// Local ANSI interpreter: carries out the cursor, erase and colour sequences
// of plain texts on the local console, so the sysop sees what the caller's
// terminal shows. A sequence may span several calls; the state lives on.
#pragma once

#include <cstdint>
#include <string>

namespace doorlib {

enum class AnsiMode : uint8_t { Normal = 0, Escape = 1, Csi = 2 };

inline constexpr std::size_t kMaxAnsiParams = 10;

struct LocalAnsiState {
    AnsiMode AnsiState = AnsiMode::Normal;
    std::string AnsiParams;  // digits and ';' of the sequence, at most 10
    uint8_t SavedCol = 0;    // position saved by ESC [ s; 0 until then
    uint8_t SavedRow = 0;
};

extern LocalAnsiState LocalAnsi;

void LocalAnsiChar(uint8_t ch);

// Takes the next number off AnsiParams (0 when there is none).
uint16_t NextParam();

void ResetLocalAnsi();

}  // namespace doorlib
