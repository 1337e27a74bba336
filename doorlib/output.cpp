#include "doorlib/output.h"

#include <algorithm>
#include <array>

#include "doorlib/caller_port.h"
#include "doorlib/door_session.h"
#include "doorlib/local_ansi.h"
#include "doorlib/status_line.h"
#include "doorlib/text_helpers.h"
#include "doorlib/video_writer.h"
#include "pc/base/ascii.h"
#include "pc/board/hangup.h"
#include "pc/board/video.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"
#include "serial/interrupt_service.h"

namespace doorlib {

OutputState Output;

void ResetOutput() { Output = OutputState{}; }

namespace {

using pc::kBs;
using pc::kCr;
using pc::kLf;
constexpr uint16_t kDrainTicks = 100;
constexpr uint8_t kLastCol = 80;
constexpr std::string_view kRubOut = "\b \b";
constexpr std::string_view kLineEnd = "\r\n";

uint8_t StatusRows() { return Door.Caller.StatusLineOn ? kStatusRows : 0; }

// Queues the characters at the front of `text` that the transmit buffer
// takes without a wait for room (a backspace as BS SP BS); when it has no
// room, it first waits for the buffer to drain and then queues one
// character whatever the wait left, the driver reporting a byte that finds
// no room. The free count is asked once a piece, not once a byte: nothing
// else fills the buffer meanwhile, so the room it gave only shrinks by the
// bytes queued here. Returns the count of characters queued.
std::size_t QueueForCaller(std::string_view text) {
    if (text.empty()) return 0;
    uint16_t room = serial::TransmitFree(Door.Port);
    if (room == 0) {
        DrainPort(Door.Port, kDrainTicks);
        room = 1;
    }
    // Nothing the driver does while bytes are queued changes the operation
    // or the port, so both are taken once.
    const auto put = serial::PortDriver.PutChar;
    const serial::PortHandle port = Door.Port;
    std::size_t taken = 0;
    while (taken < text.size() && room > 0) {
        // The ordinary characters up to the next backspace, as many as there
        // is room for: one test a character.
        const std::size_t start = taken;
        const std::size_t end = start + std::min<std::size_t>(room, text.size() - start);
        while (taken < end && text[taken] != kBs) put(port, static_cast<uint8_t>(text[taken++]));
        room = static_cast<uint16_t>(room - (taken - start));
        if (taken == end) break;  // no room or no text left
        ++taken;
        for (char b : kRubOut) put(port, static_cast<uint8_t>(b));
        room = static_cast<uint16_t>(room > kRubOut.size() ? room - kRubOut.size() : 0);
    }
    return taken;
}

// The front piece of `text` to the caller and the capture file: as much as
// goes to the caller without a wait, or all of it when nothing goes to the
// caller. Returns the count of characters the piece held.
std::size_t SendPiece(std::string_view text) {
    // Once the host has asked the door to end, nothing more is queued for a
    // caller who may take none of it: the door goes on to its next key poll.
    // It is asked again after every wait for room.
    const std::size_t piece = !Door.Caller.LocalMode && !pc::HangupRequested() ? QueueForCaller(text) : text.size();
    if (Door.Caller.CaptureOn) {
        pc::IoCheck(PutCaptureText(text.substr(0, piece)), Door.CaptureFile.name.data());
    }
    return piece;
}

// The characters the echo does not put into video memory.
constexpr std::array<char, 3> kEchoControls = {kCr, kBs, kLf};

// The ordinary characters at the front of `text` (the first is one) that go
// into video memory as one run: those before the next control character that
// fit on the rest of the output row. Each control character is looked for
// once in what fits rather than all tested at every character. Off the
// screen a character goes alone, as the position is put back on the screen
// after it.
std::size_t EchoRunLength(std::string_view text) {
    const bool onScreen = Output.CursorCol <= kLastCol && Output.CursorRow <= Door.ScreenRows;
    const std::string_view fits = text.substr(0, onScreen ? kLastCol + 1u - Output.CursorCol : 1);
    std::size_t count = fits.size();
    for (char control : kEchoControls) count = std::min(count, fits.find(control, 1));
    return count;
}

// Echo of the front of `text` into video memory at the output position: a
// control character, or a run of ordinary ones. Returns how many it took.
std::size_t EchoDirectStep(std::string_view text) {
    const char ch = text.front();
    std::size_t taken = 1;
    if (ch == kCr) {
        ++Output.CursorRow;
        Output.CursorCol = 1;
    } else if (ch == kBs) {
        // At column 1 the position stays and that cell is blanked.
        if (Output.CursorCol > 1) --Output.CursorCol;
        VideoWrite(" ", Output.CursorRow, Output.CursorCol, pc::TextAttr);
    } else if (ch != kLf) {
        taken = EchoRunLength(text);
        VideoWrite(text.substr(0, taken), Output.CursorRow, Output.CursorCol, pc::TextAttr);
        Output.CursorCol = static_cast<uint8_t>(Output.CursorCol + taken);
    }
    if (Output.CursorCol > kLastCol) {
        Output.CursorCol = 1;
        ++Output.CursorRow;
        pc::ConsoleWrite(kLineEnd);
    }
    if (Output.CursorRow > Door.ScreenRows) {
        Output.CursorRow = Door.ScreenRows;
        Output.CursorCol = 1;
        pc::ConsoleWrite(kLineEnd);
    }
    return taken;
}

// Echo of `text` into video memory at the output position, which it
// advances; past the last column or row the console starts a new line.
void EchoDirect(std::string_view text) {
    while (!text.empty()) text.remove_prefix(EchoDirectStep(text));
}

}  // namespace

void SendRemote(std::string_view text) {
    do {
        text.remove_prefix(SendPiece(text));
    } while (!text.empty());
}

void WriteText(std::string_view text) {
    SendRemote(text);
    for (char c : text) LocalAnsiChar(static_cast<uint8_t>(c));
    Output.CursorCol = pc::WhereX();
    Output.CursorRow = static_cast<uint8_t>(pc::WhereY() + StatusRows());
}

ShortText WithLineEnd(std::string_view text) {
    ShortText line;
    line.size = text.copy(line.chars.data(), kMaxText);
    for (char end : kLineEnd) {
        if (line.size < kMaxText) line.chars[line.size++] = end;
    }
    return line;
}

void WriteLine(std::string_view text) { WriteText(WithLineEnd(text)); }

void WriteDirect(std::string_view text) {
    // Each piece is echoed once it has gone to the caller, so while the door
    // waits for room the screen shows what the caller has been sent.
    do {
        const std::string_view piece = text.substr(0, SendPiece(text));
        EchoDirect(piece);
        text.remove_prefix(piece.size());
    } while (!text.empty());
}

void EraseChars(uint8_t n) {
    for (uint8_t k = 0; k < n; ++k) {
        pc::ConsoleWrite(kRubOut);
        SendRemote(kRubOut);
    }
    Output.CursorCol = pc::WhereX();
}

bool WrapWord(std::string& line) {
    if (line.size() < kLastCol) return false;
    std::size_t lastSpace = line.rfind(' ');
    if (line.back() == ' ' || lastSpace == std::string::npos) {
        line.clear();
        return false;
    }
    // Rub out the space and the part of the last word already on screen;
    // the character just typed has not been echoed yet.
    std::size_t p = lastSpace + 1;  // position of the space, from 1
    for (std::size_t k = p; k < line.size(); ++k) WriteText(kRubOut);
    line.erase(0, p);
    return true;
}

void ShowCursorAtOutput() {
    pc::BiosRegs regs;
    regs.ax = 0x0200;
    regs.bx = 0x0000;  // display page 0
    regs.dx = static_cast<uint16_t>((Output.CursorRow - 1) << 8 | (Output.CursorCol - 1));
    pc::BiosVideo(regs);
    CursorOn();
}

void ClearLocalScreen() {
    pc::ClrScr();
    Output.CursorCol = 1;
    Output.CursorRow = static_cast<uint8_t>(1 + StatusRows());
    Output.LineCount = 0;
}

void SetTextWindow() {
    const uint8_t col = pc::WhereX();
    const uint8_t row = pc::WhereY();
    pc::ConsoleWindow(1, Door.Caller.StatusLineOn ? 3 : 1, 80, Door.ScreenRows);
    pc::GotoXY(col, row);
}

void ResetLineCount() { Output.LineCount = 0; }

void CountLine() { ++Output.LineCount; }

void ResetVisibleCount() { Output.VisibleCount = 0; }

void CountVisible(std::size_t chars) { Output.VisibleCount = static_cast<uint8_t>(Output.VisibleCount + chars); }

void SetOutputPosition(uint8_t col, uint8_t row) {
    Output.CursorCol = col;
    Output.CursorRow = row;
}

void PlaceOutputBelowStatusLine(uint8_t col, uint8_t row) {
    Output.CursorCol = col;
    Output.CursorRow = std::max<uint8_t>(row, kStatusRows + 1);
    pc::GotoXY(col, static_cast<uint8_t>(Output.CursorRow - kStatusRows));
}

}  // namespace doorlib
