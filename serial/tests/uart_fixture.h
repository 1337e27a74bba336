// Test support for the UART driver: a fresh substitute PC with the driver
// activated, UART models of a chosen kind wired to in-memory lines, and the
// register reads a test checks the driver's work with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pc/board/clock.h"
#include "pc/dos/heap.h"
#include "pc/board/host_events.h"
#include "pc/board/io_bus.h"
#include "pc/lines/memory_line.h"
#include "pc/testing/testing.h"
#include "pc/board/uart.h"
#include "serial/driver_reset.h"
#include "serial/port_record.h"
#include "serial/uart_open.h"

namespace uarttest {

inline constexpr uint16_t kCom1 = 0x3F8;
inline constexpr uint16_t kCom2 = 0x2F8;
inline constexpr uint8_t kLinesUp = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;

inline const char* KindName(pc::UartKind kind) {
    switch (kind) {
        case pc::UartKind::Uart8250B:
            return "8250B";
        case pc::UartKind::Uart16450:
            return "16450";
        case pc::UartKind::Uart16550:
            return "16550";
        case pc::UartKind::Uart16550A:
            return "16550A";
    }
    return "?";
}

inline constexpr pc::UartKind kAllKinds[] = {pc::UartKind::Uart8250B, pc::UartKind::Uart16450,
                                             pc::UartKind::Uart16550, pc::UartKind::Uart16550A};

// A machine for one test (or one row of a table): manual clock, the
// registry and the UART driver activated; ports left open are closed at the
// end.
class DriverMachine {
public:
    explicit DriverMachine(pc::MachineConfig config = {}) : machine_(std::move(config), 1000) {
        serial::ResetSerial();
        serial::InitPortRegistry();
        serial::ActivateUartDriver();
        heapAtStart_ = pc::HeapFreeTotal();
    }
    ~DriverMachine() {
        if (clockSource_ >= 0) pc::RemoveHostEventSource(clockSource_);
        for (int slot = 1; slot <= serial::kRegistrySlots; ++slot) {
            if (serial::PortRegistry[slot] != nullptr) serial::ClosePort(serial::PortRegistry[slot]);
        }
        serial::ResetSerial();
    }
    DriverMachine(const DriverMachine&) = delete;
    DriverMachine& operator=(const DriverMachine&) = delete;

    // A UART of `kind` at `base` on `irq`, wired to a fresh in-memory line.
    pc::MemoryLine& Wire(uint16_t base, uint8_t irq, pc::UartKind kind = pc::UartKind::Uart16550A) {
        return static_cast<pc::MemoryLine&>(pc::InstallUart(base, irq, kind, std::make_unique<pc::MemoryLine>()));
    }

    // Opens port `index` and expects success.
    serial::PortHandle Open(uint8_t index, uint16_t rxSize = 100, uint16_t txSize = 100) {
        serial::PortHandle handle = nullptr;
        serial::OpenPort(handle, index, rxSize, txSize);
        EXPECT_EQ(serial::PortStatus, serial::kStatusOk);
        return handle;
    }

    // The manual clock moves one tick every `pollsPerTick` host poll points,
    // so waits bounded in ticks end.
    void LetClockRun(uint32_t pollsPerTick = 1) {
        pc::HostEventSource source;
        source.pump = [pollsPerTick, polls = uint32_t{0}]() mutable {
            if (++polls == pollsPerTick) {
                polls = 0;
                pc::AdvanceTicks(1);
            }
            return false;
        };
        clockSource_ = pc::AddHostEventSource(source);
    }

    uint32_t HeapAtStart() const { return heapAtStart_; }

private:
    pc::testing::TestMachine machine_;
    uint32_t heapAtStart_ = 0;
    int clockSource_ = -1;
};

class DriverTest : public ::testing::Test {
protected:
    DriverMachine pc_;
};

// Host poll points: the line moves and pending interrupts are taken.
inline void Settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) pc::PollHost();
}

inline uint16_t ReadDivisor(uint16_t base) {
    const uint8_t lcr = pc::inb(base + 3);
    pc::outb(base + 3, static_cast<uint8_t>(lcr | 0x80));
    const auto divisor = static_cast<uint16_t>(pc::inb(base) | pc::inb(base + 1) << 8);
    pc::outb(base + 3, lcr);
    return divisor;
}

inline void WriteDivisor(uint16_t base, uint16_t divisor) {
    const uint8_t lcr = pc::inb(base + 3);
    pc::outb(base + 3, static_cast<uint8_t>(lcr | 0x80));
    pc::outb(base, static_cast<uint8_t>(divisor & 0xFF));
    pc::outb(base + 1, static_cast<uint8_t>(divisor >> 8));
    pc::outb(base + 3, lcr);
}

// Sends `text` through PutChar and lets the line take it.
inline void Put(serial::PortHandle port, const std::string& text) {
    for (char c : text) serial::PortDriver.PutChar(port, static_cast<uint8_t>(c));
    Settle();
}

// Everything waiting in the receive buffer, taken with GetChar.
inline std::string TakeReceived(serial::PortHandle port) {
    std::string bytes;
    uint8_t ch = 0;
    while (serial::PortDriver.CharReady(port)) {
        serial::PortDriver.GetChar(port, ch);
        bytes.push_back(static_cast<char>(ch));
    }
    return bytes;
}

}  // namespace uarttest
