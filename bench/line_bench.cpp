// The caller's side of a real line, measured on loopback, each figure beside
// its floor from the same run:
//  - key to echo: the upload description door (real binary) in its line input
//    on listen: and on telnet+listen:, a caller typing one key at a time and
//    waiting for its echo; floor: a minimal echo server on loopback TCP;
//  - output: a long coloured text (1 MB) written by the door runtime in this
//    process (UART model, serial driver, TCP line) to a caller reading as
//    fast as it can; floor: cat of the same bytes into the same kind of
//    socket; both as MB/s and as instructions a byte under callgrind (when
//    valgrind is installed), each run again in a child for it; and the
//    same text with code page 437 art on utf8+ beside the line without it;
//  - the door waiting with a connected caller: CPU share over 5 s and resident
//    memory;
//  - start-up to the first byte on the line: from starting the door on stdio
//    (a socket pair) to the first byte its caller gets.
// The door is found through DOORS_ULDESC, else at <build>/uldesc/uldesc.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doorlib/caller_port.h"
#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/output.h"
#include "doorlib/startup.h"
#include "doorlib/tests/whole_machine.h"
#include "doorlib/video_writer.h"
#include "pc/board/clock.h"
#include "pc/board/uart.h"
#include "pc/dos/console.h"
#include "pc/lines/stream_line.h"
#include "pc/lines/telnet_line.h"
#include "pc/lines/utf8_line.h"
#include "pc/machine.h"
#include "pc/tests/host_line_support.h"
#include "serial/port_record.h"
#include "serial/uart_open.h"
#include "tests/support/program_runner.h"
#include "tests/support/tmux_terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string DoorBinary() {
    if (const char* path = std::getenv("DOORS_ULDESC")) return path;
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "uldesc" / "uldesc").string();
}

using hostline::Listener;

int Dial(uint16_t port, int attempts = 1) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < attempts; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Reads until `text` has come (or 5 s passed); what came is appended.
bool ReadUntil(int fd, std::string& got, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
        pollfd wait{fd, POLLIN, 0};
        if (Clock::now() > deadline || ::poll(&wait, 1, 100) < 0) return false;
        if ((wait.revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// A BBS tree for node 1 with a remote call and no description file: the door
// waits in its line input.
class Tree {
public:
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "line_bench_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (const char* dir : {"BBS", "DROP", "DIZ", "HOLD", "CAP", "WORK"}) fs::create_directory(root + "/" + dir);
        std::string config(10000, '\0');
        auto poke = [](std::string& image, std::size_t at, const std::string& text) {
            image[at] = static_cast<char>(text.size());
            image.replace(at + 1, text.size(), text);
        };
        poke(config, 174, "C:\\DROP");
        poke(config, 418, "C:\\HOLD");
        poke(config, 540, "C:\\DIZ");
        poke(config, 723, "C:\\CAP");
        config[857] = 1;  // COM1
        std::string caller(1453, '\0');
        poke(caller, 0, "Bench Caller");
        const int32_t seconds = 3600;
        std::memcpy(&caller[368], &seconds, 4);
        poke(caller, 761, "ANS");
        poke(caller, 858, "C:\\UPLOAD\\BENCH.ZIP");
        const int32_t baud = 115200;
        std::memcpy(&caller[1114], &baud, 4);
        std::ofstream(root + "/BBS/CONFIG.1", std::ios::binary) << config;
        std::ofstream(root + "/DROP/NVDOOR.1", std::ios::binary) << caller;
    }
    ~Tree() { fs::remove_all(root); }
    std::string root;
};

// The door started with COM1 wired as `wiring`, standard streams `in`/`out`
// (-1: /dev/null).
pid_t StartDoor(const Tree& tree, const std::string& wiring, int in = -1, int out = -1, int err = -1) {
    program::RunOptions options;
    options.args = {"1"};
    options.cwd = tree.root + "/WORK";
    options.env = program::HostEnvironment();
    const std::pair<const char*, std::string> door[] = {
        {"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", tree.root}, {"DOOR_SCREEN", "none"}, {"DOOR_COM1", wiring}};
    for (const auto& [name, value] : door) options.env = program::WithVariable(options.env, name, value.c_str());
    return program::StartChild(DoorBinary(), options, in, out, err);
}

// A host tool with `args` in this process's environment.
program::RunOptions ToolOptions(const std::vector<std::string>& args) {
    program::RunOptions options;
    options.args = args;
    options.env = program::HostEnvironment();
    return options;
}

void StopDoor(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Percentiles {
    double median;
    double p99;
};

Percentiles Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// One key at a time, each after the echo of the one before: a letter, then a
// BS that rubs it out again (its echo is BS, space, BS).
std::vector<double> TypeAndTime(int fd, int keys, std::string& got) {
    std::vector<double> samples;
    for (int i = 0; i < keys; ++i) {
        const bool letter = i % 2 == 0;
        const char key = letter ? 'k' : '\b';
        const std::string echo = letter ? "k" : "\b \b";
        got.clear();
        const auto sent = Clock::now();
        if (::write(fd, &key, 1) != 1 || !ReadUntil(fd, got, echo)) break;
        samples.push_back(Micros(Clock::now() - sent));
        // A caller types far slower than this; a short gap lets the door idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return samples;
}

constexpr int kKeys = 1000;

void ReportLatency(benchmark::State& state, const std::vector<double>& samples, const std::string& prefix) {
    if (samples.size() < 10) {
        state.SkipWithError("too few echoes");
        return;
    }
    const Percentiles p = Summarise(samples);
    state.counters[prefix + "median_us"] = p.median;
    state.counters[prefix + "p99_us"] = p.p99;
}

// Range(0): 0 TCP, 1 telnet.
void BM_KeyToEcho(benchmark::State& state) {
    const bool telnet = state.range(0) != 0;
    for (auto _ : state) {
        Tree tree;
        // The door listens on a port the system chooses and names it on
        // standard error.
        int said[2];
        if (::pipe2(said, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t door = StartDoor(tree, std::string(telnet ? "telnet+" : "") + "listen:0", -1, -1, said[1]);
        ::close(said[1]);
        std::string waiting;
        const bool announced = ReadUntil(said[0], waiting, "\n");
        ::close(said[0]);
        const std::size_t colon = waiting.rfind(':');
        const int fd = announced && colon != std::string::npos
                           ? Dial(static_cast<uint16_t>(std::strtoul(waiting.c_str() + colon + 1, nullptr, 10)), 1)
                           : -1;
        std::string got;
        if (fd < 0 || !ReadUntil(fd, got, ":")) {
            state.SkipWithError("door did not answer");
            StopDoor(door);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReportLatency(state, TypeAndTime(fd, kKeys, got), "");
        ::close(fd);
        StopDoor(door);

        // The floor: an echo server that answers each byte as it comes.
        Listener echo;
        std::thread server([&echo] {
            const int served = ::accept(echo.fd, nullptr, nullptr);
            const int on = 1;
            ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            char ch = 0;
            while (::read(served, &ch, 1) == 1) {
                if (ch == '\b') {
                    if (::write(served, "\b \b", 3) != 3) break;
                } else if (::write(served, &ch, 1) != 1) {
                    break;
                }
            }
            ::close(served);
        });
        const int client = Dial(echo.port, 10);
        ReportLatency(state, TypeAndTime(client, kKeys, got), "floor_");
        ::close(client);
        server.join();
    }
}
BENCHMARK(BM_KeyToEcho)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reader that takes everything from `fd` until `total` bytes came; the time
// of the last byte.
Clock::time_point ReadAll(int fd, std::size_t total) {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return Clock::now();
}

// 10000 lines of text with colour codes (about 1 MB on the line), as a door
// sends a long screen.
std::string ColouredLine(int i) {
    return "@X0" + std::to_string(1 + i % 7) + "Line " + std::to_string(i) +
           " @X0Fof the long text @X1Ein colour @X07with the rest plain to the end";
}
constexpr int kLines = 10000;

// How the caller on loopback TCP speaks: raw bytes, or telnet (the door's
// offers go out first and the caller, like a client that has nothing to
// say, leaves them unanswered).
enum class CallerProtocol : uint8_t { Raw, Telnet };

// The door runtime in this process writes `lines` through the UART model and
// the serial driver to a caller on loopback TCP (through a UTF-8 layer unless
// `charset` is Cp437); the bytes the caller got, and the seconds to the last.
// Kept a function of its own: callgrind counts the door side by its name.
[[gnu::noinline]] std::size_t DoorTextToTcpCaller(const std::vector<std::string>& lines, pc::LineCharset charset,
                                                  double& seconds, CallerProtocol protocol = CallerProtocol::Raw) {
    fixture::WholeMachine machine{fixture::OnHostClock{}};
    Listener listener;
    const int caller = Dial(listener.port, 1);
    const int door = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::unique_ptr<pc::SerialLine> line = std::make_unique<pc::StreamLine>(door, door, true);
    if (protocol == CallerProtocol::Telnet) line = std::make_unique<pc::TelnetLine>(std::move(line));
    if (charset != pc::LineCharset::Cp437) line = std::make_unique<pc::Utf8Line>(std::move(line), charset);
    pc::InstallComPort(0, std::move(line), pc::UartKind::Uart16550A, false);

    doorlib::Door.Caller.LocalMode = 0;
    doorlib::Door.Caller.BaudRate = 115200;
    doorlib::Door.Config.ComPort = 1;
    doorlib::SetScreenRows(25);
    doorlib::Door.Emulation = "ANS";
    doorlib::VideoInit();
    serial::InitPortRegistry();
    serial::ActivateUartDriver();
    doorlib::ReopenPort();
    pc::ConsoleWindow(1, 1, 80, 25);

    // The runtime turns each code into an ANSI sequence: what the caller
    // gets is counted as it comes.
    std::size_t received = 0;
    Clock::time_point last;
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            pollfd wait{caller, POLLIN, 0};
            if (::poll(&wait, 1, 500) <= 0) break;  // quiet for half a second: the text is over
            const ssize_t n = ::read(caller, buffer.data(), buffer.size());
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
            last = Clock::now();
        }
    });
    const auto start = Clock::now();
    for (const std::string& text : lines) doorlib::WriteColorLine(text);
    doorlib::DrainPort(doorlib::Door.Port, 200);
    pc::ResetUarts();
    reader.join();
    seconds = std::chrono::duration<double>(last - start).count();
    ::close(caller);
    return received;
}

std::vector<std::string> ColouredLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(ColouredLine(i));
    return lines;
}

// Set in the child that callgrind counts: the benchmark writes the text
// once and counts nothing further itself.
constexpr const char* kUnderCallgrind = "LINE_BENCH_UNDER_CALLGRIND";

// The instructions callgrind counts for `args` (only inside functions that
// match `collect`, when given); -1 when valgrind did not run.
double CallgrindInstructions(std::vector<std::string> args, const std::string& collect = "") {
    const std::string out =
        (fs::temp_directory_path() / ("line_bench_callgrind_" + std::to_string(::getpid()))).string();
    std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
    if (!collect.empty()) command.push_back("--toggle-collect=" + collect);
    command.insert(command.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    if (child == 0) {
        const int none = ::open("/dev/null", O_RDWR);
        ::dup2(none, 1);
        ::dup2(none, 2);
        ::setenv(kUnderCallgrind, "1", 1);
        std::vector<char*> argv;
        for (std::string& arg : command) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(out);
    std::string line;
    double total = -1;
    while (std::getline(in, line)) {
        if (line.rfind("summary: ", 0) == 0) total = std::stod(line.substr(9));
    }
    fs::remove(out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? total : -1;
}

// Coloured text to a caller on TCP who speaks `protocol`, beside cat into
// the same kind of socket; `self` is the benchmark's own filter, for the
// child that callgrind counts.
void ColouredTextToCaller(benchmark::State& state, CallerProtocol protocol, const std::string& self) {
    const bool counted = std::getenv(kUnderCallgrind) != nullptr;
    for (auto _ : state) {
        double seconds = 0;
        const std::size_t total = DoorTextToTcpCaller(ColouredLines(), pc::LineCharset::Cp437, seconds, protocol);
        state.counters["door_MB_per_s"] = static_cast<double>(total) / seconds / 1e6;
        state.counters["bytes"] = static_cast<double>(total);
        if (counted) continue;  // the child that callgrind counts writes the text only

        // The floor: cat of as many bytes into a loopback TCP socket.
        const std::string file = (fs::temp_directory_path() / "line_bench_text").string();
        {
            std::ofstream out(file, std::ios::binary);
            std::string sample;
            for (int i = 0; i < kLines; ++i) sample += ColouredLine(i) + "\r\n";
            while (static_cast<std::size_t>(out.tellp()) < total) out << sample;
        }
        fs::resize_file(file, total);
        Listener catListener;
        const int catReader = Dial(catListener.port, 1);
        const int catSocket = ::accept4(catListener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string catPath = terminal::FindOnPath("cat");
        const program::RunOptions catOptions = ToolOptions({file});
        const auto catStart = Clock::now();
        const pid_t cat = program::StartChild(catPath, catOptions, STDIN_FILENO, catSocket, STDERR_FILENO);
        ::close(catSocket);
        const Clock::time_point catEnd = ReadAll(catReader, total);
        ::waitpid(cat, nullptr, 0);
        ::close(catReader);
        state.counters["cat_MB_per_s"] =
            static_cast<double>(total) / std::chrono::duration<double>(catEnd - catStart).count() / 1e6;

        // Instructions a byte: the door side (the runtime, driver, UART model
        // and line, not the reading caller) and cat, whose own instructions
        // are the same into /dev/null (where the child's output goes) as into a
        // socket.
        const double door = CallgrindInstructions(
            {fs::canonical("/proc/self/exe").string(), "--benchmark_filter=" + self}, "*DoorTextToTcpCaller*");
        const double catCount = CallgrindInstructions({"cat", file});
        if (door > 0 && catCount > 0) {
            state.counters["door_instructions_per_byte"] = door / static_cast<double>(total);
            state.counters["cat_instructions_per_byte"] = catCount / static_cast<double>(total);
        } else {
            state.SetLabel("no instruction counts: valgrind did not run");
        }
        fs::remove(file);
    }
}

void BM_ColouredTextToTcpCaller(benchmark::State& state) {
    ColouredTextToCaller(state, CallerProtocol::Raw, "^BM_ColouredTextToTcpCaller/");
}
BENCHMARK(BM_ColouredTextToTcpCaller)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Most callers come by telnet: the same text through the telnet layer.
void BM_ColouredTextToTelnetCaller(benchmark::State& state) {
    ColouredTextToCaller(state, CallerProtocol::Telnet, "^BM_ColouredTextToTelnetCaller/");
}
BENCHMARK(BM_ColouredTextToTelnetCaller)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same coloured text with code page 437 art on each line, to a caller on
// utf8+ beside one without, in turns in one run: the door's time for the
// text each way (best of three) and how much longer utf8+ takes.
void BM_ColouredTextUtf8BesideCp437(benchmark::State& state) {
    std::vector<std::string> lines = ColouredLines();
    for (std::string& text : lines) text += " \xB3\xB0\xB1\xB2\xDB\xB3 \xC9\xCD\xBB \x10 Caf\x82";
    for (auto _ : state) {
        std::array<double, 2> best = {1e9, 1e9};
        std::array<std::size_t, 2> bytes{};
        for (int round = 0; round < 3; ++round) {
            for (int utf8 = 0; utf8 < 2; ++utf8) {
                double seconds = 0;
                bytes[utf8] =
                    DoorTextToTcpCaller(lines, utf8 != 0 ? pc::LineCharset::Utf8 : pc::LineCharset::Cp437, seconds);
                best[utf8] = std::min(best[utf8], seconds);
            }
        }
        state.counters["cp437_ms"] = best[0] * 1e3;
        state.counters["utf8_ms"] = best[1] * 1e3;
        state.counters["utf8_extra_percent"] = 100.0 * (best[1] / best[0] - 1.0);
        state.counters["cp437_bytes"] = static_cast<double>(bytes[0]);
        state.counters["utf8_bytes"] = static_cast<double>(bytes[1]);
    }
}
BENCHMARK(BM_ColouredTextUtf8BesideCp437)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU ticks and resident memory of `pid` from /proc.
void ProcStat(pid_t pid, double& cpuSeconds, double& rssKb) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / hz;  // utime, stime
    rssKb = std::stod(f[21]) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_DoorWaitingWithCaller(benchmark::State& state) {
    for (auto _ : state) {
        Tree tree;
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        const pid_t door = StartDoor(tree, "telnet+stdio", pair[0], pair[0]);
        ::close(pair[0]);
        std::string got;
        ReadUntil(pair[1], got, ":");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double cpuBefore = 0;
        double rss = 0;
        ProcStat(door, cpuBefore, rss);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double cpuAfter = 0;
        ProcStat(door, cpuAfter, rss);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (cpuAfter - cpuBefore) / wall;
        state.counters["rss_kB"] = rss;
        StopDoor(door);
        ::close(pair[1]);
    }
}
BENCHMARK(BM_DoorWaitingWithCaller)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StartToFirstByte(benchmark::State& state) {
    std::vector<double> samples;
    Tree tree;
    for (auto _ : state) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        const auto start = Clock::now();
        const pid_t door = StartDoor(tree, "stdio", pair[0], pair[0]);
        ::close(pair[0]);
        char byte = 0;
        if (::read(pair[1], &byte, 1) == 1) samples.push_back(Micros(Clock::now() - start));
        StopDoor(door);
        ::close(pair[1]);
    }
    const Percentiles p = Summarise(samples);
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;

    // The floor: starting a program that writes one byte at once.
    const std::string printfPath = terminal::FindOnPath("printf");
    const program::RunOptions printfOptions = ToolOptions({"x"});
    std::vector<double> floor;
    for (int i = 0; i < 50; ++i) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        const auto start = Clock::now();
        const pid_t child = program::StartChild(printfPath, printfOptions, STDIN_FILENO, pair[0], STDERR_FILENO);
        char byte = 0;
        if (::read(pair[1], &byte, 1) == 1) floor.push_back(Micros(Clock::now() - start));
        ::waitpid(child, nullptr, 0);
        ::close(pair[0]);
        ::close(pair[1]);
    }
    state.counters["floor_median_us"] = Summarise(floor).median;
}
BENCHMARK(BM_StartToFirstByte)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
