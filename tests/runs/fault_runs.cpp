// The long fault runs: flows of both doors over a real line with the caller
// hanging up or the door killed at random moments, several at once, and a
// table of what came of them. Exit code 1 when any run found a fault.
//
//   fault_runs [--runs N] [--jobs J] [--seed S] [--fault hangup|kill|hangup-kill|all]
//
// A kill comes after the caller's last answer, while the door writes; a
// hang-up-kill kills the door while it writes the caller record back.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_flows.h"

namespace {

struct Tally {
    int runs = 0;
    int wroteBack = 0;
    int completed = 0;
    int killed = 0;
    int leftTemporary = 0;  // runs whose kill left files (the next run has to remove them)
    int faulty = 0;
    double longest = 0;  // seconds from start to the door's end
};

constexpr long kKillAfterAnswer = 6000;  // microseconds

struct Options {
    int runs = 1000;
    int jobs = 8;
    unsigned seed = 1;
    std::string fault = "all";
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--runs") options.runs = std::atoi(value);
        else if (name == "--jobs") options.jobs = std::atoi(value);
        else if (name == "--seed") options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (name == "--fault") options.fault = value;
        else return false;
    }
    return (argc % 2) == 1 && options.runs > 0 && options.jobs > 0 &&
           (options.fault == "hangup" || options.fault == "kill" || options.fault == "hangup-kill" ||
            options.fault == "all");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: fault_runs [--runs N] [--jobs J] [--seed S] [--fault hangup|kill|hangup-kill|all]\n");
        return 2;
    }
    const auto& flows = faults::Flows();
    // Each flow once without a fault: the span its random moments come from.
    std::vector<long> durations;
    for (std::size_t flow = 0; flow < flows.size(); ++flow) {
        durations.push_back(faults::FlowDuration(flow).count());
        std::printf("%-36s runs %ld ms without a fault\n", flows[flow].name.c_str(), durations.back() / 1000);
    }
    constexpr faults::Fault kFaults[] = {faults::Fault::Hangup, faults::Fault::Kill, faults::Fault::HangupThenKill};
    constexpr const char* kFaultNames[] = {"hang-up", "SIGKILL", "hang+kill"};
    constexpr std::size_t kKinds = std::size(kFaults);
    std::vector<std::size_t> kinds;  // the faults asked for, taken in turn
    for (std::size_t k = 0; k < kKinds; ++k) {
        const bool asked = options.fault == "all" || (options.fault == "hangup" && k == 0) ||
                           (options.fault == "kill" && k == 1) || (options.fault == "hangup-kill" && k == 2);
        if (asked) kinds.push_back(k);
    }
    std::vector<Tally> tallies(flows.size() * kKinds);
    std::mutex lock;
    std::atomic<int> nextRun{0};
    const auto work = [&] {
        for (int run = nextRun++; run < options.runs; run = nextRun++) {
            std::mt19937 random(options.seed * 1000003u + static_cast<unsigned>(run));
            const std::size_t flow = static_cast<std::size_t>(run) % flows.size();
            const std::size_t kind = kinds[(static_cast<std::size_t>(run) / flows.size()) % kinds.size()];
            const bool kill = kind != 0;
            // A kill after an answer comes while the door writes what it
            // asked for: within the first 6 ms (the disk is slowed).
            const long span = kind == 1 && flows[flow].answers ? std::min(durations[flow], kKillAfterAnswer) : durations[flow];
            std::uniform_int_distribution<long> moment(0, span);
            const long at = moment(random);
            const faults::Outcome outcome =
                faults::RunFaulted(flow, kFaults[kind], std::chrono::microseconds(at));
            const std::lock_guard<std::mutex> hold(lock);
            Tally& tally = tallies[flow * kKinds + kind];
            ++tally.runs;
            tally.wroteBack += outcome.wroteBack;
            tally.completed += outcome.completed;
            tally.killed += kill && !outcome.completed;
            tally.leftTemporary += outcome.leftTemporary;
            tally.longest = std::max(tally.longest, outcome.seconds);
            if (!outcome.problems.empty()) {
                ++tally.faulty;
                for (const std::string& problem : outcome.problems) {
                    std::printf("run %d (%s, %s at %ld us): %s\n", run, flows[flow].name.c_str(),
                                kFaultNames[kind], at, problem.c_str());
                }
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int j = 0; j < options.jobs; ++j) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("\n%-36s %-9s %6s %10s %10s %8s %10s %7s %9s\n", "flow", "fault", "runs", "wrote back", "completed",
                "killed", "left", "faulty", "longest");
    Tally total;
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const Tally& t = tallies[i];
        if (t.runs == 0) continue;
        std::printf("%-36s %-9s %6d %10d %10d %8d %10d %7d %8.2fs\n", flows[i / kKinds].name.c_str(),
                    kFaultNames[i % kKinds], t.runs, t.wroteBack, t.completed, t.killed, t.leftTemporary, t.faulty,
                    t.longest);
        total.runs += t.runs;
        total.wroteBack += t.wroteBack;
        total.completed += t.completed;
        total.killed += t.killed;
        total.leftTemporary += t.leftTemporary;
        total.faulty += t.faulty;
    }
    std::printf("%-36s %-9s %6d %10d %10d %8d %10d %7d\n", "all", "", total.runs, total.wroteBack, total.completed,
                total.killed, total.leftTemporary, total.faulty);
    std::printf("%d runs in %.0f s with %d at once (seed %u)\n", total.runs, seconds, options.jobs, options.seed);
    return total.faulty == 0 ? 0 : 1;
}
