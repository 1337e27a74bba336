// The language run time: command line, exit chain, Halt and run-time errors.
#include "pc/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "pc/console.h"
#include "pc/console_server.h"
#include "pc/display.h"
#include "pc/hangup.h"
#include "pc/heap.h"
#include "pc/line_factory.h"
#include "pc/machine.h"
#include "pc/uart.h"

namespace pc {

namespace {

constexpr uint8_t kDefaultFileOpenMode = 2;  // read/write, compatibility sharing

struct RuntimeState {
    std::vector<std::string> args;
    std::string programName;
    std::string report;  // the noted lines, each ending in LF
};

RuntimeState Runtime;

// The host display is put back on every way out of the program.
class DisplayScope {
public:
    explicit DisplayScope(const MachineConfig& config) { DisplayStart(config); }
    ~DisplayScope() { DisplayStop(); }
    DisplayScope(const DisplayScope&) = delete;
    DisplayScope& operator=(const DisplayScope&) = delete;
};

std::string ProgramName(const char* path) {
    const std::string name(path != nullptr ? path : "");
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string HostText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? std::string(" ") : Cp437ToUtf8(static_cast<uint8_t>(c));
    }
    return out;
}

// DOOR_REPORT_FD: an inherited descriptor that must not reach the batch
// files' programs (the host reads it to its end); -1 without one.
int ReportDescriptor() {
    const char* text = std::getenv("DOOR_REPORT_FD");
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (*end != '\0' || fd < 0 || fd > 1023 || ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return -1;
    return static_cast<int>(fd);
}

void SendReport(int fd, int code) {
    if (fd < 0) return;
    const std::string text = "exit " + std::to_string(code) + "\n" + Runtime.report;
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

}  // namespace

void NoteForHost(std::string_view line) {
    Runtime.report += HostText(line);
    Runtime.report += '\n';
}

void TellHost(std::string_view line) {
    NoteForHost("error: " + std::string(line));
    if (Machine().screen != ScreenMode::Tty) {
        std::fprintf(stderr, "%s: %s\n", Runtime.programName.c_str(), HostText(line).c_str());
    }
}

ExitHandler ExitProc = nullptr;
uint8_t FileOpenMode = kDefaultFileOpenMode;

int ParamCount() { return Runtime.args.empty() ? 0 : static_cast<int>(Runtime.args.size()) - 1; }

std::string ParamStr(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Runtime.args.size()) return {};
    return Runtime.args[static_cast<std::size_t>(index)];
}

// Each handler is taken off the chain before it runs, so one that ends the
// program again (Halt, a run-time error) carries on with the rest of the
// chain instead of running itself once more.
void Halt(uint8_t code) {
    while (ExitHandler handler = ExitProc) {
        ExitProc = nullptr;
        handler();
    }
    throw ProgramEnd{code};
}

void RunError(uint16_t code, std::string_view what) {
    std::string line = "Runtime error " + std::to_string(code);
    if (!what.empty()) {
        line += ' ';
        line += what;
    }
    NoteForHost("error: " + line);
    if (WhereX() != 1) ConsoleWrite("\r\n");
    ConsoleWrite(line);
    ConsoleWrite("\r\n");
    Halt(static_cast<uint8_t>(code));
}

void IoCheck(uint16_t error, std::string_view what) {
    if (error != 0) RunError(error, what);
}

int RunProgram(const std::vector<std::string>& args, void (*body)()) {
    Runtime.args = args;
    try {
        try {
            body();
            Halt(0);
        } catch (const std::bad_alloc&) {
            // The host ran out before the program's own heap did: the same end.
            RunError(kErrHeapOverflow, "heap overflow");
        }
    } catch (const ProgramEnd& end) {
        return end.code;
    }
}

int HostMain(int argc, char** argv, uint32_t heapLimit, void (*body)()) {
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    // A file-size limit ends a write short (disk write error 101) instead of
    // killing the door midway.
    ::signal(SIGXFSZ, SIG_IGN);
    MachineConfig config;
    std::string error;
    bool ready = ReadMachineConfig(config, error);
    if (ready) {
        ResetMachine(config);
        ready = InstallConfiguredLines(config, program, error);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    HeapInit(heapLimit);
    Runtime.programName = program;
    const int report = ReportDescriptor();
    EnableConsoleServer(program);
    DisplayScope display(config);
    int code = 0;
    {
        HangupWatch hangup;  // inside the terminal's handlers, which a second signal reaches
        code = RunProgram(std::vector<std::string>(argv, argv + argc), body);
    }
    StopConsoleServer();  // the consoles get the last screen
    ResetUarts();  // the lines close (and hand back what they borrowed) while the machine still stands
    SendReport(report, code);
    return code;
}

void ResetRuntime() {
    Runtime = RuntimeState{};
    ExitProc = nullptr;
    FileOpenMode = kDefaultFileOpenMode;
}

}  // namespace pc
