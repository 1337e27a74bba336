// Test support for the runtime's start-up and shutdown: a BBS tree in a
// scratch folder on drive C (C:\BBS, C:\DROP, C:\CAP) with drop files built
// at their documented offsets, and a port driver that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/machine.h"
#include "pc/testing/testing.h"
#include "serial/port_record.h"
#include "tests/support/drop_fixture.h"

namespace doortest {

inline constexpr uint32_t kStartTicks = 5000;

class DoorTree {
public:
    explicit DoorTree(uint8_t rows = 25) {
        for (const char* dir : {"BBS", "DROP", "CAP"}) std::filesystem::create_directories(scratch.path() + "/" + dir);
        pc::MachineConfig machineConfig;
        machineConfig.drives['C' - 'A'] = scratch.path();
        machineConfig.rows = rows;
        machine = std::make_unique<fixture::WholeMachine>(machineConfig, kStartTicks);
        setenv("SYSTEM", "C:\\BBS", 1);
        config.DropFileDir = "C:\\DROP";
        config.CaptureDir = "C:\\CAP";
    }
    ~DoorTree() { unsetenv("SYSTEM"); }
    DoorTree(const DoorTree&) = delete;
    DoorTree& operator=(const DoorTree&) = delete;

    std::string ConfigName(const std::string& node = "3") const { return "BBS/CONFIG." + node; }
    std::string CallerName(const std::string& node = "3") const { return "DROP/NVDOOR." + node; }

    void WriteConfig(const std::string& node = "3") const {
        scratch.Write(ConfigName(node), fixture::NodeConfigImage(config));
    }
    void WriteCaller(const std::string& node = "3") const {
        scratch.Write(CallerName(node), fixture::CallerImage(caller));
    }
    void WriteDropFiles(const std::string& node = "3") const {
        WriteConfig(node);
        WriteCaller(node);
    }

    pc::testing::ScratchDir scratch;
    std::unique_ptr<fixture::WholeMachine> machine;
    fixture::NodeConfigFields config;
    fixture::CallerFields caller;
};

// The screen row without its trailing blanks.
inline std::string RowText(uint8_t row) {
    std::string text = pc::testing::ScreenRowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// A port driver for the slots the runtime uses: each call but BufferCounts
// writes one line to Fake.log; OpenPort hands out Fake.port.
struct FakeDriver {
    std::vector<std::string> log;
    serial::PortRecord port;
    uint16_t openStatus = serial::kStatusOk;
};
inline FakeDriver Fake;

inline std::string Num(long value) { return std::to_string(value); }

inline void InstallFakeDriver() {
    Fake = FakeDriver{};
    serial::PortDriver.OpenPort = [](serial::PortHandle& handle, uint8_t index, uint16_t rx, uint16_t tx) {
        Fake.log.push_back("OpenPort " + Num(index) + " " + Num(rx) + " " + Num(tx));
        serial::PortStatus = Fake.openStatus;
        if (Fake.openStatus != serial::kStatusOk) return;
        Fake.port.Options = serial::kDefaultPortOptions;
        Fake.port.McrShadow = 0;
        handle = &Fake.port;
    };
    serial::PortDriver.ClosePort = [](serial::PortHandle& handle) {
        Fake.log.push_back(handle == &Fake.port ? "ClosePort" : "ClosePort (unknown handle)");
        handle = nullptr;
    };
    serial::PortDriver.SetLine = [](serial::PortHandle, int32_t speed, uint8_t parity, uint8_t data, uint8_t stop) {
        Fake.log.push_back("SetLine " + Num(speed) + " " + Num(parity) + " " + Num(data) + " " + Num(stop));
    };
    serial::PortDriver.SetModemControl = [](serial::PortHandle handle, bool dtr, bool rts) {
        Fake.log.push_back("ModemControl " + Num(dtr) + " " + Num(rts) + " options " + Num(handle->Options));
        handle->McrShadow = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
        serial::PortStatus = serial::kStatusOk;
    };
    serial::PortDriver.SetPortAddress = [](uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
        Fake.log.push_back("SetPortAddress " + Num(index) + " " + Num(base) + " " + Num(irq) + " " + Num(vector));
    };
    serial::PortDriver.BufferCounts = [](serial::PortHandle handle, uint16_t& rxFree, uint16_t& txFree,
                                         uint16_t& rxUsed, uint16_t& txUsed) {
        rxFree = 1000;
        rxUsed = 0;
        txUsed = handle->TxCount;
        txFree = static_cast<uint16_t>(1000 - txUsed);
    };
}

}  // namespace doortest
