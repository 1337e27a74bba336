// The door runtime's records, each with the module that owns it (the door
// session, the output, key input, the prompts), and the one reset that puts
// every module of the runtime back to the state at program start, so that a
// run or a test starts clean.
#pragma once

#include "doorlib/door_session.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/prompts.h"

namespace doorlib {

// Each module's own reset in turn, then the poll hooks installed.
void ResetDoorState();

}  // namespace doorlib
