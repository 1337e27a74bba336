#include "doorlib/time_accounting.h"

#include <algorithm>
#include <limits>

#include "doorlib/door_state.h"
#include "pc/clock.h"

namespace doorlib {
namespace {

// `base` less `elapsed`, kept within 32 bits: a drop-file value near the
// bottom of the range must not wrap round to plenty of time.
int32_t SecondsAfter(int32_t base, int32_t elapsed) {
    const int64_t left = static_cast<int64_t>(base) - elapsed;
    return static_cast<int32_t>(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t ElapsedSeconds(int32_t start) {
    const uint32_t now = pc::BiosTicks();
    int32_t difference = static_cast<int32_t>(now - static_cast<uint32_t>(start));
    // The counter restarts at midnight; a reading from before it is a day back.
    if (difference < 0) difference += static_cast<int32_t>(pc::kTicksPerDay);
    return static_cast<int32_t>(difference / kTicksPerSecond);
}

int32_t TimeLeft() { return SecondsAfter(Door.Caller.SecondsLeft, ElapsedSeconds(Input.DoorStartTicks)); }

int32_t IdleSecondsLeft() { return kIdleSeconds - ElapsedSeconds(Input.LastKeyTicks); }

int32_t StatusRefreshLeft() { return kStatusRefreshSeconds - ElapsedSeconds(Input.StatusRefreshTicks); }

}  // namespace doorlib
