// A caller's line as the door's port operations see it, for unit tests and
// fuzz targets: bytes that are in the receive buffer from a given tick on,
// everything sent to the caller, and a carrier that can drop. Installed in
// place of the port driver's operations on the hardware.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/board/clock.h"
#include "serial/port_record.h"

namespace serial::testing {

struct Arrival {
    uint8_t ch;
    uint32_t at;  // absolute tick at which the byte is in the receive buffer
};

struct FakePortLine {
    PortRecord port;
    std::deque<Arrival> incoming;
    std::string sent;
    bool carrier = true;
    uint32_t carrierDropAt = UINT32_MAX;
    // CharReady that finds nothing moves the manual clock one tick, so
    // waits on the line end.
    bool clockRunsWhileIdle = false;
    uint32_t portCalls = 0;
    // Run at each CharReady before it looks at the queue (a caller who
    // answers what the door sent).
    void (*beforeCharReady)() = nullptr;
};

// The line the installed operations act on.
inline FakePortLine* ActiveFakeLine = nullptr;

// `text` arrives on `line`, each byte in the receive buffer from tick `at`.
inline void Arrive(FakePortLine& line, std::string_view text, uint32_t at = 0) {
    for (char c : text) line.incoming.push_back({static_cast<uint8_t>(c), at});
}

inline bool CarrierUp(const FakePortLine& line) { return line.carrier && pc::BiosTicks() < line.carrierDropAt; }

// The port operations act on `line` from now on; its carrier is up.
inline void InstallFakePortLine(FakePortLine& line) {
    ActiveFakeLine = &line;
    line.port.MsrShadow = 0xB0;
    PortDriver.CharReady = [](PortHandle) {
        FakePortLine& fake = *ActiveFakeLine;
        ++fake.portCalls;
        if (fake.beforeCharReady != nullptr) fake.beforeCharReady();
        if (!fake.incoming.empty() && fake.incoming.front().at <= pc::BiosTicks()) return true;
        if (fake.clockRunsWhileIdle) pc::AdvanceTicks(1);
        return false;
    };
    PortDriver.GetChar = [](PortHandle, uint8_t& ch) {
        FakePortLine& fake = *ActiveFakeLine;
        ++fake.portCalls;
        ch = 0xFF;
        PortStatus = kStatusRxEmpty;
        if (fake.incoming.empty()) return;
        ch = fake.incoming.front().ch;
        fake.incoming.pop_front();
        PortStatus = kStatusOk;
    };
    PortDriver.ModemStatus = [](PortHandle handle) -> uint8_t {
        ++ActiveFakeLine->portCalls;
        handle->MsrShadow = CarrierUp(*ActiveFakeLine) ? 0xB0 : 0x30;
        return handle->MsrShadow;
    };
    PortDriver.PutChar = [](PortHandle, uint8_t ch) {
        ++ActiveFakeLine->portCalls;
        ActiveFakeLine->sent.push_back(static_cast<char>(ch));
    };
    PortDriver.TransmitReady = [](PortHandle) { return true; };
    PortDriver.BufferCounts = [](PortHandle, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed, uint16_t& txUsed) {
        rxFree = 1000;
        txFree = 1000;
        rxUsed = 0;
        txUsed = 0;
    };
    PortDriver.ClosePort = [](PortHandle& handle) { handle = nullptr; };
}

}  // namespace serial::testing
