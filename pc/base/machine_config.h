// The substitute PC's configuration: what the host environment says the
// machine looks like (COM port wiring, drive letters, screen, adapter, UART
// kind). Every part of the machine is handed what it needs of it when the
// machine is reset; this module depends on no other part.
//
// A DOOR_COMn value wires a UART to a host line:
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

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum class ScreenMode : uint8_t { Tty, None, Dump };
enum class VideoAdapter : uint8_t { Mda, Cga, Ega, Mcga, Vga };

// 8250B: no scratch register, no FIFO. 16450 (and 8250A): scratch register,
// no FIFO. 16550: FCR bit 0 shows FIFO bits 10 in IIR, but its FIFO is not
// usable and it runs as a 16450. 16550A: working 16-byte FIFOs (bits 11).
enum class UartKind : uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };

// What a wiring says about the caller's character set.
enum class LineCharset : uint8_t { Cp437, Utf8, Auto };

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

    bool operator==(const LineWiring&) const = default;
};

// False when `text` is not one of the forms above.
bool ParseLineWiring(std::string_view text, LineWiring& wiring);

// True when the wiring puts the caller on standard input or output.
bool OnStandardStreams(const LineWiring& wiring);

struct MachineConfig {
    std::array<std::optional<LineWiring>, 8> com{};  // DOOR_COM1..8, none: no UART there
    std::array<std::string, 26> drives{};            // DOOR_DRIVE_A..Z, empty: no such drive
    ScreenMode screen = ScreenMode::None;
    std::string dumpFile;  // with ScreenMode::Dump
    VideoAdapter adapter = VideoAdapter::Vga;
    uint8_t rows = 25;  // 25, 43 or 50
    bool ps2 = false;
    UartKind uart = UartKind::Uart16550A;  // DOOR_UART: the kind of every UART
    uint32_t batchSeconds = 120;           // DOOR_BATCH_SECONDS: a started program's time, 0: no limit
};

// Reads DOOR_* from the host environment. On a bad value returns false and
// sets `error` to a one-line message.
bool ReadMachineConfig(MachineConfig& config, std::string& error);

// True when a COM port is wired to the standard streams (stdio, fd:0 or
// fd:1): the caller is there, so the local screen and keyboard are not.
bool CallerOnStandardStreams(const MachineConfig& config);

}  // namespace pc
