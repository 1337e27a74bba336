// Loaded into a door (LD_PRELOAD) by the clock tests: a host whose clocks
// are all stepped at once, the monotonic one too, as a resumed virtual
// machine's are. The file named by CLOCK_STEP_FILE holds a signed number of
// seconds that every clock reads as set on by; it is looked at again at most
// every 50 ms, so a test steps the clocks by writing it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using ClockGettimeFunction = int (*)(clockid_t, timespec*);

constexpr long kLookEveryNanos = 50000000;

struct StepState {
    ClockGettimeFunction real = nullptr;
    const char* file = nullptr;
    long long stepSeconds = 0;
    timespec lastLook{};
    bool looked = false;
};
StepState Step;

long long ReadStep(const char* path, long long old) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return old;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::strtoll(text, nullptr, 10) : old;
}

void LookAgainWhenDue() {
    timespec now{};
    Step.real(CLOCK_MONOTONIC, &now);
    const long long since = (now.tv_sec - Step.lastLook.tv_sec) * 1000000000LL + (now.tv_nsec - Step.lastLook.tv_nsec);
    if (Step.looked && since < kLookEveryNanos) return;
    Step.lastLook = now;
    Step.looked = true;
    Step.stepSeconds = ReadStep(Step.file, Step.stepSeconds);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
    if (Step.real == nullptr) {
        Step.real = reinterpret_cast<ClockGettimeFunction>(::dlsym(RTLD_NEXT, "clock_gettime"));
        Step.file = std::getenv("CLOCK_STEP_FILE");
    }
    const int result = Step.real(clock, time);
    if (result != 0 || Step.file == nullptr) return result;
    LookAgainWhenDue();
    time->tv_sec += static_cast<time_t>(Step.stepSeconds);
    return result;
}
