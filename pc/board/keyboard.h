// The BIOS keyboard buffer and what feeds it: the host terminal in raw mode
// (xterm and linux-console sequences become PC keys) or a script in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// A PC key: ascii (0 for an extended key) and scan code.
struct PcKey {
    uint8_t ascii;
    uint8_t scan;
};

// The buffer (as INT 16h keeps it).
bool KeyWaiting();
PcKey TakeKey();       // only when KeyWaiting()
void PushKey(PcKey key);

// Scan codes of the keys the programs look at.
namespace scan {
inline constexpr uint8_t F1 = 59, F10 = 68, ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104;
inline constexpr uint8_t Up = 72, Down = 80, Left = 75, Right = 77, Home = 71, End = 79;
inline constexpr uint8_t PgUp = 73, PgDn = 81, Insert = 82, Delete = 83;
inline constexpr uint8_t AltA = 30, AltS = 31, AltC = 46, AltF = 33, AltQ = 16, AltH = 35, AltX = 45;
}  // namespace scan

// Turns host terminal input bytes into PC keys and pushes them. Keys that
// do not fit into the buffer wait in order and follow as it empties, so a
// burst (a paste, a fast line over ssh) loses nothing. A lone ESC is pushed
// only once `FlushPendingEscape` is called after a short pause.
void FeedTerminalBytes(std::string_view bytes);
void FlushPendingEscape();
// True while terminal bytes wait for the rest of their key sequence.
bool TerminalBytesPending();

// The unfinished sequence of one more source of terminal keys (a sysop's
// console), decoded as the terminal's own keys are, so that sequences of
// several sources never mix.
struct TerminalKeyDecoder {
    std::string pending;
};
void FeedTerminalBytes(TerminalKeyDecoder& decoder, std::string_view bytes);
void FlushPendingEscape(TerminalKeyDecoder& decoder);

// Scripted keyboard for tests: the keys are pushed when the manual clock
// reaches `atTicks` (0: at once).
void ScriptKey(PcKey key, uint32_t atTicks = 0);
void ScriptText(std::string_view text, uint32_t atTicks = 0);
// Moves keys typed ahead on the terminal, then the scripted keys that are
// due, into the buffer as far as it has room (a poll point of the keyboard
// calls it).
void ReleaseWaitingKeys();
// The PC key an ordinary character byte gives (ascii and a plausible scan
// code of the US layout).
PcKey KeyForByte(uint8_t byte);

void ResetKeyboard();

}  // namespace pc
