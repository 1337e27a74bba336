#include "doorlib/time_accounting.h"

#include <algorithm>
#include <limits>

#include "doorlib/door_session.h"
#include "doorlib/key_input.h"
#include "pc/board/clock.h"
#include "pc/board/host_events.h"

namespace doorlib {
namespace {

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Ticks from the reading `start` to the reading `now`. The counter restarts
// at midnight; a reading from before it is a day back.
int64_t TicksBetween(int32_t start, uint32_t now) {
    int32_t difference = static_cast<int32_t>(now - static_cast<uint32_t>(start));
    if (difference < 0) difference += static_cast<int32_t>(pc::kTicksPerDay);
    return difference;
}

int32_t WholeSeconds(int64_t ticks) { return ClampToInt32(static_cast<int64_t>(static_cast<double>(ticks) / kTicksPerSecond)); }

// The door's own elapsed time: besides the counter's difference, the whole
// days it has gone round since the start (a host clock stepped days on), so
// that the caller's time runs out however far the clock jumped.
int32_t DoorSeconds() {
    const uint32_t now = pc::BiosTicks();
    int64_t days = static_cast<int64_t>(pc::BiosMidnights()) - Input.DoorStartMidnights;
    if (now < static_cast<uint32_t>(Input.DoorStartTicks)) --days;  // that restart is in the difference already
    return WholeSeconds(TicksBetween(Input.DoorStartTicks, now) + std::max<int64_t>(days, 0) * pc::kTicksPerDay);
}

// The smallest difference of tick readings that holds `seconds` (0 < seconds,
// within a day), by the same division as ElapsedSeconds.
int32_t TicksHolding(int32_t seconds) {
    auto ticks = static_cast<int32_t>(seconds * kTicksPerSecond);
    while (WholeSeconds(ticks) < seconds) ++ticks;
    while (ticks > 0 && WholeSeconds(ticks - 1) >= seconds) --ticks;
    return ticks;
}

constexpr int64_t kDueHorizonSeconds = 43200;  // half a day

}  // namespace

int32_t ElapsedSeconds(int32_t start) { return WholeSeconds(TicksBetween(start, pc::BiosTicks())); }

void DueAfterSeconds(int32_t start, int64_t seconds) {
    if (seconds <= 0 || seconds > kDueHorizonSeconds) return;
    const int64_t due = static_cast<int64_t>(static_cast<uint32_t>(start)) + TicksHolding(static_cast<int32_t>(seconds));
    pc::DueAtTick(static_cast<uint32_t>(due % pc::kTicksPerDay));
}

// `CallerRecord.SecondsLeft` less the time spent, kept within 32 bits: a
// drop-file value near the bottom of the range must not wrap round to plenty
// of time.
int32_t TimeLeft() { return ClampToInt32(static_cast<int64_t>(Door.Caller.SecondsLeft) - DoorSeconds()); }

int32_t IdleSecondsLeft() { return kIdleSeconds - ElapsedSeconds(Input.LastKeyTicks); }

int32_t StatusRefreshLeft() { return kStatusRefreshSeconds - ElapsedSeconds(Input.StatusRefreshTicks); }

}  // namespace doorlib
