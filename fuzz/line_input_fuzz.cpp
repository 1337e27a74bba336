// Line editing and PollKey fed any key sequence from the caller and from the
// local keyboard: the door reads lines, two-character answers and single
// keys until the keys run out, while the sysop's keys (chat, status line,
// time, flags, capture, macros with colour codes and pauses, ending the
// call) act among them. Every run ends as a call ends: the caller record
// written back whole and exit code 0.
//
// Input: one byte of choices (bit 0: a local call; bit 1: the status line
// on; bits 2-3: the time left, 3600, 400, 125 or 5 seconds), the longest
// line (1-255), then key events of two bytes: kind (0-1 caller byte, 2 local
// key, 3 local extended key) and value.
#include <array>
#include <string>

#include "doorlib/door_state.h"
#include "doorlib/drop_files.h"
#include "doorlib/key_input.h"
#include "doorlib/line_input.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace {

constexpr std::array<int32_t, 4> kSecondsLeft = {3600, 400, 125, 5};
constexpr uint8_t kPollsBetweenLines = 5;

uint8_t MaxLength = 45;

bool Typable(const std::string& line) {
    for (char c : line) {
        if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) == 127) return false;  // DEL rubs out
    }
    return true;
}

void Body() {
    for (;;) {
        const std::string line = doorlib::ReadLine(MaxLength);
        fuzz::Check(line.size() <= MaxLength && Typable(line), "a typed line keeps to its length and its keys");
        const std::string answer = doorlib::ReadLineNoCrLf(2);
        fuzz::Check(answer.size() <= 2 && Typable(answer), "a typed answer keeps to its length and its keys");
        for (uint8_t k = 0; k < kPollsBetweenLines; ++k) doorlib::PollKey();
    }
}

void SetMacros() {
    auto& macros = doorlib::Door.Config.SysopMacros;
    macros[0] = "@X1EHello@X07 there";
    macros[1] = "Pause\x01here @cls@ and on";
    macros[2] = std::string(65, 'M');
    macros[10] = "@X0";
    macros[11] = "@XZZ@:B@ x";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    MaxLength = static_cast<uint8_t>(input.Byte() | 1);
    fuzz::FreshMachine machine;
    const bool local = (choices & 1) != 0;
    fuzz::SetUpDoor(local);
    using doorlib::Door;
    if (choices & 2) {
        doorlib::SetStatusLineOn(true);
        doorlib::SetTextWindow();
    }
    doorlib::SetSecondsLeft(kSecondsLeft[(choices >> 2) & 3]);
    SetMacros();
    while (!input.Empty()) {
        const uint8_t kind = input.Byte() & 3;
        const uint8_t value = input.Byte();
        if (kind < 2) {
            if (!local) fuzz::Line.incoming.push_back({value, 0});
        } else {
            fuzz::Line.localKeys.push_back(kind == 2 ? pc::KeyForByte(value) : pc::PcKey{0, value});
        }
    }

    const int code = pc::testing::RunTestProgram({"door", "1"}, Body);
    fuzz::Check(code == 0, "the call ends with exit code 0");
    const std::string record = machine.Read("NVDOOR.1");
    fuzz::Check(record.size() == doorlib::kCallerRecordSize, "the caller record is written back whole");
    return 0;
}
