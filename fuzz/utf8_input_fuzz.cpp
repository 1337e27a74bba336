// The UTF-8 line's input on any byte stream from the caller, cut into runs
// with a pause after each (long enough for a character begun to expire):
// no more characters come out than bytes went in; every byte below 0x80
// that comes out, `?` apart, is one the caller sent, in order, so no control
// code appears that was not typed; and what came out, typed again as UTF-8,
// comes out the same.
//
// Input: runs of a length byte and that many bytes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "pc/lines/memory_line.h"
#include "pc/lines/utf8_line.h"

namespace {

uint64_t now = 0;
uint64_t Clock() { return now; }

std::string Ascii(std::string_view bytes) {
    std::string kept;
    for (char c : bytes) {
        if (static_cast<uint8_t>(c) < 0x80 && c != '?') kept += c;
    }
    return kept;
}

// Each run fed to a fresh line, the door's characters read after it and
// after a pause.
std::string Through(const std::vector<std::string_view>& runs) {
    auto memory = std::make_unique<pc::MemoryLine>();
    pc::MemoryLine& far = *memory;
    pc::Utf8Line line(std::move(memory), pc::LineCharset::Utf8, -1, Clock);
    std::string door;
    pc::LineChar ch;
    for (std::string_view run : runs) {
        far.Queue(run);
        while (line.Receive(ch)) door += static_cast<char>(ch.value);
        now += pc::Utf8Line::kCharMicros;
        while (line.Receive(ch)) door += static_cast<char>(ch.value);
    }
    return door;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    std::vector<std::string_view> runs;
    std::string sent;
    while (!input.Empty()) {
        const uint8_t length = input.Byte();
        runs.push_back(input.Take(length));
        sent += runs.back();
    }
    const std::string door = Through(runs);
    fuzz::Check(door.size() <= sent.size(), "no more characters than bytes");
    fuzz::Check(Ascii(door) == Ascii(sent), "bytes below 0x80 only as the caller sent them");

    std::string typed;
    for (char c : door) {
        const auto ch = static_cast<uint8_t>(c);
        typed += ch < 0x80 ? std::string_view(&c, 1) : pc::Cp437Glyph(ch).view();
    }
    fuzz::Check(Through({typed}) == door, "what came out, typed as UTF-8, comes out the same");
    return 0;
}
