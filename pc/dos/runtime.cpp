// The language run time: command line, exit chain, Halt and run-time errors.
#include "pc/dos/runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "pc/base/cp437.h"
#include "pc/dos/console.h"

namespace pc {

namespace {

constexpr uint8_t kDefaultFileOpenMode = 2;  // read/write, compatibility sharing

struct RuntimeState {
    std::vector<std::string> args;
    std::string programName;
    std::string report;  // the noted lines, each ending in LF
    bool screenOnTty = false;
};

RuntimeState Runtime;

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

}  // namespace

void SendHostReport(int fd, int code) {
    if (fd < 0) return;
    const std::string text = "exit " + std::to_string(code) + "\n" + Runtime.report;
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
}

void NoteForHost(std::string_view line) {
    Runtime.report += HostText(line);
    Runtime.report += '\n';
}

void TellHost(std::string_view line) {
    NoteForHost("error: " + std::string(line));
    if (!Runtime.screenOnTty) {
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

int StartHostReport(std::string_view program) {
    Runtime.programName = std::string(program);
    return ReportDescriptor();
}

void ResetRuntime(bool screenOnTty) {
    Runtime = RuntimeState{};
    Runtime.screenOnTty = screenOnTty;
    ExitProc = nullptr;
    FileOpenMode = kDefaultFileOpenMode;
}

}  // namespace pc
