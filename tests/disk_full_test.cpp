// Every file the doors write, written when the disk is full or the file-size
// limit is reached: the door stops with run-time error 101, the file as it
// was before stays as it was, and the caller is not told the step went well.
// The full disk is a small memory filesystem mounted over the folder (only
// a superuser can mount one; the file-size limit runs everywhere).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;
using program::BbsTree;

constexpr auto kTimeLimit = std::chrono::seconds(20);

// A folder of the tree on a filesystem of its own, filled up to the last
// byte once the test has put its old files there.
class FullFolder {
public:
    explicit FullFolder(std::string path) : path_(std::move(path)) {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~FullFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool mounted() const { return mounted_; }
    void Fill() const {
        std::FILE* filler = std::fopen((path_ + "/.filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(512, 'F');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        // What is left of the filler's last block: a byte at a time.
        filler = std::fopen((path_ + "/.filler").c_str(), "ab");
        std::setvbuf(filler, nullptr, _IONBF, 0);
        while (std::fputc('F', filler) != EOF) {
        }
        std::fclose(filler);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

std::string Lines(int count, const std::string& stem) {
    std::string text;
    for (int k = 1; k <= count; ++k) text += stem + " line " + std::to_string(k) + " of the old file.........\r\n";
    return text;
}

// Lines cut to exactly `size` bytes, the last one ending in CR LF.
std::string OldText(std::size_t size, const std::string& stem) {
    std::string text = Lines(static_cast<int>(size / 20), stem).substr(0, size - 2);
    return text + "\r\n";
}

// The old files are just below a page, so part of the new text fits where
// the old file ends and the rest does not.
const std::string kOldHoldList = OldText(4000, "hold");
const std::string kOldCapture = OldText(4000, "capture");
const std::string kOldDiz = "Old description, line one\r\nOld description, line two\r\n";
const std::string kTyped = "A description line that the caller typed in full";

struct Case {
    const char* name;
    const char* binary;
    const char* folder;      // the folder whose disk is full
    const char* file;        // the file whose old content must stay
    std::function<void(const BbsTree&, fixture::CallerFields&)> prepare;
    std::string keys;        // typed on the sysop's keyboard
    long sizeLimit;          // the file-size limit that stops the same write
    std::vector<std::string> notShown;  // texts of success that must not appear
};

std::vector<Case> Cases() {
    const auto marker = [](const BbsTree& t) { t.Write("WORK/allupmrk.3", "upload all\r\n"); };
    return {
        {"caller record at the end of the time", DOORS_ULDESC, "DROP", "DROP/NVDOOR.3",
         [](const BbsTree&, fixture::CallerFields& c) { c.SecondsLeft = 1; }, "", 1000, {}},
        {"capture file", DOORS_ULDESC, "CAP", "CAP/NVCAP3.CAP",
         [&](const BbsTree& t, fixture::CallerFields& c) {
             c.CaptureOn = 1;
             t.Write("CAP/NVCAP3.CAP", kOldCapture);
             t.Write("DIZ/File_Id.Diz", Lines(30, "desc"));
             marker(t);
         },
         "", static_cast<long>(kOldCapture.size()) + 40, {"Using Included Diz."}},
        {"File_Id.Diz answered Yes", DOORS_ULDESC, "DIZ", "DIZ/File_Id.Diz",
         [&](const BbsTree& t, fixture::CallerFields&) {
             t.Write("DIZ/File_Id.Diz", kOldDiz);
             marker(t);
         },
         "", static_cast<long>(kOldDiz.size()), {"Using Included Diz."}},
        {"hold list answered Private", DOORS_ULDESC, "HOLD", "HOLD/Dir0.Txt",
         [](const BbsTree& t, fixture::CallerFields&) {
             t.Write("HOLD/Dir0.Txt", kOldHoldList);
             t.Write("DIZ/File_Id.Diz", Lines(8, "private"));
             t.Write("BBS/Fmove.Bat", "exit 0\n");  // held: the list is written after the move
         },
         "p", static_cast<long>(kOldHoldList.size()) + 60, {"Ok\r\n"}},
        {"marker answered All", DOORS_ULDESC, "WORK", "WORK/allupmrk.3",
         [](const BbsTree& t, fixture::CallerFields&) { t.Write("DIZ/File_Id.Diz", kOldDiz); }, "a", 4,
         {"Using Included Diz."}},
        {"cleaned file_id.diz", DOORS_DIZTIDY, "DIZ", "DIZ/file_id.diz",
         [](const BbsTree& t, fixture::CallerFields&) {
             t.Write("DIZ/file_id.diz", kOldDiz);
             t.Write("BBS/Extdiz.Bat", "printf 'abcdefghijklmnopqrstuvwxyz' > file_id.diz\n");
         },
         "", 20, {"File_id looks great."}},
    };
}

// What a file was before the run: its bytes, or that it was not there.
struct Before {
    bool existed;
    std::string bytes;
};

void ExpectStoppedWithDiskWriteError(const Case& c, const BbsTree& tree, const Before& before,
                                     const program::RunResult& run) {
    ASSERT_FALSE(run.timedOut) << "the door hung";
    // The screen's text rows; its attribute rows follow an empty line.
    const std::string screen = run.out.substr(0, run.out.find("\n\n"));
    EXPECT_EQ(run.exitCode, 101) << screen;
    EXPECT_NE(screen.find("Runtime error 101"), std::string::npos) << screen;
    EXPECT_EQ(tree.Exists(c.file), before.existed) << c.file;
    if (before.existed) {
        const std::string now = tree.Read(c.file);
        // A capture file only ever grows: what it held stays at its start.
        if (std::string(c.folder) == "CAP") {
            EXPECT_EQ(now.substr(0, before.bytes.size()), before.bytes);
        } else {
            EXPECT_EQ(now, before.bytes) << c.file;
        }
    }
    // The local screen shows what the caller was sent.
    for (const std::string& text : c.notShown) {
        EXPECT_EQ(screen.find(text), std::string::npos) << "the door said: " << text << "\n" << screen;
    }
}

enum class Limit { FullDisk, FileSize };

void RunCase(const Case& c, Limit limit) {
    BbsTree tree;
    std::optional<FullFolder> full;
    if (limit == Limit::FullDisk) {
        full.emplace(tree.HostPath(c.folder));
        if (!full->mounted()) GTEST_SKIP() << "no memory filesystem can be mounted here (needs a superuser)";
    }
    fixture::CallerFields caller;
    caller.UploadPath = "C:\\UPLOADS\\TOOLS.ZIP";
    c.prepare(tree, caller);
    tree.WriteDropFiles("3", {}, caller);
    if (full) full->Fill();
    const Before before{tree.Exists(c.file), tree.Exists(c.file) ? tree.Read(c.file) : ""};

    program::RunOptions options;
    options.args = {"3"};
    options.env = program::WithVariable(tree.BatchFileEnvironment(), "DOOR_SCREEN", "dump:/dev/stdout");
    options.cwd = tree.HostPath("WORK");
    if (limit == Limit::FileSize) options.fileSizeLimit = c.sizeLimit;
    program::DoorProcess door(c.binary, options, program::FarSide::Terminal);
    ASSERT_TRUE(door.started());
    door.Send(c.keys);  // typed ahead: waits in the keyboard buffer for the prompt
    ExpectStoppedWithDiskWriteError(c, tree, before, door.Wait(kTimeLimit));
}

class DiskFull : public ::testing::TestWithParam<Limit> {};

TEST_P(DiskFull, EveryWriteStopsTheDoorAndKeepsTheOldFile) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        RunCase(c, GetParam());
        if (IsSkipped()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Doors, DiskFull, ::testing::Values(Limit::FullDisk, Limit::FileSize),
                         [](const auto& info) { return info.param == Limit::FullDisk ? "FullDisk" : "FileSizeLimit"; });

}  // namespace
