// The language run time: command line, exit chain, Halt and run-time errors.
#include "pc/runtime.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "pc/console.h"
#include "pc/display.h"
#include "pc/hangup.h"
#include "pc/heap.h"
#include "pc/line_factory.h"
#include "pc/machine.h"
#include "pc/trace.h"
#include "pc/uart.h"

namespace pc {

namespace {

constexpr uint8_t kDefaultFileOpenMode = 2;  // read/write, compatibility sharing

struct RuntimeState {
    std::vector<std::string> args;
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

}  // namespace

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
    bool ready = ReadMachineConfig(config, error) && StartTrace(std::getenv("DOOR_TRACE"), error);
    if (ready) {
        ResetMachine(config);
        ready = InstallConfiguredLines(config, program, error);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    HeapInit(heapLimit);
    DisplayScope display(config);
    int code = 0;
    {
        HangupWatch hangup;  // inside the terminal's handlers, which a second signal reaches
        code = RunProgram(std::vector<std::string>(argv, argv + argc), body);
    }
    ResetUarts();  // the lines close (and hand back what they borrowed) while the machine still stands
    return code;
}

void ResetRuntime() {
    Runtime = RuntimeState{};
    ExitProc = nullptr;
    FileOpenMode = kDefaultFileOpenMode;
}

}  // namespace pc
