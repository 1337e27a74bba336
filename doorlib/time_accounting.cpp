#include "doorlib/time_accounting.h"

#include <algorithm>
#include <limits>

#include "doorlib/door_state.h"
#include "pc/clock.h"
#include "pc/host_events.h"

namespace doorlib {
namespace {

// `base` less `elapsed`, kept within 32 bits: a drop-file value near the
// bottom of the range must not wrap round to plenty of time.
int32_t SecondsAfter(int32_t base, int32_t elapsed) {
    const int64_t left = static_cast<int64_t>(base) - elapsed;
    return static_cast<int32_t>(std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Whole seconds in a difference of tick readings.
int32_t SecondsIn(int32_t ticks) { return static_cast<int32_t>(ticks / kTicksPerSecond); }

// The smallest difference of tick readings that holds `seconds` (0 < seconds,
// within a day), by the same division as ElapsedSeconds.
int32_t TicksHolding(int32_t seconds) {
    auto ticks = static_cast<int32_t>(seconds * kTicksPerSecond);
    while (SecondsIn(ticks) < seconds) ++ticks;
    while (ticks > 0 && SecondsIn(ticks - 1) >= seconds) --ticks;
    return ticks;
}

constexpr int64_t kDueHorizonSeconds = 43200;  // half a day

}  // namespace

int32_t ElapsedSeconds(int32_t start) {
    const uint32_t now = pc::BiosTicks();
    int32_t difference = static_cast<int32_t>(now - static_cast<uint32_t>(start));
    // The counter restarts at midnight; a reading from before it is a day back.
    if (difference < 0) difference += static_cast<int32_t>(pc::kTicksPerDay);
    return SecondsIn(difference);
}

void DueAfterSeconds(int32_t start, int64_t seconds) {
    if (seconds <= 0 || seconds > kDueHorizonSeconds) return;
    const int64_t due = static_cast<int64_t>(static_cast<uint32_t>(start)) + TicksHolding(static_cast<int32_t>(seconds));
    pc::DueAtTick(static_cast<uint32_t>(due % pc::kTicksPerDay));
}

int32_t TimeLeft() { return SecondsAfter(Door.Caller.SecondsLeft, ElapsedSeconds(Input.DoorStartTicks)); }

int32_t IdleSecondsLeft() { return kIdleSeconds - ElapsedSeconds(Input.LastKeyTicks); }

int32_t StatusRefreshLeft() { return kStatusRefreshSeconds - ElapsedSeconds(Input.StatusRefreshTicks); }

}  // namespace doorlib
