// The reset of the whole substitute PC, and the host entry that builds it
// from the environment.
#include "pc/machine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/board/keyboard.h"
#include "pc/board/trace.h"
#include "pc/board/uart.h"
#include "pc/board/video.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/lines/line_factory.h"
#include "pc/terminal/console_server.h"
#include "pc/terminal/display.h"

namespace pc {

namespace {

// A program that sets no limit of its own gets all of conventional memory.
constexpr uint32_t kConventionalMemory = 640 * 1024;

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

// The clock is left as it is: it follows the host unless a test has put a
// manual clock in (TestMachine sets and clears it around the reset).
void ResetMachine(const MachineConfig& config) {
    const bool screenOnTty = config.screen == ScreenMode::Tty;
    ResetRuntime(screenOnTty);
    ResetHangup();
    ResetUarts();  // before the host events and the bus they are entered in
    ResetConsoleServer();
    ResetHostEvents();
    ResetIoBus();
    ResetInterrupts();  // maps the interrupt controllers on the fresh bus
    ResetDisplay();     // its refresh runs in the host poll after the interrupts are taken
    ResetDos();
    ResetDrives(config.drives);
    ResetProgramRuns(config.batchSeconds, screenOnTty);
    ResetVideo(config.adapter, config.rows, config.ps2);
    ResetConsole();
    ResetKeyboard();
    HeapInit(kConventionalMemory);
}

int HostMain(int argc, char** argv, uint32_t heapLimit, void (*body)()) {
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    // A file-size limit ends a write short (disk write error 101) instead of
    // killing the door midway.
    ::signal(SIGXFSZ, SIG_IGN);
    MachineConfig config;
    std::string error;
    bool ready = ReadMachineConfig(config, error) && StartTrace(std::getenv("DOOR_TRACE"), &MachineMicros, error);
    if (ready) {
        ResetMachine(config);
        ready = InstallConfiguredLines(config, program, error);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 1;
    }
    HeapInit(heapLimit);
    const int report = StartHostReport(program);
    EnableConsoleServer(program);
    DisplayScope display(config);
    int code = 0;
    {
        HangupWatch hangup;  // inside the terminal's handlers, which a second signal reaches
        code = RunProgram(std::vector<std::string>(argv, argv + argc), body);
    }
    StopConsoleServer();  // the consoles get the last screen
    ResetUarts();  // the lines close (and hand back what they borrowed) while the machine still stands
    SendHostReport(report, code);
    return code;
}

}  // namespace pc
