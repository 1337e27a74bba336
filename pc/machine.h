// The substitute PC's configuration: what the host environment says the
// machine looks like (COM port wiring, drive letters, screen, adapter).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/uart.h"

namespace pc {

enum class ScreenMode : uint8_t { Tty, None, Dump };
enum class VideoAdapter : uint8_t { Mda, Cga, Ega, Mcga, Vga };

struct MachineConfig {
    std::array<std::string, 8> comWiring{};   // DOOR_COM1..8, empty: no UART there
    std::array<std::string, 26> drives{};     // DOOR_DRIVE_A..Z, empty: no such drive
    ScreenMode screen = ScreenMode::None;
    std::string dumpFile;                     // with ScreenMode::Dump
    VideoAdapter adapter = VideoAdapter::Vga;
    uint8_t rows = 25;                        // 25, 43 or 50
    bool ps2 = false;
    UartKind uart = UartKind::Uart16550A;   // DOOR_UART: the kind of every UART
    uint32_t batchSeconds = 120;            // DOOR_BATCH_SECONDS: a started program's time, 0: no limit
};

// Reads DOOR_* from the host environment. On a bad value returns false and
// sets `error` to a one-line message.
bool ReadMachineConfig(MachineConfig& config, std::string& error);

// True when a COM port is wired to the standard streams (stdio, fd:0 or
// fd:1): the caller is there, so the local screen and keyboard are not.
bool CallerOnStandardStreams(const MachineConfig& config);

// The configuration in force.
const MachineConfig& Machine();

// Builds the whole substitute PC afresh from `config`: every module's state is
// reset (clock, video, console, keyboard, DOS, heap, run time, I/O bus,
// UARTs).
void ResetMachine(const MachineConfig& config);

}  // namespace pc
