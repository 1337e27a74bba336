#include "doorlib/prompts.h"

#include <algorithm>

#include "doorlib/color_codes.h"
#include "doorlib/key_input.h"
#include "doorlib/line_input.h"
#include "doorlib/output.h"
#include "doorlib/text_helpers.h"
#include "pc/base/ascii.h"

namespace doorlib {

PromptState Prompt;

void ResetPrompts() { Prompt = PromptState{}; }

void SetStopDisplay(bool stop) { Prompt.StopDisplay = stop ? 1 : 0; }

namespace {

using pc::kCr;
constexpr uint8_t kSpace = 32;
constexpr size_t kFirstWordMax = 100;
constexpr uint8_t kMoreAnswerMax = 2;

}  // namespace

void PausePrompt() {
    ClearSysopInterrupt();
    WriteColor(kPauseText);
    // Taken now: a macro sent while waiting would change VisibleCount.
    const uint8_t promptWidth = Output.VisibleCount;
    for (;;) {
        const uint8_t key = PollKey();
        if (key == kCr || key == kSpace || Input.SysopInterrupt) {
            break;
        }
    }
    EraseChars(promptWidth);
    ResetLineCount();
}

std::string FirstWordOf(std::string_view answer) {
    const size_t start = answer.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    std::string_view word = answer.substr(start);
    word = word.substr(0, std::min(word.find(' '), kFirstWordMax));
    return UpperCase(word);
}

void MorePrompt() {
    ClearSysopInterrupt();
    Prompt.NonStop = 0;
    Prompt.StopDisplay = 0;
    WriteColor(kMoreText);
    const uint8_t promptWidth = Output.VisibleCount;
    const std::string answer = ReadLineNoCrLf(kMoreAnswerMax);
    Prompt.FirstWord = FirstWordOf(answer);
    if (Prompt.FirstWord == "NS") {
        Prompt.NonStop = 1;
    }
    if (Prompt.FirstWord == "N") {
        Prompt.StopDisplay = 1;
    }
    EraseChars(static_cast<uint8_t>(answer.size() + promptWidth));
    ResetLineCount();
}

}  // namespace doorlib
