// The console protocol's lines and frames, and the folder of the sockets.
#include "pc/terminal/console_protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace pc {

namespace {

constexpr std::string_view kMagic = "DOORCONSOLE ";
constexpr std::string_view kOk = " OK";
constexpr std::string_view kError = "ERROR ";
constexpr std::size_t kFrameHeader = 3;
constexpr std::string_view kSubfolder = "/doorconsole";
constexpr std::string_view kRunFolder = "/run";

struct ModeName {
    ConsoleMode mode;
    std::string_view name;
};

constexpr std::array<ModeName, 3> kModeNames = {{
    {ConsoleMode::Attach, "attach"},
    {ConsoleMode::Watch, "watch"},
    {ConsoleMode::Status, "status"},
}};

// The first line of the reader without its line end; Incomplete while the
// line end has not come, Bad when the line is longer than a hello line.
ConsoleRead TakeLine(ConsoleReader& reader, std::string& line) {
    const std::size_t end = reader.buffer.find('\n');
    if (end == std::string::npos) {
        return reader.buffer.size() > kMaxConsoleHelloLine ? ConsoleRead::Bad : ConsoleRead::Incomplete;
    }
    if (end > kMaxConsoleHelloLine) return ConsoleRead::Bad;
    line = reader.buffer.substr(0, end);
    reader.buffer.erase(0, end + 1);
    return ConsoleRead::Done;
}

// A version has one spelling: decimal digits without a leading zero.
bool ParseVersion(std::string_view text, uint32_t& version) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    return error == std::errc() && end == text.data() + text.size();
}

std::string VersionText() { return std::to_string(kConsoleProtocolVersion); }

// A folder this user may keep sockets in: a real folder (not a link to one),
// owned by this user or by root, that this user can write.
bool UsableFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

// A private folder nobody else may have made or may write into.
bool PrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeFolder(bool create, const std::string& path) {
    return !create || ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The default folder: the first candidate whose parent this user can use.
std::string DefaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string base(runtime);
        struct stat info {};
        if (::lstat(base.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            ::access(base.c_str(), W_OK | X_OK) == 0) {
            return base + std::string(kSubfolder);
        }
    }
    std::string run = std::string(kRunFolder) + std::string(kSubfolder);
    if (UsableFolder(run) || ::access(std::string(kRunFolder).c_str(), W_OK | X_OK) == 0) return run;
    return "/tmp/doorconsole-" + std::to_string(::geteuid());
}

}  // namespace

std::string ConsoleHelloLine(ConsoleMode mode) {
    std::string line(kMagic);
    line += VersionText();
    line += ' ';
    for (const ModeName& entry : kModeNames) {
        if (entry.mode == mode) line += entry.name;
    }
    line += '\n';
    return line;
}

ConsoleRead TakeConsoleHello(ConsoleReader& reader, ConsoleHello& hello) {
    std::string line;
    const ConsoleRead read = TakeLine(reader, line);
    if (read != ConsoleRead::Done) return read;
    std::string_view rest = line;
    if (!rest.starts_with(kMagic)) return ConsoleRead::Bad;
    rest.remove_prefix(kMagic.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || !ParseVersion(rest.substr(0, space), hello.version)) {
        return ConsoleRead::Bad;
    }
    const std::string_view mode = rest.substr(space + 1);
    for (const ModeName& entry : kModeNames) {
        if (entry.name == mode) {
            hello.mode = entry.mode;
            return ConsoleRead::Done;
        }
    }
    // A mode of a version this side does not speak is refused by version, not as garbage.
    return hello.version != kConsoleProtocolVersion ? ConsoleRead::Done : ConsoleRead::Bad;
}

std::string ConsoleAcceptLine() { return std::string(kMagic) + VersionText() + std::string(kOk) + "\n"; }

std::string ConsoleRefusalLine(std::string_view reason) {
    return std::string(kMagic) + std::string(kError) + std::string(reason) + "\n";
}

ConsoleRead TakeConsoleAnswer(ConsoleReader& reader, std::string& reason) {
    std::string line;
    const ConsoleRead read = TakeLine(reader, line);
    if (read == ConsoleRead::Incomplete) return read;
    if (read == ConsoleRead::Done && line + '\n' == ConsoleAcceptLine()) return ConsoleRead::Done;
    const std::string_view text = line;
    if (read == ConsoleRead::Done && text.starts_with(kMagic) && text.substr(kMagic.size()).starts_with(kError)) {
        reason = std::string(text.substr(kMagic.size() + kError.size()));
        if (reason.empty()) reason = "the program refused the console without a reason";
    } else {
        reason = "the program does not speak console protocol " + VersionText();
    }
    return ConsoleRead::Bad;
}

void AppendConsoleFrame(std::string& out, char type, std::string_view payload) {
    do {
        const std::size_t length = std::min(payload.size(), kMaxConsoleFrame);
        out += type;
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out.append(payload.substr(0, length));
        payload.remove_prefix(length);
    } while (!payload.empty());
}

ConsoleRead TakeConsoleFrame(ConsoleReader& reader, std::size_t maxPayload, ConsoleFrame& frame) {
    const std::string& buffer = reader.buffer;
    if (buffer.size() < kFrameHeader) return ConsoleRead::Incomplete;
    const std::size_t length = std::size_t{static_cast<uint8_t>(buffer[1])} << 8 | static_cast<uint8_t>(buffer[2]);
    if (length > maxPayload) return ConsoleRead::Bad;
    if (buffer.size() < kFrameHeader + length) return ConsoleRead::Incomplete;
    frame.type = buffer[0];
    frame.payload.assign(buffer, kFrameHeader, length);
    reader.buffer.erase(0, kFrameHeader + length);
    return ConsoleRead::Done;
}

bool ConsoleFolder(bool create, std::string& folder, std::string& error) {
    const char* setting = std::getenv("DOOR_CONSOLE");
    const std::string_view value = setting != nullptr ? setting : "";
    folder.clear();
    if (value == "off") return true;
    if (!value.empty()) {
        const std::string path(value);
        struct stat info {};
        if (!MakeFolder(create, path) || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "DOOR_CONSOLE: " + path + " is not a usable folder";
            return false;
        }
        folder = path;
        return true;
    }
    const std::string path = DefaultFolder();
    const bool isPrivate = path.starts_with("/tmp/");
    if (!MakeFolder(create, path) || !(isPrivate ? PrivateFolder(path) : UsableFolder(path))) {
        error = "the console folder " + path + " is missing or not this user's";
        return false;
    }
    folder = path;
    return true;
}

std::string ConsoleSocketPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path += '/';
    path += name;
    path += ".sock";
    return path;
}

}  // namespace pc
