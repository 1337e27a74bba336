// Door start-up: the program's module initialisation in order, the runtime's
// own start-up from the command line and the drop files, the port (re)open,
// and the fatal error screen that ends a start-up that cannot go on.
#pragma once

#include <cstdint>
#include <string_view>

namespace doorlib {

// Port buffer sizes of the first open and of the reopen that stays in use.
inline constexpr uint16_t kFirstOpenRxSize = 2148;
inline constexpr uint16_t kFirstOpenTxSize = 4096;
inline constexpr uint16_t kReopenBufferSize = 1000;
// Close options that would hang the caller up when the door ends.
inline constexpr uint16_t kHangUpOptions = 0x30;

// Everything a door program does before its own main sequence: the video
// writer, the serial driver's registry and operation table, then the door
// runtime's start-up. Returns only when the door is ready to run.
void InitDoorProgram();

// The runtime's own initialisation: the shared text driver's routine table,
// the door's start tick, then the start-up sequence.
void DoorStartup();

// Closes the caller's port (if open) and opens it again with the call's
// line settings. Nothing in a local call.
void ReopenPort();

// Forgets the exit handler that start-up chained in, for a clean start.
void ResetStartup();

// The fatal error screen on the local console, then the end of the program
// with exit code 0.
[[noreturn]] void FatalError(std::string_view message);

}  // namespace doorlib
