// A local call on a test machine: the door runtime's state as start-up
// leaves it, with the capture file open in a scratch folder so that a test
// can read back everything the caller was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "doorlib/door_state.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/dos/text_file.h"
#include "pc/testing/testing.h"
#include "uldesc/upload_door.h"

namespace uldesc::testing {

inline constexpr const char* kCaptureName = "CAPTURE.TXT";

class LocalCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::WholeMachine::ResetDriverAndRuntime();  // also for each row of a table
        pc::HeapInit(kHeapLimit);
        doorlib::Door.Caller.LocalMode = 1;
        doorlib::Door.Caller.CaptureOn = 1;
        doorlib::SetSecondsLeft(3600);
        doorlib::Door.Caller.ScreenLines = 24;
        doorlib::Door.Emulation = "ASC";
        const auto now = static_cast<int32_t>(pc::BiosTicks());
        doorlib::Input.DoorStartTicks = now;
        doorlib::Input.LastKeyTicks = now;
        doorlib::Input.StatusRefreshTicks = now;
        ASSERT_EQ(doorlib::OpenCaptureText(kCaptureName, false), 0);
    }

    void TearDown() override {
        if (clockSource_ >= 0) pc::RemoveHostEventSource(clockSource_);
    }

    // Everything sent to the caller so far (the capture file is closed).
    std::string Captured() {
        if (doorlib::Door.CaptureFile.mode != pc::kTextClosed) {
            EXPECT_EQ(pc::CloseText(doorlib::Door.CaptureFile), 0);
        }
        return dir_.Read(kCaptureName);
    }

    // Starts the capture file afresh (after Captured()).
    void RestartCapture() {
        if (doorlib::Door.CaptureFile.mode != pc::kTextClosed) return;
        ASSERT_EQ(pc::RewriteText(doorlib::Door.CaptureFile), 0);
    }

    // Makes the manual clock move one tick at every poll point, as time
    // passes while a program waits for a person; `atEachPoll` runs there too.
    void LetClockRun(std::function<void()> atEachPoll = {}) {
        pc::HostEventSource source;
        source.pump = [atEachPoll] {
            pc::AdvanceTicks(1);
            if (atEachPoll) atEachPoll();
            return false;
        };
        clockSource_ = pc::AddHostEventSource(source);
    }

    const pc::testing::ScratchDir& Dir() const { return dir_; }

private:
    fixture::WholeMachine machine_;
    pc::testing::ScratchDir dir_;
    int clockSource_ = -1;
};

}  // namespace uldesc::testing
