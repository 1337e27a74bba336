// The opening of the host line a DOOR_COMn value wires a UART to (the
// forms are listed in machine_config.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/base/machine_config.h"
#include "pc/board/serial_line.h"
#include "pc/lines/utf8_line.h"

namespace pc {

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
