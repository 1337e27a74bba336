// Drop files and folders as a broken or hostile BBS set-up leaves them:
// empty, short, huge, a folder, a device, unreadable; the description, hold
// and capture folders missing, read-only or a plain file. Each ends in the
// fatal screen or the run-time error it calls for, or runs normally where
// nothing is wrong for the door, and never hangs or crashes. Run as an
// ordinary user, so that the permission bits count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doorlib/door_end.h"
#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;
using program::BbsTree;

constexpr int kNobody = 65534;
constexpr auto kTimeLimit = std::chrono::seconds(20);

struct Tree {
    const BbsTree& tree;
    fixture::CallerFields& caller;
};

struct Case {
    const char* name;
    const char* binary;
    std::function<void(Tree&)> before;       // before the drop files are written
    std::function<void(const BbsTree&)> after;  // after they are written
    std::string keys;
    int exitCode;
    std::string shown;  // on the local screen
    const char* nodeArgument = "3";
};

void Replace(const BbsTree& t, const std::string& relative, const std::function<void(const std::string&)>& make) {
    fs::remove_all(t.HostPath(relative));
    make(t.HostPath(relative));
}

void Folder(const BbsTree& t, const std::string& relative) {
    Replace(t, relative, [](const std::string& p) { fs::create_directory(p); });
}
void PlainFile(const BbsTree& t, const std::string& relative) {
    Replace(t, relative, [&](const std::string&) { t.Write(relative, "not a folder\r\n"); });
}
void ReadOnlyFolder(const BbsTree& t, const std::string& relative) { fs::permissions(t.HostPath(relative), fs::perms(0555)); }
void Missing(const BbsTree& t, const std::string& relative) { fs::remove_all(t.HostPath(relative)); }
void Unreadable(const BbsTree& t, const std::string& relative) { fs::permissions(t.HostPath(relative), fs::perms::none); }
void CutTo(const BbsTree& t, const std::string& relative, std::size_t size) {
    t.Write(relative, t.Read(relative).substr(0, size));
}
void GrowTo10Mb(const BbsTree& t, const std::string& relative) {
    t.Write(relative, t.Read(relative) + std::string(10 << 20, '\x1A'));
}
void ZeroDevice(const BbsTree& t, const std::string& relative) {
    Replace(t, relative, [](const std::string& p) { fs::create_symlink("/dev/zero", p); });
}

constexpr int kNotStarted = doorlib::ExitCode(doorlib::DoorEnd::NotStarted);

std::vector<Case> Cases() {
    const auto withDiz = [](Tree& s) { s.tree.Write("DIZ/File_Id.Diz", "Tools for the harbour\r\n"); };
    const auto withMarker = [](Tree& s) { s.tree.Write("WORK/allupmrk.3", "upload all\r\n"); };
    const auto acceptsAll = [=](Tree& s) { withDiz(s); withMarker(s); };
    const auto extracts = [](Tree& s) { s.tree.Write("BBS/Extdiz.Bat", "printf 'Clean tools\\r\\n' > file_id.diz\n"); };
    const auto capture = [](Tree& s) { s.caller.CaptureOn = 1; };
    const auto none = [](Tree&) {};
    const std::string error100 = "Runtime error 100", error2 = "Runtime error 2", error3 = "Runtime error 3",
                      error5 = "Runtime error 5", notHeld = "Failed!";
    return {
        // The drop files as the runtime reads them at start-up.
        {"CONFIG empty", DOORS_ULDESC, none, [](const BbsTree& t) { CutTo(t, "BBS/CONFIG.3", 0); }, "", 100, error100},
        {"CONFIG short", DOORS_DIZTIDY, none, [](const BbsTree& t) { CutTo(t, "BBS/CONFIG.3", 9999); }, "", 100,
         error100},
        {"NVDOOR empty", DOORS_DIZTIDY, none, [](const BbsTree& t) { CutTo(t, "DROP/NVDOOR.3", 0); }, "", 100,
         error100},
        {"NVDOOR short", DOORS_ULDESC, none, [](const BbsTree& t) { CutTo(t, "DROP/NVDOOR.3", 1452); }, "", 100,
         error100},
        {"CONFIG 10 MB", DOORS_ULDESC, acceptsAll, [](const BbsTree& t) { GrowTo10Mb(t, "BBS/CONFIG.3"); }, "", 0,
         "Using Included Diz."},
        {"NVDOOR 10 MB", DOORS_DIZTIDY, extracts, [](const BbsTree& t) { GrowTo10Mb(t, "DROP/NVDOOR.3"); }, "", 0,
         "File_id looks great."},
        {"CONFIG a folder", DOORS_ULDESC, none, [](const BbsTree& t) { Folder(t, "BBS/CONFIG.3"); }, "", kNotStarted,
         "■ File Not Found: C:\\BBS\\\\CONFIG.3"},
        {"NVDOOR the zero device", DOORS_ULDESC, none, [](const BbsTree& t) { ZeroDevice(t, "DROP/NVDOOR.3"); }, "",
         kNotStarted,
         "■ File Not Found: C:\\DROP\\NVDOOR.3"},
        {"CONFIG unreadable", DOORS_DIZTIDY, none, [](const BbsTree& t) { Unreadable(t, "BBS/CONFIG.3"); }, "", 5,
         error5},
        {"NVDOOR unreadable", DOORS_ULDESC, none, [](const BbsTree& t) { Unreadable(t, "DROP/NVDOOR.3"); }, "", 5,
         error5},
        // The doors' own second reading, by the argument as typed (03).
        {"Config.03 missing", DOORS_ULDESC, none, [](const BbsTree&) {}, "", 2, error2, "03"},
        {"Nvdoor.03 a folder", DOORS_DIZTIDY, none,
         [](const BbsTree& t) { t.Write("BBS/Config.03", t.Read("BBS/CONFIG.3")); Folder(t, "DROP/Nvdoor.03"); }, "",
         5, error5, "03"},
        // The folders the doors write into.
        {"uldesc, description folder missing", DOORS_ULDESC, withMarker,
         [](const BbsTree& t) { Missing(t, "DIZ"); }, "\r", 3, error3},
        {"uldesc, description folder read-only", DOORS_ULDESC, withMarker,
         [](const BbsTree& t) { ReadOnlyFolder(t, "DIZ"); }, "\r", 5, error5},
        {"uldesc, description folder a file", DOORS_ULDESC, withMarker,
         [](const BbsTree& t) { PlainFile(t, "DIZ"); }, "\r", 3, error3},
        {"diztidy, description folder missing", DOORS_DIZTIDY, extracts,
         [](const BbsTree& t) { Missing(t, "DIZ"); }, "", 3, error3},
        {"diztidy, description folder read-only", DOORS_DIZTIDY, extracts,
         [](const BbsTree& t) { ReadOnlyFolder(t, "DIZ"); }, "", 5, error5},
        {"diztidy, description folder a file", DOORS_DIZTIDY, extracts,
         [](const BbsTree& t) { PlainFile(t, "DIZ"); }, "", 3, error3},
        // The move fails first, and nothing is listed for an upload not held.
        {"hold folder missing", DOORS_ULDESC, withDiz, [](const BbsTree& t) { Missing(t, "HOLD"); }, "p", 0, notHeld},
        {"hold folder read-only", DOORS_ULDESC, withDiz, [](const BbsTree& t) { ReadOnlyFolder(t, "HOLD"); }, "p",
         0, notHeld},
        {"hold folder a file", DOORS_ULDESC, withDiz, [](const BbsTree& t) { PlainFile(t, "HOLD"); }, "p", 0, notHeld},
        {"capture folder missing", DOORS_ULDESC, capture, [](const BbsTree& t) { Missing(t, "CAP"); }, "", 3, error3},
        {"capture folder read-only", DOORS_DIZTIDY, capture, [](const BbsTree& t) { ReadOnlyFolder(t, "CAP"); }, "",
         5, error5},
        {"capture folder a file", DOORS_ULDESC, capture, [](const BbsTree& t) { PlainFile(t, "CAP"); }, "", 3, error3},
    };
}

// A superuser reads and writes whatever the permission bits say; the door
// then runs as nobody, on a tree everyone may use.
void OpenTreeToEveryone(const BbsTree& tree) {
    fs::permissions(tree.root(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
        if (entry.is_symlink()) continue;
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    }
}

TEST(HostileFiles, EachEndsAsItShouldWithoutHangingOrCrashing) {
    const program::ReachablePrograms programs;  // for the runs as nobody
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        fixture::CallerFields caller;
        caller.UploadPath = "C:\\UPLOADS\\TOOLS.ZIP";
        Tree setup{tree, caller};
        c.before(setup);
        tree.WriteDropFiles("3", {}, caller);
        program::RunOptions options;
        options.env = tree.BatchFileEnvironment();
        std::string binary = c.binary;
        if (geteuid() == 0) {
            OpenTreeToEveryone(tree);
            options.uid = kNobody;
            options.gid = kNobody;
            binary = programs.Copy(c.binary);
            options.env = programs.WithBatchFileTools(options.env);
        }
        c.after(tree);
        options.args = {c.nodeArgument};
        options.cwd = tree.HostPath("WORK");
        program::DoorProcess door(binary, options, program::FarSide::Terminal);
        ASSERT_TRUE(door.started());
        door.Send(c.keys);
        const program::RunResult run = door.Wait(kTimeLimit);
        fs::permissions(tree.root(), fs::perms::all);
        for (const char* dir : {"DIZ", "HOLD", "CAP"}) {
            std::error_code ignored;
            fs::permissions(tree.HostPath(dir), fs::perms::all, ignored);
        }
        if (run.timedOut) {
            ADD_FAILURE() << "the door hung";
            continue;
        }
        std::string screen;
        for (const std::string& row : tree.ScreenRows()) screen += row + "\n";
        EXPECT_EQ(run.exitCode, c.exitCode) << screen;
        EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    }
}

}  // namespace
