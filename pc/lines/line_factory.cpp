#include "pc/lines/line_factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "pc/lines/device_line.h"
#include "pc/lines/paced_line.h"
#include "pc/lines/stream_line.h"
#include "pc/lines/tcp_socket.h"
#include "pc/lines/telnet_line.h"
#include "pc/board/uart.h"

namespace pc {

namespace {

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
    for (std::size_t i = 0; i < config.com.size(); ++i) {
        if (!config.com[i]) continue;
        const std::string name = "DOOR_COM" + std::to_string(i + 1);
        std::string why;
        std::unique_ptr<SerialLine> line = OpenLine(*config.com[i], std::string(program) + ": " + name, why, static_cast<int>(i));
        if (!line) {
            error = name + ": " + why;
            ResetUarts();
            return false;
        }
        InstallComPort(static_cast<uint8_t>(i), std::move(line), config.uart, config.ps2);
    }
    return true;
}

}  // namespace pc
