// The sysop's keys on the local keyboard: the cursor keys, the macros
// (Shift/Ctrl F1-F10), chat (F1, ESC ends it), the status line (F10), the
// caller's time (PgUp/PgDn), the flag toggles (Alt-A/S/C/F), capture
// (Alt-Q) and the end of the call (Alt-H/Alt-X).
#pragma once

#include <cstdint>

namespace doorlib {

// What a local key just read does beyond being a key: ESC during a chat
// ends it, and an extended key (0, its scan code waiting) runs the sysop's
// function. The poll hook for local keys.
void RunLocalKey(uint8_t key);

// Binds the capture file NVCAP<node>.CAP and opens it: appending when it
// exists, else created empty. Failures end the program (I/O check).
void OpenCaptureFile();

}  // namespace doorlib
