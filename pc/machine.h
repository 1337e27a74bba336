// The whole substitute PC: its reset from a configuration, and the host
// entry of the real binaries, which build it from DOOR_* variables.
#pragma once

#include <cstdint>

#include "pc/base/machine_config.h"

namespace pc {

// Builds the whole substitute PC afresh from `config`: every module's state is
// reset (clock, video, console, keyboard, DOS, heap, run time, I/O bus,
// UARTs) and handed what it needs of the configuration.
void ResetMachine(const MachineConfig& config);

// Host entry for the real binaries: reads the machine configuration from the
// environment (a bad value: one line on stderr, exit code 1), sets the heap
// limit, sets up the machine, its lines and the host display, and calls
// RunProgram.
int HostMain(int argc, char** argv, uint32_t heapLimit, void (*body)());

}  // namespace pc
