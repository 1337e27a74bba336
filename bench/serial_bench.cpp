// The serial path, measured:
//  - bytes a second from WriteText through the UART driver's transmit
//    buffer, its interrupt handler and the UART model to an in-memory line,
//    for a 16450 and a 16550A, beside the same text written locally only
//    (the floor: what the local screen alone costs);
//  - the CPU share of a door waiting for the caller's key in PollKey on the
//    host clock, beside the same wait in a local call.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "doorlib/door_state.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/tests/whole_machine.h"
#include "doorlib/video_writer.h"
#include "pc/board/clock.h"
#include "pc/dos/console.h"
#include "pc/board/io_bus.h"
#include "pc/machine.h"
#include "pc/lines/memory_line.h"
#include "pc/board/uart.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/port_record.h"
#include "serial/tick_timer.h"
#include "serial/uart_open.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the door is talking to: nothing (a local call) or a UART of a kind.
enum class Wiring : int64_t { LocalOnly, Uart16450, Uart16550A, Uart16550AFifoOn };

const char* WiringName(Wiring wiring) {
    switch (wiring) {
        case Wiring::LocalOnly:
            return "local only";
        case Wiring::Uart16450:
            return "16450";
        case Wiring::Uart16550A:
            return "16550A";
        case Wiring::Uart16550AFifoOn:
            return "16550A, FIFO on";
    }
    return "?";
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A substitute PC on the host clock with the door runtime's state as a
// started call leaves it: headless screen, capture off, no status line, and
// for a remote call COM1 open at 38400 8N1 with DTR and RTS up.
class CallMachine {
public:
    explicit CallMachine(Wiring wiring) {
        serial::InitPortRegistry();
        serial::ActivateUartDriver();
        doorlib::Door.Caller.LocalMode = wiring == Wiring::LocalOnly ? 1 : 0;
        doorlib::SetSecondsLeft(3600);
        doorlib::SetScreenRows(25);
        doorlib::Door.Emulation = "ANS";
        doorlib::VideoInit();
        pc::ConsoleWindow(1, 1, 80, 25);
        const auto now = static_cast<int32_t>(pc::BiosTicks());
        doorlib::Input.DoorStartTicks = now;
        doorlib::Input.LastKeyTicks = now;
        doorlib::Input.StatusRefreshTicks = now;
        if (wiring == Wiring::LocalOnly) return;
        const pc::UartKind kind = wiring == Wiring::Uart16450 ? pc::UartKind::Uart16450 : pc::UartKind::Uart16550A;
        line_ = &static_cast<pc::MemoryLine&>(pc::InstallUart(0x3F8, 4, kind, std::make_unique<pc::MemoryLine>()));
        if (wiring == Wiring::Uart16550AFifoOn) pc::outb(0x3F8 + 2, 0xC1);  // as a BBS may leave it
        serial::PortDriver.OpenPort(doorlib::Door.Port, 0, 1000, 1000);
        if (serial::PortStatus != serial::kStatusOk) return;
        serial::SetLine(doorlib::Door.Port, 38400, 0, 8, 1);
        serial::SetDtr(doorlib::Door.Port, true);
        serial::SetRts(doorlib::Door.Port, true);
    }
    ~CallMachine() {
        if (doorlib::Door.Port != nullptr) serial::ClosePort(doorlib::Door.Port);
    }
    CallMachine(const CallMachine&) = delete;
    CallMachine& operator=(const CallMachine&) = delete;

    bool ready() const { return doorlib::Door.Caller.LocalMode != 0 || doorlib::Door.Port != nullptr; }
    pc::MemoryLine* line() const { return line_; }

private:
    fixture::WholeMachine machine_{fixture::OnHostClock{}};  // first in, last out
    pc::MemoryLine* line_ = nullptr;
};

// Range(0): the Wiring.
void BM_WriteTextThroughTheDriver(benchmark::State& state) {
    const auto wiring = static_cast<Wiring>(state.range(0));
    state.SetLabel(WiringName(wiring));
    CallMachine machine(wiring);
    if (!machine.ready()) {
        state.SkipWithError("the port did not open");
        return;
    }
    const std::string text = std::string(70, 'w') + "\r\n";
    size_t arrived = 0;
    for (auto _ : state) {
        doorlib::WriteText(text);
        if (machine.line() != nullptr) arrived += machine.line()->TakeSent().size();
    }
    if (machine.line() != nullptr) {
        serial::WaitTransmitDrain(doorlib::Door.Port, 100);
        arrived += machine.line()->TakeSent().size();
        if (arrived != text.size() * state.iterations()) state.SkipWithError("bytes were lost on the way");
    }
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(text.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteTextThroughTheDriver)
    ->Arg(static_cast<int64_t>(Wiring::LocalOnly))
    ->Arg(static_cast<int64_t>(Wiring::Uart16450))
    ->Arg(static_cast<int64_t>(Wiring::Uart16550A))
    ->Arg(static_cast<int64_t>(Wiring::Uart16550AFifoOn))
    ->MinTime(2.0);

// A door at a prompt: PollKey in a loop for ten seconds of wall time with
// no key coming. Range(0): the Wiring.
void BM_WaitingForAKey(benchmark::State& state) {
    const auto wiring = static_cast<Wiring>(state.range(0));
    state.SetLabel(WiringName(wiring));
    for (auto _ : state) {
        CallMachine machine(wiring);
        if (!machine.ready()) {
            state.SkipWithError("the port did not open");
            return;
        }
        const auto start = Clock::now();
        const double cpuStart = ProcessCpuSeconds();
        uint64_t polls = 0;
        while (Clock::now() - start < std::chrono::seconds(10)) {
            benchmark::DoNotOptimize(doorlib::PollKey());
            ++polls;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = (ProcessCpuSeconds() - cpuStart) / wall * 100;
        state.counters["polls_per_s"] = static_cast<double>(polls) / wall;
    }
}
BENCHMARK(BM_WaitingForAKey)
    ->Arg(static_cast<int64_t>(Wiring::LocalOnly))
    ->Arg(static_cast<int64_t>(Wiring::Uart16550A))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
