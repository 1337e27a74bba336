#include "doorlib/door_session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "doorlib/caller_port.h"
#include "doorlib/text_helpers.h"

namespace doorlib {

DoorState Door;

void ResetDoorSession() { Door = DoorState{}; }

void SetNode(uint8_t node) { Door.Node = node; }

void SetBbsDir(std::string dir) { Door.BbsDir = std::move(dir); }

void SetScreenRows(uint8_t rows) { Door.ScreenRows = rows; }

void SelectCallerPort() {
    Door.Port = nullptr;
    Door.PortIndex = static_cast<uint8_t>(Door.Config.ComPort - 1);
}

void OpenSelectedPort(uint16_t rxSize, uint16_t txSize) {
    serial::PortDriver.OpenPort(Door.Port, Door.PortIndex, rxSize, txSize);
    Door.OpenStatus = serial::PortStatus;
}

void ReleaseCallerPort() { ReleasePort(Door.Port); }

void LoadNodeConfig(std::string_view path) { ReadNodeConfig(path, Door.Config); }

void LoadCallerRecord(std::string_view path) { ReadCallerRecord(path, Door.Caller); }

void SetEmulationFromCaller() { Door.Emulation = Door.Caller.GraphicsMode == "ANS" ? "ANS" : "ASC"; }

void ToggleEmulation() { Door.Emulation = Door.Emulation == "ANS" ? "ASC" : "ANS"; }

void ToggleCallerFlag(CallerFlag flag) { ToggleFlag(Door.Caller.*flag); }

void SetStatusLineOn(bool on) { Door.Caller.StatusLineOn = on ? 1 : 0; }

void NoteChatHeld() {
    Door.Caller.ChattedFlag = 1;
    Door.Caller.ChatRequest = 0;
}

void NoteCarrierLost() { Door.Caller.CarrierLostFlag = 1; }

void AdjustCallerSeconds(int64_t delta) {
    const int64_t seconds = static_cast<int64_t>(Door.Caller.SecondsLeft) + delta;
    Door.Caller.SecondsLeft = static_cast<int32_t>(
        std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void SetSecondsLeft(int32_t seconds) { Door.Caller.SecondsLeft = seconds; }

uint16_t OpenCaptureText(std::string_view name, bool append) {
    pc::AssignText(Door.CaptureFile, name);
    return append ? pc::AppendText(Door.CaptureFile) : pc::RewriteText(Door.CaptureFile);
}

uint16_t PutCaptureText(std::string_view text) { return pc::TextPut(Door.CaptureFile, text); }

uint16_t CloseCaptureText() { return pc::CloseText(Door.CaptureFile); }

}  // namespace doorlib
