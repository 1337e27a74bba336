#include "tests/support/many_nodes.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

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

// A BBS with `count` nodes, each with a description folder of its own and
// the one hold folder, and their doors started on lines of their own.
class Nodes {
public:
    explicit Nodes(int count) {
        tree_.Write("BBS/Fmove.Bat", "exit 0\n");  // the moves themselves are not looked at here
        program::RunOptions options;
        options.env = program::WithVariable(tree_.BatchFileEnvironment(), "DOOR_COM1", "stdio");
        options.env = program::WithVariable(options.env, "DOOR_SCREEN", "none");
        options.cwd = tree_.HostPath("WORK");
        for (int node = 1; node <= count; ++node) {
            const std::string n = std::to_string(node);
            fixture::NodeConfigFields config;
            config.DizDir = "C:\\DIZ\\N" + n;
            fs::create_directory(tree_.HostPath("DIZ/N" + n));
            fixture::CallerFields caller;
            caller.LocalMode = 0;
            caller.UploadPath = "C:\\UPLOAD\\N" + n + ".ZIP";
            caller.DescTagLine = kTag;
            tree_.WriteDropFiles(n, config, caller);
        }
        for (int node = 1; node <= count; ++node) {
            options.args = {std::to_string(node)};
            doors_.push_back(std::make_unique<program::DoorProcess>(DOORS_ULDESC, options,
                                                                    program::FarSide::CallerLine));
        }
    }

    program::BbsTree& tree() { return tree_; }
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
    program::BbsTree tree_;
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

long ReadStatusKb(pid_t pid, const std::string& file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    }
    return 0;
}

// User and system CPU ticks of a process.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

}  // namespace

PrivateRun RunPrivateAtOnce(int count) {
    PrivateRun run;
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

IdleRun RunWaiting(int count, std::chrono::seconds measure) {
    IdleRun run;
    const auto start = Clock::now();
    Nodes nodes(count);
    auto& doors = nodes.doors();
    std::vector<std::size_t> from(doors.size(), 0);
    if (!nodes.AllAskForDescriptions(from, run.problems)) return run;
    run.waiting = count;
    run.startSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    long ticksBefore = 0;
    for (const auto& door : doors) ticksBefore += CpuTicks(door->pid());
    const auto measureStart = Clock::now();
    std::this_thread::sleep_for(measure);
    long ticksAfter = 0;
    long rssKb = 0;
    long pssKb = 0;
    for (const auto& door : doors) {
        ticksAfter += CpuTicks(door->pid());
        rssKb += ReadStatusKb(door->pid(), "status", "VmRSS:");
        pssKb += ReadStatusKb(door->pid(), "smaps_rollup", "Pss:");
    }
    const double wall = std::chrono::duration<double>(Clock::now() - measureStart).count();
    run.cpuCores = static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
    run.rssMiB = static_cast<double>(rssKb) / 1024.0;
    run.pssMiB = static_cast<double>(pssKb) / 1024.0;
    for (const auto& door : doors) door->Hangup();
    nodes.ExpectAllEnd(run.problems);
    return run;
}

}  // namespace nodes
