#include "tools/droplib/bridge_setup.h"

#include <algorithm>
#include <array>

#include "tools/droplib/field_text.h"

namespace droplib {
namespace {

constexpr size_t kDirCapacity = 60;
constexpr size_t kUserNameCapacity = 30;
constexpr size_t kInfoLineCapacity = 170;
constexpr size_t kUploadPathCapacity = 255;

// Fields that always come from the drop file or the command line; the
// configuration may not set them.
constexpr std::array<std::string_view, 9> kDerivedFields = {
    "UserName",   "InfoLine",  "SecurityLevel", "SecondsLeft", "GraphicsMode",
    "LocalMode",  "UploadPath", "BaudRate",     "ComPort",
};

// The bridge's own keys.
struct BridgeKeys {
    std::optional<std::string> workDir;
    std::optional<std::string> line;
    std::string_view terminal;  // the line option for the caller's character set
};

// Terminal=cp437|utf8|auto: what the caller's terminal speaks.
std::optional<std::string_view> TerminalOption(std::string_view value) {
    if (value == "cp437") return "";
    if (value == "utf8") return "utf8+";
    if (value == "auto") return "autoutf8+";
    return std::nullopt;
}

// The bridge's own keys that are host paths taken as they are written.
std::string* HostPathKey(std::string_view key, BridgeSetup& setup) {
    if (key == "LogFile") return &setup.logFile;
    if (key == "DescriptionTo") return &setup.descriptionTo;
    return nullptr;
}

bool IsDerived(std::string_view name) {
    for (const std::string_view derived : kDerivedFields) {
        if (derived == name) return true;
    }
    return false;
}

// A value with every %N replaced by the node number: one configuration
// serves every node (WorkDir=/var/lib/bbsdoors/node%N).
std::string WithNode(std::string_view value, uint8_t node) {
    std::string result;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value.substr(at, 2) == "%N") {
            result += std::to_string(node);
            ++at;
        } else {
            result += value[at];
        }
    }
    return result;
}

// Applies the configuration's lines in order: "#" or ";" starts a comment
// line, blank lines are skipped, every other line is Key=value.
std::optional<std::string> ApplySettings(std::string_view text, uint8_t node, BridgeSetup& setup, BridgeKeys& keys) {
    size_t number = 0;
    for (const std::string_view raw : TextLines(text)) {
        ++number;
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;

        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return where + "\"" + std::string(line) + "\" is not Key=value";
        const std::string_view key = TrimBlanks(line.substr(0, equals));
        const std::string value = WithNode(TrimBlanks(line.substr(equals + 1)), node);
        if (key == "WorkDir") {
            keys.workDir = Unescape(value);
        } else if (key == "Line") {
            keys.line = std::string(value);
        } else if (key == "Terminal") {
            const std::optional<std::string_view> option = TerminalOption(value);
            if (!option) return where + "Terminal is cp437, utf8 or auto, not \"" + std::string(value) + "\"";
            keys.terminal = *option;
        } else if (std::string* path = HostPathKey(key, setup)) {
            *path = Unescape(value);
        } else if (IsDerived(key)) {
            return where + std::string(key) + " comes from the drop file or the command line, not from here";
        } else if (auto failure = SetField(setup.config, setup.caller, key, value)) {
            return where + failure->message;
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckFolder(std::string_view name, const std::string& dir, size_t capacity) {
    if (dir.size() > capacity) {
        return std::string(name) + " \"" + dir + "\" is longer than " + std::to_string(capacity) + " characters";
    }
    return std::nullopt;
}

// The directories the configuration leaves empty are the working directory.
std::optional<std::string> FillFolders(BridgeSetup& setup) {
    doorlib::NodeConfig& c = setup.config;
    for (std::string* dir : {&c.DropFileDir, &c.HoldDir, &c.DizDir, &c.CaptureDir}) {
        if (dir->empty()) *dir = setup.workDir;
    }
    if (auto failure = CheckFolder("WorkDir", setup.workDir, kMaxWorkDir)) return failure;
    if (setup.workDir.front() != '/') return "WorkDir \"" + setup.workDir + "\" is not an absolute path";
    if (c.DropFileDir.front() != '/') return "DropFileDir \"" + c.DropFileDir + "\" is not an absolute path";
    const std::array<std::pair<std::string_view, const std::string*>, 4> folders = {{
        {"DropFileDir", &c.DropFileDir}, {"HoldDir", &c.HoldDir}, {"DizDir", &c.DizDir}, {"CaptureDir", &c.CaptureDir},
    }};
    for (const auto& [name, dir] : folders) {
        if (auto failure = CheckFolder(name, *dir, kDirCapacity)) return failure;
    }
    return std::nullopt;
}

// What COM1 is wired to: the drop file's connection, or the configuration's
// Line for any call that is not local.
std::string LineFor(const ModernDrop& drop, const std::optional<std::string>& configured) {
    if (drop.connection == Connection::Local) return {};
    if (configured && !configured->empty()) return *configured;
    switch (drop.connection) {
        case Connection::Telnet: return "telnet+fd:" + std::to_string(drop.handle);
        case Connection::Serial: return "fd:" + std::to_string(drop.handle);
        case Connection::StandardStreams: return "telnet+stdio";
        case Connection::Local: break;
    }
    return {};
}

// The UART runs at the speed of a serial line; a telnet line or a local
// call has no real speed, so one the UART cannot run at there means nothing.
std::optional<std::string> SpeedFor(const ModernDrop& drop, const std::string& line, int32_t& speed) {
    const bool inUartRange = drop.speed >= kLowestSpeed && drop.speed <= kHighestSpeed;
    const bool serial = drop.connection == Connection::Serial || line.starts_with('/');
    if (serial && drop.speed != 0 && !inUartRange) {
        return "speed " + std::to_string(drop.speed) + " of a serial call is outside " + std::to_string(kLowestSpeed) +
               ".." + std::to_string(kHighestSpeed);
    }
    speed = inUartRange ? drop.speed : kDefaultSpeed;
    return std::nullopt;
}

// The upload's path as the doors take it apart: they find the file name
// after the last backslash, so the host path's separators become
// backslashes (a DOS path without a drive is the same host path).
std::string DosForm(std::string_view hostPath) {
    std::string path(hostPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void MapCaller(const ModernDrop& drop, std::string_view upload, BridgeSetup& setup, int32_t speed) {
    doorlib::CallerRecord& r = setup.caller;
    r.UserName = drop.userName.substr(0, kUserNameCapacity);
    r.InfoLine = drop.infoLine.substr(0, kInfoLineCapacity);
    r.SecurityLevel = drop.securityLevel;
    r.SecondsLeft = drop.secondsLeft;
    r.GraphicsMode = drop.ansi ? "ANS" : "ASC";
    r.LocalMode = drop.connection == Connection::Local ? 1 : 0;
    r.UploadPath = DosForm(upload);
    r.BaudRate = speed;
    if (drop.screenLines) r.ScreenLines = *drop.screenLines;
    if (drop.uploadCount) r.UploadCount = *drop.uploadCount;
    if (drop.downloadCount) r.DownloadCount = *drop.downloadCount;
    if (drop.uploadKilobytes) r.UploadVolume = *drop.uploadKilobytes;
    if (drop.downloadKilobytes) r.DownloadVolume = *drop.downloadKilobytes;
    setup.config.ComPort = 1;
}

}  // namespace

std::optional<std::string> CheckUploadPath(std::string_view upload) {
    if (upload.size() > kUploadPathCapacity) {
        return "the upload's path is longer than " + std::to_string(kUploadPathCapacity) + " characters";
    }
    // A backslash is a separator to the doors: a host name holding one would
    // be read as a path of several parts, reaching some other file.
    if (upload.find('\\') != std::string_view::npos) {
        return "the upload's path holds a backslash, which a door would read as a folder: " + std::string(upload);
    }
    return std::nullopt;
}

std::optional<std::string> BuildSetup(const ModernDrop& drop, std::string_view settings, std::string_view upload,
                                      std::string_view dropFileFolder, BridgeSetup& setup) {
    setup = BridgeSetup{};
    setup.config.StatusFore = kDefaultStatusFore;
    setup.config.StatusBack = kDefaultStatusBack;
    setup.config.StatusPageFore = kDefaultStatusPageFore;
    setup.caller.StatusLineOn = 1;
    setup.caller.ScreenLines = kDefaultScreenLines;

    BridgeKeys keys;
    if (auto failure = ApplySettings(settings, drop.node, setup, keys)) return failure;
    for (const std::string* path : {&setup.logFile, &setup.descriptionTo}) {
        const bool absolute = path->starts_with('/') || path->starts_with("{upload}");
        if (!path->empty() && !absolute) return "\"" + *path + "\" is not an absolute path";
    }
    setup.workDir = keys.workDir && !keys.workDir->empty() ? *keys.workDir : std::string(dropFileFolder);
    if (setup.workDir.empty()) return "WorkDir is empty";
    if (auto failure = FillFolders(setup)) return failure;
    if (auto failure = CheckUploadPath(upload)) return failure;
    setup.line = LineFor(drop, keys.line);
    int32_t speed = 0;
    if (auto failure = SpeedFor(drop, setup.line, speed)) return failure;
    // A Line= that already says the character set keeps it.
    if (!setup.line.empty() && setup.line.find("utf8+") == std::string::npos) {
        setup.line.insert(0, keys.terminal);
    }
    MapCaller(drop, upload, setup, speed);
    doorlib::EncodeNodeConfig(setup.config);
    doorlib::EncodeCallerRecord(setup.caller);
    return std::nullopt;
}

}  // namespace droplib
