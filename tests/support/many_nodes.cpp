#include "tests/support/many_nodes.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/support/door_process.h"
#include "tests/support/program_runner.h"

namespace nodes {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTag = "-- Sent to The Quiet Harbour BBS --";
const std::string kEnter = "Press (Return) alone to end.";
const std::string kAsked = "Do you want to use this description?";
constexpr int kLinesEach = 5;
constexpr auto kPhaseLimit = std::chrono::seconds(120);

std::string NodeLine(int node, int k) { return "node " + std::to_string(node) + " line " + std::to_string(k); }

// BBS trees with `count` nodes in all (at most kNodesPerTree in one, as a
// BBS numbers its nodes in a byte), each node with a description folder of
// its own and its tree's one hold folder, and their doors started on lines
// of their own.
class Nodes {
public:
    static constexpr int kNodesPerTree = 255;

    explicit Nodes(int count) {
        for (int first = 0; first < count; first += kNodesPerTree) {
            trees_.push_back(std::make_unique<program::BbsTree>());
            StartTree(*trees_.back(), std::min(kNodesPerTree, count - first));
        }
    }

    program::BbsTree& tree() { return *trees_.front(); }
    std::vector<std::unique_ptr<program::DoorProcess>>& doors() { return doors_; }

    // Takes in every door's output until each shows `text` after `from[i]`
    // (then from[i] moves past it); false at the time limit.
    bool AllShow(const std::string& text, std::vector<std::size_t>& from) {
        const auto deadline = Clock::now() + kPhaseLimit;
        for (;;) {
            bool all = true;
            std::vector<pollfd> fds;
            for (std::size_t i = 0; i < doors_.size(); ++i) {
                doors_[i]->Pump();
                const std::size_t at = doors_[i]->Output().find(text, from[i]);
                if (at == std::string::npos) {
                    all = false;
                    fds.push_back({doors_[i]->fd(), POLLIN, 0});
                }
            }
            if (all) {
                for (std::size_t i = 0; i < doors_.size(); ++i) {
                    from[i] = doors_[i]->Output().find(text, from[i]) + text.size();
                }
                return true;
            }
            if (Clock::now() > deadline) return false;
            ::poll(fds.data(), fds.size(), 5);
        }
    }

    bool AllAskForDescriptions(std::vector<std::size_t>& from, std::vector<std::string>& problems) {
        if (AllShow(kEnter, from)) return true;
        problems.push_back("not every door asked for a description");
        return false;
    }

    void ExpectAllEnd(std::vector<std::string>& problems) {
        for (std::size_t i = 0; i < doors_.size(); ++i) {
            const program::RunResult end = doors_[i]->Wait(std::chrono::seconds(60));
            if (end.timedOut || end.exitCode != 0) {
                problems.push_back("node " + std::to_string(i + 1) +
                                   (end.timedOut ? " did not end" : " ended with " + std::to_string(end.exitCode)));
            }
        }
    }

private:
    void StartTree(program::BbsTree& tree, int count) {
        tree.Write("BBS/Fmove.Bat", "exit 0\n");  // the moves themselves are not looked at here
        program::RunOptions options;
        options.env = program::WithVariable(tree.BatchFileEnvironment(), "DOOR_COM1", "stdio");
        options.env = program::WithVariable(options.env, "DOOR_SCREEN", "none");
        options.cwd = tree.HostPath("WORK");
        for (int node = 1; node <= count; ++node) {
            const std::string n = std::to_string(node);
            fixture::NodeConfigFields config;
            config.DizDir = "C:\\DIZ\\N" + n;
            fs::create_directory(tree.HostPath("DIZ/N" + n));
            fixture::CallerFields caller;
            caller.LocalMode = 0;
            caller.UploadPath = "C:\\UPLOAD\\N" + n + ".ZIP";
            caller.DescTagLine = kTag;
            tree.WriteDropFiles(n, config, caller);
        }
        for (int node = 1; node <= count; ++node) {
            options.args = {std::to_string(node)};
            doors_.push_back(std::make_unique<program::DoorProcess>(DOORS_ULDESC, options,
                                                                    program::FarSide::CallerLine));
        }
    }

    std::vector<std::unique_ptr<program::BbsTree>> trees_;
    std::vector<std::unique_ptr<program::DoorProcess>> doors_;
};

void CheckHoldList(const std::string& list, int count, PrivateRun& run) {
    std::vector<std::string> lines;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() != '\r') run.problems.push_back("hold list line without CR LF: " + line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    run.holdListLines = static_cast<int>(lines.size());
    std::vector<int> seen(static_cast<std::size_t>(count) + 1, 0);
    for (std::size_t at = 0; at < lines.size();) {
        int node = 0;
        if (std::sscanf(lines[at].c_str(), "node %d line 1", &node) != 1 || node < 1 || node > count ||
            node % 2 == 0) {
            run.problems.push_back("hold list: unexpected line " + lines[at]);
            ++at;
            continue;
        }
        ++seen[static_cast<std::size_t>(node)];
        for (int k = 1; k <= kLinesEach; ++k, ++at) {
            if (at >= lines.size() || lines[at] != NodeLine(node, k)) {
                run.problems.push_back("hold list: description of node " + std::to_string(node) + " torn");
                break;
            }
        }
    }
    for (int node = 1; node <= count; node += 2) {
        if (seen[static_cast<std::size_t>(node)] != 1) {
            run.problems.push_back("hold list holds node " + std::to_string(node) + "'s description " +
                                   std::to_string(seen[static_cast<std::size_t>(node)]) + " times");
        }
    }
}


// /proc/PID/schedstat: nanoseconds on a CPU, nanoseconds waiting for one,
// times put on one. The nanoseconds are exact where the tick counts of
// /proc/PID/stat miss most of many short runs.
struct SchedStat {
    uint64_t runNanos = 0;
    uint64_t runs = 0;
};

SchedStat ReadSchedStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    SchedStat stat;
    uint64_t waited = 0;
    in >> stat.runNanos >> waited >> stat.runs;
    return stat;
}

// A group of waiting processes measured together.
class Group {
public:
    explicit Group(std::vector<pid_t> pids) : pids_(std::move(pids)) {}

    void Begin() { before_ = Sum(); }

    WaitCost End(double wallSeconds) const {
        const SchedStat after = Sum();
        WaitCost cost;
        cost.processes = static_cast<int>(pids_.size());
        if (pids_.empty()) return cost;
        const auto count = static_cast<double>(pids_.size());
        cost.cores = static_cast<double>(after.runNanos - before_.runNanos) / 1e9 / wallSeconds;
        cost.wakeupsPerSecond = static_cast<double>(after.runs - before_.runs) / wallSeconds / count;
        long privateKb = 0;
        for (pid_t pid : pids_) {
            privateKb += std::max(PrivateKb(pid), 0L);
        }
        cost.privateKb = static_cast<double>(privateKb) / count;
        return cost;
    }

private:
    SchedStat Sum() const {
        SchedStat sum;
        for (pid_t pid : pids_) {
            const SchedStat one = ReadSchedStat(pid);
            sum.runNanos += one.runNanos;
            sum.runs += one.runs;
        }
        return sum;
    }

    std::vector<pid_t> pids_;
    SchedStat before_;
};

using Processes = std::vector<std::unique_ptr<program::DoorProcess>>;

std::vector<pid_t> PidsOf(const Processes& processes) {
    std::vector<pid_t> pids;
    for (const auto& process : processes) pids.push_back(process->pid());
    return pids;
}

// `count` copies of `binary` with `args`, each on a caller line of its own.
Processes StartOnLines(int count, const std::string& binary, const std::vector<std::string>& args) {
    program::RunOptions options;
    options.args = args;
    options.env = program::WithVariable({}, "PATH", "/usr/bin:/bin");
    Processes started;
    for (int i = 0; i < count; ++i) {
        started.push_back(std::make_unique<program::DoorProcess>(binary, options, program::FarSide::CallerLine));
    }
    return started;
}

}  // namespace

PrivateRun RunPrivateAtOnce(int count) {
    PrivateRun run;
    if (count > Nodes::kNodesPerTree) {  // one hold list for them all
        run.problems.push_back("at most " + std::to_string(Nodes::kNodesPerTree) + " nodes share a hold list");
        return run;
    }
    Nodes nodes(count);
    auto& doors = nodes.doors();
    std::vector<std::size_t> from(doors.size(), 0);
    if (!nodes.AllAskForDescriptions(from, run.problems)) return run;
    for (std::size_t i = 0; i < doors.size(); ++i) {
        std::string typed;
        for (int k = 1; k <= kLinesEach; ++k) typed += NodeLine(static_cast<int>(i + 1), k) + "\r";
        doors[i]->Send(typed + "\r");
    }
    if (!nodes.AllShow(kAsked, from)) {
        run.problems.push_back("not every door showed the options prompt");
        return run;
    }
    const auto answered = Clock::now();
    for (std::size_t i = 0; i < doors.size(); ++i) doors[i]->Send((i + 1) % 2 == 1 ? "p" : "y");
    nodes.ExpectAllEnd(run.problems);
    run.seconds = std::chrono::duration<double>(Clock::now() - answered).count();
    run.privateNodes = (count + 1) / 2;
    CheckHoldList(nodes.tree().Read("HOLD/Dir0.Txt"), count, run);
    for (int node = 2; node <= count; node += 2) {
        std::string expected;
        for (int k = 1; k <= kLinesEach; ++k) expected += NodeLine(node, k) + "\r\n";
        expected += kTag + "\r\n";
        if (nodes.tree().Read("DIZ/N" + std::to_string(node) + "/File_Id.Diz") != expected) {
            run.problems.push_back("node " + std::to_string(node) + "'s accepted description is not whole");
        }
    }
    return run;
}

namespace {

constexpr std::size_t kHangupsTimed = 20;

void MeasureHangups(Processes& doors, IdleRun& run) {
    const std::size_t timed = std::min(kHangupsTimed, doors.size());
    double total = 0;
    for (std::size_t i = 0; i < timed; ++i) {
        const auto hungUp = Clock::now();
        doors[i]->Hangup();
        while (!doors[i]->Ended() && Clock::now() - hungUp < kPhaseLimit) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double millis = std::chrono::duration<double, std::milli>(Clock::now() - hungUp).count();
        total += millis;
        run.hangupMaxMillis = std::max(run.hangupMaxMillis, millis);
    }
    if (timed > 0) run.hangupMeanMillis = total / static_cast<double>(timed);
}

}  // namespace

IdleRun RunWaiting(int count, std::chrono::seconds measure, const std::string& pollLoopBinary) {
    IdleRun run;
    const auto start = Clock::now();
    Nodes nodes(count);
    auto& doors = nodes.doors();
    std::vector<std::size_t> from(doors.size(), 0);
    if (!nodes.AllAskForDescriptions(from, run.problems)) return run;
    run.waiting = count;
    run.startSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    Processes cats = StartOnLines(count, "/bin/cat", {});
    Processes loops = StartOnLines(count, pollLoopBinary, {"poll-loop"});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every one of them started and waiting
    std::array<Group, 3> groups{Group(PidsOf(doors)), Group(PidsOf(cats)), Group(PidsOf(loops))};
    for (Group& group : groups) group.Begin();
    const auto measureStart = Clock::now();
    std::this_thread::sleep_for(measure);
    const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
    run.doors = groups[0].End(wall);
    run.cats = groups[1].End(wall);
    run.pollLoops = groups[2].End(wall);
    MeasureHangups(doors, run);
    for (const auto& door : doors) door->Hangup();
    nodes.ExpectAllEnd(run.problems);
    return run;
}

int RunPollLoop() {
    char buffer[256];
    for (;;) {
        pollfd wait{0, POLLIN, 0};
        ::poll(&wait, 1, 20);
        const ssize_t got = ::recv(0, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return 0;
    }
}

long PrivateKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) return -1;
    long total = 0;
    for (std::string line; std::getline(in, line);) {
        for (const std::string_view field : {"Private_Clean:", "Private_Dirty:"}) {
            if (line.starts_with(field)) total += std::atol(line.c_str() + field.size());
        }
    }
    return total;
}

}  // namespace nodes
