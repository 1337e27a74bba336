// Many nodes at once, each uldesc with its own caller on a real line:
//   many_nodes private [N]         N nodes (default 100), the odd ones answering
//                                  Private at the same moment, the even ones Yes
//   many_nodes idle [N] [SECONDS]  N nodes (default 250) waiting for their
//                                  callers; their CPU share and memory
// Prints the figures; exit code 1 when a door failed or the hold list is not
// whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/many_nodes.h"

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
        const int count = argc > 2 ? std::atoi(argv[2]) : 250;
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
        const nodes::IdleRun run = nodes::RunWaiting(count, std::chrono::seconds(seconds));
        std::printf("%d nodes waiting (all there after %.1f s), measured over %d s:\n", run.waiting,
                    run.startSeconds, seconds);
        std::printf("  CPU: %.3f cores together, %.5f cores a node\n", run.cpuCores,
                    run.waiting ? run.cpuCores / run.waiting : 0.0);
        std::printf("  memory: %.1f MiB resident together (%.1f MiB with shared pages counted once), "
                    "%.2f MiB a node\n",
                    run.rssMiB, run.pssMiB, run.waiting ? run.pssMiB / run.waiting : 0.0);
        return report(run.problems);
    }
    std::fprintf(stderr, "usage: many_nodes private [N] | many_nodes idle [N] [SECONDS]\n");
    return 2;
}
