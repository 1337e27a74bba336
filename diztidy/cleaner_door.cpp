#include "diztidy/cleaner_door.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "doorlib/color_codes.h"
#include "doorlib/door_program.h"
#include "doorlib/drop_files.h"
#include "doorlib/output.h"
#include "doorlib/startup.h"
#include "doorlib/text_helpers.h"
#include "pc/dos/dos.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"

namespace diztidy {
namespace {

constexpr std::string_view kTitleLine =
    "@X07-{@X05 DizTidy Description Cleaner v2.03 @X03by Quillstone Software @X07}-";
constexpr std::string_view kExtractedName = "file_id.diz";

// The run's own copies of what it needs from the drop files.
struct CleanerState {
    std::string UploadPath;
    std::string DizDir;
};
CleanerState Cleaner;

void ResetCleanerState() { Cleaner = CleanerState{}; }

// The batch file leaves file_id.diz in the current directory.
void Extract(std::string_view uploadPath) {
    doorlib::RunBbsBatchFile("Extdiz.Bat",
                             {std::string(uploadPath), ExtensionText(uploadPath), doorlib::NodeArgument()});
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// A cleaned line, kept on the program's heap until the output is written (the
// output may be the input file itself). It counts there as the record it is
// on the PC: a 45-character string and a 4-byte pointer.
struct CleanLine {
    uint8_t Length = 0;
    std::array<char, kMaxLineLength> Text{};
    CleanLine* Next = nullptr;
};
constexpr uint32_t kCleanLineSize = 1 + kMaxLineLength + 4;

// The kept lines in order; only what is kept takes memory while the input is
// read, so a huge input of blank lines costs nothing.
class CleanLines {
public:
    CleanLines() = default;
    ~CleanLines() {
        while (first_ != nullptr) {
            CleanLine* old = first_;
            first_ = first_->Next;
            old->~CleanLine();
            pc::HeapFree(old, kCleanLineSize);
        }
    }
    CleanLines(const CleanLines&) = delete;
    CleanLines& operator=(const CleanLines&) = delete;

    // False, adding nothing, when the heap has no room for another line.
    bool Add(std::string_view text) {
        if (!pc::HeapHasRoom(kCleanLineSize, 1)) return false;
        auto* line = new (pc::HeapAllocRecord(kCleanLineSize, sizeof(CleanLine))) CleanLine{};
        line->Length = static_cast<uint8_t>(std::min(text.size(), kMaxLineLength));
        std::copy_n(text.begin(), line->Length, line->Text.begin());
        *tail_ = line;
        tail_ = &line->Next;
        return true;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const CleanLine* line = first_; line != nullptr; line = line->Next) {
            texts.emplace_back(line->Text.data(), line->Length);
        }
        return texts;
    }

private:
    CleanLine* first_ = nullptr;
    CleanLine** tail_ = &first_;
};

}  // namespace

std::string ExtensionText(std::string_view uploadPath) {
    const size_t dot = uploadPath.find('.');
    return std::string(dot == std::string_view::npos ? uploadPath : uploadPath.substr(dot + 1));
}

std::string StripCodes(std::string_view line) {
    std::string text(line);
    for (size_t at = text.find("@X"); at != std::string::npos; at = text.find("@X")) {
        text.erase(at, 4);
    }
    return text;
}

bool CleanDescription(std::string_view inputName, std::string_view outputPath) {
    // The input is read whole before the output replaces anything, so the
    // two may be the same file. It is what the caller's archive held; what
    // the heap cannot hold is left out.
    bool droppedBlank = false;
    CleanLines cleaned;
    doorlib::ReadTextFileLines(
        inputName,
        [&](const std::string& line) {
            // Cut before the blank test: a line whose first 45 characters are
            // spaces would otherwise come out as a blank line.
            std::string text = StripCodes(line);
            text.resize(std::min(text.size(), kMaxLineLength));
            if (IsBlank(text)) {
                droppedBlank = true;
                return true;
            }
            return cleaned.Add(text);
        },
        doorlib::FileSource::Caller);
    doorlib::ReplaceTextFile(outputPath, cleaned.Texts());
    return droppedBlank;
}

void CleanerDoorMain() {
    doorlib::InitDoorProgram();
    ResetCleanerState();

    doorlib::WriteLine("");
    doorlib::WriteColorLine(kTitleLine);

    doorlib::NodeConfig config;
    doorlib::CallerRecord caller;
    doorlib::ReadProgramDropFiles(config, caller);
    Cleaner.UploadPath = caller.UploadPath;
    Cleaner.DizDir = config.DizDir;

    doorlib::WriteText("* Getting file_id.diz ... ");
    if (doorlib::FileExists(kExtractedName)) {
        pc::IoCheck(pc::DosDelete(kExtractedName), "deleting file_id.diz");
    }
    Extract(Cleaner.UploadPath);
    if (doorlib::FileExists(kExtractedName)) {
        doorlib::WriteText("Found ... ");
        const bool blankLines = CleanDescription(kExtractedName, Cleaner.DizDir + "\\file_id.diz");
        doorlib::WriteLine(blankLines ? "Babyfaced nasty file_id." : "File_id looks great.");
        pc::NoteForHost("found: the description, cleaned");
    } else {
        doorlib::WriteLine("Not Found!");
        pc::NoteForHost("found: no description");
    }
    doorlib::ResultHandOff("");
}

}  // namespace diztidy
