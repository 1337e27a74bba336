// What the sysop's console costs and how fast it follows, measured on the
// real upload description door, headless (DOOR_SCREEN=none):
//  - waiting in its description entry: CPU time and wake-ups over 10 seconds
//    with the console off, on with no console attached, and with one
//    console watching (the first two must not differ);
//  - a caller on a TCP line (COM1 on listen:0) types a key: the time until
//    its echo reaches the caller and until it reaches a watching console,
//    both measured from the same key (median, p90, p99, max).
// The door is found as in idle_bench.cpp (DOORS_ULDESC or the build folder).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/door_bench_support.h"
#include "pc/terminal/console_protocol.h"

namespace {

using namespace bench;

constexpr auto kIdleMeasure = 10s;
constexpr auto kSettle = 1500ms;
constexpr auto kTimeout = 10s;
constexpr int kKeys = 200;
constexpr auto kKeyGap = 100ms;
constexpr const char* kWaitingText = "Please enter a description";

// A connected stream socket to a Unix path or a loopback port; -1 on failure.
int ConnectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

int ConnectLoopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// One end of a connection and what came on it; for a console, the screen
// bytes of its frames.
struct Peer {
    int fd = -1;
    bool console = false;
    pc::ConsoleReader reader;
    std::string seen;

    ~Peer() {
        if (fd >= 0) close(fd);
    }
    // Takes in what is there; false when the connection ended.
    bool Take() {
        char buffer[8192];
        const ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0) return false;
        if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (!console) {
            seen.append(buffer, static_cast<std::size_t>(count));
            return true;
        }
        reader.buffer.append(buffer, static_cast<std::size_t>(count));
        pc::ConsoleFrame frame;
        while (pc::TakeConsoleFrame(reader, pc::kMaxConsoleFrame, frame) == pc::ConsoleRead::Done) {
            if (frame.type == pc::kConsoleScreenFrame) seen += frame.payload;
        }
        return true;
    }
};

// Waits until each peer has `text` after its mark; the times it took each,
// nullopt when one did not get it in time.
std::optional<std::vector<double>> WaitForAll(std::vector<Peer*> peers, std::vector<std::size_t> marks,
                                              const std::string& text, Clock::time_point from) {
    std::vector<double> took(peers.size(), -1);
    const auto deadline = Clock::now() + kTimeout;
    std::size_t left = peers.size();
    while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (Peer* peer : peers) fds.push_back({peer->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (!peers[i]->Take()) return std::nullopt;
            if (took[i] < 0 && peers[i]->seen.find(text, marks[i]) != std::string::npos) {
                took[i] = Micros(Clock::now() - from);
                --left;
            }
        }
    }
    if (left > 0) return std::nullopt;
    return took;
}

void Drain(std::vector<Peer*> peers, Clock::duration span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        std::vector<pollfd> fds;
        for (Peer* peer : peers) fds.push_back({peer->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        for (Peer* peer : peers) peer->Take();
    }
}

// A console folder in the temporary directory, removed afterwards.
struct ConsoleFolder {
    std::string path;
    ConsoleFolder() {
        std::string pattern = (fs::temp_directory_path() / "console_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ConsoleFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

bool Watch(Peer& console, const std::string& folder) {
    console.console = true;
    console.fd = ConnectUnix(folder + "/node1.sock");
    const std::string hello = pc::ConsoleHelloLine(pc::ConsoleMode::Watch);
    if (console.fd < 0 || send(console.fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) return false;
    char buffer[64];
    const ssize_t count = recv(console.fd, buffer, pc::ConsoleAcceptLine().size(), MSG_WAITALL);
    return count > 0 && std::string(buffer, static_cast<std::size_t>(count)) == pc::ConsoleAcceptLine();
}

// Range(0): 0 console off, 1 console on with none attached, 2 one console watching.
void BM_HeadlessDoorIdleWithConsole(benchmark::State& state) {
    const std::string binary = DoorBinary();
    for (auto _ : state) {
        BenchTree tree(true);
        ConsoleFolder folder;
        const std::string setting = state.range(0) == 0 ? "off" : folder.path;
        ProgramOnPty door(
            {binary, "1"},
            {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", tree.root()}, {"DOOR_SCREEN", "none"}, {"DOOR_CONSOLE", setting}},
            tree.root() + "/WORK");
        Peer console;
        door.Drain(kSettle);
        if (!tree.ok() || !door.started() || (state.range(0) == 2 && !Watch(console, folder.path))) {
            state.SkipWithError("the door or its console did not start");
            return;
        }
        if (state.range(0) == 2) Drain({&console}, kSettle);
        const ProcessCounters before = ReadCounters(door.pid());
        const auto start = Clock::now();
        if (state.range(0) == 2) {
            Drain({&console}, kIdleMeasure);
        } else {
            door.Drain(kIdleMeasure);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const ProcessCounters after = ReadCounters(door.pid());
        state.counters["idle_cpu_percent"] = (after.cpuNanos - before.cpuNanos) / 1e9 / wall * 100;
        state.counters["idle_wakeups_per_s"] = (after.wakeUps - before.wakeUps) / wall;
    }
}
BENCHMARK(BM_HeadlessDoorIdleWithConsole)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    const Figures figures = Percentiles(values);
    state.counters[name + "_median_us"] = figures.median;
    state.counters[name + "_p90_us"] = figures.p90;
    state.counters[name + "_p99_us"] = figures.p99;
    state.counters[name + "_max_us"] = figures.max;
}

void BM_CallerKeyEchoOnLineAndConsole(benchmark::State& state) {
    const std::string binary = DoorBinary();
    for (auto _ : state) {
        BenchTree tree(true, true);
        ConsoleFolder folder;
        ProgramOnPty door({binary, "1"},
                          {{"SYSTEM", "C:\\BBS"},
                           {"DOOR_DRIVE_C", tree.root()},
                           {"DOOR_SCREEN", "none"},
                           {"DOOR_COM1", "listen:0"},
                           {"DOOR_CONSOLE", folder.path}},
                          tree.root() + "/WORK");
        std::string said;
        const auto deadline = Clock::now() + kTimeout;
        constexpr std::string_view kWaiting = "waiting for a caller on 127.0.0.1:";
        while (said.find('\n', said.find(kWaiting)) == std::string::npos && Clock::now() < deadline) {
            std::string screen;
            door.Read(screen, 20ms);
            said = door.Stderr();
        }
        const std::size_t at = said.find(kWaiting);
        Peer caller, console;
        if (at != std::string::npos)
            caller.fd = ConnectLoopback(static_cast<uint16_t>(std::stoi(said.substr(at + kWaiting.size()))));
        if (caller.fd < 0 || !WaitForAll({&caller}, {0}, kWaitingText, Clock::now()) || !Watch(console, folder.path) ||
            !WaitForAll({&console}, {0}, "Please enter", Clock::now())) {
            state.SkipWithError("no caller's line or no console");
            return;
        }
        std::vector<double> line, screen;
        for (int k = 0; k < kKeys; ++k) {
            Drain({&caller, &console}, kKeyGap);
            const std::vector<std::size_t> marks = {caller.seen.size(), console.seen.size()};
            const auto typed = Clock::now();
            if (send(caller.fd, "z", 1, MSG_NOSIGNAL) != 1) break;
            const auto took = WaitForAll({&caller, &console}, marks, "z", typed);
            if (!took) {
                state.SkipWithError("no echo of a caller's key");
                return;
            }
            line.push_back((*took)[0]);
            screen.push_back((*took)[1]);
            if (send(caller.fd, "\b", 1, MSG_NOSIGNAL) != 1) break;
        }
        Report(state, "caller_line", line);
        Report(state, "console", screen);
    }
}
BENCHMARK(BM_CallerKeyEchoOnLineAndConsole)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
