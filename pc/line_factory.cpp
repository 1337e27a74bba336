#include "pc/line_factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <utility>

#include "pc/device_line.h"
#include "pc/paced_line.h"
#include "pc/stream_line.h"
#include "pc/tcp_socket.h"
#include "pc/telnet_line.h"
#include "pc/uart.h"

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

std::unique_ptr<SerialLine> OpenBase(const LineWiring& wiring, std::string_view announce, std::string& error) {
    switch (wiring.kind) {
        case LineKind::Stdio:
            return std::make_unique<StreamLine>(STDIN_FILENO, STDOUT_FILENO, false);
        case LineKind::Descriptor:
            if (::fcntl(wiring.fd, F_GETFD) < 0) {
                error = "descriptor " + std::to_string(wiring.fd) + " is not open";
                return nullptr;
            }
            return std::make_unique<StreamLine>(wiring.fd, wiring.fd, false);
        case LineKind::Tcp: {
            const int fd = ConnectTcp(wiring.host, wiring.port, error);
            return fd < 0 ? nullptr : std::make_unique<StreamLine>(fd, fd, true);
        }
        case LineKind::Listen: {
            const int fd = AcceptOneCaller(wiring.port, announce, error);
            return fd < 0 ? nullptr : std::make_unique<StreamLine>(fd, fd, true);
        }
        case LineKind::Device:
            return DeviceLine::Open(wiring.path, error);
    }
    return nullptr;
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

// Telnet speaks on the host connection; the UTF-8 layer above it never sees
// telnet's own bytes; pacing sits nearest the UART, so it times the door's
// own characters.
std::unique_ptr<SerialLine> OpenLine(const LineWiring& wiring, std::string_view announce, std::string& error,
                                     int comIndex) {
    std::unique_ptr<SerialLine> line = OpenBase(wiring, announce, error);
    if (!line) return nullptr;
    if (wiring.telnet) line = std::make_unique<TelnetLine>(std::move(line));
    if (wiring.charset != LineCharset::Cp437) {
        line = std::make_unique<Utf8Line>(std::move(line), wiring.charset, comIndex);
    }
    if (wiring.paced) line = std::make_unique<PacedLine>(std::move(line));
    return line;
}

bool InstallConfiguredLines(const MachineConfig& config, std::string_view program, std::string& error) {
    for (std::size_t i = 0; i < config.comWiring.size(); ++i) {
        if (config.comWiring[i].empty()) continue;
        const std::string name = "DOOR_COM" + std::to_string(i + 1);
        LineWiring wiring;
        std::string why = "bad wiring";
        std::unique_ptr<SerialLine> line;
        if (ParseLineWiring(config.comWiring[i], wiring)) line = OpenLine(wiring, std::string(program) + ": " + name, why, static_cast<int>(i));
        if (!line) {
            error = name + ": " + why;
            ResetUarts();
            return false;
        }
        InstallComPort(static_cast<uint8_t>(i), std::move(line));
    }
    return true;
}

}  // namespace pc
