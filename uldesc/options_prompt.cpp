#include "uldesc/options_prompt.h"

#include <array>

#include "doorlib/door_program.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_accounting.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/text_file.h"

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
// a description.
void AppendToHoldList(const DescriptionLine* description, const std::string& path) {
    std::string text;
    for (const DescriptionLine* line = description; line != nullptr; line = line->Next) {
        text += LineText(*line);
        text += "\r\n";
    }
    pc::TextFileRecord file;
    pc::AssignText(file, path);
    pc::IoCheck(pc::AppendText(file), "opening " + path);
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

}  // namespace

void MoveToHold(const DescriptionLine* description, std::string_view uploadPath,
                std::string_view holdDir) {
    const std::string fileName = UploadFileName(uploadPath);
    doorlib::WriteLine("");
    doorlib::WriteText("Moving " + fileName + " to Sysop's Hold Directory...");
    AppendToHoldList(description, std::string(holdDir) + "\\" + std::string(kHoldListName));
    // The caller hears "Ok" only when the batch file reports the move done.
    const bool moved = doorlib::RunBbsBatchFile(
        kMoveBatchName, {std::string(uploadPath), std::string(holdDir) + "\\" + fileName});
    doorlib::WriteLine(moved ? "Ok" : "Failed!");
}

std::string MarkerFileName() { return "allupmrk." + doorlib::NodeArgument(); }

// Written whole: a marker that could not be written is not left behind to
// answer Yes for the node's later uploads.
void MarkAll() { doorlib::ReplaceTextFile(MarkerFileName(), {"upload all"}); }

}  // namespace uldesc
