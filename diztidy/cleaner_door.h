// The description cleaner door's program: start-up of the runtime, then
// extract, clean and report on the upload's file_id.diz.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace diztidy {

inline constexpr uint32_t kHeapLimit = 128000;
// Longest description line the BBS takes.
inline constexpr size_t kMaxLineLength = 45;

void CleanerDoorMain();

// The text after the first "." of the upload path; the whole path when it
// holds none. The batch file gets it as its second argument.
std::string ExtensionText(std::string_view uploadPath);

// The line without any "@X" colour code (the lead-in, the X and the two
// digits after it; fewer at the end of the line).
std::string StripCodes(std::string_view line);

// Copies `inputName` into `outputPath` without colour codes, blank lines and
// anything past 45 characters a line, keeping the lines that fit in the
// heap. Returns true when a blank line was dropped.
bool CleanDescription(std::string_view inputName, std::string_view outputPath);

}  // namespace diztidy
