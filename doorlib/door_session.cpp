#include "doorlib/door_session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "doorlib/text_helpers.h"

namespace doorlib {

DoorState Door;

void ResetDoorSession() { Door = DoorState{}; }

void SetNode(uint8_t node) { Door.Node = node; }

void SetBbsDir(std::string dir) { Door.BbsDir = std::move(dir); }

void SetOpenStatus(uint16_t status) { Door.OpenStatus = status; }

void SetScreenRows(uint8_t rows) { Door.ScreenRows = rows; }

void SelectCallerPort() {
    Door.Port = nullptr;
    Door.PortIndex = static_cast<uint8_t>(Door.Config.ComPort - 1);
}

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

}  // namespace doorlib
