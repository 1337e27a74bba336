// The runtime's remote paths on the real UART driver and the UART model,
// the caller on an in-memory line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/drop_files.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/shutdown.h"
#include "doorlib/startup.h"
#include "doorlib/tests/door_tree.h"
#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/lines/memory_line.h"
#include "pc/testing/testing.h"
#include "pc/board/uart.h"
#include "serial/port_record.h"
#include "serial/uart_open.h"

namespace {

using doortest::DoorTree;

constexpr uint8_t kLinesUp = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;

struct RemoteRun {
    pc::MemoryLine* line = nullptr;
    std::string typed;  // what the caller types once the door has started
    std::vector<uint8_t> keys;
    std::vector<bool> upFlags;
    size_t keysWanted = 0;
    uint16_t firstStatus = 0;
    uint16_t overflowsSeen = 0;
    uint32_t lastPollTicks = 0;  // ticks since start-up at the last poll
    uint32_t keyTicks = 0;       // ... and at the poll that gave the key
};
RemoteRun Remote;

class RemoteCall : public ::testing::Test {
protected:
    RemoteCall() {
        Remote = RemoteRun{};
        tree_.caller.LocalMode = 0;
        tree_.caller.BaudRate = 19200;
        tree_.caller.GraphicsMode = "ANS";
        tree_.config.ComPort = 2;
        tree_.WriteDropFiles();
        Remote.line = &static_cast<pc::MemoryLine&>(pc::InstallComPort(1, std::make_unique<pc::MemoryLine>(), pc::UartKind::Uart16550A, false));
        Remote.line->SetModemInputs(kLinesUp);
    }

    doorlib::CallerRecord WrittenBack() const {
        doorlib::CallerRecord record;
        const std::string bytes = tree_.scratch.Read(tree_.CallerName());
        EXPECT_EQ(bytes.size(), doorlib::kCallerRecordSize);
        std::copy_n(bytes.begin(), std::min(bytes.size(), record.image.size()), record.image.begin());
        doorlib::DecodeCallerRecord(record);
        return record;
    }

    DoorTree tree_;
};

// Keys until the wanted number came; then the caller hangs up and the
// door waits on.
void TakeKeysThenWait() {
    doorlib::InitDoorProgram();
    Remote.line->Queue(Remote.typed);
    while (Remote.keys.size() < Remote.keysWanted) {
        const uint8_t key = doorlib::PollKey();
        if (key == 0) continue;
        Remote.keys.push_back(key);
        Remote.upFlags.push_back(doorlib::Input.CursorKeyUp != 0);
    }
    Remote.line->SetModemInputs(pc::kLineDsr | pc::kLineCts);
    for (;;) doorlib::PollKey();
}

TEST_F(RemoteCall, StartUpProgramsTheLineAndKeysArriveUntilTheCarrierGoes) {
    Remote.typed = "hi\x1b[Ax";
    Remote.keysWanted = 4;
    EXPECT_EQ(pc::testing::RunTestProgram({"door", "3"}, TakeKeysThenWait), 0);

    EXPECT_EQ(Remote.keys, (std::vector<uint8_t>{'h', 'i', 27, 'x'}));
    EXPECT_EQ(Remote.upFlags, (std::vector<bool>{false, false, true, false}));
    // 8N1 at the caller's speed; the door ended with DTR and RTS up.
    EXPECT_EQ(Remote.line->Frame().divisor, 6);
    EXPECT_EQ(Remote.line->Frame().lcr, 0x03);
    EXPECT_EQ(Remote.line->ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    EXPECT_EQ(WrittenBack().CarrierLostFlag, 1);
    EXPECT_EQ(doorlib::Door.Port, nullptr);
    EXPECT_EQ(serial::PortRegistry[1], nullptr);
}

TEST_F(RemoteCall, OutputReachesTheCallerByteForByte) {
    static const std::string text = "@X1FWelcome@X07 back\r\n";
    EXPECT_EQ(pc::testing::RunTestProgram({"door", "3"},
                                          [] {
                                              doorlib::InitDoorProgram();
                                              doorlib::WriteColor(text);
                                              // More than the transmit buffer holds: the writer drains.
                                              doorlib::WriteText(std::string(250, '.'));
                                              for (int i = 0; i < 5; ++i) doorlib::WriteText(std::string(250, '-'));
                                              doorlib::Shutdown();
                                          }),
              0);
    const std::string expected = "\x1b[0;34;44m\x1b[0;1mWelcome\x1b[0m\x1b[37m back\r\n" + std::string(250, '.') +
                                 std::string(1250, '-');
    EXPECT_EQ(Remote.line->TakeSent(), expected);
}

// 299 whole seconds at 18.2 ticks a second.
constexpr uint32_t kTicks299 = (299 * 182 + 9) / 10;

// The caller types one key 299 seconds in and nothing after it; the manual
// clock moves one tick for each poll that finds no key.
void OneKeyThenIdle() {
    doorlib::InitDoorProgram();
    Remote.line->TakeSent();
    const uint32_t start = pc::BiosTicks();
    for (;;) {
        const uint32_t now = pc::BiosTicks();
        if (now - start == kTicks299 && Remote.keys.empty()) Remote.line->Queue("k");
        Remote.lastPollTicks = now - start;
        const uint8_t key = doorlib::PollKey();
        if (key != 0) {
            Remote.keys.push_back(key);
            Remote.keyTicks = Remote.lastPollTicks;
        } else {
            pc::AdvanceTicks(1);
        }
    }
}

// No key for 300 seconds ends the call without a word to the caller, who
// keeps the line (DTR and RTS up); a key restarts the 300 seconds.
TEST_F(RemoteCall, IdleCallerIsEndedSilentlyAfterThreeHundredSeconds) {
    EXPECT_EQ(pc::testing::RunTestProgram({"door", "3"}, OneKeyThenIdle), 0);
    EXPECT_EQ(Remote.keys, std::vector<uint8_t>{'k'});
    // The key came through the UART within a tick; the door ended at the
    // first poll 300 whole seconds (5460 ticks) after it.
    EXPECT_LE(Remote.keyTicks - kTicks299, 1u);
    EXPECT_EQ(Remote.lastPollTicks, Remote.keyTicks + 5460);
    EXPECT_EQ(Remote.line->TakeSent(), "");
    EXPECT_EQ(Remote.line->ModemOutputs(), pc::kLineDtr | pc::kLineRts);
    const doorlib::CallerRecord record = WrittenBack();
    EXPECT_EQ(record.CarrierLostFlag, 0);
    EXPECT_EQ(record.SecondsLeft, tree_.caller.SecondsLeft - 599);  // whole seconds since start-up
}

// The receive buffer of the reopened port holds 1000 bytes; the rest wait
// with the line and follow, none lost, as the door takes keys.
void OverflowTheReceiveBuffer() {
    doorlib::InitDoorProgram();
    std::string bytes;
    for (int i = 0; i < 1200; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    Remote.line->Queue(bytes);
    for (int i = 0; i < 50; ++i) pc::PollHost();
    Remote.overflowsSeen = doorlib::Door.Port->RxOverflows;
    uint8_t ch = 0;
    serial::PortDriver.GetChar(doorlib::Door.Port, ch);
    Remote.firstStatus = serial::PortStatus;
    Remote.keys.push_back(ch);
    while (serial::PortDriver.CharReady(doorlib::Door.Port)) Remote.keys.push_back(doorlib::PollKey());
}

TEST_F(RemoteCall, BytesBeyondTheReceiveBufferWaitAndArriveInOrder) {
    EXPECT_EQ(pc::testing::RunTestProgram({"door", "3"}, OverflowTheReceiveBuffer), 0);
    EXPECT_EQ(Remote.overflowsSeen, 0);
    EXPECT_EQ(Remote.firstStatus, serial::kStatusOk);
    ASSERT_EQ(Remote.keys.size(), 1200u);
    for (size_t i = 0; i < Remote.keys.size(); ++i) ASSERT_EQ(Remote.keys[i], 'A' + i % 26) << i;
}

}  // namespace
