#include "uldesc/options_prompt.h"

#include <array>

#include "doorlib/console_status.h"
#include "doorlib/door_program.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_accounting.h"
#include "pc/board/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"

namespace uldesc {

namespace {

constexpr uint8_t kReturn = 13;
constexpr int16_t kCountDownStart = 5;
constexpr std::string_view kMenu = "FileID Options: (Y)es,(N)o,(A)ll,(E)dit,(P)rivate";

struct Answer {
    uint8_t key;
    std::string_view echo;
};

constexpr std::array<Answer, 6> kAnswers{{
    {'Y', "Yes"}, {kReturn, "Yes"}, {'N', "No"}, {'P', "Private"}, {'E', "Edit"}, {'A', "All"},
}};

const Answer* FindAnswer(uint8_t key) {
    const uint8_t upper = UpperKey(key);
    for (const Answer& answer : kAnswers) {
        if (answer.key == upper) return &answer;
    }
    return nullptr;
}

std::string CountDownText(int16_t secondsLeft) {
    std::string text = "(";
    text += doorlib::IntToText(secondsLeft);
    text += " secs left), Do you want to use this description? ";
    return text;
}

}  // namespace

uint8_t UpperKey(uint8_t key) {
    const char text = static_cast<char>(key);
    return static_cast<uint8_t>(doorlib::UpperCase(std::string_view(&text, 1))[0]);
}

uint8_t WaitForKey(int16_t seconds) {
    const auto start = static_cast<int32_t>(pc::BiosTicks());
    for (;;) {
        const uint8_t key = doorlib::PollKeyUntil(start, seconds);
        if (key != 0) return key;
        if (doorlib::ElapsedSeconds(start) >= seconds) return 0;
    }
}

void OptionsPrompt(uint8_t& choice) {
    const doorlib::WaitingFor waiting("options prompt");
    doorlib::WriteLine("");
    doorlib::WriteLine(kMenu);
    int16_t step = kCountDownStart;
    std::string previous;
    const Answer* answer = nullptr;
    for (;;) {
        doorlib::EraseChars(static_cast<uint8_t>(previous.size()));
        previous = CountDownText(step);
        doorlib::WriteText(previous);
        choice = WaitForKey(1);
        --step;
        answer = FindAnswer(choice);
        if (answer != nullptr || step == -1) break;
    }
    if (answer != nullptr) {
        doorlib::WriteLine(answer->echo);
        if (choice == kReturn) choice = 'Y';
    } else {
        doorlib::WriteLine("Yes");
        choice = 'Y';
    }
}

void ReEnterDescription(DescriptionLine*& description) {
    FreeAll(description);
    Clear(description);
    EnterDescription(description);
}

namespace {

// Appends the lines to the hold list in one write. The append-open creates a
// missing list and holds it locked until the close, so nodes appending at the
// same time each add their lines whole, one after the other; a write that the
// disk cannot take whole is cut off again, so the list never ends in part of
// a description, even when the door is killed while writing.
void AppendToHoldList(const std::string& text, const std::string& path) {
    pc::TextFileRecord file;
    pc::AssignText(file, path);
    pc::IoCheck(pc::AppendText(file), "opening " + path);
    // Until the close has the lines on the disk, a record of where the list
    // ended lets the next run cut off what a killed door wrote of them.
    pc::IoCheck(pc::DosLockForAppend(file.handle, 0), "opening " + path);
    uint32_t end = 0;
    uint16_t error = pc::DosSeek(file.handle, 0, pc::SeekFrom::Current, end);
    if (error == pc::kDosOk) error = doorlib::WriteAll(file.handle, text);
    if (error != pc::kDosOk) {
        uint32_t at = 0;
        uint16_t done = 0;
        if (pc::DosSeek(file.handle, static_cast<int32_t>(end), pc::SeekFrom::Start, at) == pc::kDosOk) {
            pc::DosWrite(file.handle, nullptr, 0, done);  // cuts the file where it ended
        }
        pc::CloseText(file);
        pc::IoCheck(error, "writing " + path);
    }
    pc::IoCheck(pc::CloseText(file), "closing " + path);
}

// The description's lines, each after `indent`, ending in CR LF.
std::string DescriptionText(const DescriptionLine* description, std::string_view indent) {
    std::string text;
    for (const DescriptionLine* line = description; line != nullptr; line = line->Next) {
        text += indent;
        text += LineText(*line);
        text += "\r\n";
    }
    return text;
}

}  // namespace

bool MoveToHold(const DescriptionLine* description, std::string_view uploadPath, std::string_view holdDir) {
    const std::string heldName = WholeFileName(uploadPath);
    doorlib::WriteLine("");
    doorlib::WriteText("Moving " + UploadFileName(uploadPath) + " to Sysop's Hold Directory...");
    // The caller hears "Ok" only when the batch file reports the move done,
    // and the lists name only what is in the hold folder.
    const std::string folder = std::string(holdDir) + "\\";
    const bool moved = doorlib::RunBbsBatchFile(kMoveBatchName, {std::string(uploadPath), folder + heldName});
    if (moved) {
        AppendToHoldList(DescriptionText(description, ""), folder + std::string(kHoldListName));
        AppendToHoldList(heldName + "\r\n" + DescriptionText(description, "  "), folder + std::string(kHoldIndexName));
    }
    doorlib::WriteLine(moved ? "Ok" : "Failed!");
    return moved;
}

std::string MarkerFileName() { return "allupmrk." + doorlib::NodeArgument(); }

// Written whole: a marker that could not be written is not left behind to
// answer Yes for the node's later uploads.
void MarkAll() { doorlib::ReplaceTextFile(MarkerFileName(), {"upload all"}); }

}  // namespace uldesc
