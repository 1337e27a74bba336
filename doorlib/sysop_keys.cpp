#include "doorlib/sysop_keys.h"

#include <string>

#include "doorlib/color_codes.h"
#include "doorlib/door_session.h"
#include "doorlib/drop_files.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/shutdown.h"
#include "doorlib/status_line.h"
#include "doorlib/sysop_chat.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_supervision.h"
#include "pc/board/keyboard.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace doorlib {

namespace {

constexpr uint8_t kEsc = 27;
constexpr int16_t kTimeStep = 300;

constexpr uint8_t kFirstMacroScan = pc::scan::ShiftF1;
constexpr uint8_t kLastMacroScan = pc::scan::CtrlF1 + 9;
static_assert(kLastMacroScan - kFirstMacroScan + 1 == kSysopMacroCount);

void ToggleStatusLine() {
    const uint8_t col = pc::WhereX();
    const uint8_t row = pc::WhereY();
    if (Door.Caller.StatusLineOn) {
        SetStatusLineOn(false);
        pc::ConsoleWindow(1, 1, 80, 25);
        StatusLine(StatusMode::Blank);
        pc::GotoXY(col, static_cast<uint8_t>(row + kStatusRows));
    } else {
        SetStatusLineOn(true);
        SetTextWindow();
        StatusLine(StatusMode::Clear);
        StatusLine(StatusMode::Full);
        PlaceOutputBelowStatusLine(col, row);
    }
}

void ToggleCapture() {
    ToggleCallerFlag(&CallerRecord::CaptureOn);
    if (Door.Caller.CaptureOn) {
        OpenCaptureFile();
    } else {
        pc::IoCheck(CloseCaptureText(), "closing the capture file");
    }
}

// The toggles of the flag field; true when `scan` was one of them.
bool RunFlagKey(uint8_t scan) {
    switch (scan) {
        case pc::scan::AltA: ToggleEmulation(); break;
        case pc::scan::AltS: ToggleCallerFlag(&CallerRecord::FlagS); break;
        case pc::scan::AltC: ToggleCallerFlag(&CallerRecord::FlagC); break;
        case pc::scan::AltF: ToggleCallerFlag(&CallerRecord::FlagF); break;
        case pc::scan::AltQ: ToggleCapture(); break;
        default: return false;
    }
    if (Door.Caller.StatusLineOn) {
        StatusLine(StatusMode::Flags);
    }
    return true;
}

void RunSysopKey(uint8_t scan) {
    for (const CursorKey& key : kCursorKeys) {
        if (scan == key.scan) {
            NoteCursorKey(key.flag);
            return;
        }
    }
    if (scan >= kFirstMacroScan && scan <= kLastMacroScan) {
        WriteColor(Door.Config.SysopMacros[scan - kFirstMacroScan]);
        NoteSysopInterrupt();
        return;
    }
    if (RunFlagKey(scan)) {
        return;
    }
    switch (scan) {
        case pc::scan::F1:
            NoteSysopInterrupt();
            ToggleChat();
            SysopChat();
            NoteSysopInterrupt();
            break;
        case pc::scan::F10: ToggleStatusLine(); break;
        case pc::scan::PgUp: AdjustTimeLeft(kTimeStep); break;
        case pc::scan::PgDn: AdjustTimeLeft(-kTimeStep); break;
        case pc::scan::AltH:
        case pc::scan::AltX: EndDoor(DoorEnd::Stopped);
        default: break;  // other extended keys are dropped
    }
}

}  // namespace

void RunLocalKey(uint8_t key) {
    if (key == kEsc && Input.ChatActive) {
        NoteSysopInterrupt();
        EndChat();
        SysopChat();
    } else if (key == 0 && pc::KeyPressed()) {
        RunSysopKey(pc::ReadKey());
    }
}

void OpenCaptureFile() {
    const std::string name = CaptureFileName(Door.Config.CaptureDir, Door.Node);
    pc::IoCheck(OpenCaptureText(name, FileExists(name)), "opening " + name);
}

}  // namespace doorlib
