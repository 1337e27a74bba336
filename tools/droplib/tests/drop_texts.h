// Sample modern drop files as lines, for tests to change one line of.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace droplib::testing {

// door32.sys: a telnet call on descriptor 7, node 3.
inline std::vector<std::string> Door32Lines() {
    return {"2", "7", "38400", "Night Harbour BBS", "12", "Ada Quill", "quill", "110", "60", "1", "3"};
}

// DOOR.SYS, 52 lines: COM1, node 2, 7560 seconds left.
inline std::vector<std::string> DoorSysLines() {
    return {"COM1:", "2400", "8", "2", "19200", "Y", "Y", "Y", "Y", "Ada Quill",
            "Harbour Town", "555 0100", "555 0101", "SECRET", "110", "1456", "03/14/26", "7560", "126", "GR",
            "23", "Y", "1,2,3", "1", "01/01/99", "12", "Z", "4", "12", "0",
            "9999", "10/22/80", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop", "quill", "00:05", "Y", "N", "Y",
            "7", "0", "03/14/26", "10:15", "09:00", "99", "0", "345", "6789", "likes zip files",
            "17", "42"};
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& ending) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : ending) + lines[i];
    return text;
}

// A sample with `changes` (line number, text) as a file with CR LF lines.
inline std::string WithLines(std::vector<std::string> lines,
                             const std::vector<std::pair<size_t, std::string>>& changes) {
    for (const auto& [line, text] : changes) lines[line - 1] = text;
    return Join(lines, "\r\n") + "\r\n";
}

}  // namespace droplib::testing
