// Key input: PollKey looks once at the caller's port and once at the local
// keyboard and returns at most one key (0: none). It is also the call's
// watchdog (carrier, time limit, idle time-out, the two-minute warning, the
// once-a-second status refresh) and carries out the sysop's function keys.
// Every waiting loop of the runtime and the doors is a loop around it.
#pragma once

#include <cstdint>

namespace doorlib {

// Waiting time for each of the two characters after a caller's ESC.
inline constexpr uint32_t kEscapeWaitTicks = 9;
inline constexpr int32_t kWarningSeconds = 120;

// One poll. A caller's line end (CR, LF, CR LF, LF CR or CR NUL) comes as
// one CR. May end the program (shutdown, then exit code 0). Each poll names
// its timers' next due ticks to the host's idle wait, so a waiting door
// sleeps until one is due or input comes.
uint8_t PollKey();
// The same for a loop that also ends of its own once `seconds` whole
// seconds have passed since the tick reading `start` (ElapsedSeconds): that
// timer is named too.
uint8_t PollKeyUntil(int32_t start, int32_t seconds);

// Adds `delta` seconds to the caller's time and redraws the time fields of
// the status line when it is on.
void AdjustTimeLeft(int16_t delta);

// Text window below the status line (rows 3..ScreenRows) when it is on,
// else rows 1..ScreenRows; the cursor keeps its window column and row.
void SetTextWindow();

// Output position and console cursor at column `col` of screen row `row`
// with the status line on: a row on the status rows becomes row 3, so what
// follows is written below them, not over them.
void PlaceOutputBelowStatusLine(uint8_t col, uint8_t row);

// Binds the capture file NVCAP<node>.CAP and opens it: appending when it
// exists, else created empty. Failures end the program (I/O check).
void OpenCaptureFile();

// Back to the state at program start: no cursor flag kept for a caller's
// key held over to the next poll.
void ResetKeyInput();

}  // namespace doorlib
