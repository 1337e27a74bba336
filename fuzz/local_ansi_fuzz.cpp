// The local ANSI interpreter on any byte stream, with the status line on or
// off and with ANSI colour applied locally or not.
//
// Input: one byte of choices (bit 0: the status line on; bit 1: colours not
// applied locally), then the bytes, one LocalAnsiChar each.
#include "doorlib/door_state.h"
#include "doorlib/local_ansi.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace {

fuzz::Input* Feed = nullptr;

void Body() {
    using doorlib::Door;
    const uint8_t top = Door.Caller.StatusLineOn ? 3 : 1;
    const uint8_t attr = pc::TextAttr;
    while (!Feed->Empty()) {
        doorlib::LocalAnsiChar(Feed->Byte());
        const auto& ansi = doorlib::LocalAnsi;
        fuzz::Check(ansi.AnsiParams.size() <= doorlib::kMaxAnsiParams, "at most ten parameter characters");
        fuzz::Check(ansi.AnsiState == doorlib::AnsiMode::Csi || ansi.AnsiParams.empty(),
                    "parameters only inside a sequence");
        fuzz::Check(pc::WhereX() >= 1 && pc::WhereX() <= 80, "the cursor column stays in the window");
        fuzz::Check(pc::WhereY() >= 1 && pc::WhereY() <= 25 - top + 1, "the cursor row stays in the window");
        if (Door.Config.LocalAnsiNoColour) fuzz::Check(pc::TextAttr == attr, "colours not applied locally");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    fuzz::FreshMachine machine;
    fuzz::SetUpDoor(true);
    using doorlib::Door;
    if (choices & 1) {
        doorlib::SetStatusLineOn(true);
        pc::ConsoleWindow(1, 3, 80, 25);
    }
    Door.Config.LocalAnsiNoColour = (choices & 2) ? 1 : 0;
    Feed = &input;
    const int code = pc::testing::RunTestProgram({"door", "1"}, Body);
    fuzz::Check(code == 0, "the interpreter never ends the door");
    return 0;
}
