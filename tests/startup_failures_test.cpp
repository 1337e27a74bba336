// Start-up of the real door programs: every way start-up can fail, as the
// sysop sees it on the local screen and the BBS sees it in the exit code,
// and a good local call that gets past start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "doorlib/door_end.h"
#include "tests/support/program_runner.h"

namespace {

using program::BbsTree;

struct Door {
    const char* name;
    const char* binary;
};
const Door kDoors[] = {{"uldesc", DOORS_ULDESC}, {"diztidy", DOORS_DIZTIDY}};

constexpr int kNotStarted = doorlib::ExitCode(doorlib::DoorEnd::NotStarted);

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const BbsTree&)> prepare;    // after the good drop files of node 3
    std::function<program::Environment(const BbsTree&)> env;  // null: the tree's own
    int exitCode;
    bool fatalScreen;                 // title and rule on rows 1 and 2
    std::vector<std::string> lines;   // from row 3 on the fatal screen, else from row 1
};

void Remove(const BbsTree& tree, const std::string& relative) { std::remove(tree.HostPath(relative).c_str()); }

fixture::CallerFields LocalCaller() {
    fixture::CallerFields caller;
    caller.UploadPath = "C:\\UPLOADS\\TOOLS.ZIP";
    return caller;
}

std::vector<FailureCase> FailureCases() {
    const std::string noSystem1 = "■ You Must have enviroment SYSTEM set to point to your bbs path!";
    const std::string noSystem2 = "■ Example: SET SYSTEM=C:\\BBS\\";
    const auto nothing = [](const BbsTree&) {};
    return {
        {"no argument", {}, nothing, nullptr, kNotStarted, true, {"Usage  : DOORNAME <Node Number>"}},
        {"node 0", {"0"}, nothing, nullptr, kNotStarted, true, {"■ Invalid Node Number!"}},
        {"node 256", {"256"}, nothing, nullptr, kNotStarted, true, {"■ Invalid Node Number!"}},
        {"node -1", {"-1"}, nothing, nullptr, kNotStarted, true, {"■ Invalid Node Number!"}},
        {"node 1x", {"1x"}, nothing, nullptr, kNotStarted, true, {"■ Invalid Node Number!"}},
        {"SYSTEM unset",
         {"3"},
         nothing,
         [](const BbsTree& t) { return program::WithVariable(t.DoorEnvironment(), "SYSTEM", nullptr); },
         kNotStarted,
         true,
         {noSystem1, noSystem2}},
        {"SYSTEM in lower case with a backslash, CONFIG missing",
         {"3"},
         [](const BbsTree& t) { Remove(t, "BBS/CONFIG.3"); },
         [](const BbsTree& t) { return program::WithVariable(t.DoorEnvironment(), "SYSTEM", "c:\\bbs\\"); },
         kNotStarted,
         true,
         {"■ File Not Found: C:\\BBS\\\\CONFIG.3"}},
        {"NVDOOR missing",
         {"3"},
         [](const BbsTree& t) { Remove(t, "DROP/NVDOOR.3"); },
         nullptr,
         kNotStarted,
         true,
         {"■ File Not Found: C:\\DROP\\NVDOOR.3"}},
        {"remote call with no UART at the port",
         {"3"},
         [](const BbsTree& t) {
             fixture::CallerFields caller = LocalCaller();
             caller.LocalMode = 0;
             t.WriteDropFiles("3", {}, caller);
         },
         nullptr,
         kNotStarted,
         false,
         {"■ Failed to open port: 8906"}},
        {"short CONFIG",
         {"3"},
         [](const BbsTree& t) { t.Write("BBS/CONFIG.3", t.Read("BBS/CONFIG.3").substr(0, 9999)); },
         nullptr,
         100,
         false,
         {}},
        {"NVDOOR one byte short of a record",
         {"3"},
         [](const BbsTree& t) { t.Write("DROP/NVDOOR.3", t.Read("DROP/NVDOOR.3").substr(0, 1452)); },
         nullptr,
         100,
         false,
         {}},
        {"read-only NVDOOR",
         {"3"},
         [](const BbsTree& t) { chmod(t.HostPath("DROP/NVDOOR.3").c_str(), 0444); },
         nullptr,
         5,
         false,
         {}},
        {"capture file cannot be created",
         {"3"},
         [](const BbsTree& t) {
             fixture::NodeConfigFields config;
             config.CaptureDir = "C:\\NOCAP";
             fixture::CallerFields caller = LocalCaller();
             caller.CaptureOn = 1;
             t.WriteDropFiles("3", config, caller);
         },
         nullptr,
         3,
         false,
         {}},
    };
}

std::string AllRows(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

TEST(StartupFailures, EveryFailureOfBothPrograms) {
    for (const Door& door : kDoors) {
        for (const FailureCase& c : FailureCases()) {
            SCOPED_TRACE(std::string(door.name) + ": " + c.name);
            BbsTree tree;
            tree.WriteDropFiles("3", {}, LocalCaller());
            c.prepare(tree);
            const std::string callerBefore = tree.Read("DROP/NVDOOR.3");
            const program::RunResult run =
                c.env ? tree.RunDoor(door.binary, c.args, c.env(tree)) : tree.RunDoor(door.binary, c.args);
            if (run.timedOut) {
                ADD_FAILURE() << "still running after the time limit";
                continue;
            }
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;

            const std::vector<std::string> rows = tree.ScreenRows();
            ASSERT_GE(rows.size(), 25u) << run.err;
            size_t first = 0;
            if (c.fatalScreen) {
                EXPECT_NE(rows[0].find("Brackenwick Door Kit"), std::string::npos) << rows[0];
                EXPECT_EQ(rows[1], std::string(75, '-'));
                first = 2;
            }
            for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(rows[first + i], c.lines[i]);
            // A door that could not start says why on standard error too:
            // the local screen it drew on is nobody's here.
            if (c.exitCode == kNotStarted) {
                EXPECT_EQ(run.err, std::string(door.name) + ": " + c.lines[0] +
                                       (c.lines.size() > 1 ? " " + c.lines[1] : "") + "\n");
            } else {
                const std::string error = "Runtime error " + std::to_string(c.exitCode);
                EXPECT_NE(AllRows(rows).find(error), std::string::npos) << AllRows(rows);
            }
            // The runtime never hands the caller record back on these paths.
            EXPECT_EQ(tree.Read("DROP/NVDOOR.3"), callerBefore);
        }
    }
}

TEST(StartupFailures, GoodLocalCallGetsPastStartup) {
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        BbsTree tree;
        tree.WriteDropFiles("3", {}, LocalCaller());
        // uldesc finds a description and answers Yes by itself.
        tree.Write("DIZ/File_Id.Diz", "A useful tool\r\n");
        tree.Write("WORK/allupmrk.3", "upload all\r\n");
        const program::RunResult run = tree.RunDoor(door.binary, {"3"});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string screen = AllRows(tree.ScreenRows());
        EXPECT_EQ(screen.find("Brackenwick Door Kit"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("■"), std::string::npos) << screen;
    }
}

}  // namespace
