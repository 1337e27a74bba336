#include "tools/droplib/modern_drop.h"

#include <charconv>
#include <limits>
#include <vector>

#include "tools/droplib/field_text.h"

namespace droplib {
namespace {

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxMinutes = kMaxInt / 60;
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

std::optional<int32_t> ParseDecimal(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads numbered lines of one drop file and words the reasons it refuses.
class LineReader {
public:
    explicit LineReader(std::string_view text) : lines_(TextLines(text)) {}

    size_t count() const { return lines_.size(); }
    std::string_view Text(size_t number) const { return TrimBlanks(lines_[number - 1]); }

    // Line `number` as a whole number in min..max.
    std::optional<int32_t> Number(size_t number, std::string_view what, int32_t min, int32_t max) {
        const std::string_view text = Text(number);
        const std::optional<int32_t> value = ParseDecimal(text);
        if (value && *value >= min && *value <= max) return value;
        Refuse(number, what, "\"" + std::string(text) + "\" is not a number " + std::to_string(min) + ".." +
                                 std::to_string(max));
        return std::nullopt;
    }

    // Line `number` as a whole number in min..max, or nullopt (the default
    // applies) when it is empty or not one: for what the door can do without.
    std::optional<int32_t> Optional(size_t number, int32_t min, int32_t max) const {
        const std::optional<int32_t> value = ParseDecimal(Text(number));
        return value && *value >= min && *value <= max ? value : std::nullopt;
    }

    // Line `number` as a text that must not be empty.
    std::optional<std::string> Name(size_t number, std::string_view what) {
        const std::string_view text = Text(number);
        if (!text.empty()) return std::string(text);
        Refuse(number, what, "is empty");
        return std::nullopt;
    }

    void Refuse(size_t number, std::string_view what, const std::string& why) {
        if (!error_) error_ = "line " + std::to_string(number) + " (" + std::string(what) + "): " + why;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    std::vector<std::string_view> lines_;
    std::optional<std::string> error_;
};

// A file whose lines end in CR alone reads as one long line.
std::string ShortFile(std::string_view text, size_t lines, std::string_view format, size_t needed) {
    if (text.find('\r') != std::string_view::npos && text.find('\n') == std::string_view::npos) {
        return "its lines end in CR alone; " + std::string(format) + " needs CR LF or LF line ends";
    }
    return "only " + std::to_string(lines) + " lines, " + std::string(format) + " has " + std::to_string(needed);
}

// DOOR.SYS line 1: "COM0:" for a local call, "COMn:" for a port (the colon
// may be missing).
std::optional<int32_t> ComPortNumber(std::string_view text) {
    if (text.size() < 4 || !SameText(text.substr(0, 3), "COM")) return std::nullopt;
    text.remove_prefix(3);
    if (text.back() == ':') text.remove_suffix(1);
    const std::optional<int32_t> port = ParseDecimal(text);
    if (!port || *port < 0) return std::nullopt;
    return port;
}

// DOOR.SYS line 20: GR (graphics) and RIP are ANSI terminals, NG (no
// graphics) and 7E (7 bits, even parity) are not.
std::optional<bool> AnsiOfGraphicsMode(std::string_view text) {
    if (SameText(text, "GR") || SameText(text, "RIP")) return true;
    if (SameText(text, "NG") || SameText(text, "7E")) return false;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ParseDoor32(std::string_view text, ModernDrop& drop) {
    LineReader in(text);
    if (in.count() < kDoor32Lines) return ShortFile(text, in.count(), "door32.sys", kDoor32Lines);
    drop = ModernDrop{};
    drop.format = DropFormat::Door32;
    // 0 local, 1 serial, 2 telnet.
    const auto kind = in.Number(1, "connection type", 0, 2);
    if (kind) {
        drop.connection = *kind == 0 ? Connection::Local : *kind == 1 ? Connection::Serial : Connection::Telnet;
    }
    if (drop.connection != Connection::Local) {
        drop.handle = in.Number(2, "descriptor of the connection", 0, kMaxInt).value_or(-1);
    }
    drop.speed = in.Number(3, "speed", 0, kMaxInt).value_or(0);
    drop.userName = in.Name(6, "real name").value_or("");
    drop.infoLine = std::string(in.Text(7));
    drop.securityLevel = static_cast<uint8_t>(in.Number(8, "security level", 0, 255).value_or(0));
    drop.secondsLeft = in.Number(9, "minutes left", 0, kMaxMinutes).value_or(0) * 60;
    // 0 ASCII; 1 ANSI, 2 Avatar, 3 RIP, 4 the most the terminal offers: all
    // of these show ANSI.
    drop.ansi = in.Number(10, "emulation", 0, 4).value_or(0) != 0;
    drop.node = static_cast<uint8_t>(in.Number(11, "node", 1, 255).value_or(1));
    return in.error();
}

std::optional<std::string> ParseDoorSys(std::string_view text, ModernDrop& drop) {
    LineReader in(text);
    if (in.count() < kDoorSysMinLines) return ShortFile(text, in.count(), "DOOR.SYS", kDoorSysMinLines);
    drop = ModernDrop{};
    drop.format = DropFormat::DoorSys;
    const std::optional<int32_t> port = ComPortNumber(in.Text(1));
    if (!port) in.Refuse(1, "port", "\"" + std::string(in.Text(1)) + "\" is not COM0: .. COMn:");
    drop.connection = port.value_or(0) == 0 ? Connection::Local : Connection::StandardStreams;
    const int32_t lineSpeed = in.Number(2, "speed", 0, kMaxInt).value_or(0);
    drop.node = static_cast<uint8_t>(in.Number(4, "node", 1, 255).value_or(1));
    // Line 5 is the port's locked speed in newer files, a Y/N flag in older
    // ones; only a number counts.
    const std::optional<int32_t> lockedSpeed = ParseDecimal(in.Text(5));
    drop.speed = lockedSpeed && *lockedSpeed > 0 ? *lockedSpeed : lineSpeed;
    drop.userName = in.Name(10, "user name").value_or("");
    drop.infoLine = std::string(in.Text(11));
    drop.securityLevel = static_cast<uint8_t>(in.Number(15, "security level", 0, 255).value_or(0));
    drop.secondsLeft = in.Number(18, "seconds left", 0, kMaxInt).value_or(0);
    // Line 19 (minutes left) says line 18 again; only line 18 is read.
    const std::optional<bool> ansi = AnsiOfGraphicsMode(in.Text(20));
    if (!ansi) in.Refuse(20, "graphics mode", "\"" + std::string(in.Text(20)) + "\" is not GR, RIP, NG or 7E");
    drop.ansi = ansi.value_or(false);
    drop.screenLines = in.Number(21, "page length", 0, 255);
    // The caller's totals are only shown: one the BBS left empty or wrote in
    // another form keeps the door's default.
    drop.uploadCount = in.Optional(28, 0, kMaxInt);
    drop.downloadCount = in.Optional(29, 0, kMaxInt);
    if (in.count() >= 49) {
        drop.uploadKilobytes = in.Optional(48, 0, kMaxInt);
        drop.downloadKilobytes = in.Optional(49, 0, kMaxInt);
    }
    return in.error();
}

std::optional<DropFormat> FormatOfName(std::string_view fileName) {
    if (SameText(fileName, "door32.sys")) return DropFormat::Door32;
    if (SameText(fileName, "door.sys")) return DropFormat::DoorSys;
    return std::nullopt;
}

std::string WithTimeLeft(std::string_view doorSys, int32_t secondsLeft) {
    constexpr size_t kSecondsLine = 18;
    constexpr size_t kMinutesLine = 19;
    std::string out;
    size_t number = 1;
    size_t at = 0;
    while (at < doorSys.size()) {
        size_t end = doorSys.find('\n', at);
        end = end == std::string_view::npos ? doorSys.size() : end;
        size_t textEnd = end;
        if (textEnd > at && doorSys[textEnd - 1] == '\r') --textEnd;
        if (number == kSecondsLine) {
            out += std::to_string(secondsLeft);
        } else if (number == kMinutesLine) {
            out += std::to_string(secondsLeft / 60);
        } else {
            out += doorSys.substr(at, textEnd - at);
        }
        out += doorSys.substr(textEnd, std::min(end + 1, doorSys.size()) - textEnd);
        at = end + 1;
        ++number;
    }
    return out;
}

}  // namespace droplib
