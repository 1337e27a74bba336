#include "tools/droplib/door_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace droplib {
namespace {

// The bridge's exit code and the log line's outcome and reason for each way
// a door run ends, from the door's exit code and its report.
TEST(DoorRunTest, OutcomeAndReasonOfEachEnd) {
    struct Case {
        int doorExit;
        std::string report;
        int bridgeExit;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {0, "exit 0\nanswer: Yes\nend: 0\n", 0, "answer=\"Yes\" outcome=\"described\" exit=0 seconds=7"},
        {0, "exit 0\nanswer: Private\nend: 40\n", 40, "outcome=\"sent to hold\" exit=40"},
        {0, "exit 0\nterminal: utf8 (detected)\nanswer: Yes\nend: 0\n", 0,
         "exit=0 seconds=7 terminal=\"utf8 (detected)\""},
        {0, "exit 0\nend: 44\n", 44, "answer=\"-\" outcome=\"ended by the sysop or a signal\" exit=44"},
        {45, "exit 45\nerror: \xE2\x96\xA0 Invalid Node Number!\n", 45,
         "outcome=\"start-up failure\" exit=45 seconds=7 reason=\"\xE2\x96\xA0 Invalid Node Number!\""},
        {101, "exit 101\nerror: Runtime error 101 writing HOLD\\Dir0.Txt\n", 101,
         "outcome=\"run-time error 101\" exit=101 seconds=7 reason=\"Runtime error 101 writing HOLD\\\\Dir0.Txt\""},
        {143, "", 44, "exit=44 seconds=7 reason=\"signal 15\""},
        {0, "", 0, "reason=\"the door left no report\""},
    };
    for (const Case& c : cases) {
        const DoorRun run{"3", "uldesc", "Ada \"Q\" Quill", "/up/TOOLS.ZIP", c.doorExit, 7, c.report};
        EXPECT_EQ(BridgeExitCode(run), c.bridgeExit) << c.report;
        const std::string line = LogLine(run);
        EXPECT_TRUE(line.starts_with("node=3 door=uldesc caller=\"Ada \\\"Q\\\" Quill\" upload=\"/up/TOOLS.ZIP\" "))
            << line;
        EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    }
}

TEST(DoorRunTest, DescriptionPathFillsInTheUpload) {
    EXPECT_EQ(DescriptionPath("{upload}.diz", "/files/new/Tools.tar.gz.zip"), "/files/new/Tools.tar.gz.zip.diz");
    EXPECT_EQ(DescriptionPath("/spool/desc/{name}.txt", "/files/new/my upload.zip"), "/spool/desc/my upload.zip.txt");
}

}  // namespace
}  // namespace droplib
