// Text files of the language run time: a record with routine pointers, a
// buffer and a name. A driver fills the routines (the default driver below
// serves ordinary text files; a program may bring its own). Lines end in
// CR LF; on reading CR ends a line and one LF after it belongs to it, a lone
// LF (a Unix line end) ends a line too, a line is at most 255 characters (the
// rest is skipped), and Ctrl-Z ends the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/file_errors.h"

namespace pc {

inline constexpr uint16_t kTextClosed = 0xD7B0;
inline constexpr uint16_t kTextInput = 0xD7B1;
inline constexpr uint16_t kTextOutput = 0xD7B2;
inline constexpr uint16_t kTextInOut = 0xD7B3;

struct TextFileRecord;
using TextRoutine = uint16_t (*)(TextFileRecord& file);

struct TextFileRecord {
    uint16_t handle = 0xFFFF;
    uint16_t mode = kTextClosed;
    uint16_t bufferSize = 128;
    uint16_t reserved = 0;
    uint16_t bufferPos = 0;
    uint16_t bufferEnd = 0;
    uint8_t* buffer = nullptr;
    TextRoutine openRoutine = nullptr;
    TextRoutine inOutRoutine = nullptr;
    TextRoutine flushRoutine = nullptr;
    TextRoutine closeRoutine = nullptr;
    std::array<uint8_t, 16> userData{};
    std::array<char, 80> name{};   // zero-terminated
    std::array<uint8_t, 128> ownBuffer{};
};

// Binds the record to the default driver for ordinary text files.
void AssignText(TextFileRecord& file, std::string_view name);

// As AssignText, for a file from outside hands (what a caller's archive
// held): it can only be read, and only as a plain file reached by no
// symbolic link (pc::DosOpenForeign).
void AssignForeignText(TextFileRecord& file, std::string_view name);

// Uses `buffer` of `size` bytes instead of the record's own 128 bytes.
void SetTextBuffer(TextFileRecord& file, uint8_t* buffer, uint16_t size);

// Opening: the mode is set and the record's open routine called.
uint16_t ResetText(TextFileRecord& file);    // for reading
uint16_t RewriteText(TextFileRecord& file);  // create or truncate, for writing
uint16_t AppendText(TextFileRecord& file);   // for writing at the end

// Reads one line without its line end.
uint16_t TextGetLine(TextFileRecord& file, std::string& line);
// End of file: nothing but perhaps a Ctrl-Z is left. Reading ahead may fail;
// the error is stored in `error`.
bool TextEof(TextFileRecord& file, uint16_t& error);

uint16_t TextPut(TextFileRecord& file, std::string_view text);
uint16_t TextPutLine(TextFileRecord& file, std::string_view text);  // text + CR LF
uint16_t CloseText(TextFileRecord& file);

// The default driver's open routine, for drivers that want to call it.
uint16_t DefaultTextOpen(TextFileRecord& file);

}  // namespace pc
