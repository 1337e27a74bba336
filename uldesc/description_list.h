// The description of an upload: a doubly linked list of text lines on the
// run time's heap, read from File_Id.Diz or typed by the caller, shown
// numbered and written back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uldesc {

inline constexpr size_t kMaxLineText = 255;
inline constexpr uint8_t kMaxTypedLine = 45;

// On the heap a node counts as the record it is on the PC: a 255-character
// string and two 4-byte pointers.
inline constexpr uint32_t kDescriptionLineSize = 1 + kMaxLineText + 4 + 4;

// One line of a description. The list is referred to by its head; the nodes
// are created only by Append and released only by FreeAll.
struct DescriptionLine {
    uint8_t TextLength = 0;
    std::array<char, kMaxLineText> TextChars{};
    DescriptionLine* Next = nullptr;
    DescriptionLine* Prev = nullptr;
};

std::string_view LineText(const DescriptionLine& line);

// Makes the list empty without releasing its nodes.
void Clear(DescriptionLine*& head);
// Releases every node, from the first on; the list is then empty.
void FreeAll(DescriptionLine*& head);
// Adds a line (cut to 255 characters) after the last one. A heap without room
// for the node ends the program with run-time error 203.
void Append(DescriptionLine*& head, std::string_view text);
// The lines in order.
std::vector<std::string> DescriptionLines(const DescriptionLine* head);

// What follows the last separator (backslash or slash) of a path, whole.
std::string WholeFileName(std::string_view path);

// The name shown for an upload: what follows the last separator (backslash
// or slash) of its path, at most 12 characters.
std::string UploadFileName(std::string_view path);

// Appends the lines of a DOS text file (each cut to 255 characters) while
// the heap has room for them and for the tag line; the caller is told when
// the rest is left out. A file that cannot be read ends the program through
// the I/O check.
void ReadDescriptionFile(DescriptionLine*& head, std::string_view path);

// Asks the caller for lines of up to 45 characters until an empty one, or
// until the heap has no room for another line besides the tag line (the
// caller is told). A sysop's macro or chat does not end the line being typed.
void EnterDescription(DescriptionLine*& head);

// Sends the lines to the caller under a header, numbered 01), 02), ...
void ShowNumbered(const DescriptionLine* head);

// Replaces the file whole with one line per node.
void WriteDescriptionFile(const DescriptionLine* head, std::string_view path);

}  // namespace uldesc
