// The text-file line reader on any file, through the run time's default
// driver and through the runtime's shared-mode driver, with buffers of any
// size; and the append-open of the same file, which cuts it at a Ctrl-Z in
// its last 128 bytes.
//
// Input: one byte of choices (bit 0: the shared-mode driver; bit 1: a buffer
// of the next byte's size, 1-256, instead of the record's own; bit 2: append
// a line afterwards), that byte, then the file's bytes.
#include <array>
#include <string>
#include <vector>

#include "doorlib/line_input.h"
#include "doorlib/shared_text_driver.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"

namespace {

constexpr std::string_view kName = "C:\\TEXT.TXT";
constexpr size_t kAppendTail = 128;

struct Choices {
    bool shared;
    uint16_t bufferSize;  // 0: the record's own
    bool append;
};
Choices Now;
std::array<uint8_t, 256> Buffer;

void Bind(pc::TextFileRecord& file) {
    if (Now.shared) {
        doorlib::AssignTextFile(file, kName);
    } else {
        pc::AssignText(file, kName);
    }
    if (Now.bufferSize != 0) pc::SetTextBuffer(file, Buffer.data(), Now.bufferSize);
}

std::vector<std::string> Read() {
    pc::TextFileRecord file;
    Bind(file);
    fuzz::Check(pc::ResetText(file) == 0, "an existing file opens");
    std::vector<std::string> lines;
    uint16_t error = 0;
    while (!pc::TextEof(file, error)) {
        std::string line;
        fuzz::Check(pc::TextGetLine(file, line) == 0, "a line reads");
        lines.push_back(line);
    }
    fuzz::Check(error == 0 && pc::CloseText(file) == 0, "the end is found and the file closes");
    return lines;
}

void Append() {
    pc::TextFileRecord file;
    Bind(file);
    fuzz::Check(pc::AppendText(file) == 0 && pc::TextPutLine(file, "tail") == 0 && pc::CloseText(file) == 0,
                "an append-open, a line and the close succeed");
}

std::vector<std::string> Lines;

void Body() {
    Lines = Read();
    if (Now.append) Append();
}

// What an append of "tail" leaves: the file cut at the last Ctrl-Z of its
// final 128 bytes, then the line.
std::string Appended(std::string file) {
    const size_t start = file.size() > kAppendTail ? file.size() - kAppendTail : 0;
    const size_t cut = file.find_last_of('\x1a');
    if (cut != std::string::npos && cut >= start) file.resize(cut);
    return file + "tail\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    const uint8_t sizeByte = input.Byte();
    Now.shared = (choices & 1) != 0;
    Now.bufferSize = (choices & 2) ? static_cast<uint16_t>(sizeByte + 1) : 0;
    Now.append = (choices & 4) != 0;
    const std::string file(input.Rest());

    fuzz::FreshMachine machine;
    doorlib::InstallSharedTextDriver();
    machine.Write("TEXT.TXT", file);
    const int code = pc::testing::RunTestProgram({"door"}, Body);
    fuzz::Check(code == 0, "reading and appending end normally");
    fuzz::Check(Lines == fuzz::DosTextLines(file), "the lines are those of the file");
    // The shared driver looks for the Ctrl-Z in what one buffer holds.
    const bool wholeTail = !Now.shared || Now.bufferSize == 0 || Now.bufferSize >= kAppendTail;
    if (Now.append && wholeTail) fuzz::Check(machine.Read("TEXT.TXT") == Appended(file), "the append");
    return 0;
}
