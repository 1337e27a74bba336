// The cleaning step of the cleaner door on any description: every line of
// the result holds something besides spaces, no colour code and at most 45
// characters, in the order of the input, as many as the heap holds; the
// blank-lines answer says whether a line was dropped; and cleaning a file into itself gives the same
// result as into another folder.
//
// Input: one byte of choices (bit 0: the result replaces the input file
// itself), then the description's bytes.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diztidy/cleaner_door.h"
#include "fuzz/fuzz_machine.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"

namespace {

constexpr std::string_view kInput = "file_id.diz";

bool SameFile = false;
bool DroppedBlank = false;

void Body() { DroppedBlank = diztidy::CleanDescription(kInput, SameFile ? "file_id.diz" : "DIZ\\file_id.diz"); }

bool HoldsOnlySpaces(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    SameFile = (input.Byte() & 1) != 0;
    const std::string file(input.Rest());
    fuzz::FreshMachine machine;
    pc::HeapInit(diztidy::kHeapLimit);
    ::mkdir((machine.Folder() + "/DIZ").c_str(), 0777);
    machine.Write("file_id.diz", file);

    const int code = pc::testing::RunTestProgram({"diztidy", "1"}, Body);
    fuzz::Check(code == 0, "cleaning a readable description ends normally");

    const std::vector<std::string> in = fuzz::DosTextLines(file);
    const std::string written = machine.Read(SameFile ? "file_id.diz" : "DIZ/file_id.diz");
    const std::vector<std::string> out = fuzz::DosTextLines(written);
    std::string joined;
    std::vector<std::string> kept;
    for (const std::string& line : in) {
        const std::string stripped = diztidy::StripCodes(line);
        fuzz::Check(stripped.find("@X") == std::string::npos, "no colour code survives stripping");
        const std::string shown = stripped.substr(0, diztidy::kMaxLineLength);
        if (!HoldsOnlySpaces(shown)) kept.push_back(shown);
    }
    for (const std::string& line : out) {
        fuzz::Check(!HoldsOnlySpaces(line) && line.size() <= diztidy::kMaxLineLength, "a kept line");
        joined += line;
        joined += "\r\n";
    }
    fuzz::Check(written == joined, "every line ends in CR LF and nothing else is written");
    const bool heapFull = out.size() == diztidy::kHeapLimit / 56;  // 56 bytes a kept line
    fuzz::Check(out.size() <= kept.size() && std::equal(out.begin(), out.end(), kept.begin()),
                "the kept lines in order");
    fuzz::Check(out == kept || heapFull, "every kept line while the heap has room");
    if (out == kept && !heapFull) {
        fuzz::Check(DroppedBlank == (kept.size() < in.size()), "the answer tells whether a blank line was dropped");
    }
    return 0;
}
