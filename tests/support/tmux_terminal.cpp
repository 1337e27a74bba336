#include "tests/support/tmux_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/program_runner.h"

namespace terminal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kTmuxTimeLimitMs = 10000;

// Applies the parameters of one SGR sequence to `cell`'s colours.
void ApplySgr(std::string_view params, Cell& cell) {
    std::vector<int> values;
    int value = 0;
    for (char ch : params) {
        if (ch == ';') {
            values.push_back(value);
            value = 0;
        } else if (ch >= '0' && ch <= '9') {
            value = value * 10 + (ch - '0');
        }
    }
    values.push_back(value);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        if (v == 0) {
            cell = Cell{};
        } else if (v == 5) {
            cell.blink = true;
        } else if (v == 25) {
            cell.blink = false;
        } else if (v >= 30 && v <= 37) {
            cell.fore = v - 30;
        } else if (v >= 90 && v <= 97) {
            cell.fore = v - 90 + 8;
        } else if (v == 39) {
            cell.fore = kDefaultColour;
        } else if (v >= 40 && v <= 47) {
            cell.back = v - 40;
        } else if (v >= 100 && v <= 107) {
            cell.back = v - 100 + 8;
        } else if (v == 49) {
            cell.back = kDefaultColour;
        } else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
            (v == 38 ? cell.fore : cell.back) = values[i + 2];
            i += 2;
        }
    }
}

std::size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The test's environment without the tmux the tests may run in.
program::Environment EnvironmentOutsideTmux() {
    return program::WithVariable(program::WithVariable(program::HostEnvironment(), "TMUX", nullptr), "TMUX_PANE",
                                 nullptr);
}

// Process ids repeat across pid namespaces that share /tmp (containers side
// by side), so a random part keeps two runs off one server.
std::string UniqueSocketName() {
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device{}();
    return "doors-test-" + std::to_string(getpid()) + "-" + std::to_string(salt) + "-" + std::to_string(counter++);
}

}  // namespace

std::string Screen::Row(std::size_t row) const {
    std::string text;
    if (row >= rows.size()) return text;
    for (const Cell& cell : rows[row]) text += cell.glyph;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Screen::Text() const {
    std::string text;
    for (std::size_t row = 0; row < rows.size(); ++row) text += Row(row) + "\n";
    return text;
}

std::optional<std::size_t> Screen::FindRow(std::string_view part) const {
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (Row(row).find(part) != std::string::npos) return row;
    }
    return std::nullopt;
}

Screen ParseCapture(std::string_view capture) {
    Screen screen;
    screen.rows.emplace_back();
    Cell pen;
    std::size_t i = 0;
    while (i < capture.size()) {
        const unsigned char ch = static_cast<unsigned char>(capture[i]);
        if (ch == '\n') {
            screen.rows.emplace_back();
            ++i;
        } else if (ch == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            const std::size_t end = capture.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
            if (end == std::string_view::npos) break;
            if (capture[end] == 'm') ApplySgr(capture.substr(i + 2, end - i - 2), pen);
            i = end + 1;
        } else {
            Cell cell = pen;
            cell.glyph = std::string(capture.substr(i, Utf8Length(ch)));
            screen.rows.back().push_back(cell);
            i += cell.glyph.size();
        }
    }
    if (screen.rows.back().empty()) screen.rows.pop_back();  // after the last line feed
    return screen;
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char ch : text) {
        if (ch == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    return quoted + "'";
}

TmuxWindow::TmuxWindow(const std::string& tmux, const std::string& script)
    : tmux_(tmux), socket_(UniqueSocketName()) {
    // No configuration file: the window is the plain tmux terminal.
    started_ = Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(kColumns), "-y",
                     std::to_string(kRows), "sh " + ShellQuote(script)});
    if (started_ && Tmux({"display-message", "-p", "#{socket_path}"}, &socketPath_)) {
        socketPath_.erase(socketPath_.find_last_not_of('\n') + 1);
    }
}

TmuxWindow::~TmuxWindow() {
    Tmux({"kill-server"});
    if (!socketPath_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(socketPath_, ignored);
    }
}

bool TmuxWindow::Tmux(const std::vector<std::string>& args, std::string* out) const {
    program::RunOptions options;
    options.args = {"-L", socket_};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = EnvironmentOutsideTmux();
    options.timeLimitMs = kTmuxTimeLimitMs;
    const program::RunResult result = program::Run(tmux_, options);
    if (out != nullptr) *out = result.out;
    return result.exitCode == 0;
}

std::optional<Screen> TmuxWindow::Capture() const {
    std::string out;
    if (!Tmux({"capture-pane", "-p", "-e"}, &out)) return std::nullopt;
    return ParseCapture(out);
}

bool TmuxWindow::SendKeys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args);
}

std::string TmuxWindow::Query(const std::string& format) const {
    std::string out;
    Tmux({"display-message", "-p", format}, &out);
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

Screen TmuxWindow::WaitFor(const std::function<bool(const Screen&)>& ready, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    Screen last;
    for (;;) {
        if (std::optional<Screen> screen = Capture()) {
            last = std::move(*screen);
            if (ready(last)) return last;
        }
        if (Clock::now() > deadline) return last;
        std::this_thread::sleep_for(kPollInterval);
    }
}

Screen TmuxWindow::WaitForText(std::string_view part, std::chrono::milliseconds timeout) const {
    return WaitFor([part](const Screen& screen) { return screen.FindRow(part).has_value(); }, timeout);
}

std::string WriteDoorScript(const program::BbsTree& tree, const std::string& binary,
                            const std::vector<std::string>& args, const program::Environment& env) {
    std::string script = "cd ";
    script += ShellQuote(tree.HostPath("WORK")) + " || exit 1\n";
    for (const auto& [name, value] : program::WithSanitizerOptions(env)) script += "export " + name + "=" + ShellQuote(value) + "\n";
    script += "stty -g > ../before.txt\n";
    script += ShellQuote(binary);
    for (const std::string& arg : args) {
        script += ' ';
        script += ShellQuote(arg);
    }
    script +=
        "\nrc=$?\n"
        "stty -g > ../after.txt\n"
        // Made whole, then named: a test that sees rc.txt reads all of it.
        "echo \"rc=$rc\" > ../rc.txt.part && mv ../rc.txt.part ../rc.txt\n"
        "printf 'shell again\\n'\n"
        "exec sleep 600\n";
    tree.Write("run.sh", script);
    return tree.HostPath("run.sh");
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace terminal
