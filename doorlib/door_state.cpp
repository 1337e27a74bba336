#include "doorlib/door_state.h"

#include "doorlib/console_status.h"
#include "doorlib/key_input.h"
#include "doorlib/line_input.h"
#include "doorlib/local_ansi.h"
#include "doorlib/shared_text_driver.h"
#include "doorlib/startup.h"
#include "doorlib/sysop_keys.h"
#include "doorlib/time_supervision.h"
#include "doorlib/video_writer.h"

namespace doorlib {

void ResetDoorState() {
    ResetDoorSession();
    ResetOutput();
    ResetPrompts();
    ResetLocalAnsi();
    ResetConsoleStatus();
    ResetVideoWriter();
    ResetSharedTextDriver();
    ResetKeyInput();
    SetPollHooks({RunLocalKey, SuperviseTime});
    ResetLineInput();
    ResetStartup();
}

}  // namespace doorlib
