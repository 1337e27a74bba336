#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "serial/driver_reset.h"
#include "serial/port_record.h"

namespace serial {
namespace {

class PortRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSerial(); }
    void TearDown() override { ResetSerial(); }
    pc::testing::TestMachine machine_;
};

TEST_F(PortRegistryTest, EverySlotButEighteenRefusesBeforeActivation) {
    InitPortRegistry();
    PortRecord record;
    PortHandle h = &record;
    int32_t speed = 0;
    uint8_t b = 0;
    bool f = false;
    uint16_t w = 0;
    UartSaveArea area;
    PortDriverTable& t = PortDriver;
    // Each call returns its result, or 0 for the slots without one.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"SetupPort", [&] { t.SetupPort(h, 0, 9600, 0, 8, 1, 100, 100, 0); return 0; }},
        {"OpenPort", [&] { t.OpenPort(h, 0, 100, 100); return 0; }},
        {"ClosePort", [&] { t.ClosePort(h); return 0; }},
        {"SetLine", [&] { t.SetLine(h, 9600, 0, 8, 1); return 0; }},
        {"GetLine", [&] { t.GetLine(h, speed, b, b, b, true); return 0; }},
        {"SetModemControl", [&] { t.SetModemControl(h, true, true); return 0; }},
        {"GetModemControl", [&] { t.GetModemControl(h, f, f); return 0; }},
        {"GetChar", [&] { t.GetChar(h, b); return 0; }},
        {"PeekChar", [&] { t.PeekChar(h, b, 1); return 0; }},
        {"PutChar", [&] { t.PutChar(h, 'A'); return 0; }},
        {"StartTransmit", [&] { t.StartTransmit(h); return 0; }},
        {"CharReady", [&] { return int{t.CharReady(h)}; }},
        {"TransmitReady", [&] { return int{t.TransmitReady(h)}; }},
        {"SendBreak", [&] { t.SendBreak(h); return 0; }},
        {"EnablePortInterrupts", [&] { t.EnablePortInterrupts(h, true); return 0; }},
        {"DisablePortInterrupts", [&] { t.DisablePortInterrupts(h, true); return 0; }},
        {"SaveUartState", [&] { t.SaveUartState(h, area); return 0; }},
        {"RestoreUartState", [&] { t.RestoreUartState(h, area); return 0; }},
        {"ReadLineStatus", [&] { return int{t.ReadLineStatus(h)}; }},
        {"ModemStatus", [&] { return int{t.ModemStatus(h)}; }},
        {"SetHardwareFlow", [&] { t.SetHardwareFlow(h, true, 10, 5, 3); return 0; }},
        {"HardwareFlowState", [&] { return int{t.HardwareFlowState(h)}; }},
        {"SetSoftwareFlow", [&] { t.SetSoftwareFlow(h, true, 10, 5, 3); return 0; }},
        {"SoftwareFlowState", [&] { return int{t.SoftwareFlowState(h)}; }},
        {"SetFlowChars", [&] { t.SetFlowChars(h, 0x11, 0x13, true); return 0; }},
        {"BufferCounts", [&] { t.BufferCounts(h, w, w, w, w); return 0; }},
        {"FlushBuffers", [&] { t.FlushBuffers(h, true, true); return 0; }},
        {"SetPortAddress", [&] { t.SetPortAddress(0, 0x3F8, 4, 0x0C); return 0; }},
        {"OutputHook", [&] { t.OutputHook(h, 'A'); return 0; }},
    };
    record.MsrShadow = 0x80;  // a real ModemStatus would answer 0x80
    record.LsrShadow = 0x60;
    for (const auto& [name, call] : calls) {
        PortStatus = 0;
        EXPECT_EQ(call(), 0) << name;
        EXPECT_EQ(PortStatus, kStatusNotAvailable) << name;
    }
    EXPECT_EQ(t.ReportPortError, nullptr);
    EXPECT_EQ(t.OutputHook, t.PutChar);
    // The stubs changed nothing in the record.
    EXPECT_EQ(record.MsrShadow, 0x80);
    EXPECT_EQ(record.LsrShadow, 0x60);
    EXPECT_EQ(record.RegistrySlot, 0);
}

TEST_F(PortRegistryTest, InitEmptiesRegistryAndChainsTheExitHandler) {
    PortRecord stale;
    PortRegistry[3] = &stale;
    static bool previousRan = false;
    previousRan = false;
    pc::ExitProc = [] { previousRan = true; };
    const pc::ExitHandler previous = pc::ExitProc;

    InitPortRegistry();
    for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr) << slot;
    EXPECT_EQ(pc::ExitProc, &ClosePortsAtExit);

    ClosePortsAtExit();
    EXPECT_EQ(pc::ExitProc, previous);
    EXPECT_FALSE(previousRan);  // the chain, not the handler, runs it next
}

// A close operation that records which handle variables it was given and
// releases the slot as ClosePort does.
std::vector<PortHandle*> ClosedVariables;
void RecordingClose(PortHandle& handle) {
    ClosedVariables.push_back(&handle);
    PortRegistry[handle->RegistrySlot] = nullptr;
    handle = nullptr;
}

PortRecord MakeRecord(uint8_t slot) {
    PortRecord r;
    r.RegistrySlot = slot;
    r.CloseProc = &RecordingClose;
    return r;
}

TEST_F(PortRegistryTest, ExitHandlerClosesOnlyPortsStillRegistered) {
    ClosedVariables.clear();
    InitPortRegistry();
    PortRecord a = MakeRecord(1);
    PortRecord b = MakeRecord(2);
    PortRecord c = MakeRecord(36);
    PortRegistry[1] = &a;
    PortRegistry[2] = &b;
    PortRegistry[36] = &c;

    // The program closes port b itself, through its own handle variable.
    PortHandle programHandle = &b;
    b.CloseProc(programHandle);
    ASSERT_EQ(ClosedVariables.size(), 1u);

    ClosePortsAtExit();
    ASSERT_EQ(ClosedVariables.size(), 3u);
    // The registry slots themselves are handed over as the handle variables.
    EXPECT_EQ(ClosedVariables[1], &PortRegistry[1]);
    EXPECT_EQ(ClosedVariables[2], &PortRegistry[36]);
    for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr) << slot;
}

PortRecord LeftOpen;
void FailingProgram() {
    InitPortRegistry();
    LeftOpen = MakeRecord(1);
    PortRegistry[1] = &LeftOpen;
    pc::RunError(5, "open TEST");
}

TEST_F(PortRegistryTest, PortLeftOpenIsClosedAfterAFatalStop) {
    ClosedVariables.clear();
    EXPECT_EQ(pc::testing::RunTestProgram({"TEST"}, &FailingProgram), 5);
    ASSERT_EQ(ClosedVariables.size(), 1u);
    EXPECT_EQ(PortRegistry[1], nullptr);
}

struct HookLog {
    int calls = 0;
    void* data = nullptr;
    uint16_t code = 0;
    uint16_t newCode = 0;       // what the hook writes into its copy
    uint16_t statusInHook = 0;  // PortStatus as the hook sees it
    uint16_t setStatus = 0;     // non-zero: the hook writes PortStatus itself
};
HookLog Hook;
void RecordingHook(void* data, uint16_t& code) {
    ++Hook.calls;
    Hook.data = data;
    Hook.code = code;
    Hook.statusInHook = PortStatus;
    code = Hook.newCode;
    if (Hook.setStatus != 0) PortStatus = Hook.setStatus;
}

TEST_F(PortRegistryTest, ReportPortErrorAppliesTheClassRule) {
    struct Case {
        uint16_t code;
        bool strip;
        bool hook;
        uint16_t hookSets;
        uint16_t expected;
    };
    const Case cases[] = {
        {12923, false, false, 0, 12923}, {12923, true, false, 0, 2923},
        {18903, true, true, 0, 8903},    {12921, false, true, 0, 12921},
        {12922, true, true, 12926, 2926},  // a hook's own status is stripped too
    };
    int tag = 0;
    for (const Case& c : cases) {
        Hook = HookLog{};
        Hook.newCode = 1;
        Hook.setStatus = c.hookSets;
        PortRecord r;
        r.StripClass = c.strip ? 1 : 0;
        if (c.hook) {
            r.ErrorHandler = &RecordingHook;
            r.ErrorData = &tag;
        }
        PortStatus = 0;
        ReportPortError(&r, c.code);
        EXPECT_EQ(PortStatus, c.expected) << c.code;
        EXPECT_EQ(Hook.calls, c.hook ? 1 : 0) << c.code;
        if (c.hook) {
            EXPECT_EQ(Hook.data, &tag);
            EXPECT_EQ(Hook.code, c.code);
            EXPECT_EQ(Hook.statusInHook, c.code);
        }
    }
}

TEST_F(PortRegistryTest, AllocAndFreeBlocks) {
    pc::HeapInit(4000);
    const uint32_t before = pc::HeapFreeTotal();
    void* block = nullptr;
    ASSERT_TRUE(AllocBlock(block, 1000));
    EXPECT_NE(block, nullptr);
    EXPECT_LE(pc::HeapFreeTotal(), before - 1000);
    FreeBlock(block, 1000);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), before);

    // A nil pointer is left alone and nothing is freed.
    FreeBlock(block, 1000);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), before);

    // An exhausted heap: false and nil, and the program goes on.
    void* big = &block;
    EXPECT_FALSE(AllocBlock(big, 8000));
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), before);
}

TEST(InRangeTest, ComparesUnsignedInclusive) {
    struct Case {
        uint16_t value;
        bool expected;
    };
    for (const Case& c : {Case{10, true}, Case{65521, true}, Case{9, false}, Case{65522, false},
                          Case{0xFFFF, false}}) {
        EXPECT_EQ(InRange(c.value, 10, 65521), c.expected) << c.value;
    }
    EXPECT_TRUE(InRange(0xFFFF, 0, 0xFFFF));
}

}  // namespace
}  // namespace serial
