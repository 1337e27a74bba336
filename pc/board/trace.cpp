// The developer's trace: one line buffered stdio stream, so that a door that
// dies leaves every line written before.
#include "pc/board/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/board/io_bus.h"

namespace pc {

namespace trace_detail {
// True only from a successful StartTrace to the next StopTrace. The inline hooks test it first, so
// the functions below use the stream and the clock unchecked.
bool on = false;
}  // namespace trace_detail

namespace {

constexpr uint16_t kUartPorts = 8;

struct TraceState {
    std::FILE* file = nullptr;
    uint64_t (*machineMicros)() = nullptr;  // the time each line starts with
    // Kept across StopTrace and filled even while the trace is off, so a trace started later
    // covers the UARTs already noted.
    std::vector<uint16_t> uartBases;
};

TraceState Trace;

const char* Direction(bool out) { return out ? "out" : "in"; }

// The telnet commands by code, from SE (240) to IAC (255).
constexpr std::array<const char*, 16> kTelnetCommands = {"SE", "NOP", "DM", "BRK",  "IP",   "AO", "AYT",  "EC",
                                                         "EL", "GA",  "SB", "WILL", "WONT", "DO", "DONT", "IAC"};
// Subtracted from a command to index the table: 251 gives 11, WILL, and 255, the highest byte,
// gives 15, the last entry.
constexpr uint8_t kFirstTelnetCommand = 240;

}  // namespace

bool StartTrace(const char* path, uint64_t (*machineMicros)(), std::string& error) {
    // Comes before the path check, so an empty path also ends a running trace.
    StopTrace();
    if (path == nullptr || *path == '\0') return true;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
        error = std::string("DOOR_TRACE: cannot write ") + path + ": " + std::strerror(errno);
        // A failed fdopen leaves the descriptor open and ours to close, after the message has used
        // errno, which close may change.
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Must precede the first output on the stream.
    std::setvbuf(file, nullptr, _IOLBF, 0);
    Trace.file = file;
    Trace.machineMicros = machineMicros;
    trace_detail::on = true;
    WatchPorts(&trace_detail::Port);
    return true;
}

void StopTrace() {
    // Unhooks the port watcher before the stream it writes to is closed.
    if (trace_detail::on) WatchPorts(nullptr);
    trace_detail::on = false;
    if (Trace.file != nullptr) std::fclose(Trace.file);
    Trace.file = nullptr;
}

void TraceUartPorts(uint16_t base) {
    for (const uint16_t known : Trace.uartBases) {
        // Noting a base again adds nothing.
        if (known == base) return;
    }
    Trace.uartBases.push_back(base);
}

namespace trace_detail {

void Port(uint16_t port, bool out, uint8_t value) {
    for (const uint16_t base : Trace.uartBases) {
        // The first test is needed because the difference is a signed int: a port below the base
        // would give a negative one, which is also under 8. Port 3FD with base 3F8 prints as
        // 3F8+5.
        if (port >= base && port - base < kUartPorts) {
            std::fprintf(Trace.file, "%" PRIu64 " uart %X+%u %s %02X\n", Trace.machineMicros(), base,
                         static_cast<unsigned>(port - base), Direction(out), value);
            return;
        }
    }
}

void Interrupt(uint8_t irq, uint8_t vector) {
    std::fprintf(Trace.file, "%" PRIu64 " irq %u vector %02X\n", Trace.machineMicros(), irq, vector);
}

void Line(uint16_t base, bool out, uint8_t byte) {
    std::fprintf(Trace.file, "%" PRIu64 " line %X %s %02X\n", Trace.machineMicros(), base, Direction(out), byte);
}

void Telnet(bool out, uint8_t command, int option) {
    const uint64_t micros = Trace.machineMicros();
    const char* dir = Direction(out);
    if (command >= kFirstTelnetCommand) {
        std::fprintf(Trace.file, "%" PRIu64 " telnet %s %s", micros, dir,
                     kTelnetCommands[command - kFirstTelnetCommand]);
    } else {
        std::fprintf(Trace.file, "%" PRIu64 " telnet %s %u", micros, dir, command);
    }
    // Option 0 is a real option and is printed; only a negative one is left out.
    if (option >= 0) std::fprintf(Trace.file, " %d", option);
    std::fputc('\n', Trace.file);
}

}  // namespace trace_detail

}  // namespace pc
