// The door runtime in one include: drop files, the writers, colour codes,
// key input, the status line, line input and start-up.
#pragma once

#include "doorlib/color_codes.h"
#include "doorlib/drop_files.h"
#include "doorlib/key_input.h"
#include "doorlib/line_input.h"
#include "doorlib/output.h"
#include "doorlib/startup.h"
#include "doorlib/status_line.h"
