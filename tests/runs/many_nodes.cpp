// Many nodes at once, each uldesc with its own caller on a real line:
//   many_nodes private [N]         N nodes (default 100), the odd ones answering
//                                  Private at the same moment, the even ones Yes
//   many_nodes idle [N] [SECONDS]  N nodes (default 1000, in BBS trees of up to
//                                  255 nodes) waiting for their callers, beside
//                                  N cats and N bare 20 ms poll loops, each on a
//                                  line of its own: CPU in all, wake-ups a second
//                                  and private memory of each group
// Prints the figures; exit code 1 when a door failed or the hold list is not
// whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "tests/support/many_nodes.h"

namespace {

// This program's own path, for the poll loops it starts.
std::string SelfPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto report = [](const std::vector<std::string>& problems) {
        for (const std::string& problem : problems) std::printf("fault: %s\n", problem.c_str());
        return problems.empty() ? 0 : 1;
    };
    if (mode == "private") {
        const int count = argc > 2 ? std::atoi(argv[2]) : 100;
        const nodes::PrivateRun run = nodes::RunPrivateAtOnce(count);
        std::printf("%d nodes, %d answering Private at once: every door ended %.2f s after the answers; "
                    "hold list of %d lines %s\n",
                    count, run.privateNodes, run.seconds, run.holdListLines,
                    run.problems.empty() ? "whole, each description once" : "NOT whole");
        return report(run.problems);
    }
    if (mode == "idle") {
        const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
        const nodes::IdleRun run = nodes::RunWaiting(count, std::chrono::seconds(seconds), SelfPath());
        std::printf("%d nodes waiting (all there after %.1f s), beside as many cats and 20 ms poll loops, "
                    "measured over %d s:\n",
                    run.waiting, run.startSeconds, seconds);
        std::printf("  %-16s %8s %14s %14s %12s\n", "", "count", "cores in all", "wake-ups/s", "private kB");
        const auto row = [](const char* name, const nodes::WaitCost& cost) {
            std::printf("  %-16s %8d %14.4f %14.2f %12.1f\n", name, cost.processes, cost.cores,
                        cost.wakeupsPerSecond, cost.privateKb);
        };
        row("uldesc", run.doors);
        row("cat", run.cats);
        row("20 ms poll loop", run.pollLoops);
        std::printf("  a caller's hang-up to the end of its door: %.1f ms on average, %.1f ms at most\n",
                    run.hangupMeanMillis, run.hangupMaxMillis);
        return report(run.problems);
    }
    if (mode == "poll-loop") return nodes::RunPollLoop();
    std::fprintf(stderr, "usage: many_nodes private [N] | many_nodes idle [N] [SECONDS]\n");
    return 2;
}
