// Symbolic links planted where the doors write, as an attacker on the host
// or a caller's archive leaves them: each points at a root-only file or into
// a folder the door has no business in. Run as root (as CI runs the suite),
// so that the permission bits alone would not stop the door. No file outside
// the configured folders is touched, no foreign content reaches the caller,
// and a refusal names the file. A link the sysop made keeps working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr uid_t kNobody = 65534;
const std::string kSecret = "root only: the shadow line\r\n";
const std::string kAsked = "Do you want to use this description?";
const std::string kEnter = "Press (Return) alone to end.";

struct Step {
    std::string waitFor;
    std::string keys;
};

struct Case {
    const char* name;
    const char* binary;
    std::function<void(const program::BbsTree&)> plant;
    std::vector<Step> steps;
    std::string named;  // the file a refusal names ("" when nothing is refused)
};

// A link from `relative` to `target`, planted by another user in a folder
// anybody may write.
void PlantForeignLink(const program::BbsTree& t, const std::string& relative, const std::string& target) {
    const fs::path link = t.HostPath(relative);
    fs::permissions(link.parent_path(), fs::perms(01777));
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
}

class PlantedLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
        fs::create_directories(tree_.HostPath("SECRET"));
        fs::create_directories(tree_.HostPath("CRON"));
        fs::permissions(tree_.HostPath("SECRET"), fs::perms(0700));
        tree_.Write("SECRET/shadow", kSecret);
        fs::permissions(tree_.HostPath("SECRET/shadow"), fs::perms(0600));
        fixture::CallerFields caller;
        caller.LocalMode = 0;
        caller.GraphicsMode = "ANS";
        caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
        tree_.WriteDropFiles("1", {}, caller);
        tree_.Write("HOLD/Dir0.Txt", "An earlier private upload\r\n");
        tree_.Write("BBS/Fmove.Bat", "exit 0\n");
    }

    // Plays `steps`, lets the door end, and gives what the caller, standard
    // error and the sysop's screen saw.
    std::string Run(const Case& c) {
        program::RunOptions options;
        options.args = {"1"};
        options.env = program::WithVariable(tree_.BatchFileEnvironment(), "DOOR_COM1", "stdio");
        options.cwd = tree_.HostPath("WORK");
        const std::string errPath = tree_.HostPath("door.err");
        program::DoorProcess door(c.binary, options, program::FarSide::CallerLine, errPath);
        EXPECT_TRUE(door.started());
        std::size_t from = 0;
        for (const Step& step : c.steps) {
            if (!door.WaitForOutput(step.waitFor, milliseconds(10000), from)) break;
            from = door.Output().find(step.waitFor, from) + step.waitFor.size();
            door.Send(step.keys);
        }
        const program::RunResult end = door.Wait(milliseconds(20000));
        EXPECT_FALSE(end.timedOut);
        std::string seen = door.Output() + (tree_.Exists("door.err") ? tree_.Read("door.err") : "");
        for (const std::string& row : tree_.ScreenRows()) seen += row + "\n";  // the sysop's screen
        return seen;
    }

    program::BbsTree tree_;
};

TEST_F(PlantedLinks, AreNeverFollowed) {
    const std::vector<Case> cases = {
        {"File_Id.Diz to a root-only file",
         DOORS_ULDESC,
         [&](const program::BbsTree& t) { PlantForeignLink(t, "DIZ/File_Id.Diz", t.HostPath("SECRET/shadow")); },
         {{kAsked, "y"}},
         "File_Id.Diz"},
        {"File_Id.Diz dangling into a cron folder",
         DOORS_ULDESC,
         [&](const program::BbsTree& t) { PlantForeignLink(t, "DIZ/File_Id.Diz", t.HostPath("CRON/root")); },
         {{kEnter, "* * * * * root id\r\r"}, {kAsked, "y"}},
         "File_Id.Diz"},
        {"Dir0.Txt to a root-only file",
         DOORS_ULDESC,
         [&](const program::BbsTree& t) {
             fs::remove(t.HostPath("HOLD/Dir0.Txt"));
             PlantForeignLink(t, "HOLD/Dir0.Txt", t.HostPath("SECRET/shadow"));
         },
         {{kEnter, "Private words\r\r"}, {kAsked, "p"}},
         "Dir0.Txt"},
        {"stdout.1 to a root-only file",
         DOORS_ULDESC,
         [&](const program::BbsTree& t) { PlantForeignLink(t, "WORK/stdout.1", t.HostPath("SECRET/shadow")); },
         {{kEnter, "Words\r\r"}, {kAsked, "y"}},
         ""},
        {"file_id.diz of the archive to a root-only file",
         DOORS_DIZTIDY,
         [&](const program::BbsTree& t) {
             t.Write("BBS/Extdiz.Bat", "ln -s " + t.HostPath("SECRET/shadow") + " file_id.diz\n");
         },
         {},
         "file_id.diz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.plant(tree_);
        const std::string seen = Run(c);
        EXPECT_EQ(seen.find("shadow line"), std::string::npos) << seen;
        EXPECT_EQ(tree_.Read("SECRET/shadow"), kSecret);
        EXPECT_FALSE(tree_.Exists("CRON/root"));
        EXPECT_FALSE(tree_.Exists("DIZ/file_id.diz") &&
                     tree_.Read("DIZ/file_id.diz").find("shadow") != std::string::npos);
        if (!c.named.empty()) {
            EXPECT_NE(seen.find("Runtime error 5"), std::string::npos) << seen;
            EXPECT_NE(seen.find(c.named), std::string::npos) << seen;
        }
        for (const char* dir : {"DIZ", "HOLD", "WORK"}) fs::permissions(tree_.HostPath(dir), fs::perms(0755));
        for (const char* file : {"DIZ/File_Id.Diz", "HOLD/Dir0.Txt", "WORK/stdout.1", "WORK/file_id.diz"}) {
            fs::remove(tree_.HostPath(file));
        }
    }
}

// The sysop's own link (root's, in a folder only root writes) to a
// description kept elsewhere is read and written as before.
TEST_F(PlantedLinks, TheSysopsOwnLinkKeepsWorking) {
    tree_.Write("SECRET/kept.diz", "Kept elsewhere\r\n");
    fs::create_symlink(tree_.HostPath("SECRET/kept.diz"), tree_.HostPath("DIZ/File_Id.Diz"));
    const std::string seen = Run({"own link", DOORS_ULDESC, {}, {{kAsked, "y"}}, ""});
    EXPECT_NE(seen.find("Kept elsewhere"), std::string::npos) << seen;
    EXPECT_TRUE(fs::is_symlink(tree_.HostPath("DIZ/File_Id.Diz")));
    EXPECT_EQ(tree_.Read("SECRET/kept.diz").rfind("Kept elsewhere\r\n", 0), 0u);
    EXPECT_GT(tree_.Read("SECRET/kept.diz").size(), std::string("Kept elsewhere\r\n").size());  // the tag line added
}

}  // namespace
