// Drop-file fields as Field=value text: the value syntax of the sysop's
// tools (texts as bytes with \xHH and \\ escapes, decimal numbers, bytes for
// flags), setting a field of either record by name, and whole-record images
// read from and written to host files. The dropfile tool and the bridge
// share it, so a value means the same in a command line and in a node's
// configuration file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/drop_files.h"

namespace droplib {

// A failure: one line of text, and whether a file could not be read or
// written (as opposed to a bad name or value).
struct TextError {
    std::string message;
    bool io = false;
};

// Value text to bytes: \xHH is the byte HH, \\ a backslash, any other
// backslash stands for itself (C:\BBS).
std::string Unescape(std::string_view text);
// Bytes to value text: bytes outside 0x20..0x7E as \xHH, a backslash doubled
// only where it would otherwise start an escape. Unescape(Escape(b)) == b.
std::string Escape(std::string_view bytes);

// The lines of a text file: LF or CR LF ends a line, a Ctrl-Z ends the
// file, a last line without an end counts.
std::vector<std::string_view> TextLines(std::string_view text);
// `text` without the spaces, tabs and CRs around it.
std::string_view TrimBlanks(std::string_view text);

// Sets the field `name` of whichever record has it from `value`. An unknown
// name, a value that does not convert, or a text too long for its field is
// an error and leaves both records as they were.
std::optional<TextError> SetField(doorlib::NodeConfig& config, doorlib::CallerRecord& caller,
                                  std::string_view name, std::string_view value);

// A field's value as text (the inverse of SetField).
std::string ShowField(doorlib::NodeConfig& config, std::string_view name);
std::string ShowField(doorlib::CallerRecord& caller, std::string_view name);

// The whole content of a host file.
std::optional<TextError> ReadWhole(const std::filesystem::path& path, std::string& bytes);
// Fills `image` with the first record of the file at `path`; a shorter file
// is an error (not an I/O one: the file is there, it is not a record).
std::optional<TextError> LoadImage(const std::filesystem::path& path, uint8_t* image, size_t size,
                                   std::string_view kind);
// Writes `bytes` as the whole content of `path`.
std::optional<TextError> SaveWhole(const std::filesystem::path& path, std::string_view bytes);

template <size_t N>
std::optional<TextError> LoadImage(const std::filesystem::path& path, std::array<uint8_t, N>& image,
                                   std::string_view kind) {
    return LoadImage(path, image.data(), N, kind);
}

template <size_t N>
std::optional<TextError> SaveImage(const std::filesystem::path& path, const std::array<uint8_t, N>& image) {
    return SaveWhole(path, std::string_view(reinterpret_cast<const char*>(image.data()), N));
}

}  // namespace droplib
