// The serial port's interrupt service on any sequence of line events,
// register accesses and caller bytes: an open COM1 with small rings on a
// UART model of any kind whose far side is an in-memory line. Between the
// events the model is serviced and interrupts are taken as on the PC. The
// rings must stay whole, the bytes the door gets must be bytes the caller
// sent, in order, and the bytes the caller gets bytes the door queued, in
// order (bytes may be lost to full rings, never made up or swapped), and
// closing the port must give all its memory back.
//
// Input: one byte of choices (bits 0-1: UART kind; bit 2: hardware flow
// control; bit 3: software flow control; bits 4-5: how the clock runs), the
// ring sizes, then events of two bytes: kind and value.
#include <array>
#include <memory>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/board/io_bus.h"
#include "pc/board/uart.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/lines/memory_line.h"
#include "serial/flow_control.h"
#include "serial/interrupt_service.h"
#include "serial/line_control.h"
#include "serial/port_record.h"
#include "serial/uart_open.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kIrq = 4;
constexpr uint8_t kDataRegister = 0;
constexpr uint16_t kSmallestRing = 10;  // what the driver takes

// Readings of the tick counter to a tick: time passes while the driver
// works, and a wait on a line that takes nothing ends at its timer sooner or
// later; or (0) the clock stands still but for the events that move it, and
// such a wait ends at its read limit.
constexpr std::array<uint32_t, 4> kReadsPerTick = {1, 16, 256, 0};

struct Run {
    fuzz::Input* input = nullptr;
    pc::MemoryLine* line = nullptr;
    serial::PortHandle port = nullptr;
    std::string queued;      // caller bytes in the order they were queued
    std::string received;    // what GetChar gave
    std::string put;         // what the door queued
    bool orderKnown = true;  // no byte taken or forced past the driver
    uint32_t heapBefore = 0;
};
Run Now;

// Each ring's pointers inside it and its count within its size.
void CheckRings(const serial::PortRecord& p) {
    fuzz::Check(p.RxCount <= p.RxSize && p.TxCount <= p.TxSize, "a ring holds at most its size");
    fuzz::Check(p.RxHead >= p.RxBuffer && p.RxHead < p.RxEnd && p.RxTail >= p.RxBuffer && p.RxTail < p.RxEnd,
                "the receive ring's pointers stay inside it");
    fuzz::Check(p.TxHead >= p.TxBuffer && p.TxHead < p.TxEnd && p.TxTail >= p.TxBuffer && p.TxTail < p.TxEnd,
                "the transmit ring's pointers stay inside it");
    const auto used = [](const uint8_t* head, const uint8_t* tail, uint16_t size) {
        return static_cast<uint16_t>((head - tail + size) % size);
    };
    fuzz::Check(used(p.RxHead, p.RxTail, p.RxSize) == p.RxCount % p.RxSize, "the receive count fits its pointers");
    fuzz::Check(used(p.TxHead, p.TxTail, p.TxSize) == p.TxCount % p.TxSize, "the transmit count fits its pointers");
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

void Event(uint8_t kind, uint8_t value) {
    pc::MemoryLine& line = *Now.line;
    serial::PortHandle port = Now.port;
    switch (kind % 12) {
        case 0:
        case 1:
            line.Queue(std::string(1, static_cast<char>(value)));
            Now.queued += static_cast<char>(value);
            break;
        case 2: {
            const auto faults = static_cast<uint8_t>(Now.input->Byte() & 0x1C);
            line.QueueChar({value, faults});
            // A break reads as a zero byte, as on a real UART.
            Now.queued += static_cast<char>((faults & pc::kLineBreak) != 0 ? 0 : value);
            break;
        }
        case 3:
            line.PushNow({value, 0});
            Now.orderKnown = false;
            break;
        case 4: line.SetModemInputs(value & 0xF0); break;
        case 5: line.SetSendLimit(value == 0xFF ? pc::MemoryLine::kNoLimit : value); break;
        case 6:
            serial::PutChar(port, value);
            Now.put += static_cast<char>(value);
            break;
        case 7:
            for (uint8_t k = 0; k <= value % 8 && serial::CharReady(port); ++k) {
                uint8_t ch = 0;
                serial::GetChar(port, ch);
                Now.received += static_cast<char>(ch);
            }
            break;
        case 8:
            // A register read behind the driver's back; reading the data
            // register takes a byte the driver never sees.
            if (value % 8 == kDataRegister) Now.orderKnown = false;
            pc::inb(static_cast<uint16_t>(kBase + value % 8));
            break;
        case 9:
            pc::AdvanceTicks(value);
            pc::PollHost();
            break;
        case 10: serial::FlushBuffers(port, (value & 1) != 0, (value & 2) != 0); break;
        case 11:
            serial::ReadLineStatus(port);
            serial::ModemStatus(port);
            break;
    }
    pc::PollHost();
    CheckRings(*port);
}

void Body() {
    while (!Now.input->Empty()) {
        const uint8_t kind = Now.input->Byte();
        Event(kind, Now.input->Byte());
    }
    if (Now.orderKnown && (Now.port->SwFlowMode & serial::kSwFlowTransmit) == 0) {
        fuzz::Check(IsSubsequence(Now.received, Now.queued), "the door gets the caller's bytes in order");
    }
    if ((Now.port->SwFlowMode & serial::kSwFlowReceive) == 0) {
        fuzz::Check(IsSubsequence(Now.line->Sent(), Now.put), "the caller gets the door's bytes in order");
    }
    serial::ClosePort(Now.port);
    fuzz::Check(Now.port == nullptr, "the handle is none after the close");
    fuzz::Check(pc::HeapFreeTotal() == Now.heapBefore, "closing gives the port's memory back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choices = input.Byte();
    const uint16_t rxSize = static_cast<uint16_t>(kSmallestRing + input.Byte() % 64);
    const uint16_t txSize = static_cast<uint16_t>(kSmallestRing + input.Byte() % 64);
    fuzz::FreshMachine machine;
    serial::InitPortRegistry();
    serial::ActivateUartDriver();
    auto memoryLine = std::make_unique<pc::MemoryLine>();
    Now = Run{};
    Now.input = &input;
    Now.line = memoryLine.get();
    pc::RunManualClockWithReads(kReadsPerTick[(choices >> 4) & 3]);
    pc::InstallUart(kBase, kIrq, static_cast<pc::UartKind>(choices & 3), std::move(memoryLine));
    Now.heapBefore = pc::HeapFreeTotal();

    serial::OpenPort(Now.port, 0, rxSize, txSize);
    fuzz::Check(serial::PortStatus == serial::kStatusOk && Now.port != nullptr, "COM1 opens on its UART");
    serial::SetLine(Now.port, 9600, 0, 8, 1);
    if (choices & 4) {
        serial::SetHardwareFlow(Now.port, true, static_cast<uint16_t>(rxSize * 3 / 4),
                                static_cast<uint16_t>(rxSize / 4), serial::kFlowRtsReceive | serial::kFlowWatchCts);
    }
    if (choices & 8) {
        serial::SetSoftwareFlow(Now.port, true, static_cast<uint16_t>(rxSize * 3 / 4),
                                static_cast<uint16_t>(rxSize / 4), serial::kSwFlowReceive | serial::kSwFlowTransmit);
    }
    const int code = pc::testing::RunTestProgram({"door", "1"}, Body);
    fuzz::Check(code == 0, "the port's service never ends the program");
    return 0;
}
