// Line input through PollKey with backspace and line erase, echoed to both
// sides; and the paged display of a text file to the caller and the sysop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/text_file.h"

namespace doorlib {

inline constexpr uint16_t kTextFileBufferSize = 10000;
inline constexpr size_t kTextFileNameMax = 79;

// The read buffer of the file that the paged display has open.
struct LineInputState {
    std::array<uint8_t, kTextFileBufferSize> TextFileBuffer{};
};
extern LineInputState LineInput;
void ResetLineInput();

// BS, and DEL, which most callers' terminals send for their Backspace key.
inline constexpr bool IsBackspaceKey(uint8_t key) { return key == 8 || key == 127; }

// Applies one key to `line` (at most `maxLength` characters) and echoes
// the change: BS or DEL, Ctrl-X and printable keys (32-255, DEL aside);
// others are ignored.
std::string EditLine(std::string line, uint8_t key, uint8_t maxLength);

// Reads keys until CR, then sends CR LF. A sysop interrupt (chat, macro)
// ends the input early: the line is returned as typed, without CR LF.
std::string ReadLine(uint8_t maxLength);
// The same without the CR LF at the end.
std::string ReadLineNoCrLf(uint8_t maxLength);
// Writes `prompt` and reads a line as ReadLine does, but a sysop interrupt
// does not end it: the prompt and the text typed so far are written again on
// a line of their own and the caller goes on typing the same line.
std::string ReadPromptedLine(std::string_view prompt, uint8_t maxLength);

// Shows the file with colour codes, stopping with the More prompt after
// every screenful unless `nonstop`; Ctrl-C breaks off. A missing file, or
// a name longer than 79 characters, shows nothing.
void ShowTextFile(std::string_view name, bool nonstop);

// Prepares `file` for the runtime's own text-file driver; opens nothing.
void AssignTextFile(pc::TextFileRecord& file, std::string_view name);

}  // namespace doorlib
