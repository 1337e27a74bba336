// The colour code translator on any text: WriteColor on a run of texts of a
// remote call, with ANSI or plain output and the status line on or off. A
// pause (byte 1) is answered from the keyboard until the keys run out; then
// the carrier drops and the door ends, which is an ordinary end.
//
// Input: one byte of choices (bit 0: plain output; bit 1: the status line
// on; bits 4-7: keys for pauses), then texts, each a length byte and that
// many bytes.
#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace {

fuzz::Input* Feed = nullptr;

bool HoldsEscape(std::string_view bytes) { return bytes.find('\x1b') != std::string_view::npos; }

// What plain output sends beyond the text's own bytes: at most the clear
// screen of "@CLS@".
bool OnlyClearScreens(std::string sent) {
    for (size_t at = sent.find("\x1b[2J"); at != std::string::npos; at = sent.find("\x1b[2J")) sent.erase(at, 4);
    return !HoldsEscape(sent);
}

void Body() {
    using doorlib::Door;
    using doorlib::Output;
    const bool plain = Door.Emulation != "ANS";
    bool escapesWritten = false;
    while (!Feed->Empty()) {
        const std::string_view text = Feed->Take(Feed->Byte());
        escapesWritten = escapesWritten || HoldsEscape(text);
        const uint8_t attr = pc::TextAttr;
        doorlib::WriteColor(text);
        fuzz::Check(Output.CursorCol >= 1 && Output.CursorCol <= 80, "the output column stays on the screen");
        fuzz::Check(Output.CursorRow >= (Door.Caller.StatusLineOn ? 3 : 1) && Output.CursorRow <= Door.ScreenRows,
                    "the output row stays in the window");
        if (plain) {
            fuzz::Check(pc::TextAttr == attr, "plain output leaves the local colour alone");
            fuzz::Check(escapesWritten || OnlyClearScreens(fuzz::Line.sent), "plain output sends no colour");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    fuzz::FreshMachine machine;
    fuzz::SetUpDoor(false);
    using doorlib::Door;
    if (choices & 1) Door.Emulation = "ASC";
    if (choices & 2) {
        doorlib::SetStatusLineOn(true);
        pc::ConsoleWindow(1, 3, 80, 25);
        doorlib::Output.CursorRow = 3;
    }
    for (int k = 0; k < choices >> 4; ++k) fuzz::Line.localKeys.push_back({' ', 57});
    Feed = &input;
    const int code = pc::testing::RunTestProgram({"door", "1"}, Body);
    fuzz::Check(code == 0, "the translator never ends the door with an error");
    return 0;
}
