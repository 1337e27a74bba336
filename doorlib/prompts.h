// The Pause and More prompts: they stop output until the caller (or the
// sysop) answers, then rub themselves out so that output goes on where the
// prompt stood.
#pragma once

#include <string>
#include <string_view>

namespace doorlib {

// The prompts' flags.
struct PromptState {
    uint8_t StopDisplay = 0;
    uint8_t NonStop = 0;
    std::string FirstWord;
};
extern PromptState Prompt;

// Stops the text file being shown (a Ctrl-C), or lets the next one run.
void SetStopDisplay(bool stop);

// Back to the state at program start.
void ResetPrompts();

inline constexpr std::string_view kPauseText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
inline constexpr std::string_view kMoreText =
    "@X02(@X06Pause@X02)@X01...@X03More@X02(@X06Y@X02/@X06n@X02/@X06ns@X02)@X07? ";

// Waits for space or Enter (or a sysop interrupt).
void PausePrompt();

// Asks whether to go on; the answer is left in Prompt.StopDisplay ("N") and
// Prompt.NonStop ("NS").
void MorePrompt();

// The first word of an answer, letters a-z upper-cased, at most 100 characters.
std::string FirstWordOf(std::string_view answer);

}  // namespace doorlib
