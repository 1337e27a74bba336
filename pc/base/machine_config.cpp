// The machine configuration from DOOR_* variables, the COM port wirings
// parsed once.
#include "pc/base/machine_config.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <utility>

namespace pc {

namespace {

constexpr std::string_view kTelnetPrefix = "telnet+";
constexpr std::string_view kPacedPrefix = "paced+";
constexpr std::string_view kUtf8Prefix = "utf8+";
constexpr std::string_view kAutoUtf8Prefix = "autoutf8+";

template <typename Number>
bool ParseNumber(std::string_view text, Number min, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= min;
}

bool ParseBase(std::string_view text, LineWiring& wiring) {
    if (text == "stdio") {
        wiring.kind = LineKind::Stdio;
        return true;
    }
    if (text.starts_with('/')) {
        wiring.kind = LineKind::Device;
        wiring.path = std::string(text);
        return text.size() > 1;
    }
    if (text.starts_with("fd:")) {
        wiring.kind = LineKind::Descriptor;
        return ParseNumber(text.substr(3), 0, wiring.fd);
    }
    if (text.starts_with("listen:")) {
        wiring.kind = LineKind::Listen;
        return ParseNumber(text.substr(7), uint16_t{0}, wiring.port);  // 0: the system chooses
    }
    if (text.starts_with("tcp:")) {
        wiring.kind = LineKind::Tcp;
        const std::string_view rest = text.substr(4);
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        wiring.host = std::string(rest.substr(0, colon));
        // [::1]:23 as well as ::1:23
        if (wiring.host.size() > 2 && wiring.host.front() == '[' && wiring.host.back() == ']') {
            wiring.host = wiring.host.substr(1, wiring.host.size() - 2);
        }
        return ParseNumber(rest.substr(colon + 1), uint16_t{1}, wiring.port);
    }
    return false;
}

struct VideoChoice {
    std::string_view name;
    VideoAdapter adapter;
    uint8_t rows;
};

constexpr std::array<VideoChoice, 8> kVideoChoices = {{
    {"vga", VideoAdapter::Vga, 25},
    {"ega", VideoAdapter::Ega, 25},
    {"mcga", VideoAdapter::Mcga, 25},
    {"cga", VideoAdapter::Cga, 25},
    {"mda", VideoAdapter::Mda, 25},
    {"vga43", VideoAdapter::Vga, 43},
    {"ega43", VideoAdapter::Ega, 43},
    {"vga50", VideoAdapter::Vga, 50},
}};

struct UartChoice {
    std::string_view name;
    UartKind kind;
};

constexpr std::array<UartChoice, 4> kUartChoices = {{
    {"8250b", UartKind::Uart8250B},
    {"16450", UartKind::Uart16450},
    {"16550", UartKind::Uart16550},
    {"16550a", UartKind::Uart16550A},
}};

constexpr std::string_view kDumpPrefix = "dump:";

// An unset variable and an empty one both mean "not given".
std::string_view Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string Quoted(std::string_view value) {
    std::string text = "\"";
    text.append(value);
    text += '"';
    return text;
}

bool ReadComWiring(MachineConfig& config, std::string& error) {
    for (std::size_t i = 0; i < config.com.size(); ++i) {
        const std::string name = "DOOR_COM" + std::to_string(i + 1);
        const std::string_view value = Env(name);
        if (value.empty()) continue;
        LineWiring wiring;
        if (!ParseLineWiring(value, wiring)) {
            error = name + ": bad wiring " + Quoted(value) +
                    " (expected stdio, fd:N, tcp:HOST:PORT, listen:PORT or a device path, optionally after telnet+, "
                    "paced+ and utf8+ or autoutf8+)";
            return false;
        }
        config.com[i] = std::move(wiring);
    }
    return true;
}

void ReadDrives(MachineConfig& config) {
    for (std::size_t i = 0; i < config.drives.size(); ++i) {
        config.drives[i] = std::string(Env(std::string("DOOR_DRIVE_") + static_cast<char>('A' + i)));
    }
}

bool ReadScreen(MachineConfig& config, std::string& error) {
    const bool stdioLine = CallerOnStandardStreams(config);
    const std::string_view value = Env("DOOR_SCREEN");
    if (value.empty()) {
        config.screen = ::isatty(STDOUT_FILENO) && !stdioLine ? ScreenMode::Tty : ScreenMode::None;
    } else if (value == "none") {
        config.screen = ScreenMode::None;
    } else if (value == "tty") {
        // Standard output is the caller's line then; the local screen must not go there.
        if (stdioLine) {
            error = "DOOR_SCREEN: tty is not possible while a COM port is wired to the standard streams";
            return false;
        }
        config.screen = ScreenMode::Tty;
    } else if (value.starts_with(kDumpPrefix) && value.size() > kDumpPrefix.size()) {
        config.screen = ScreenMode::Dump;
        config.dumpFile = std::string(value.substr(kDumpPrefix.size()));
    } else {
        error = "DOOR_SCREEN: bad value " + Quoted(value) + " (expected tty, none or dump:FILE)";
        return false;
    }
    return true;
}

// The entry of a name table that `value` names, nullptr for none.
template <typename Choice, std::size_t N>
const Choice* FindChoice(const std::array<Choice, N>& choices, std::string_view value) {
    for (const Choice& choice : choices) {
        if (choice.name == value) return &choice;
    }
    return nullptr;
}

// The entry of `choices` that variable `name` names, nullptr when it is not
// given. False with a one-line message listing `expected` for a name the
// table does not hold.
template <typename Choice, std::size_t N>
bool ReadChoice(const std::string& name, const std::array<Choice, N>& choices, std::string_view expected,
                const Choice*& chosen, std::string& error) {
    const std::string_view value = Env(name);
    chosen = value.empty() ? nullptr : FindChoice(choices, value);
    if (value.empty() || chosen != nullptr) return true;
    error = name + ": bad value " + Quoted(value) + " (expected " + std::string(expected) + ")";
    return false;
}

bool ReadVideo(MachineConfig& config, std::string& error) {
    const VideoChoice* choice = nullptr;
    if (!ReadChoice("DOOR_VIDEO", kVideoChoices, "vga, ega, mcga, cga, mda, vga43, ega43 or vga50", choice, error)) {
        return false;
    }
    if (choice != nullptr) {
        config.adapter = choice->adapter;
        config.rows = choice->rows;
    }
    return true;
}

bool ReadPs2(MachineConfig& config, std::string& error) {
    const std::string_view value = Env("DOOR_PS2");
    if (value.empty() || value == "0" || value == "1") {
        config.ps2 = value == "1";
        return true;
    }
    error = "DOOR_PS2: bad value " + Quoted(value) + " (expected 0 or 1)";
    return false;
}

bool ReadUart(MachineConfig& config, std::string& error) {
    const UartChoice* choice = nullptr;
    if (!ReadChoice("DOOR_UART", kUartChoices, "8250b, 16450, 16550 or 16550a", choice, error)) return false;
    if (choice != nullptr) config.uart = choice->kind;
    return true;
}

constexpr uint32_t kMaxBatchSeconds = 86400;

bool ReadBatchSeconds(MachineConfig& config, std::string& error) {
    const std::string_view value = Env("DOOR_BATCH_SECONDS");
    if (value.empty()) return true;
    uint32_t seconds = 0;
    const bool digits = value.size() <= 5 && value.find_first_not_of("0123456789") == std::string_view::npos;
    for (const char c : value) seconds = seconds * 10 + static_cast<uint32_t>(c - '0');
    if (digits && seconds <= kMaxBatchSeconds) {
        config.batchSeconds = seconds;
        return true;
    }
    error = "DOOR_BATCH_SECONDS: bad value " + Quoted(value) + " (expected whole seconds, 0 to 86400; 0: no limit)";
    return false;
}

}  // namespace

bool ParseLineWiring(std::string_view text, LineWiring& wiring) {
    LineWiring parsed;
    for (bool more = true; more;) {
        more = false;
        if (!parsed.telnet && text.starts_with(kTelnetPrefix)) {
            parsed.telnet = more = true;
            text.remove_prefix(kTelnetPrefix.size());
        } else if (!parsed.paced && text.starts_with(kPacedPrefix)) {
            parsed.paced = more = true;
            text.remove_prefix(kPacedPrefix.size());
        } else if (parsed.charset == LineCharset::Cp437 && text.starts_with(kUtf8Prefix)) {
            parsed.charset = LineCharset::Utf8;
            more = true;
            text.remove_prefix(kUtf8Prefix.size());
        } else if (parsed.charset == LineCharset::Cp437 && text.starts_with(kAutoUtf8Prefix)) {
            parsed.charset = LineCharset::Auto;
            more = true;
            text.remove_prefix(kAutoUtf8Prefix.size());
        }
    }
    if (!ParseBase(text, parsed)) return false;
    wiring = std::move(parsed);
    return true;
}

bool OnStandardStreams(const LineWiring& wiring) {
    return wiring.kind == LineKind::Stdio ||
           (wiring.kind == LineKind::Descriptor && (wiring.fd == STDIN_FILENO || wiring.fd == STDOUT_FILENO));
}

bool CallerOnStandardStreams(const MachineConfig& config) {
    for (const std::optional<LineWiring>& wiring : config.com) {
        if (wiring && OnStandardStreams(*wiring)) return true;
    }
    return false;
}

bool ReadMachineConfig(MachineConfig& config, std::string& error) {
    MachineConfig read;
    ReadDrives(read);
    if (!ReadComWiring(read, error) || !ReadScreen(read, error) || !ReadVideo(read, error) || !ReadPs2(read, error) ||
        !ReadUart(read, error) || !ReadBatchSeconds(read, error)) {
        return false;
    }
    config = read;
    return true;
}

}  // namespace pc
