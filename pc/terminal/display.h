// The host display: draws text video memory and the cursor on the sysop's
// terminal (code page 437 as UTF-8, the 16 PC colours and blink), redrawing
// only changed cells, and puts the terminal back as it was found on every way
// out. It composes everything it prints itself. Headless and dump modes
// serve tests; the dump holds the final screen's characters and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/base/machine_config.h"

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

// What one more place that shows the screen (a sysop's console) has been
// sent so far; a fresh one has been sent nothing.
struct ScreenPicture {
    std::vector<uint32_t> shadow;  // character | attribute << 8 as shown there
    bool drawnOnce = false;
    uint64_t drawnGeneration = 0;
};

// Appends to `out` the terminal bytes that bring a terminal showing `picture`
// to the screen as it is now (changed cells, then the cursor), exactly as
// the sysop's own terminal is drawn. False, with nothing appended, when
// nothing changed since the last call.
bool ComposeScreen(ScreenPicture& picture, std::string& out);

// Writes the screen as text: one line per row, then the attributes as
// hexadecimal, one line per row (the dump format).
std::string DumpScreen();

// Enters DisplayRefresh in the host poll (after a reset of the host events).
void ResetDisplay();

}  // namespace pc
