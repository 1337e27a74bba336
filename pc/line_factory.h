// What a DOOR_COMn value wires a UART to, and the opening of that host line:
//
//   stdio            the caller on standard input and output
//   fd:N             an inherited connected descriptor N (socket, pipe, tty)
//   tcp:HOST:PORT    a connection out to a waiting bridge
//   listen:PORT      one caller taken on 127.0.0.1:PORT at start
//                    (listen:0: on a free port the system chooses)
//   /dev/...         a serial device (any path starting with /)
//
// each optionally after telnet+ (the line speaks telnet), paced+ (the line
// runs at the programmed speed) and utf8+ (the caller's terminal is UTF-8)
// or autoutf8+ (the door asks the terminal), in any order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "pc/utf8_line.h"

namespace pc {

enum class LineKind : uint8_t { Stdio, Descriptor, Tcp, Listen, Device };

struct LineWiring {
    LineKind kind = LineKind::Stdio;
    bool telnet = false;
    bool paced = false;
    LineCharset charset = LineCharset::Cp437;
    int fd = -1;        // Descriptor
    std::string host;   // Tcp
    uint16_t port = 0;  // Tcp, Listen
    std::string path;   // Device
};

// False when `text` is not one of the forms above.
bool ParseLineWiring(std::string_view text, LineWiring& wiring);

// True when the wiring puts the caller on standard input or output.
bool OnStandardStreams(const LineWiring& wiring);

// Opens the host side of `wiring`. `announce` names the port in what a
// listening line says on standard error; `comIndex` (0..7, -1 for none) is
// the COM port a UTF-8 layer answers ProbeComTerminal for. Null with a one-line reason in
// `error` when it cannot be opened (no such descriptor or device, nobody
// listening, port taken).
std::unique_ptr<SerialLine> OpenLine(const LineWiring& wiring, std::string_view announce, std::string& error,
                                     int comIndex = -1);

// Opens the line of every COM port that `config` wires and installs its
// UART, in port order. `program` leads what a listening line says. False
// with a one-line reason (the port's variable first) when a line cannot be
// opened; the ports opened before it are removed again.
bool InstallConfiguredLines(const MachineConfig& config, std::string_view program, std::string& error);

}  // namespace pc
