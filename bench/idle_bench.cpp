// What waiting costs and what it delays, measured:
//  - the real upload description door waiting in its description entry on a
//    pseudo-terminal (DOOR_SCREEN=tty): its CPU time over 10 seconds of wall
//    time, its wake-ups, and how long a typed key takes to show as its echo;
//  - in this process, a key-polling loop on the substitute PC's real host
//    event machinery (host clock, idle sleeping of PollHost) with a
//    pseudo-terminal as the keyboard: time from writing a key to the loop
//    returning it, after short and after long quiet spells;
//  - the output writer in a local call with capture off on a headless screen,
//    with and without a poll point between lines: output is not slowed by
//    the idle logic.
// The door is found through DOORS_ULDESC, else at <build>/uldesc/uldesc next
// to this benchmark's own build folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/output.h"
#include "doorlib/tests/whole_machine.h"
#include "doorlib/video_writer.h"
#include "pc/board/clock.h"
#include "pc/dos/console.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/machine.h"
#include "bench/door_bench_support.h"

namespace {

using namespace bench;

constexpr auto kIdleMeasure = 10s;
constexpr auto kSettle = 1500ms;          // past the idle logic's long-quiet threshold
constexpr auto kScreenTimeout = 10s;
constexpr int kEchoKeys = 50;
constexpr auto kEchoGap = 200ms;
constexpr const char* kWaitingText = "Please enter a description";


// Types a key, each after a quiet spell, and times it until its echo comes
// back from the terminal; a Backspace takes it away again so that a line
// entry never fills. False (and the run marked failed) when no echo comes.
bool MeasureEcho(ProgramOnPty& program, benchmark::State& state) {
    std::vector<double> echo;
    for (int k = 0; k < kEchoKeys; ++k) {
        program.Drain(kEchoGap);
        const auto typed = Clock::now();
        if (!program.Type('z') || !program.WaitFor("z", kScreenTimeout)) {
            state.SkipWithError("no echo of a typed key");
            return false;
        }
        echo.push_back(Micros(Clock::now() - typed));
        program.Type('\x7f');
    }
    const Figures figures = Percentiles(echo);
    state.counters["echo_median_us"] = figures.median;
    state.counters["echo_p90_us"] = figures.p90;
    state.counters["echo_max_us"] = figures.max;
    return true;
}

// Keeps this thread (and the processes it starts) on the processor it is on
// now while it lives, as on a one-processor host: the door and whoever reads
// its output then take turns.
class OneProcessor {
public:
    explicit OneProcessor(bool active) : active_(active) {
        if (!active_) return;
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() {
        if (active_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    bool active_;
    cpu_set_t saved_{};
};

// Range(0): the status line on (1) or off (0); it is redrawn once a second.
// Range(1): 1 puts the door and this reader on one processor.
void BM_DoorWaitingAtPrompt(benchmark::State& state) {
    const std::string binary = DoorBinary();
    if (access(binary.c_str(), X_OK) != 0) {
        state.SkipWithError(("no door binary at " + binary + " (set DOORS_ULDESC)").c_str());
        return;
    }
    for (auto _ : state) {
        const OneProcessor processor(state.range(1) != 0);
        BenchTree tree(state.range(0) != 0);
        ProgramOnPty door({binary, "1"},
                          {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", tree.root()}, {"DOOR_SCREEN", "tty"}},
                          tree.root() + "/WORK");
        if (!tree.ok() || !door.started() || !door.WaitFor(kWaitingText, kScreenTimeout)) {
            state.SkipWithError("the door did not reach its description entry");
            return;
        }
        door.Drain(kSettle);

        // (a) CPU while it waits.
        const ProcessCounters before = ReadCounters(door.pid());
        const double statBefore = StatCpuSeconds(door.pid());
        const auto start = Clock::now();
        door.Drain(kIdleMeasure);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const ProcessCounters after = ReadCounters(door.pid());
        const double statAfter = StatCpuSeconds(door.pid());
        state.counters["idle_cpu_percent"] = (after.cpuNanos - before.cpuNanos) / 1e9 / wall * 100;
        state.counters["idle_cpu_percent_stat"] = (statAfter - statBefore) / wall * 100;
        state.counters["idle_wakeups_per_s"] = (after.wakeUps - before.wakeUps) / wall;

        // (b) a typed key until its echo is drawn.
        if (!MeasureEcho(door, state)) return;
    }
}
BENCHMARK(BM_DoorWaitingAtPrompt)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same echo timing with cat on a raw pseudo-terminal: what the host's
// terminal path and scheduler alone cost, to set the door's figures against.
void BM_PtyEchoBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const OneProcessor processor(state.range(0) != 0);
        ProgramOnPty cat({"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"}, {}, "");
        if (!cat.started() || !cat.WaitFor("ready", kScreenTimeout)) {
            state.SkipWithError("no shell on a pseudo-terminal");
            return;
        }
        if (!MeasureEcho(cat, state)) return;
    }
}
BENCHMARK(BM_PtyEchoBaseline)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- in this process: the host event machinery itself ---------------------

// A pseudo-terminal whose slave side is the keyboard source of the host
// events, its bytes decoded as the terminal's keys.
class PtyKeyboard {
public:
    PtyKeyboard() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        fcntl(slave_, F_SETFL, O_NONBLOCK);
        const int fd = slave_;
        sourceId_ = pc::AddHostEventSource({fd, [fd] {
                                                char buffer[256];
                                                const ssize_t count = read(fd, buffer, sizeof buffer);
                                                if (count <= 0) return false;
                                                pc::FeedTerminalBytes(
                                                    std::string_view(buffer, static_cast<std::size_t>(count)));
                                                return true;
                                            }});
    }
    ~PtyKeyboard() {
        if (sourceId_ != 0) pc::RemoveHostEventSource(sourceId_);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    PtyKeyboard(const PtyKeyboard&) = delete;
    PtyKeyboard& operator=(const PtyKeyboard&) = delete;

    bool ok() const { return sourceId_ != 0; }
    int master() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;
    int sourceId_ = 0;
};

// Keys written to the terminal by another thread, each `gap` after the
// previous one was taken; this thread polls for them as a door's key loop
// does. Range(0): keys, Range(1): gap in milliseconds.
void BM_KeySeenByPollLoop(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const auto gap = std::chrono::milliseconds(state.range(1));
    for (auto _ : state) {
        fixture::WholeMachine machine{fixture::OnHostClock{}};
        PtyKeyboard keyboard;
        if (!keyboard.ok() || pc::ManualClockInUse()) {
            state.SkipWithError("no pseudo-terminal keyboard on the host clock");
            return;
        }
        std::atomic<int64_t> writtenAt{0};  // Clock ticks of the last write, 0: none pending
        std::atomic<bool> stop{false};
        std::thread typist([&] {
            for (int k = 0; k < keys && !stop; ++k) {
                std::this_thread::sleep_for(gap);
                writtenAt = Clock::now().time_since_epoch().count();
                if (write(keyboard.master(), "k", 1) != 1) break;
                while (writtenAt != 0 && !stop) std::this_thread::sleep_for(100us);
            }
        });
        std::vector<double> latency;
        const auto deadline = Clock::now() + gap * keys + 30s;
        while (static_cast<int>(latency.size()) < keys && Clock::now() < deadline) {
            if (!pc::KeyPressed()) continue;
            const uint8_t key = pc::ReadKey();
            const auto seen = Clock::now();
            const int64_t at = writtenAt.load();
            if (key == 'k' && at != 0) {
                latency.push_back(Micros(seen - Clock::time_point(Clock::duration(at))));
                writtenAt = 0;
            }
        }
        stop = true;
        typist.join();
        const Figures figures = Percentiles(latency);
        state.counters["keys"] = static_cast<double>(latency.size());
        state.counters["key_median_us"] = figures.median;
        state.counters["key_p90_us"] = figures.p90;
        state.counters["key_max_us"] = figures.max;
    }
}
// After 50 ms quiet (short waits) and after 1.2 s quiet (long waits).
BENCHMARK(BM_KeySeenByPollLoop)->Args({50, 50})->Args({10, 1200})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- output speed ------------------------------------------------------------

// Local call, capture off, headless screen, host clock; Range(0) 1: a poll
// point (key pressed?) after every line, as the paged text display has.
void BM_WriteLine70(benchmark::State& state) {
    const bool pollBetween = state.range(0) != 0;
    fixture::WholeMachine machine{fixture::OnHostClock{}};
    doorlib::Door.Caller.LocalMode = 1;
    doorlib::Door.Caller.CaptureOn = 0;
    doorlib::SetScreenRows(25);
    doorlib::VideoInit();
    pc::ConsoleWindow(1, 1, 80, 25);
    pc::TextAttr = 0x07;
    const std::string line(70, 'w');
    for (auto _ : state) {
        doorlib::WriteLine(line);
        if (pollBetween) benchmark::DoNotOptimize(pc::KeyPressed());
    }
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteLine70)->Arg(0)->Arg(1)->MinTime(2.0);

}  // namespace
