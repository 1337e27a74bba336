// The drop files that today's BBS software writes for its doors: door32.sys
// (11 lines) and DOOR.SYS (the 52-line form, or the older 31-line one). Each
// is read into one plain record of what the bridge needs; a file that is
// short or holds a value out of range is refused with one line that names
// the line and the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace droplib {

enum class DropFormat : uint8_t { Door32, DoorSys };

// How the caller is connected.
enum class Connection : uint8_t {
    Local,            // at the sysop's keyboard: no line
    Serial,           // a serial line; door32.sys names its open descriptor
    Telnet,           // a telnet connection on an inherited descriptor
    StandardStreams,  // DOOR.SYS with a port: the caller is on stdin/stdout
};

struct ModernDrop {
    DropFormat format = DropFormat::Door32;
    Connection connection = Connection::Local;
    int32_t handle = -1;  // door32.sys line 2, for Serial and Telnet
    int32_t speed = 0;    // bits per second; 0: the drop file does not say
    uint8_t node = 1;
    std::string userName;
    std::string infoLine;  // door32.sys: the caller's handle; DOOR.SYS: where they call from
    uint8_t securityLevel = 0;
    int32_t secondsLeft = 0;
    bool ansi = false;
    // DOOR.SYS only (door32.sys has no such lines).
    std::optional<uint8_t> screenLines;
    std::optional<int32_t> uploadCount;
    std::optional<int32_t> downloadCount;
    std::optional<double> uploadKilobytes;    // lines 48-49: only in the 52-line form
    std::optional<double> downloadKilobytes;
};

inline constexpr size_t kDoor32Lines = 11;
inline constexpr size_t kDoorSysMinLines = 31;

// Parses `text` as the format; nullopt on success, else the reason.
std::optional<std::string> ParseDoor32(std::string_view text, ModernDrop& drop);
std::optional<std::string> ParseDoorSys(std::string_view text, ModernDrop& drop);

// The format a drop file's name says ("door32.sys" or "door.sys", any case).
std::optional<DropFormat> FormatOfName(std::string_view fileName);

// DOOR.SYS with its time lines (18 seconds, 19 minutes) saying
// `secondsLeft`; every other byte as it was, the line ends kept.
std::string WithTimeLeft(std::string_view doorSys, int32_t secondsLeft);

}  // namespace droplib
