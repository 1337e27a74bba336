// The host display: draws text video memory and the cursor on the sysop's
// terminal (code page 437 as UTF-8, the 16 PC colours and blink), redrawing
// only changed cells, and puts the terminal back as it was found on every way
// out. It composes everything it prints itself. Headless and dump modes
// serve tests; the dump holds the final screen's characters and attributes.
#pragma once

#include <string>

#include "pc/machine_config.h"

namespace pc {

// Takes over the terminal in Tty mode (raw input for the keyboard too).
void DisplayStart(const MachineConfig& config);
// Draws what changed since the last call (cheap when nothing did). Runs
// after each host poll.
void DisplayRefresh();
// Final draw, dump file in Dump mode, terminal restored. The last screen
// stays readable on the terminal, the cursor left below the door's last text
// for the shell. Safe to call more than once.
void DisplayStop();

// Sounds the terminal's bell with the next draw (Tty mode only).
void DisplayBeep();

// Writes the screen as text: one line per row, then the attributes as
// hexadecimal, one line per row (the dump format).
std::string DumpScreen();

// Enters DisplayRefresh in the host poll (after a reset of the host events).
void ResetDisplay();

}  // namespace pc
