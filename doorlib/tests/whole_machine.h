// Test support: the whole stack afresh for one test, benchmark or fuzz run.
// The substitute PC is reset first, then the serial driver and the door
// runtime; at the end the serial driver and the door runtime are reset
// again, then the PC.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "doorlib/door_state.h"
#include "pc/board/clock.h"
#include "pc/machine.h"
#include "pc/testing/testing.h"
#include "serial/driver_reset.h"

namespace fixture {

struct OnHostClock {};

class WholeMachine {
public:
    // The PC as TestMachine builds it: manual clock at `startTicks`,
    // headless screen, the test heap.
    explicit WholeMachine(pc::MachineConfig config = {}, uint32_t startTicks = 0) {
        pc_.emplace(std::move(config), startTicks);
        ResetDriverAndRuntime();
    }
    // The PC as a program gets it, on the host clock (for benchmarks).
    explicit WholeMachine(OnHostClock) {
        pc::UseHostClock();
        pc::ResetMachine(pc::MachineConfig{});
        ResetDriverAndRuntime();
    }
    ~WholeMachine() {
        ResetDriverAndRuntime();
        if (!pc_) pc::ResetMachine(pc::MachineConfig{});  // a TestMachine resets itself
    }
    WholeMachine(const WholeMachine&) = delete;
    WholeMachine& operator=(const WholeMachine&) = delete;

    // The serial driver and the door runtime afresh, the PC left as it is
    // (for each row of a table that shares one machine).
    static void ResetDriverAndRuntime() {
        serial::ResetSerial();
        doorlib::ResetDoorState();
    }

private:
    std::optional<pc::testing::TestMachine> pc_;
};

}  // namespace fixture
