// doorconsole: the sysop's console for doors running headless on this
// machine. Lists the running nodes, or draws one node's local screen on
// this terminal and, when attached, sends the keys typed here to the door
// as its local keyboard.
//
//   doorconsole list
//   doorconsole attach N     live screen, keys go to the door; Ctrl-] detaches
//   doorconsole watch N      live screen only; Ctrl-] ends
//
// The sockets are looked for where the doors put them (DOOR_CONSOLE, else
// $XDG_RUNTIME_DIR/doorconsole, /run/doorconsole or /tmp/doorconsole-<uid>);
// --dir FOLDER names the folder instead.
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/terminal/console_protocol.h"
#include "pc/terminal/program_info.h"
#include "pc/terminal/terminal.h"

namespace {

constexpr char kDetachKey = 0x1D;  // Ctrl-]
constexpr std::string_view kDetachName = "Ctrl-]";
constexpr int kStatusWaitMillis = 2000;
constexpr int kAnswerWaitMillis = 5000;
constexpr std::size_t kChunk = 4096;
constexpr std::string_view kSocketPrefix = "node";
constexpr std::string_view kSocketSuffix = ".sock";

constexpr const char* kUsage =
    "usage: doorconsole [--dir FOLDER] list\n"
    "       doorconsole [--dir FOLDER] attach NODE   (Ctrl-] detaches)\n"
    "       doorconsole [--dir FOLDER] watch NODE\n";

// A connected socket to `path`, -1 when nothing answers there.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads more of the socket into `reader` within `millis`; false at the end,
// on an error or when nothing came in time.
bool ReadMore(int fd, pc::ConsoleReader& reader, int millis) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, millis) <= 0) return false;
    char buffer[kChunk];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    reader.buffer.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Sends the hello and takes the door's answer; the reason when refused. A
// door that refuses the peer does so before the hello, which may then find
// the socket closed: the answer is read all the same.
std::optional<std::string> Hello(int fd, pc::ConsoleMode mode, pc::ConsoleReader& reader) {
    SendAll(fd, pc::ConsoleHelloLine(mode));
    for (;;) {
        std::string reason;
        const pc::ConsoleRead read = pc::TakeConsoleAnswer(reader, reason);
        if (read == pc::ConsoleRead::Done) return std::nullopt;
        if (read == pc::ConsoleRead::Bad) return reason;
        if (!ReadMore(fd, reader, kAnswerWaitMillis)) return "the door closed the console without an answer";
    }
}

// The node numbers of the sockets in `folder`, in order.
std::vector<int> Nodes(const std::string& folder) {
    std::vector<int> nodes;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kSocketPrefix) || !name.ends_with(kSocketSuffix)) continue;
        const std::string_view digits =
            name.substr(kSocketPrefix.size(), name.size() - kSocketPrefix.size() - kSocketSuffix.size());
        int node = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), node);
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) nodes.push_back(node);
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::string NodeSocket(const std::string& folder, int node) {
    return pc::ConsoleSocketPath(folder, std::string(kSocketPrefix) + std::to_string(node));
}

// The status text of a node as key=value pairs ("error" and the reason when
// the door refuses); nullopt when nothing answers.
using Status = std::map<std::string, std::string>;

Status ParseStatus(std::string_view text) {
    Status status;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            status[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return status;
}

std::optional<Status> NodeStatus(const std::string& folder, int node) {
    const int fd = Connect(NodeSocket(folder, node));
    if (fd < 0) return std::nullopt;  // left by a door that is gone
    pc::ConsoleReader reader;
    std::optional<Status> status;
    if (const auto reason = Hello(fd, pc::ConsoleMode::Status, reader)) {
        status = Status{{"node", std::to_string(node)}, {"error", *reason}};
    } else {
        pc::ConsoleFrame frame;
        while (pc::TakeConsoleFrame(reader, pc::kMaxConsoleFrame, frame) == pc::ConsoleRead::Incomplete) {
            if (!ReadMore(fd, reader, kStatusWaitMillis)) break;
        }
        if (frame.type == pc::kConsoleStatusFrame) status = ParseStatus(frame.payload);
    }
    ::close(fd);
    return status;
}

std::string Since(const std::string& epochText) {
    long long epoch = 0;
    std::from_chars(epochText.data(), epochText.data() + epochText.size(), epoch);
    const std::time_t when = static_cast<std::time_t>(epoch);
    std::tm local{};
    char text[16] = "?";
    if (epoch > 0 && ::localtime_r(&when, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

int List(const std::string& folder) {
    std::vector<Status> rows;
    for (const int node : Nodes(folder)) {
        if (auto status = NodeStatus(folder, node)) rows.push_back(std::move(*status));
    }
    if (rows.empty()) {
        std::printf("no running nodes in %s\n", folder.c_str());
        return 0;
    }
    std::printf("%-5s %-10s %-24s %8s  %-15s %s\n", "NODE", "DOOR", "CALLER", "LEFT", "WAITING FOR", "SINCE");
    for (auto& row : rows) {
        if (row.contains("error")) {
            std::printf("%-5s %s\n", row["node"].c_str(), row["error"].c_str());
            continue;
        }
        std::printf("%-5s %-10s %-24s %7ss  %-15s %s\n", row["node"].c_str(), row["door"].c_str(),
                    row["caller"].c_str(), row["seconds_left"].c_str(), row["waiting"].c_str(),
                    Since(row["since"]).c_str());
    }
    return 0;
}

constexpr unsigned kScreenColumns = 80;
constexpr unsigned kScreenRows = 25;

// The terminal's size; zeros when standard output is no terminal.
winsize TerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = winsize{};
    return size;
}

unsigned TerminalRows() { return TerminalSize().ws_row; }

// What leaves the terminal as the shell wants it: plain colours, the
// cursor shown, on a fresh line at the bottom.
std::string RestoreText() {
    const unsigned rows = TerminalRows();
    return "\x1b[0m\x1b[?25h\x1b[" + std::to_string(rows > 0 ? rows : kScreenRows) + ";1H\r\n";
}

// Passes the screen frames to the terminal and the typed keys to the door
// until the door ends or the detach key is typed. True when detached.
bool Session(int fd, pc::ConsoleReader& reader, bool typing, const pc::TerminalSession& terminal) {
    pc::ConsoleFrame frame;
    for (;;) {
        for (;;) {
            const pc::ConsoleRead read = pc::TakeConsoleFrame(reader, pc::kMaxConsoleFrame, frame);
            if (read != pc::ConsoleRead::Done) break;
            if (frame.type == pc::kConsoleScreenFrame) terminal.Write(frame.payload);
        }
        pollfd entries[2] = {{fd, POLLIN, 0}, {terminal.inputFd(), POLLIN, 0}};
        if (::poll(entries, terminal.inputFd() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (entries[0].revents != 0) {
            char buffer[kChunk];
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) return false;
            reader.buffer.append(buffer, static_cast<std::size_t>(count));
        }
        if (terminal.inputFd() >= 0 && entries[1].revents != 0) {
            char buffer[pc::kMaxConsoleKeyFrame];
            const ssize_t count = ::read(terminal.inputFd(), buffer, sizeof buffer);
            if (count <= 0) continue;
            const std::string_view typed(buffer, static_cast<std::size_t>(count));
            const std::size_t detach = typed.find(kDetachKey);
            if (typing && detach != 0) {
                std::string keys;
                pc::AppendConsoleFrame(keys, pc::kConsoleKeysFrame, typed.substr(0, detach));
                if (!SendAll(fd, keys)) return false;
            }
            if (detach != std::string_view::npos) return true;
        }
    }
}

int Attach(const std::string& folder, int node, bool typing) {
    const int fd = Connect(NodeSocket(folder, node));
    if (fd < 0) {
        std::fprintf(stderr, "doorconsole: no door is running on node %d (%s)\n", node,
                     NodeSocket(folder, node).c_str());
        return 1;
    }
    pc::ConsoleReader reader;
    const pc::ConsoleMode mode = typing ? pc::ConsoleMode::Attach : pc::ConsoleMode::Watch;
    if (const auto reason = Hello(fd, mode, reader)) {
        std::fprintf(stderr, "doorconsole: node %d: %s\n", node, reason->c_str());
        ::close(fd);
        return 1;
    }
    const winsize size = TerminalSize();
    if (size.ws_row != 0 && (size.ws_col < kScreenColumns || size.ws_row < kScreenRows)) {
        std::fprintf(stderr, "doorconsole: this terminal is %ux%u; the door's screen needs %ux%u\n", size.ws_col,
                     size.ws_row, kScreenColumns, kScreenRows);
    }
    const std::string banner = std::string(typing ? "Attached to" : "Watching") + " node " + std::to_string(node) +
                               ": " + std::string(kDetachName) + (typing ? " detaches" : " ends");
    bool detached = false;
    {
        pc::TerminalSession terminal(STDIN_FILENO, STDOUT_FILENO, RestoreText());
        // The banner in the window title and on the row below the door's
        // screen, where the terminal has one; the first frame draws the screen.
        terminal.Write("\x1b]2;doorconsole: " + banner + "\a\x1b[0m\x1b[2J\x1b[" +
                       std::to_string(std::max(TerminalRows(), kScreenRows + 1)) + ";1H" + banner);
        detached = Session(fd, reader, typing, terminal);
        terminal.Write(RestoreText());
    }
    ::close(fd);
    std::printf("%s\n", detached ? ("Detached from node " + std::to_string(node) + "; the door runs on.").c_str()
                                 : ("The door on node " + std::to_string(node) + " has ended.").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "doorconsole", kUsage)) return *answered;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string folder;
    if (args.size() >= 2 && args[0] == "--dir") {
        folder = std::string(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    } else {
        std::string error;
        if (!pc::ConsoleFolder(false, folder, error)) {
            std::fprintf(stderr, "doorconsole: %s\n", error.c_str());
            return 1;
        }
        if (folder.empty()) {
            std::fprintf(stderr, "doorconsole: DOOR_CONSOLE is off: the doors offer no console\n");
            return 1;
        }
    }
    if (args.size() == 1 && args[0] == "list") return List(folder);
    if (args.size() == 2 && (args[0] == "attach" || args[0] == "watch")) {
        int node = 0;
        const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), node);
        if (error == std::errc() && end == args[1].data() + args[1].size() && node >= 1 && node <= 255) {
            return Attach(folder, node, args[0] == "attach");
        }
    }
    std::fputs(kUsage, stderr);
    return 2;
}
