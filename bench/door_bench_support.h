// What the door benchmarks share: percentiles, the door binary, a BBS tree
// for node 1, a program on a pseudo-terminal and a process's CPU time and
// wake-ups.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/drop_fixture.h"
#include "tests/support/program_runner.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
    double median = 0;
    double p90 = 0;
    double max = 0;
    double p99 = 0;
};

inline Figures Percentiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back(), values[values.size() * 99 / 100]};
}

inline std::string DoorBinary() {
    if (const char* path = std::getenv("DOORS_ULDESC"); path != nullptr && *path != '\0') return path;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "uldesc" / "uldesc").string();
}

// A BBS tree in a temporary folder: node 1, a local call (or a caller's
// call when `remote`) with the status line on or off, no File_Id.Diz (so the
// door waits in the description entry).
class BenchTree {
public:
    explicit BenchTree(bool statusLine, bool remote = false) {
        std::string pattern = (fs::temp_directory_path() / "idle_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        for (const char* dir : {"BBS", "DROP", "CAP", "DIZ", "HOLD", "WORK"}) fs::create_directories(root_ + "/" + dir);
        fixture::NodeConfigFields config;
        config.DropFileDir = "C:\\DROP";
        config.CaptureDir = "C:\\CAP";
        config.DizDir = "C:\\DIZ";
        config.HoldDir = "C:\\HOLD";
        fixture::CallerFields caller;
        caller.StatusLineOn = statusLine ? 1 : 0;
        caller.LocalMode = remote ? 0 : 1;
        caller.GraphicsMode = "ANS";
        caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
        Write("BBS/CONFIG.1", fixture::NodeConfigImage(config));
        Write("DROP/NVDOOR.1", fixture::CallerImage(caller));
    }
    ~BenchTree() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    BenchTree(const BenchTree&) = delete;
    BenchTree& operator=(const BenchTree&) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }

private:
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream(root_ + "/" + relative, std::ios::binary) << bytes;
    }
    std::string root_;
};

// A program running on a pseudo-terminal (80x25, raw) in `cwd` with `env`
// added to this process's environment, its standard error in a file there;
// killed when this goes.
class ProgramOnPty {
public:
    ProgramOnPty(const std::vector<std::string>& argv, const program::Environment& env, const std::string& cwd)
        : process_(argv.front(), Options(argv, env, cwd), program::FarSide::Terminal, cwd + "/door_stderr.txt") {}

    bool started() const { return process_.started() && process_.fd() >= 0; }
    pid_t pid() const { return process_.pid(); }
    // What the program wrote to its standard error so far.
    std::string Stderr() const { return process_.Stderr(); }

    // Adds to `into` what the program wrote, waiting at most `wait`; false
    // once it is gone.
    bool Read(std::string& into, std::chrono::milliseconds wait) {
        const std::size_t before = process_.Output().size();
        pollfd pfd{process_.fd(), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(wait.count()));
        const bool open = process_.Pump();
        into.append(process_.Output(), before);
        return open;
    }
    // Reads until `text` has been drawn after this call or `timeout` passes.
    bool WaitFor(const std::string& text, Clock::duration timeout) {
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
        return process_.WaitForOutput(text, limit, process_.Output().size());
    }
    // Keeps reading (so the program never blocks on its output) for `span`.
    void Drain(Clock::duration span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            process_.Pump();
            pollfd pfd{process_.fd(), POLLIN, 0};
            poll(&pfd, 1, 50);
        }
    }
    bool Type(char key) { return process_.Send(std::string_view(&key, 1)); }

private:
    static program::RunOptions Options(const std::vector<std::string>& argv, const program::Environment& env,
                                       const std::string& cwd) {
        program::RunOptions options;
        options.args.assign(argv.begin() + 1, argv.end());
        options.env = program::HostEnvironment();
        for (const auto& [name, value] : env) options.env = program::WithVariable(options.env, name, value.c_str());
        options.cwd = cwd;
        return options;
    }

    program::DoorProcess process_;
};

// CPU time (nanoseconds, scheduler accounting) and voluntary context
// switches (each a wake-up from a sleep) of a process.
struct ProcessCounters {
    double cpuNanos = 0;
    double wakeUps = 0;
};

inline ProcessCounters ReadCounters(pid_t pid) {
    ProcessCounters counters;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream(dir + "/schedstat") >> counters.cpuNanos;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) counters.wakeUps = std::stod(line.substr(24));
    }
    return counters;
}

// utime + stime from /proc/<pid>/stat, in seconds (clock-tick resolution).
inline double StatCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
}  // namespace bench
