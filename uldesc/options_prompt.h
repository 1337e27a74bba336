// What the caller does with a description: the options prompt with its
// count-down, and the actions behind No/Edit, Private and All.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "uldesc/description_list.h"

namespace uldesc {

inline constexpr std::string_view kHoldListName = "Dir0.Txt";
// Beside the hold list, for the sysop: each held file's name on a line of
// its own, then its description's lines indented by two blanks.
inline constexpr std::string_view kHoldIndexName = "Dir0.Idx";
inline constexpr std::string_view kMoveBatchName = "Fmove.Bat";

// The key with a-z made A-Z, as answers are compared.
uint8_t UpperKey(uint8_t key);

// Polls for a key until one comes or `seconds` have passed on the tick
// counter; returns the key, or 0 when none came. Always polls at least once.
uint8_t WaitForKey(int16_t seconds);

// Shows the menu and counts down from 5 to 0, one second a step. Sets
// `choice` to the answer as typed ('Y', 'n', 'A', ...), or to 'Y' for Return
// and for a count-down that ran out.
void OptionsPrompt(uint8_t& choice);

// No and Edit: the old lines are dropped and the caller types new ones.
void ReEnterDescription(DescriptionLine*& description);

// Private: has Fmove.Bat move the upload into the hold directory under its
// whole name and, once it is there, appends the description to the hold
// directory's list and to its index (each under an exclusive lock, since
// every node appends to them); the caller is told "Ok" when the batch file
// ends with exit code 0, else "Failed!" (also when it could not be run).
// True when the upload was moved.
bool MoveToHold(const DescriptionLine* description, std::string_view uploadPath, std::string_view holdDir);

// The node's marker file, whose presence answers Yes in every later run.
std::string MarkerFileName();
// All: creates the marker file.
void MarkAll();

}  // namespace uldesc
