#include "doorlib/line_input.h"

#include <algorithm>

#include "doorlib/color_codes.h"
#include "doorlib/console_status.h"
#include "doorlib/door_session.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/prompts.h"
#include "doorlib/shared_text_driver.h"
#include "doorlib/text_helpers.h"
#include "pc/base/ascii.h"
#include "pc/board/keyboard.h"
#include "pc/board/video.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "serial/port_record.h"

namespace doorlib {

LineInputState LineInput;

void ResetLineInput() { LineInput = {}; }

namespace {

using pc::kCr;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kBreakCheckLine = 10;
constexpr uint8_t kSharedOpenMode = 0x42;
constexpr uint8_t kDefaultOpenMode = 2;

std::string ReadLineUntilCr(std::string line, uint8_t maxLength, bool echoLineEnd) {
    const WaitingFor waiting("line input");
    for (;;) {
        const uint8_t key = PollKey();
        if (key == kCr && echoLineEnd) {
            WriteLine("");
        } else {
            line = EditLine(std::move(line), key, maxLength);
        }
        if (key == kCr || Input.SysopInterrupt) {
            return line;
        }
    }
}

// A key read straight from the port and the keyboard during the display
// (no sysop keys, no supervision); a space when nothing is waiting.
uint8_t ReadBreakKey() {
    uint8_t key = ' ';
    if (!Door.Caller.LocalMode && serial::PortDriver.CharReady(Door.Port)) {
        serial::PortDriver.GetChar(Door.Port, key);
    }
    if (pc::KeyPressed()) {
        key = pc::ReadKey();
        if (key == 0 && pc::KeyPressed()) {
            pc::ReadKey();  // the scan code goes with its key, never read later as a character
        }
    }
    return key;
}

bool AtEndOfFile(pc::TextFileRecord& file) {
    uint16_t error = 0;
    const bool atEnd = pc::TextEof(file, error);
    pc::IoCheck(error, "reading a text file");
    return atEnd;
}

// At least one line is sent, so an empty file shows as one empty line.
void ShowLines(pc::TextFileRecord& file, bool nonstop) {
    std::string line;
    do {
        pc::IoCheck(pc::TextGetLine(file, line), "reading a text file");
        // The line end goes separately, so a line of 254 or 255 characters keeps it.
        WriteColor(line);
        WriteColor("\r\n");
        CountLine();
        if (Output.LineCount >= kBreakCheckLine && ReadBreakKey() == kCtrlC) {
            SetStopDisplay(true);
        }
        // A Ctrl-C just read must not be undone by the prompt, which clears
        // StopDisplay on entry.
        if (Output.LineCount >= Door.Caller.ScreenLines && !nonstop && !Prompt.StopDisplay) {
            MorePrompt();
            nonstop = Prompt.NonStop != 0;  // "NS": the rest of this file without stops
        }
    } while (!Prompt.StopDisplay && !AtEndOfFile(file));
}

}  // namespace

std::string EditLine(std::string line, uint8_t key, uint8_t maxLength) {
    if (IsBackspaceKey(key)) {
        if (!line.empty()) {
            line.pop_back();
            WriteText("\b \b");
        }
    } else if (key == kCtrlX) {
        EraseChars(static_cast<uint8_t>(line.size()));
        line.clear();
    } else if (key >= kFirstPrintable && line.size() < maxLength) {
        line.push_back(static_cast<char>(key));
        WriteText(line.substr(line.size() - 1));
    }
    return line;
}

std::string ReadLine(uint8_t maxLength) { return ReadLineUntilCr({}, maxLength, true); }

std::string ReadLineNoCrLf(uint8_t maxLength) { return ReadLineUntilCr({}, maxLength, false); }

std::string ReadPromptedLine(std::string_view prompt, uint8_t maxLength) {
    WriteText(prompt);
    std::string line = ReadLine(maxLength);
    while (Input.SysopInterrupt) {
        if (Output.CursorCol != 1) {
            WriteLine("");  // what the sysop sent may end in the middle of a line
        }
        WriteText(std::string(prompt) + line);
        line = ReadLineUntilCr(std::move(line), maxLength, true);
    }
    return line;
}

void ShowTextFile(std::string_view name, bool nonstop) {
    // A name the file record cannot hold is not cut: that could show another file.
    if (name.size() > kTextFileNameMax || !FileExists(name)) {
        return;
    }
    CursorOff();
    if (Door.Caller.StatusLineOn && Output.CursorRow < 3) {
        SetOutputPosition(Output.CursorCol, 3);
    }
    pc::TextFileRecord file;
    AssignTextFile(file, name);
    LineInput.TextFileBuffer.fill(0);
    pc::SetTextBuffer(file, LineInput.TextFileBuffer.data(), kTextFileBufferSize);
    pc::FileOpenMode = kSharedOpenMode;
    const uint16_t error = pc::ResetText(file);
    pc::FileOpenMode = kDefaultOpenMode;
    pc::IoCheck(error, "opening " + std::string(name));
    SetStopDisplay(false);
    ResetLineCount();
    ShowLines(file, nonstop);
    pc::IoCheck(pc::CloseText(file), "closing " + std::string(name));
    ShowCursorAtOutput();
}

void AssignTextFile(pc::TextFileRecord& file, std::string_view name) {
    file = pc::TextFileRecord{};
    file.buffer = file.ownBuffer.data();
    file.openRoutine = TextOpen;
    const size_t length = std::min(name.size(), kTextFileNameMax);
    std::copy_n(name.data(), length, file.name.data());
    file.name[length] = '\0';
}

}  // namespace doorlib
