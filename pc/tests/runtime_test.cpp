#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/console.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"

namespace {

using pc::testing::RunTestProgram;
using pc::testing::ScreenRowText;

std::vector<std::string> Trace;

// Exit handlers installed the DOS way: each keeps the one it found and puts
// it back when it runs.
pc::ExitHandler SavedByFirst = nullptr;
pc::ExitHandler SavedBySecond = nullptr;

void FirstExit() {
    pc::ExitProc = SavedByFirst;
    Trace.push_back("first");
}

void SecondExit() {
    pc::ExitProc = SavedBySecond;
    Trace.push_back("second");
}

void HaltingExit() {
    pc::ExitProc = SavedBySecond;
    Trace.push_back("halting");
    pc::Halt(3);
}

void FailingExit() {
    pc::ExitProc = SavedBySecond;
    Trace.push_back("failing");
    pc::IoCheck(5, "closing LOG");
}

// Does not put the chain back and halts: must not run again.
void SelfishExit() {
    Trace.push_back("selfish");
    pc::Halt(4);
}

void Install(pc::ExitHandler second) {
    SavedByFirst = pc::ExitProc;
    pc::ExitProc = &FirstExit;
    SavedBySecond = pc::ExitProc;
    pc::ExitProc = second;
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() { Trace.clear(); }
    pc::testing::TestMachine machine_;
};

TEST_F(RuntimeTest, EveryWayOutRunsTheExitChainOnce) {
    struct Case {
        void (*body)();
        int code;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases = {
        {[] { Install(&SecondExit); }, 0, {"second", "first"}},
        {[] { Install(&SecondExit); pc::Halt(7); }, 7, {"second", "first"}},
        {[] { Install(&SecondExit); pc::IoCheck(2, "opening X"); }, 2, {"second", "first"}},
        {[] { Install(&HaltingExit); pc::Halt(9); }, 3, {"halting", "first"}},
        {[] { Install(&FailingExit); }, 5, {"failing", "first"}},
        {[] { pc::ExitProc = &SelfishExit; }, 4, {"selfish"}},
    };
    for (const Case& c : cases) {
        Trace.clear();
        EXPECT_EQ(RunTestProgram({"door"}, c.body), c.code);
        EXPECT_EQ(Trace, c.trace);
        EXPECT_EQ(pc::ExitProc, nullptr);
    }
}

TEST_F(RuntimeTest, RunErrorLineStartsAtColumnOne) {
    struct Case {
        void (*body)();
        std::string row1;
    };
    const Case cases[] = {
        {[] { pc::ConsoleWrite("abc"); pc::IoCheck(100, "reading C:\\BBS\\CONFIG.1"); }, "abc"},
        {[] { pc::ConsoleWrite("abc\r\n"); pc::IoCheck(100, "reading C:\\BBS\\CONFIG.1"); }, "abc"},
    };
    for (const Case& c : cases) {
        pc::testing::TestMachine machine;
        EXPECT_EQ(RunTestProgram({"door"}, c.body), 100);
        EXPECT_EQ(ScreenRowText(1).substr(0, 4), c.row1 + " ");
        EXPECT_EQ(ScreenRowText(2).substr(0, 41), "Runtime error 100 reading C:\\BBS\\CONFIG.1");
        EXPECT_EQ(ScreenRowText(2)[41], ' ');
        EXPECT_EQ(pc::WhereX(), 1);
        EXPECT_EQ(pc::WhereY(), 3);
    }
}

TEST_F(RuntimeTest, IoCheckOfSuccessCarriesOn) {
    EXPECT_EQ(RunTestProgram({"door"}, [] {
                  pc::IoCheck(0, "nothing");
                  Trace.push_back("after");
              }),
              0);
    EXPECT_EQ(Trace, std::vector<std::string>{"after"});
    EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
}

TEST_F(RuntimeTest, CommandLine) {
    RunTestProgram({"uldesc", "3", "two words"}, [] {
        Trace = {std::to_string(pc::ParamCount()), pc::ParamStr(0), pc::ParamStr(1), pc::ParamStr(2),
                 pc::ParamStr(3), pc::ParamStr(-1)};
    });
    EXPECT_EQ(Trace, (std::vector<std::string>{"2", "uldesc", "3", "two words", "", ""}));
}

}  // namespace
