#include "doorlib/key_input.h"

#include <gtest/gtest.h>

#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/output.h"
#include "doorlib/tests/door_on_fake_line.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/dos/runtime.h"

namespace {

using namespace inputtest;
using doorlib::Door;
using doorlib::Input;
using doorlib::InputState;
using doorlib::PollKey;

using CursorFlag = uint8_t InputState::*;

constexpr CursorFlag kAllCursorFlags[] = {&InputState::CursorKeyUp,    &InputState::CursorKeyDown,
                                          &InputState::CursorKeyLeft,  &InputState::CursorKeyRight,
                                          &InputState::CursorKeyHome,  &InputState::CursorKeyEnd};

int CursorFlagsSet() {
    int set = 0;
    for (CursorFlag flag : kAllCursorFlags) set += Input.*flag != 0;
    return set;
}

// One poll run as a program, so that an end of the door is seen.
bool Returned = false;
uint8_t LastResult = 0;
void PollOnce() {
    LastResult = PollKey();
    Returned = true;
}

// True when the poll ended the door; then the exit code was 0 and the
// caller record was written back.
bool PollEndsDoor(const DoorSetup& door, void (*body)() = PollOnce) {
    Returned = false;
    const int code = pc::testing::RunTestProgram({"door", "1"}, body);
    if (Returned) return false;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(door.scratch.Exists("NVDOOR.1"));
    return true;
}

class KeyInputTest : public ::testing::Test {
protected:
    DoorSetup door;
};

struct CursorCase {
    const char* name;
    const char* fromCaller;
    uint8_t localScan;
    CursorFlag flag;
};
constexpr CursorCase kCursorCases[] = {
    {"up", "\x1b[A", pc::scan::Up, &InputState::CursorKeyUp},
    {"down", "\x1b[B", pc::scan::Down, &InputState::CursorKeyDown},
    {"right", "\x1b[C", pc::scan::Right, &InputState::CursorKeyRight},
    {"left", "\x1b[D", pc::scan::Left, &InputState::CursorKeyLeft},
    {"home", "\x1b[H", pc::scan::Home, &InputState::CursorKeyHome},
    {"end", "\x1b[K", pc::scan::End, &InputState::CursorKeyEnd},
};

TEST_F(KeyInputTest, CursorKeysFromBothSidesSetTheirFlagForOneCall) {
    for (const CursorCase& c : kCursorCases) {
        SCOPED_TRACE(c.name);
        Send(c.fromCaller);
        EXPECT_EQ(PollKey(), 27);
        EXPECT_EQ(Input.*c.flag, 1);
        EXPECT_EQ(CursorFlagsSet(), 1);
        EXPECT_EQ(Input.LastKeyLocal, 0);
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(CursorFlagsSet(), 0);

        PushExtended(c.localScan);
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(Input.*c.flag, 1);
        EXPECT_EQ(CursorFlagsSet(), 1);
        EXPECT_EQ(Input.LastKeyLocal, 1);
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(CursorFlagsSet(), 0);
    }
}

TEST_F(KeyInputTest, EscapeWithOtherCharactersGivesEscapeAndDropsThem) {
    for (const char* sequence : {"\x1bxy", "\x1b[Z", "\x1b" "A[", "\x1b[a"}) {
        SCOPED_TRACE(sequence);
        Send(sequence);
        Send("z");
        EXPECT_EQ(PollKey(), 27);
        EXPECT_EQ(CursorFlagsSet(), 0);
        EXPECT_EQ(PollKey(), 'z');
        EXPECT_TRUE(Line.incoming.empty());
    }
}

TEST_F(KeyInputTest, EachCharacterAfterEscapeIsAwaitedNineTicks) {
    Line.clockRunsWhileIdle = true;
    const uint32_t now = pc::BiosTicks();
    // Each of the two comes 8 ticks after the one before: still a cursor key.
    Line.incoming = {{27, now}, {'[', now + 8}, {'A', now + 16}};
    EXPECT_EQ(PollKey(), 27);
    EXPECT_EQ(Input.CursorKeyUp, 1);

    // The second comes 10 ticks after the first: too late, no match, and it
    // arrives later as a key of its own.
    const uint32_t later = pc::BiosTicks();
    Line.incoming = {{27, later}, {'[', later + 5}, {'A', later + 15}};
    EXPECT_EQ(PollKey(), 27);
    EXPECT_EQ(CursorFlagsSet(), 0);
    EXPECT_EQ(pc::BiosTicks(), later + 5 + doorlib::kEscapeWaitTicks);
    uint8_t key = 0;
    while ((key = PollKey()) == 0) {
    }
    EXPECT_EQ(key, 'A');
    EXPECT_EQ(CursorFlagsSet(), 0);
}

TEST_F(KeyInputTest, CarrierLostWhileWaitingAfterEscapeEndsTheDoor) {
    Line.clockRunsWhileIdle = true;
    Send("\x1b", pc::BiosTicks());
    Line.carrierDropAt = pc::BiosTicks() + 3;
    EXPECT_TRUE(PollEndsDoor(door));
    EXPECT_EQ(door.WrittenBack().CarrierLostFlag, 1);
}

// The host hanging up on the door ends it at the next poll as a lost carrier
// does, in a local call too.
TEST(KeyInput, HostHangupEndsTheDoorAsALostCarrier) {
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local call" : "caller on the line");
        DoorSetup setup;
        if (local) setup.GoLocal();
        EXPECT_FALSE(PollEndsDoor(setup));
        pc::RequestHangup();
        EXPECT_TRUE(PollEndsDoor(setup));
        EXPECT_EQ(setup.WrittenBack().CarrierLostFlag, 1);
    }
}

TEST_F(KeyInputTest, LocalKeyWinsAndTheCallersKeysFollowInOrder) {
    Send("ac");
    PushLocal('b');
    EXPECT_EQ(PollKey(), 'b');
    EXPECT_EQ(Input.LastKeyLocal, 1);
    EXPECT_EQ(PollKey(), 'a');
    EXPECT_EQ(Input.LastKeyLocal, 0);
    EXPECT_EQ(PollKey(), 'c');
    EXPECT_EQ(PollKey(), 0);

    // A cursor sequence held over keeps its flag for the call that returns it.
    Send("\x1b[A");
    PushLocal('x');
    EXPECT_EQ(PollKey(), 'x');
    EXPECT_EQ(CursorFlagsSet(), 0);
    EXPECT_EQ(PollKey(), 27);
    EXPECT_EQ(Input.CursorKeyUp, 1);
}

TEST_F(KeyInputTest, UnlistedExtendedKeyIsDroppedWithoutEffect) {
    PushExtended(60);  // F2
    EXPECT_EQ(PollKey(), 0);
    EXPECT_FALSE(pc::KeyWaiting());
    EXPECT_EQ(CursorFlagsSet(), 0);
    EXPECT_EQ(Input.SysopInterrupt, 0);
    EXPECT_TRUE(Line.sent.empty());
}

TEST_F(KeyInputTest, MacrosGoToTheCallerAndInterruptTheWait) {
    struct Case {
        uint8_t scan;
        int entry;
    };
    for (const Case c : {Case{pc::scan::ShiftF1, 0}, Case{pc::scan::ShiftF1 + 9, 9}, Case{pc::scan::CtrlF1, 10},
                         Case{pc::scan::CtrlF1 + 9, 19}}) {
        SCOPED_TRACE(c.entry);
        Door.Config.SysopMacros[c.entry] = "Macro number " + std::to_string(c.entry);
        Line.sent.clear();
        PushExtended(c.scan);
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(Input.SysopInterrupt, 1);
        EXPECT_NE(Line.sent.find("Macro number " + std::to_string(c.entry)), std::string::npos);
        EXPECT_EQ(PollKey(), 0);
        EXPECT_EQ(Input.SysopInterrupt, 0);
    }
}

TEST_F(KeyInputTest, SysopTogglesAndTimeKeys) {
    Door.Caller.FlagC = 1;
    PushExtended(pc::scan::AltA);
    PushExtended(pc::scan::AltS);
    PushExtended(pc::scan::AltC);
    PushExtended(pc::scan::AltF);
    PushExtended(pc::scan::PgDn);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Door.Emulation, "ASC");
    EXPECT_EQ(Door.Caller.FlagS, 1);
    EXPECT_EQ(Door.Caller.FlagC, 0);
    EXPECT_EQ(Door.Caller.FlagF, 1);
    EXPECT_EQ(Door.Caller.SecondsLeft, 3300);
    PushExtended(pc::scan::AltA);
    PushExtended(pc::scan::PgUp);
    PushExtended(pc::scan::PgUp);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Door.Emulation, "ANS");
    EXPECT_EQ(Door.Caller.SecondsLeft, 3900);
    // Near the top of the range the time stops growing instead of wrapping.
    doorlib::SetSecondsLeft(INT32_MAX - 100);
    PushExtended(pc::scan::PgUp);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Door.Caller.SecondsLeft, INT32_MAX);
}

TEST_F(KeyInputTest, WarningComesOnceAtTwoMinutes) {
    const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
    doorlib::SetSecondsLeft(121);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Count(Line.sent, "Warning"), 0u);
    SetClock(TicksFor(1));
    PollKey();
    PollKey();
    EXPECT_EQ(Count(Line.sent, warning), 1u);
    EXPECT_EQ(Count(Line.sent, "Warning"), 1u);
}

TEST_F(KeyInputTest, AddedTimeRearmsTheWarning) {
    doorlib::SetSecondsLeft(100);
    PollKey();
    EXPECT_EQ(Count(Line.sent, "Warning only 2 minutes left!!!"), 1u);
    PushExtended(pc::scan::PgUp);
    PollKey();
    EXPECT_EQ(Door.Caller.SecondsLeft, 400);
    EXPECT_EQ(Input.TimeWarningGiven, 0);
    SetClock(TicksFor(279));
    PollKey();
    EXPECT_EQ(Count(Line.sent, "Warning only 2 minutes left!!!"), 1u);
    SetClock(TicksFor(280));
    PollKey();
    EXPECT_EQ(Count(Line.sent, "Warning only 2 minutes left!!!"), 2u);
}

TEST_F(KeyInputTest, DoorEndsWhenNoTimeIsLeft) {
    doorlib::SetSecondsLeft(1);
    EXPECT_FALSE(PollEndsDoor(door));
    SetClock(TicksFor(1));
    EXPECT_TRUE(PollEndsDoor(door));
    const doorlib::CallerRecord record = door.WrittenBack();
    EXPECT_EQ(record.SecondsLeft, 0);
    EXPECT_EQ(record.CarrierLostFlag, 0);
}

TEST_F(KeyInputTest, ClockJumpingPastTheTimeLeftEndsTheDoorWithTheWarning) {
    doorlib::SetSecondsLeft(600);
    EXPECT_FALSE(PollEndsDoor(door));
    pc::AdvanceTicks(11 * pc::kTicksPerDay + TicksFor(5));  // a host clock stepped 11 days on
    EXPECT_TRUE(PollEndsDoor(door));
    EXPECT_EQ(Count(Line.sent, "\r\nWarning only 2 minutes left!!!\r\n\n"), 1u);
    EXPECT_EQ(door.WrittenBack().SecondsLeft, 0);
}

// Each poll names the tick at which its next timer acts, so that a waiting
// door sleeps until then: the status refresh a second on, or the idle end,
// the warning, the time up or the loop's own second when that comes sooner.
TEST_F(KeyInputTest, PollNamesTheTickItsNextTimerActsAt) {
    struct Case {
        const char* name;
        int32_t secondsLeft;
        uint8_t warned;
        uint32_t clock;  // ticks since the start
        bool loop;       // PollKeyUntil a second after 10 ticks before the start
        uint32_t due;    // ticks since the start
    };
    const Case kCases[] = {
        {"status refresh", 3600, 0, 5, false, TicksFor(1)},
        {"refresh after one", 3600, 0, TicksFor(1) + 2, false, TicksFor(1) + 2 + TicksFor(1)},
        {"idle end", 3600, 0, TicksFor(300) - 5, false, TicksFor(300)},
        {"two-minute warning", 130, 0, TicksFor(10) - 3, false, TicksFor(10)},
        {"time up", 130, 1, TicksFor(130) - 3, false, TicksFor(130)},
        {"the loop's second", 3600, 0, 5, true, TicksFor(1) - 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doorlib::SetSecondsLeft(c.secondsLeft);
        Input.TimeWarningGiven = c.warned;
        Input.LastKeyTicks = Input.StatusRefreshTicks = static_cast<int32_t>(kStartTicks);
        pc::NoteActivity();
        SetClock(c.clock);
        if (c.loop) {
            doorlib::PollKeyUntil(static_cast<int32_t>(kStartTicks - 10), 1);
        } else {
            PollKey();
        }
        EXPECT_EQ(pc::NamedDueTick(), kStartTicks + c.due);
    }
}

TEST_F(KeyInputTest, IdleForThreeHundredSecondsEndsTheDoor) {
    SetClock(TicksFor(299));
    EXPECT_FALSE(PollEndsDoor(door));
    SetClock(TicksFor(300));
    EXPECT_TRUE(PollEndsDoor(door));
}

TEST_F(KeyInputTest, KeyAtTwoNinetyNineRestartsTheIdleTime) {
    SetClock(TicksFor(299));
    Send("k", pc::BiosTicks());
    EXPECT_FALSE(PollEndsDoor(door));
    EXPECT_EQ(LastResult, 'k');
    SetClock(TicksFor(299) + TicksFor(299));
    EXPECT_FALSE(PollEndsDoor(door));
    SetClock(TicksFor(299) + TicksFor(300));
    EXPECT_TRUE(PollEndsDoor(door));
}

TEST_F(KeyInputTest, SysopKeysDoNotCountAsActivity) {
    SetClock(TicksFor(299));
    PushExtended(pc::scan::Up);
    PushExtended(pc::scan::PgUp);
    EXPECT_FALSE(PollEndsDoor(door));
    EXPECT_FALSE(PollEndsDoor(door));
    SetClock(TicksFor(300));
    EXPECT_TRUE(PollEndsDoor(door));
}

TEST_F(KeyInputTest, CarrierLossEndsTheDoorAndIsWrittenBack) {
    doorlib::SetSecondsLeft(600);
    SetClock(TicksFor(60));
    Line.carrier = false;
    Line.port.MsrShadow = 0x30;
    EXPECT_TRUE(PollEndsDoor(door));
    const doorlib::CallerRecord record = door.WrittenBack();
    EXPECT_EQ(record.CarrierLostFlag, 1);
    EXPECT_EQ(record.SecondsLeft, 540);
    EXPECT_EQ(Door.Port, nullptr);
}

TEST_F(KeyInputTest, AltHAndAltXEndTheDoorWithTheTimeLeft) {
    for (uint8_t scan : {pc::scan::AltH, pc::scan::AltX}) {
        SCOPED_TRACE(int{scan});
        doorlib::SetSecondsLeft(600);
        Door.Port = &Line.port;
        SetClock(TicksFor(60));
        PushExtended(scan);
        EXPECT_TRUE(PollEndsDoor(door));
        const doorlib::CallerRecord record = door.WrittenBack();
        EXPECT_EQ(record.SecondsLeft, 540);
        EXPECT_EQ(record.CarrierLostFlag, 0);
    }
}

TEST_F(KeyInputTest, LocalCallNeverTouchesThePort) {
    door.GoLocal();
    Send("a");
    Line.carrier = false;
    EXPECT_EQ(PollKey(), 0);
    PushLocal('q');
    EXPECT_EQ(PollKey(), 'q');
    doorlib::SetSecondsLeft(0);
    EXPECT_TRUE(PollEndsDoor(door));
    EXPECT_EQ(Line.portCalls, 0u);
}

TEST_F(KeyInputTest, CaptureToggleAppendsToAnExistingFileOrCreatesIt) {
    struct Case {
        bool exists;
        const char* expected;
    };
    for (const Case c : {Case{true, "old;new"}, Case{false, "new"}}) {
        SCOPED_TRACE(c.exists);
        if (c.exists) door.scratch.Write("NVCAP1.CAP", "old;");
        PushExtended(pc::scan::AltQ);
        PollKey();
        EXPECT_EQ(Door.Caller.CaptureOn, 1);
        doorlib::WriteText("new");
        PushExtended(pc::scan::AltQ);
        PollKey();
        EXPECT_EQ(Door.Caller.CaptureOn, 0);
        doorlib::WriteText("not captured");
        EXPECT_EQ(door.scratch.Read("NVCAP1.CAP"), c.expected);
        pc::DosDelete("C:\\NVCAP1.CAP");
    }
}

TEST(KeyInputScreenTest, StatusLineToggleOnFiftyRows) {
    DoorSetup door(50);
    doorlib::SetStatusLineOn(true);
    doorlib::SetTextWindow();
    EXPECT_EQ(pc::WindowTop(), 3);
    EXPECT_EQ(pc::WindowBottom(), 50);
    pc::GotoXY(7, 10);  // screen row 12

    PushExtended(pc::scan::F10);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Door.Caller.StatusLineOn, 0);
    EXPECT_EQ(pc::WindowTop(), 1);
    EXPECT_EQ(pc::WindowBottom(), 25);
    EXPECT_EQ(pc::WhereX(), 7);
    EXPECT_EQ(pc::WhereY(), 12);

    PushExtended(pc::scan::F10);
    EXPECT_EQ(PollKey(), 0);
    EXPECT_EQ(Door.Caller.StatusLineOn, 1);
    EXPECT_EQ(pc::WindowTop(), 3);
    EXPECT_EQ(pc::WindowBottom(), 50);
    EXPECT_EQ(pc::WhereX(), 7);
    EXPECT_EQ(pc::WhereY(), 10);
    EXPECT_NE(pc::testing::ScreenRowText(1).find("Ada Quill"), std::string::npos);
}


// The status rows as the sysop sees them: every cell of rows 1 and 2 has
// `attr`, and row 1 starts with `text`.
void ExpectStatusRows(uint8_t attr, const std::string& text) {
    for (uint8_t row = 1; row <= 2; ++row) {
        for (uint8_t col = 1; col <= 80; ++col) {
            ASSERT_EQ(pc::testing::CellAttr(row, col), attr) << "row " << int{row} << " column " << int{col};
        }
    }
    EXPECT_EQ(pc::testing::ScreenRowText(1).substr(0, text.size()), text);
}

TEST(KeyInputScreenTest, StatusLineOnAfterAClearScreenKeepsTheOutputBelowIt) {
    DoorSetup door;
    Door.Config.StatusFore = 15;
    Door.Config.StatusBack = 1;
    doorlib::ClearLocalScreen();  // output position on row 1, status line off

    PushExtended(pc::scan::F10);
    EXPECT_EQ(PollKey(), 0);
    ExpectStatusRows(0x1F, "Ada Quill");
    doorlib::WriteColorLine("@X0Efirst");
    doorlib::WriteText("second");
    ExpectStatusRows(0x1F, "Ada Quill");
    EXPECT_EQ(pc::testing::ScreenRowText(3).substr(0, 5), "first");
    EXPECT_EQ(pc::testing::CellAttr(3, 1), 0x0E);
    EXPECT_EQ(pc::testing::ScreenRowText(4).substr(0, 6), "second");
    EXPECT_EQ(pc::WhereY(), 2);  // window row 2 is screen row 4
    EXPECT_EQ(pc::WhereX(), 7);

    PushExtended(pc::scan::F10);
    EXPECT_EQ(PollKey(), 0);
    ExpectStatusRows(0x00, std::string(80, ' '));
    EXPECT_EQ(pc::testing::ScreenRowText(3).substr(0, 5), "first");
    EXPECT_EQ(pc::WhereY(), 4);
    EXPECT_EQ(pc::WhereX(), 7);
    doorlib::WriteColor("!");
    EXPECT_EQ(pc::testing::ScreenRowText(4).substr(0, 7), "second!");
}

}  // namespace
