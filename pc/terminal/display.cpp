// The host display: the visible video page drawn on the sysop's terminal
// from a shadow copy (only changed cells are sent), the terminal's keys fed
// to the keyboard, and the screen dump of headless runs.
#include "pc/terminal/display.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/board/clock.h"
#include "pc/base/cp437.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/terminal/terminal.h"
#include "pc/board/video.h"

namespace pc {

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr uint64_t kMinDrawIntervalMillis = 15;
constexpr uint64_t kLoneEscapeMillis = 50;
constexpr uint32_t kUnknownCell = 0xFFFFFFFF;
constexpr std::size_t kReadChunk = 256;
constexpr int kMaxGapRewrite = 6;  // a cursor move costs about as many bytes

// PC colour number (blue, green, cyan, red, magenta, brown, grey) to the
// ANSI colour number of the same colour.
constexpr std::array<uint8_t, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

struct DisplayState {
    ScreenMode mode = ScreenMode::None;
    bool active = false;
    bool atExitRegistered = false;  // std::atexit cannot be undone: kept across stops
    std::string dumpFile;
    std::unique_ptr<TerminalSession> terminal;
    int sourceId = 0;
    bool drawing = false;  // Tty mode and the terminal takes output
    std::vector<uint32_t> shadow;  // character | attribute << 8 as on the terminal
    bool drawnOnce = false;
    uint64_t drawnGeneration = 0;
    uint64_t lastDrawMillis = 0;
    uint32_t pendingBeeps = 0;
    uint64_t lastInputMillis = 0;
    std::string out;  // composed output, kept to avoid an allocation per draw
};

DisplayState Display;

void AppendNumber(std::string& out, unsigned value) {
    char digits[12];
    const int length = std::snprintf(digits, sizeof digits, "%u", value);
    out.append(digits, static_cast<std::size_t>(length));
}

void AppendCursorTo(std::string& out, unsigned row, unsigned col) {  // 0-based
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, col + 1);
    out += 'H';
}

void AppendAttribute(std::string& out, uint8_t attr) {
    const uint8_t fore = attr & 0x0F;
    out += "\x1b[0;";
    AppendNumber(out, (fore & 0x08 ? 90u : 30u) + kAnsiColour[fore & 0x07]);
    out += ';';
    AppendNumber(out, 40u + kAnsiColour[attr >> 4 & 0x07]);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

// What puts the terminal back after the last draw: plain colours, the
// cursor shown, at the start of terminal row `shellRow` (0-based), where the
// shell goes on. A row past the screen is the line below it: the line feed
// scrolls when the screen fills the terminal.
std::string RestoreText(unsigned shellRow, uint8_t rows) {
    std::string text = "\x1b[0m\x1b[?25h";
    if (shellRow < rows) {
        AppendCursorTo(text, shellRow, 0);
    } else {
        AppendCursorTo(text, rows - 1u, 0);
        text += '\n';
    }
    return text;
}

bool RowHoldsSomething(const VideoView& view, unsigned row) {
    for (unsigned col = 0; col < kScreenColumns; ++col) {
        const uint8_t* cell = view.cells + (row * kScreenColumns + col) * 2;
        if ((cell[0] != ' ' && cell[0] != 0) || (cell[1] & 0x70) != 0) return true;
    }
    return false;
}

// Where the shell goes on after a program end: below the door's cursor and
// below the last row that holds anything, as a DOS prompt follows a
// program's last output. Everything the door left thus stays in view.
unsigned ShellRow(const VideoView& view) {
    unsigned row = view.cursorRow >= view.rows ? view.rows
                   : view.cursorCol == 0      ? view.cursorRow
                                              : view.cursorRow + 1u;
    for (unsigned last = view.rows; last-- > row;) {
        if (RowHoldsSomething(view, last)) return last + 1;
    }
    return row;
}

void Send(const std::string& bytes) {
    if (!Display.terminal->Write(bytes)) Display.drawing = false;  // terminal gone: stop drawing
}

bool SameAttribute(const VideoView& view, std::size_t from, std::size_t to, int attr) {
    for (std::size_t k = from; k < to; ++k) {
        if (view.cells[2 * k + 1] != attr) return false;
    }
    return true;
}

void ComposeCells(const VideoView& view, std::vector<uint32_t>& shadow, std::string& out) {
    const std::size_t cells = std::size_t{view.rows} * kScreenColumns;
    if (shadow.size() != cells) shadow.assign(cells, kUnknownCell);
    int termRow = -1, termCol = -1;  // where the terminal's cursor is, -1: unknown
    int termAttr = -1;
    for (std::size_t i = 0; i < cells; ++i) {
        const uint8_t ch = view.cells[2 * i];
        const uint8_t attr = view.cells[2 * i + 1];
        const uint32_t cell = uint32_t{ch} | uint32_t{attr} << 8;
        if (shadow[i] == cell) continue;
        shadow[i] = cell;
        const int row = static_cast<int>(i / kScreenColumns);
        const int col = static_cast<int>(i % kScreenColumns);
        if (row == termRow && col > termCol && col - termCol <= kMaxGapRewrite &&
            SameAttribute(view, i - static_cast<std::size_t>(col - termCol), i, termAttr)) {
            // A short run of unchanged cells is cheaper sent again than jumped.
            for (std::size_t k = i - static_cast<std::size_t>(col - termCol); k < i; ++k) {
                out += Cp437Glyph(view.cells[2 * k]).view();
            }
        } else if (row != termRow || col != termCol) {
            AppendCursorTo(out, static_cast<unsigned>(row), static_cast<unsigned>(col));
        }
        if (attr != termAttr) AppendAttribute(out, attr);
        out += Cp437Glyph(ch).view();
        termRow = row;
        termCol = col + 1;
        termAttr = attr;
        if (termCol == kScreenColumns) termRow = -1;  // the terminal may have wrapped
    }
}

// Appends the cells that differ from `shadow` (which then holds them), then the cursor.
void ComposeChanges(std::vector<uint32_t>& shadow, std::string& out) {
    const VideoView view = CurrentVideoView();
    out += "\x1b[?25l";  // no cursor flicker while cells are drawn
    ComposeCells(view, shadow, out);
    if (view.cursorRow < view.rows && view.cursorCol < kScreenColumns) {
        AppendCursorTo(out, view.cursorRow, view.cursorCol);
        if (view.cursorVisible) out += "\x1b[?25h";
    }
}

void Draw(bool force) {
    const uint64_t generation = VideoGeneration();
    if (Display.drawnOnce && generation == Display.drawnGeneration && Display.pendingBeeps == 0) return;
    const uint64_t now = HostMillis();
    if (!force && Display.drawnOnce && now - Display.lastDrawMillis < kMinDrawIntervalMillis) return;
    Display.out.clear();
    ComposeChanges(Display.shadow, Display.out);
    if (Display.pendingBeeps > 0) Display.out += '\a';
    Display.pendingBeeps = 0;
    Display.drawnOnce = true;
    Display.drawnGeneration = generation;
    Display.lastDrawMillis = now;
    Send(Display.out);
}

bool PumpTerminal() {
    const int fd = Display.terminal ? Display.terminal->inputFd() : -1;
    if (fd < 0) return false;
    bool anything = false;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            FeedTerminalBytes(std::string_view(buffer, static_cast<std::size_t>(count)));
            anything = true;
            if (static_cast<std::size_t>(count) < sizeof buffer) break;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            if (count < 0 && errno != EAGAIN) {  // the terminal is gone: stop listening
                RemoveHostEventSource(Display.sourceId);
                Display.sourceId = 0;
            }
            break;
        }
    }
    const uint64_t now = HostMillis();
    if (anything) {
        Display.lastInputMillis = now;
    } else if (now - Display.lastInputMillis >= kLoneEscapeMillis) {
        FlushPendingEscape();  // nothing followed an ESC: it was the key itself
    }
    return anything;
}

// Continued after a stop: the shell's text is on the terminal, so every
// cell is drawn again on a cleared screen.
void RedrawAfterStop() {
    std::fill(Display.shadow.begin(), Display.shadow.end(), kUnknownCell);
    Display.drawnOnce = false;
    Send("\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
}

void WriteDump() {
    const std::string dump = DumpScreen();
    std::FILE* file = std::fopen(Display.dumpFile.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) std::fprintf(stderr, "cannot write the screen dump to %s\n", Display.dumpFile.c_str());
}

void StopAtExit() { DisplayStop(); }

}  // namespace

void DisplayStart(const MachineConfig& config) {
    DisplayStop();
    if (config.screen == ScreenMode::None) return;
    const bool callerOnStdio = CallerOnStandardStreams(config);
    const bool draw = config.screen == ScreenMode::Tty && !callerOnStdio && ::isatty(kStdout);
    if (config.screen == ScreenMode::Tty && !draw) return;  // no terminal to draw on: headless
    Display.mode = config.screen;
    Display.dumpFile = config.dumpFile;
    const uint8_t rows = ScreenRowCount();
    Display.terminal = std::make_unique<TerminalSession>(callerOnStdio ? -1 : kStdin, draw ? kStdout : -1,
                                                          draw ? RestoreText(rows, rows) : "");
    if (Display.terminal->inputFd() >= 0) {
        Display.lastInputMillis = HostMillis();
        Display.sourceId = AddHostEventSource({Display.terminal->inputFd(), PumpTerminal});
    }
    Display.drawing = draw;
    if (draw) {
        Display.shadow.assign(std::size_t{rows} * kScreenColumns, kUnknownCell);
        Send("\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
    }
    Display.active = true;
    if (!Display.atExitRegistered) Display.atExitRegistered = std::atexit(StopAtExit) == 0;
}

void DisplayRefresh() {
    VideoActivityTaken();
    if (Display.drawing && TerminalSession::TakeContinued()) RedrawAfterStop();
    if (Display.drawing) Draw(false);
}

void DisplayStop() {
    if (!Display.active) return;
    Display.active = false;
    if (Display.drawing) {
        Draw(true);
        Send(RestoreText(ShellRow(CurrentVideoView()), ScreenRowCount()));
    }
    if (Display.sourceId != 0) RemoveHostEventSource(Display.sourceId);
    Display.terminal.reset();
    if (Display.mode == ScreenMode::Dump) WriteDump();
    const bool atExitRegistered = Display.atExitRegistered;
    Display = DisplayState{};
    Display.atExitRegistered = atExitRegistered;
}

bool ComposeScreen(ScreenPicture& picture, std::string& out) {
    const uint64_t generation = VideoGeneration();
    if (picture.drawnOnce && generation == picture.drawnGeneration) return false;
    ComposeChanges(picture.shadow, out);
    picture.drawnOnce = true;
    picture.drawnGeneration = generation;
    return true;
}

void DisplayBeep() {
    if (Display.drawing) ++Display.pendingBeeps;
}

std::string DumpScreen() {
    const VideoView view = CurrentVideoView();
    std::string text;
    for (uint8_t row = 0; row < view.rows; ++row) {
        for (uint8_t col = 0; col < kScreenColumns; ++col) text += Cp437Glyph(view.cells[(row * kScreenColumns + col) * 2]).view();
        text += '\n';
    }
    text += '\n';
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (uint8_t row = 0; row < view.rows; ++row) {
        for (uint8_t col = 0; col < kScreenColumns; ++col) {
            const uint8_t attr = view.cells[(row * kScreenColumns + col) * 2 + 1];
            text += kHex[attr >> 4];
            text += kHex[attr & 0x0F];
        }
        text += '\n';
    }
    return text;
}

namespace {

// True while a change waits for its draw or a key sequence from the
// terminal waits to be complete: the host's idle wait then ends soon.
bool DisplayWaitsOnTime() {
    const bool drawDue = Display.drawing && (!Display.drawnOnce || VideoGeneration() != Display.drawnGeneration || Display.pendingBeeps > 0);
    return drawDue || (Display.sourceId != 0 && TerminalBytesPending());
}

}  // namespace

void ResetDisplay() {
    AddAfterPollHook(DisplayRefresh);
    // A pending draw is work that waits on time: the idle wait stays short.
    HostEventSource pendingDraw;
    pendingDraw.wait = [] { return HostWait{-1, -1, DisplayWaitsOnTime()}; };
    AddHostEventSource(std::move(pendingDraw));
}

}  // namespace pc
