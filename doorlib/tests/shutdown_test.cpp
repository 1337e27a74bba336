// The runtime's shutdown: the caller record goes back with the seconds left
// and the changed flags, whole and byte for byte otherwise; the capture
// file is closed and the port released.
#include "doorlib/shutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/key_input.h"
#include "doorlib/startup.h"
#include "doorlib/text_helpers.h"
#include "doorlib/tests/door_tree.h"
#include "doorlib/time_supervision.h"
#include "pc/board/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "pc/dos/text_file.h"
#include "serial/modem_control.h"

namespace {

using doortest::DoorTree;
using pc::testing::RunTestProgram;

constexpr uint32_t kOneMinute = 1100;  // 60.4 seconds of ticks

// A call of one minute in which the sysop added five minutes and changed
// flags, ended by a carrier loss.
void CallThenShutdown() {
    doorlib::InitDoorProgram();
    pc::AdvanceTicks(kOneMinute);
    doorlib::AdjustTimeLeft(300);
    doorlib::Door.Caller.CarrierLostFlag = 1;
    doorlib::Door.Caller.FlagS = 1;
    doorlib::Door.Caller.FlagF = 0;
    doorlib::SetStatusLineOn(true);
    doorlib::Door.Caller.ChattedFlag = 1;
    doorlib::Door.Caller.ChatRequest = 0;
    doorlib::Shutdown();
}

TEST(Shutdown, WritesBackSecondsLeftAndFlagsOnly) {
    DoorTree tree;
    tree.caller.SecondsLeft = 600;
    tree.caller.FlagF = 1;
    tree.caller.ChatRequest = 1;
    tree.WriteConfig();
    // A longer file than the record: only the record comes back.
    const std::string original = fixture::CallerImage(tree.caller);
    tree.scratch.Write(tree.CallerName(), original + std::string(47, 'x'));

    ASSERT_EQ(RunTestProgram({"door", "3"}, CallThenShutdown), 0);

    std::string expected = original;
    fixture::PokeInt32(expected, fixture::caller_at::SecondsLeft, 600 + 300 - 60);
    fixture::PokeByte(expected, fixture::caller_at::CarrierLostFlag, 1);
    fixture::PokeByte(expected, fixture::caller_at::FlagS, 1);
    fixture::PokeByte(expected, fixture::caller_at::FlagF, 0);
    fixture::PokeByte(expected, fixture::caller_at::StatusLineOn, 1);
    fixture::PokeByte(expected, fixture::caller_at::ChattedFlag, 1);
    fixture::PokeByte(expected, fixture::caller_at::ChatRequest, 0);
    const std::string written = tree.scratch.Read(tree.CallerName());
    ASSERT_EQ(written.size(), fixture::kCallerSize);
    EXPECT_EQ(written, expected);
}

void CaptureThenShutdown() {
    doorlib::InitDoorProgram();
    pc::IoCheck(pc::TextPut(doorlib::Door.CaptureFile, "sent before the end"), "capture");
    doorlib::Shutdown();
}

TEST(Shutdown, ClosesTheCaptureFileWithEverythingInIt) {
    DoorTree tree;
    tree.caller.CaptureOn = 1;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, CaptureThenShutdown), 0);
    EXPECT_EQ(tree.scratch.Read("CAP/NVCAP3.CAP"), "sent before the end");
    EXPECT_EQ(fixture::PeekInt32(tree.scratch.Read(tree.CallerName()), fixture::caller_at::CaptureOn) & 0xFF, 1);
}

// Stands in for the transmit interrupt: one queued byte leaves at each poll
// of the drain, which notes whether the record is back on disk by then.
bool SendOneQueuedByte() {
    const bool written = doorlib::FileExists("C:\\DROP\\NVDOOR.3");
    doortest::Fake.log.push_back(written ? "byte sent, record written" : "byte sent, no record");
    --doortest::Fake.port.TxCount;
    return false;
}

uint8_t CarrierUp(serial::PortHandle) { return serial::kMsrCarrier; }

void RemoteCallThenShutdown() {
    serial::InitPortRegistry();
    doortest::InstallFakeDriver();
    serial::PortDriver.ModemStatus = &CarrierUp;
    doorlib::DoorStartup();
    doortest::Fake.log.clear();
    doortest::Fake.port.TxCount = 2;
    doortest::Fake.port.AbortCheck = &SendOneQueuedByte;
    pc::IoCheck(pc::DosDelete("C:\\DROP\\NVDOOR.3"), "deleting the record");
    doorlib::Shutdown();
}

TEST(Shutdown, RemoteCallDrainsAndReleasesThePortAfterTheWriteBack) {
    DoorTree tree;
    tree.caller.LocalMode = 0;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, RemoteCallThenShutdown), 0);
    const std::vector<std::string> expected = {"byte sent, record written", "byte sent, record written", "ClosePort"};
    EXPECT_EQ(doortest::Fake.log, expected);
    EXPECT_EQ(doorlib::Door.Port, nullptr);
    EXPECT_EQ(tree.scratch.Read(tree.CallerName()).size(), fixture::kCallerSize);
}

void LocalCallThenShutdown() {
    serial::InitPortRegistry();
    doortest::InstallFakeDriver();
    doorlib::DoorStartup();
    serial::PortStatus = 4242;
    doorlib::Shutdown();
}

TEST(Shutdown, LocalCallWritesBackWithoutPortCalls) {
    DoorTree tree;
    tree.caller.SecondsLeft = 100;
    tree.WriteDropFiles();
    ASSERT_EQ(RunTestProgram({"door", "3"}, LocalCallThenShutdown), 0);
    EXPECT_TRUE(doortest::Fake.log.empty());
    EXPECT_EQ(serial::PortStatus, 4242);
    EXPECT_EQ(fixture::PeekInt32(tree.scratch.Read(tree.CallerName()), fixture::caller_at::SecondsLeft), 100);
}

struct DrainCase {
    const char* name;
    bool carrier;
    uint32_t ticksPerByte;  // 0: the line takes nothing
    uint16_t sent;
};
DrainCase Drain;
uint32_t DrainTicks = 0;

uint8_t DrainCarrier(serial::PortHandle) { return Drain.carrier ? serial::kMsrCarrier : 0; }

// Each poll of the wait is one tick; a byte leaves every ticksPerByte.
bool TickAndMaybeSend() {
    pc::AdvanceTicks(1);
    ++DrainTicks;
    if (Drain.ticksPerByte != 0 && DrainTicks % Drain.ticksPerByte == 0) --doortest::Fake.port.TxCount;
    return false;
}

void ShutdownWithFiveBytesQueued() {
    serial::InitPortRegistry();
    doortest::InstallFakeDriver();
    serial::PortDriver.ModemStatus = &DrainCarrier;
    serial::PortDriver.ReportPortError = &serial::ReportPortError;  // a stuck drain reports its time-out
    doorlib::DoorStartup();
    DrainTicks = 0;
    doortest::Fake.port.TxCount = 5;
    doortest::Fake.port.AbortCheck = &TickAndMaybeSend;
    doorlib::Shutdown();
}

// The last output is waited for as long as it keeps leaving, however slowly;
// a line that takes nothing is given up after the stall time, and without
// carrier nothing waits.
TEST(Shutdown, WaitsForTheLastOutputWhileItMoves) {
    const DrainCase cases[] = {
        {"fast line", true, 1, 5},
        {"slow line, 300 ticks in all", true, 60, 5},
        {"stuck line", true, 0, 0},
        {"carrier gone", false, 1, 0},
    };
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        Drain = c;
        DoorTree tree;
        tree.caller.LocalMode = 0;
        tree.WriteDropFiles();
        ASSERT_EQ(RunTestProgram({"door", "3"}, ShutdownWithFiveBytesQueued), 0);
        EXPECT_EQ(5 - doortest::Fake.port.TxCount, c.sent);
        EXPECT_LE(DrainTicks, c.ticksPerByte * 5 + doorlib::kShutdownStallTicks + 2);
        EXPECT_EQ(doortest::Fake.log.back(), "ClosePort");
    }
}

}  // namespace
