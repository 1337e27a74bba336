// The description list read from any File_Id.Diz on the upload door's own
// heap: the lines of the file in order (all of them, or as many as leave
// room for the tag line), never run-time error 203, the list written back
// and read again unchanged, and every node given back.
//
// Input: the file's bytes.
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "uldesc/description_list.h"
#include "uldesc/upload_door.h"

namespace {

constexpr std::string_view kName = "C:\\File_Id.Diz";
constexpr std::string_view kCopy = "C:\\COPY.DIZ";

uldesc::DescriptionLine* Head = nullptr;
uldesc::DescriptionLine* Copy = nullptr;
std::vector<std::string> Read;
std::vector<std::string> Reread;
bool RoomForTwoMore = false;

// The copy is read on a heap the first list has given back.
void Body() {
    uldesc::ReadDescriptionFile(Head, kName);
    Read = uldesc::DescriptionLines(Head);
    RoomForTwoMore = pc::HeapHasRoom(uldesc::kDescriptionLineSize, 2);
    uldesc::WriteDescriptionFile(Head, kCopy);
    uldesc::FreeAll(Head);
    uldesc::ReadDescriptionFile(Copy, kCopy);
    Reread = uldesc::DescriptionLines(Copy);
}

bool IsPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::string file(input.Rest());
    fuzz::FreshMachine machine;
    fuzz::SetUpDoor(true);  // a local call: a cut file is told to the sysop's screen
    pc::HeapInit(uldesc::kHeapLimit);
    machine.Write("File_Id.Diz", file);
    Head = nullptr;
    Copy = nullptr;
    Read.clear();
    Reread.clear();

    const int code = pc::testing::RunTestProgram({"uldesc", "1"}, Body);
    const std::vector<std::string> expected = fuzz::DosTextLines(file);
    fuzz::Check(code == 0, "a readable file ends no run");
    fuzz::Check(IsPrefix(Read, expected), "the list holds the file's lines in order");
    fuzz::Check(Read == expected || !RoomForTwoMore, "a file is cut only where the heap is full");
    fuzz::Check(Reread == Read, "the list written and read back is the same");
    uldesc::FreeAll(Head);
    uldesc::FreeAll(Copy);
    fuzz::Check(pc::HeapFreeTotal() == uldesc::kHeapLimit, "every node is given back");
    return 0;
}
