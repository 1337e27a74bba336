#include "doorlib/startup.h"

#include <limits>
#include <string>

#include "doorlib/door_end.h"
#include "doorlib/caller_port.h"
#include "doorlib/console_status.h"
#include "doorlib/door_session.h"
#include "doorlib/door_state.h"
#include "doorlib/drop_files.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/shared_text_driver.h"
#include "doorlib/shutdown.h"
#include "doorlib/status_line.h"
#include "doorlib/sysop_keys.h"
#include "doorlib/text_helpers.h"
#include "doorlib/video_writer.h"
#include "pc/board/clock.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/board/hangup.h"
#include "pc/dos/runtime.h"
#include "pc/lines/utf8_line.h"
#include "pc/board/video.h"
#include "serial/modem_control.h"
#include "serial/port_record.h"
#include "serial/uart_open.h"

namespace doorlib {
namespace {

constexpr std::string_view kFatalTitle =
    "======== Brackenwick Door Kit v2.14 - (c) 1994 Lantern Bay Software =======";
constexpr size_t kFatalWidth = 75;
static_assert(kFatalTitle.size() == kFatalWidth);

constexpr size_t kMaxArgument = 80;
constexpr size_t kMaxBbsDir = 80;
constexpr size_t kMaxMessage = 255;
constexpr int32_t kFirstNode = 1;
constexpr int32_t kLastNode = 255;

struct StartupState {
    pc::ExitHandler SavedExitProc = nullptr;
};
StartupState Startup;

// In the exit chain: whatever end the program takes, the capture file's last
// buffered block still reaches the disk, and what the door sent last still
// reaches the caller before the driver's own handler closes the port.
void CloseCaptureAtExit() {
    pc::ExitProc = Startup.SavedExitProc;
    if (Door.Port != nullptr) FinishCallerOutput(Door.Port);
    if (Door.CaptureFile.mode != pc::kTextClosed) CloseCaptureText();
}

void InstallCaptureExitHandler() {
    Startup.SavedExitProc = pc::ExitProc;
    pc::ExitProc = CloseCaptureAtExit;
}

// The runtime's messages go to the local screen only.
void LocalLine(std::string_view text) {
    pc::ConsoleWrite(text);
    pc::ConsoleWrite("\r\n");
}

// A failed port open ends the door without the fatal screen.
[[noreturn]] void PortOpenFailed(uint16_t status) {
    const std::string line = "\xFE Failed to open port: " + IntToText(status);
    LocalLine(line);
    pc::TellHost(line);
    pc::Halt(ExitCode(DoorEnd::NotStarted));
}

// Opens the caller's port through the operation table and stops the door
// when the driver refuses.
void OpenCallerPort(uint16_t rxSize, uint16_t txSize) {
    OpenSelectedPort(rxSize, txSize);
    if (Door.OpenStatus != serial::kStatusOk) PortOpenFailed(Door.OpenStatus);
    // Waits for a caller who takes no output give up once the caller hung up
    // or the host has asked the door to end, so it reaches its next key poll
    // and ends there.
    Door.Port->AbortCheck = &CallerGone;
}

// Closing the port at the end of the door must leave the line up for the BBS.
void KeepLineOnClose() {
    serial::ClearPortOptions(Door.Port, kHangUpOptions);
    serial::SetDtr(Door.Port, true);
    serial::SetRts(Door.Port, true);
}

// A drop-file override that does not convert, or does not fit its field,
// counts as 0: the driver then keeps its own value.
template <typename Field>
Field OverrideValue(std::string_view text) {
    const int32_t value = TextToInt(text);
    const bool fits = value >= 0 && value <= static_cast<int32_t>(std::numeric_limits<Field>::max());
    return fits ? static_cast<Field>(value) : Field{0};
}

void ParseNode() {
    if (pc::ParamCount() < 1) FatalError("Usage  : DOORNAME <Node Number>");
    int32_t node = 0;
    const std::string argument = pc::ParamStr(1).substr(0, kMaxArgument);
    if (!TextToIntStrict(argument, node) || node < kFirstNode || node > kLastNode) {
        FatalError("\xFE Invalid Node Number!");
    }
    SetNode(static_cast<uint8_t>(node));
}

void FindBbsDir() {
    std::string dir = pc::GetEnv("SYSTEM").substr(0, kMaxBbsDir);
    if (!dir.empty() && dir.back() != '\\') dir = (dir + '\\').substr(0, kMaxBbsDir);
    if (dir.empty()) {
        FatalError("\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
                   "\xFE Example: SET SYSTEM=C:\\BBS\\");
    }
    SetBbsDir(dir);
}

void ReadDropFiles() {
    const std::string configPath = ConfigFileName(Door.BbsDir, Door.Node);
    if (!FileExists(configPath)) {
        FatalError("\xFE File Not Found: " + ConfigFileName(UpperCase(Door.BbsDir), Door.Node));
    }
    LoadNodeConfig(configPath);

    const std::string callerPath = CallerFileName(Door.Config.DropFileDir, Door.Node);
    if (!FileExists(callerPath)) {
        FatalError("\xFE File Not Found: " + CallerFileName(UpperCase(Door.Config.DropFileDir), Door.Node));
    }
    LoadCallerRecord(callerPath);
}

void OpenPortForCall() {
    if (Door.Caller.LocalMode != 0) return;
    SelectCallerPort();
    serial::PortDriver.SetPortAddress(Door.PortIndex, OverrideValue<uint16_t>(Door.Config.PortBaseText),
                                      Door.Config.PortIrq, OverrideValue<uint8_t>(Door.Config.PortVectorText));
    OpenCallerPort(kFirstOpenRxSize, kFirstOpenTxSize);
    KeepLineOnClose();
    ReopenPort();
}

// The window below the status line (or the whole screen), the status line,
// and the cursor back on the screen row where it was. A move to a row above
// the window (row 0) is ignored by the console.
void SetUpLocalScreen() {
    SetOutputPosition(pc::WhereX(), pc::WhereY());
    SetScreenRows(pc::ScreenRowCount());
    SetTextWindow();

    RestartTimeMarks();

    if (Door.Caller.StatusLineOn != 0) {
        StatusLine(StatusMode::Clear);
        StatusLine(StatusMode::Full);
        PlaceOutputBelowStatusLine(Output.CursorCol, Output.CursorRow);
    } else {
        pc::GotoXY(Output.CursorCol, static_cast<uint8_t>(Output.CursorRow - 1));
        pc::ConsoleWrite("\r\n");
    }
}

// A caller line wired for auto finds out whether the caller's terminal is
// UTF-8 before the door's first line; a text-only call is never asked, as
// the question is an ANSI sequence. What the line speaks goes into the
// report to the starting program.
void CheckCallerTerminal() {
    if (Door.Caller.LocalMode != 0) return;
    if (Door.Emulation == "ANS") pc::ProbeComTerminal(Door.PortIndex);
    pc::NoteForHost("terminal: " + std::string(pc::ComTerminal(Door.PortIndex)));  // for the call's log line
}

void RunStartupSequence() {
    ParseNode();
    FindBbsDir();
    ReadDropFiles();
    OfferConsole();
    // New capture text follows what earlier calls left in the file.
    if (Door.Caller.CaptureOn != 0) OpenCaptureFile();
    OpenPortForCall();
    SetEmulationFromCaller();
    CheckCallerTerminal();
    SetUpLocalScreen();
}

}  // namespace

void ResetStartup() { Startup = StartupState{}; }

void InitDoorProgram() {
    ResetDoorState();
    // The local console and the tick timer need nothing beyond the machine
    // itself.
    VideoInit();
    serial::InitPortRegistry();
    serial::ActivateUartDriver();
    DoorStartup();
}

void DoorStartup() {
    InstallSharedTextDriver();
    MarkDoorStart();
    InstallCaptureExitHandler();
    RunStartupSequence();
}

void ReopenPort() {
    if (Door.Caller.LocalMode != 0) return;
    if (Door.Port != nullptr) ReleaseCallerPort();
    SelectCallerPort();  // the handle is already gone
    OpenCallerPort(kReopenBufferSize, kReopenBufferSize);
    serial::PortDriver.SetLine(Door.Port, Door.Caller.BaudRate, 0, 8, 1);
    KeepLineOnClose();
}

void FatalError(std::string_view message) {
    pc::ClrScr();
    LocalLine(kFatalTitle);
    LocalLine(std::string(kFatalWidth, '-'));
    LocalLine(message.substr(0, kMaxMessage));
    pc::TellHost(message.substr(0, kMaxMessage));
    pc::Halt(ExitCode(DoorEnd::NotStarted));
}

}  // namespace doorlib
