#include "doorlib/time_supervision.h"

#include <string_view>

#include "doorlib/color_codes.h"
#include "doorlib/door_end.h"
#include "doorlib/door_session.h"
#include "doorlib/key_input.h"
#include "doorlib/shutdown.h"
#include "doorlib/status_line.h"
#include "doorlib/time_accounting.h"

namespace doorlib {

namespace {

constexpr std::string_view kTimeWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// The ticks at which the supervision below next acts, named to the host's
// idle wait, so that a waiting door sleeps until then.
void NameDueTimers() {
    DueAfterSeconds(Input.StatusRefreshTicks, kStatusRefreshSeconds);
    DueAfterSeconds(Input.LastKeyTicks, kIdleSeconds);
    const int64_t secondsLeft = Door.Caller.SecondsLeft;
    DueAfterSeconds(Input.DoorStartTicks, secondsLeft);
    if (!Input.TimeWarningGiven) DueAfterSeconds(Input.DoorStartTicks, secondsLeft - kWarningSeconds);
}

}  // namespace

void SuperviseTime() {
    if (TimeLeft() <= 0) {
        // Time gone at a stroke (the sysop's PgDn, a host clock stepped far
        // on) skips the count-down: the caller still gets the warning.
        if (!Input.TimeWarningGiven) WriteColor(kTimeWarning);
        EndDoor(DoorEnd::TimeUp);
    }
    if (TimeLeft() <= kWarningSeconds && !Input.TimeWarningGiven) {
        SetTimeWarningGiven(true);
        WriteColor(kTimeWarning);
    }
    if (TimeLeft() > kWarningSeconds && Input.TimeWarningGiven) {
        SetTimeWarningGiven(false);
    }
    if (IdleSecondsLeft() <= 0) {
        EndDoor(DoorEnd::TimeUp);
    }
    if (StatusRefreshLeft() <= 0) {
        if (Door.Caller.StatusLineOn) {
            StatusLine(StatusMode::Time);
        }
        NoteStatusRefreshNow();
    }
    NameDueTimers();
}

void AdjustTimeLeft(int16_t delta) {
    AdjustCallerSeconds(delta);
    if (Door.Caller.StatusLineOn) {
        StatusLine(StatusMode::Time);
    }
}

}  // namespace doorlib
