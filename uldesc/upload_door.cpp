#include "uldesc/upload_door.h"

#include <string>
#include <string_view>

#include "doorlib/color_codes.h"
#include "doorlib/door_end.h"
#include "doorlib/door_program.h"
#include "doorlib/drop_files.h"
#include "doorlib/output.h"
#include "doorlib/startup.h"
#include "doorlib/text_helpers.h"
#include "pc/dos/runtime.h"
#include "uldesc/description_list.h"
#include "uldesc/options_prompt.h"

namespace uldesc {

namespace {

constexpr std::string_view kTitleLine = "@X16Tallyport Upload Describer v1.07 - Harrow Lane Software@X07";
constexpr std::string_view kDescriptionFileName = "File_Id.Diz";

// The run's own copies of what it needs from the drop files, its
// description and the caller's answer.
struct UploadState {
    std::string UploadPath;
    std::string HoldDir;
    std::string DizDir;
    std::string TagLine;
    DescriptionLine* Description = nullptr;
    uint8_t Choice = 0;
    bool Held = false;  // Private moved the upload into the hold folder
};

UploadState Upload;

// A run that ended early left its nodes on a heap that the next machine
// starts afresh, so they are dropped, not freed.
void ResetUploadState() { Upload = UploadState{}; }

char UpperChoice() { return static_cast<char>(UpperKey(Upload.Choice)); }

// The caller's settled answer, for the host's record of the run.
void ReportAnswer(bool allEarlier) {
    const char choice = UpperChoice();
    const std::string_view answer = allEarlier      ? "All (given earlier in the call)"
                                    : choice == 'A' ? "All"
                                    : choice == 'P' ? "Private"
                                                    : "Yes";
    pc::NoteForHost("answer: " + std::string(answer));
}

void LoadDropFileFields() {
    doorlib::NodeConfig config;
    doorlib::CallerRecord caller;
    doorlib::ReadProgramDropFiles(config, caller);
    Upload.HoldDir = config.HoldDir;
    Upload.UploadPath = caller.UploadPath;
    Upload.DizDir = config.DizDir;
    Upload.TagLine = caller.DescTagLine;
}

// Asks until the caller settles on Yes, All or Private, acting on each answer.
void AskUntilSettled() {
    for (;;) {
        const char choice = UpperChoice();
        if (choice == 'Y' || choice == 'A' || choice == 'P') return;
        ShowNumbered(Upload.Description);
        OptionsPrompt(Upload.Choice);
        switch (UpperChoice()) {
            case 'N':
            case 'E': ReEnterDescription(Upload.Description); break;
            case 'P': Upload.Held = MoveToHold(Upload.Description, Upload.UploadPath, Upload.HoldDir); break;
            case 'A': MarkAll(); break;
            default: break;
        }
    }
}

void RunUploadDoor() {
    ResetUploadState();
    LoadDropFileFields();
    doorlib::WriteColorLine(kTitleLine);
    doorlib::WriteLine("");
    doorlib::WriteText("Searching (" + UploadFileName(Upload.UploadPath) + ") for included description...");

    Clear(Upload.Description);
    const std::string dizPath = Upload.DizDir + "\\" + std::string(kDescriptionFileName);
    if (doorlib::FileExists(dizPath)) {
        doorlib::WriteLine("Found.");
        doorlib::WriteLine("");
        ReadDescriptionFile(Upload.Description, dizPath);
    } else {
        doorlib::WriteLine("Not found.");
        EnterDescription(Upload.Description);
    }

    const bool allEarlier = doorlib::FileExists(MarkerFileName());
    if (allEarlier) {
        ShowNumbered(Upload.Description);
        Upload.Choice = 'Y';
    } else {
        AskUntilSettled();
    }
    ReportAnswer(allEarlier);

    const char choice = UpperChoice();
    if (choice == 'Y' || choice == 'A') {
        Append(Upload.Description, Upload.TagLine);
        WriteDescriptionFile(Upload.Description, dizPath);
        doorlib::WriteLine("");
        doorlib::WriteLine("Using Included Diz.");
    }

    FreeAll(Upload.Description);
    doorlib::ResultHandOff("");
}

// How the run ended, for the program that started the door.
doorlib::DoorEnd UploadOutcome() {
    if (UpperChoice() != 'P') return doorlib::DoorEnd::Described;
    return Upload.Held ? doorlib::DoorEnd::Held : doorlib::DoorEnd::MoveFailed;
}

}  // namespace

void UploadDoorMain() {
    doorlib::InitDoorProgram();
    RunUploadDoor();
    doorlib::NoteDoorEnd(UploadOutcome());  // the program then ends with exit code 0
}

}  // namespace uldesc
