#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/lines/memory_line.h"
#include "pc/testing/testing.h"
#include "pc/board/uart.h"

namespace {

class DosExecTest : public ::testing::Test {
protected:
    DosExecTest() : machine_(Config(scratch_.path())) {}
    static pc::MachineConfig Config(const std::string& root, uint32_t batchSeconds = 120) {
        pc::MachineConfig config;
        config.drives['C' - 'A'] = root;
        config.batchSeconds = batchSeconds;
        return config;
    }
    void WriteScript(const std::string& name, const std::string& body, mode_t mode) {
        scratch_.Write(name, "#!/bin/sh\n" + body);
        ::chmod((scratch_.path() + "/" + name).c_str(), mode);
    }
    static std::string Row(uint8_t row) {
        std::string text = pc::testing::ScreenRowText(row);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    pc::testing::ScratchDir scratch_;
    pc::testing::TestMachine machine_;
};

TEST_F(DosExecTest, ArgumentsGoWholeAndOutputReachesTheConsole) {
    WriteScript("Show.Sh",
                "printf '%s\\n' \"${0##*/}\"\n"
                "printf '[%s]' \"$@\"; printf '\\r\\n'\n"
                "read line || echo 'stdin empty' >&2\n"
                "exit 7\n",
                0755);
    uint16_t exitCode = 0;
    ASSERT_EQ(pc::DosExec("C:\\SHOW.SH", {"a b", "c;d", "$(x)"}, exitCode), pc::kDosOk);
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(Row(1), "Show.Sh");  // argv[0] is the program's host path
    EXPECT_EQ(Row(2), "[a b][c;d][$(x)]");
    EXPECT_EQ(Row(3), "stdin empty");  // stderr is shown too; stdin is empty
}

// The machine goes on while the child runs: host events are taken in.
TEST_F(DosExecTest, HostIsPolledWhileTheChildRuns) {
    int pumps = 0;
    const int id = pc::AddHostEventSource({-1, [&] {
                                               ++pumps;
                                               return false;
                                           }});
    uint16_t exitCode = 0;
    ASSERT_EQ(pc::DosExec("/bin/sh", {"-c", "sleep 0.1"}, exitCode), pc::kDosOk);
    EXPECT_GT(pumps, 1);
    pc::RemoveHostEventSource(id);
}

TEST_F(DosExecTest, SignalEndsAreExitCodes) {
    uint16_t exitCode = 0;
    ASSERT_EQ(pc::DosExec("/bin/sh", {"-c", "kill -9 $$"}, exitCode), pc::kDosOk);
    EXPECT_EQ(exitCode, 128 + 9);
}

TEST_F(DosExecTest, StartFailures) {
    ::mkdir((scratch_.path() + "/Dir").c_str(), 0777);
    WriteScript("Plain.Txt", "exit 0\n", 0644);
    struct Case {
        const char* program;
        uint16_t error;
    };
    const Case cases[] = {
        {"C:\\MISSING.EXE", pc::kDosFileNotFound},
        {"C:\\NODIR\\PROG.EXE", pc::kDosPathNotFound},
        {"C:\\PLAIN.TXT", pc::kDosAccessDenied},
        {"C:\\DIR", pc::kDosAccessDenied},
        {"Q:\\PROG.EXE", pc::kDosPathNotFound},
    };
    for (const Case& c : cases) {
        uint16_t exitCode = 99;
        EXPECT_EQ(pc::DosExec(c.program, {}, exitCode), c.error) << c.program;
        EXPECT_EQ(exitCode, 0) << c.program;
    }
}

// Neither the door's own files nor a descriptor it was handed open (as a
// BBS hands over the caller's line, without close-on-exec) reach the child.
TEST_F(DosExecTest, ChildDoesNotInheritOpenFiles) {
    scratch_.Write("Probe.Txt", "x");
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpen("C:\\PROBE.TXT", 0x02, handle), pc::kDosOk);
    const int handedOver = ::open((scratch_.path() + "/Probe.Txt").c_str(), O_RDONLY);
    ASSERT_GE(handedOver, 0);
    uint16_t exitCode = 0;
    ASSERT_EQ(pc::DosExec("/bin/sh",
                          {"-c", "n=0; for f in /proc/$$/fd/*; do case $(readlink $f) in *Probe.Txt) n=$((n+1));; "
                                 "esac; done; echo inherited=$n"},
                          exitCode),
              pc::kDosOk);
    EXPECT_EQ(Row(1), "inherited=0");
    pc::DosClose(handle);
    ::close(handedOver);
}

struct RunawayCase {
    const char* name;
    const char* script;
    uint16_t exitCode;
};

// A program that never ends is ended with everything it started once its
// time is up: TERM first, KILL for what ignores TERM.
TEST(DosExecLimit, ProgramPastItsTimeIsEndedWithItsGroup) {
    const RunawayCase cases[] = {
        {"ends on TERM", "sleep 1000 & echo $! > Job.Pid; wait", 128 + SIGTERM},
        {"ignores TERM", "trap '' TERM; sleep 1000 & echo $! > Job.Pid; while :; do wait; done", 128 + SIGKILL},
    };
    for (const RunawayCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc::testing::ScratchDir scratch;
        pc::MachineConfig config;
        config.drives['C' - 'A'] = scratch.path();
        config.batchSeconds = 1;
        pc::testing::TestMachine machine(config);
        uint16_t exitCode = 0;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(pc::DosExec("/bin/sh", {"-c", "cd " + scratch.path() + " && " + c.script}, exitCode), pc::kDosOk);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_TRUE(pc::testing::ProcessEnded(std::stoi(scratch.Read("Job.Pid")), 2000))
            << "the program's background job lives on";
        EXPECT_NE(pc::testing::ScreenRowText(2).find("ran longer than 1 seconds"), std::string::npos)
            << pc::testing::ScreenRowText(2);
    }
}

// The caller gone (carrier lost, or the host asking the door to end) ends a
// program still running, whatever its time limit.
TEST_F(DosExecTest, HangupRequestEndsTheProgram) {
    pc::ResetHangup();
    int pumps = 0;
    const int id = pc::AddHostEventSource({-1, [&] {
                                               if (++pumps == 5) pc::RequestHangup();
                                               return false;
                                           }});
    uint16_t exitCode = 0;
    ASSERT_EQ(pc::DosExec("/bin/sh", {"-c", "exec sleep 1000"}, exitCode), pc::kDosOk);
    EXPECT_EQ(exitCode, 128 + SIGTERM);
    EXPECT_NE(Row(2).find("told to end"), std::string::npos) << Row(2);
    pc::RemoveHostEventSource(id);
    pc::ResetHangup();
}

}  // namespace
