// The console protocol's parsers on any bytes, in pieces of any size, as the
// program takes a console's input: the hello line first, then frames no
// longer than a key frame, their keys decoded as the terminal's keys; and
// the console's reading of the program's answer on the same bytes.
//
// Input: pieces, each a control byte (bits 0-6: length; bit 7: the piece
// goes to the answer parser instead) and that many bytes.
#include "fuzz/fuzz_machine.h"
#include "pc/board/keyboard.h"
#include "pc/terminal/console_protocol.h"

namespace {

struct ProgramSide {
    pc::ConsoleReader reader;
    pc::TerminalKeyDecoder keys;
    bool greeted = false;
    bool dropped = false;
};

void TakeHello(ProgramSide& side) {
    const std::string before = side.reader.buffer;
    pc::ConsoleHello hello;
    const pc::ConsoleRead read = pc::TakeConsoleHello(side.reader, hello);
    if (read == pc::ConsoleRead::Incomplete) {
        fuzz::Check(side.reader.buffer.size() <= pc::kMaxConsoleHelloLine, "an unfinished hello stays short");
        return;
    }
    if (read == pc::ConsoleRead::Bad) {
        side.dropped = true;
        return;
    }
    const std::size_t taken = before.size() - side.reader.buffer.size();
    fuzz::Check(taken <= pc::kMaxConsoleHelloLine + 1 && before[taken - 1] == '\n', "a hello is one short line");
    if (hello.version == pc::kConsoleProtocolVersion) {
        fuzz::Check(before.substr(0, taken) == pc::ConsoleHelloLine(hello.mode), "a hello of this version reads back");
    }
    side.greeted = true;
}

void TakeFrames(ProgramSide& side) {
    for (;;) {
        const std::string before = side.reader.buffer;
        pc::ConsoleFrame frame;
        const pc::ConsoleRead read = pc::TakeConsoleFrame(side.reader, pc::kMaxConsoleKeyFrame, frame);
        if (read == pc::ConsoleRead::Incomplete) {
            fuzz::Check(side.reader.buffer.size() < pc::kMaxConsoleKeyFrame + 3, "an unfinished frame stays short");
            return;
        }
        if (read == pc::ConsoleRead::Bad) {
            side.dropped = true;
            return;
        }
        std::string again;
        pc::AppendConsoleFrame(again, frame.type, frame.payload);
        fuzz::Check(before.starts_with(again) && side.reader.buffer == before.substr(again.size()),
                    "a frame is taken whole and reads back");
        if (frame.type == pc::kConsoleKeysFrame) pc::FeedTerminalBytes(side.keys, frame.payload);
        while (pc::KeyWaiting()) pc::TakeKey();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    fuzz::FreshMachine machine;
    ProgramSide program;
    pc::ConsoleReader answer;
    bool answered = false;
    while (!input.Empty()) {
        const uint8_t control = input.Byte();
        const std::string_view piece = input.Take(control & 0x7F);
        if (control & 0x80) {
            if (answered) continue;
            answer.buffer.append(piece);
            std::string reason;
            const pc::ConsoleRead read = pc::TakeConsoleAnswer(answer, reason);
            fuzz::Check(read != pc::ConsoleRead::Bad || !reason.empty(), "a refusal says why");
            answered = read != pc::ConsoleRead::Incomplete;
            continue;
        }
        if (program.dropped) continue;
        program.reader.buffer.append(piece);
        if (!program.greeted) TakeHello(program);
        if (program.greeted && !program.dropped) TakeFrames(program);
    }
    pc::FlushPendingEscape(program.keys);
    return 0;
}
