// Names the doors read that stand for something other than a plain file: a
// named pipe nobody writes to, an endless device, a folder. Each counts as a
// file that is not there, and the door goes on (or stops) as it does for a
// missing file, without waiting on the thing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doorlib/door_end.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using program::BbsTree;

constexpr int kTimeLimitMs = 10000;

void MakeFifo(const BbsTree& tree, const std::string& relative) {
    fs::remove(tree.HostPath(relative));
    ASSERT_EQ(mkfifo(tree.HostPath(relative).c_str(), 0666), 0) << relative;
}

void LinkToZero(const BbsTree& tree, const std::string& relative) {
    fs::remove(tree.HostPath(relative));
    fs::create_symlink("/dev/zero", tree.HostPath(relative));
}

void MakeFolder(const BbsTree& tree, const std::string& relative) {
    fs::remove(tree.HostPath(relative));
    fs::create_directory(tree.HostPath(relative));
}

struct Case {
    const char* name;
    const char* binary;
    std::function<void(const BbsTree&)> prepare;  // after the good drop files of node 3
    std::string shown;                            // a text on the local screen
};

std::vector<Case> Cases() {
    const std::string noNvdoor = "■ File Not Found: C:\\DROP\\NVDOOR.3";
    const std::string noConfig = "■ File Not Found: C:\\BBS\\\\CONFIG.3";
    const std::string noDiz = "Searching (TOOLS.ZIP) for included description...Not found.";
    const auto extractFifo = [](const BbsTree& t) { t.Write("BBS/Extdiz.Bat", "mkfifo file_id.diz\n"); };
    return {
        {"uldesc, NVDOOR a pipe", DOORS_ULDESC, [](const BbsTree& t) { MakeFifo(t, "DROP/NVDOOR.3"); }, noNvdoor},
        {"diztidy, CONFIG a pipe", DOORS_DIZTIDY, [](const BbsTree& t) { MakeFifo(t, "BBS/CONFIG.3"); }, noConfig},
        {"uldesc, CONFIG the zero device", DOORS_ULDESC, [](const BbsTree& t) { LinkToZero(t, "BBS/CONFIG.3"); },
         noConfig},
        {"diztidy, NVDOOR a folder", DOORS_DIZTIDY, [](const BbsTree& t) { MakeFolder(t, "DROP/NVDOOR.3"); },
         noNvdoor},
        {"uldesc, File_Id.Diz a pipe", DOORS_ULDESC, [](const BbsTree& t) { MakeFifo(t, "DIZ/File_Id.Diz"); },
         noDiz},
        {"uldesc, File_Id.Diz the zero device", DOORS_ULDESC,
         [](const BbsTree& t) { LinkToZero(t, "DIZ/File_Id.Diz"); }, noDiz},
        {"diztidy, extracted file_id.diz a pipe", DOORS_DIZTIDY, extractFifo,
         "* Getting file_id.diz ... Not Found!"},
    };
}

TEST(NotAFile, CountsAsMissingWithoutWaiting) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        fixture::CallerFields caller;
        caller.UploadPath = "C:\\UPLOADS\\TOOLS.ZIP";
        caller.SecondsLeft = 1;  // a door that asks the caller for a description ends at once
        tree.WriteDropFiles("3", {}, caller);
        c.prepare(tree);
        program::RunOptions options;
        options.args = {"3"};
        options.env = tree.BatchFileEnvironment();
        options.timeLimitMs = kTimeLimitMs;
        const program::RunResult run = tree.RunDoor(c.binary, options);
        if (run.timedOut) {
            ADD_FAILURE() << "the door waited on it";
            continue;
        }
        // A drop file that is not a file stops the start; anything else is a
        // file that is not there, which the door gets past.
        const bool notStarted = c.shown.find("File Not Found") != std::string::npos;
        EXPECT_EQ(run.exitCode, notStarted ? doorlib::ExitCode(doorlib::DoorEnd::NotStarted) : 0) << run.err;
        std::string screen;
        for (const std::string& row : tree.ScreenRows()) screen += row + "\n";
        EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    }
}

}  // namespace
