// Files the doors replace whole, as the BBS set them up: the caller record
// written back when the caller's time runs out, and File_Id.Diz written
// back when the caller answers Yes. The record keeps its mode, owner and
// link, a directory the door may not write does not stop the write-back, a
// read-only file is refused, and nothing the door made for the write stays
// behind, also when the write fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4322;
constexpr int kNobody = 65534;

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

struct stat LinkInfo(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A group of this user's other than its own, for a test that cannot change
// a file's group to any other; -1 when it has none.
int SupplementaryGroup() {
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t group : groups) {
        if (group != getegid()) return static_cast<int>(group);
    }
    return -1;
}

// Node 3 in a local call with one second left and nothing to read: uldesc
// asks for a description, the time runs out at the first key poll and the
// runtime writes the caller record back with no seconds left. The record on
// disk is longer than one record, so the write-back shows in its size too.
class WriteBack : public ::testing::Test, protected program::BbsTree {
protected:
    WriteBack() {
        fixture::CallerFields caller;
        caller.SecondsLeft = 1;
        WriteDropFiles("3", {}, caller);
        before_ = Read("DROP/NVDOOR.3") + "past the record";
        Write("DROP/NVDOOR.3", before_);
    }

    program::RunResult RunUntilTimeIsUp(program::RunOptions options = {},
                                        const std::string& door = DOORS_ULDESC) const {
        options.args = {"3"};
        if (options.env.empty()) options.env = DoorEnvironment();
        return RunDoor(door, std::move(options));
    }

    // The old record with no seconds left, every other byte as it was.
    void ExpectWrittenBack(const std::string& record) const {
        ASSERT_EQ(record.size(), fixture::kCallerSize);
        const int32_t secondsLeft = fixture::PeekInt32(record, fixture::caller_at::SecondsLeft);
        EXPECT_LE(secondsLeft, 0);
        std::string expected = before_.substr(0, fixture::kCallerSize);
        fixture::PokeInt32(expected, fixture::caller_at::SecondsLeft, secondsLeft);
        EXPECT_EQ(record, expected);
    }

    std::string Screen() const {
        std::string text;
        for (const std::string& row : ScreenRows()) text += row + "\n";
        return text;
    }

    std::string before_;
};

TEST_F(WriteBack, RecordKeepsItsModeOwnerAndGroup) {
    const std::string record = HostPath("DROP/NVDOOR.3");
    ASSERT_EQ(chmod(record.c_str(), 0640), 0);
    uid_t owner = geteuid();
    int group = -1;
    if (geteuid() == 0) {
        owner = kOtherUser;
        group = kOtherGroup;
    } else {
        group = SupplementaryGroup();  // without one only the mode can be looked at
    }
    if (group >= 0) {
        ASSERT_EQ(chown(record.c_str(), owner, static_cast<gid_t>(group)), 0);
    }
    const struct stat before = LinkInfo(record);

    const program::RunResult run = RunUntilTimeIsUp();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << Screen();
    ExpectWrittenBack(Read("DROP/NVDOOR.3"));
    const struct stat after = LinkInfo(record);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Names(HostPath("DROP")), std::set<std::string>{"NVDOOR.3"});
    if (group < 0) GTEST_SKIP() << "this user has no second group to give the record";
}

TEST_F(WriteBack, LinkedRecordIsWrittenWhereTheLinkPoints) {
    fs::create_directory(HostPath("RECORDS"));
    fs::rename(HostPath("DROP/NVDOOR.3"), HostPath("RECORDS/node3.rec"));
    fs::create_symlink("../RECORDS/node3.rec", HostPath("DROP/NVDOOR.3"));

    const program::RunResult run = RunUntilTimeIsUp();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << Screen();
    ASSERT_TRUE(fs::is_symlink(HostPath("DROP/NVDOOR.3")));
    EXPECT_EQ(fs::read_symlink(HostPath("DROP/NVDOOR.3")), "../RECORDS/node3.rec");
    ExpectWrittenBack(Read("RECORDS/node3.rec"));
    EXPECT_EQ(Names(HostPath("DROP")), std::set<std::string>{"NVDOOR.3"});
    EXPECT_EQ(Names(HostPath("RECORDS")), std::set<std::string>{"node3.rec"});
}

// The BBS owns the drop folder and lets the door write the record only. A
// superuser writes any folder, so then the door runs as an ordinary user.
TEST_F(WriteBack, FolderTheDoorCannotWriteStillTakesTheRecord) {
    const program::ReachablePrograms programs;
    program::RunOptions options;
    std::string door = DOORS_ULDESC;
    if (geteuid() == 0) {
        options.uid = kNobody;
        options.gid = kNobody;
        door = programs.Copy(DOORS_ULDESC);
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
        }
        fs::permissions(root(), fs::perms::all);
    }
    ASSERT_EQ(chmod(HostPath("DROP/NVDOOR.3").c_str(), 0666), 0);
    ASSERT_EQ(chmod(HostPath("DROP").c_str(), 0555), 0);

    const program::RunResult run = RunUntilTimeIsUp(options, door);
    chmod(HostPath("DROP").c_str(), 0755);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << Screen();
    ExpectWrittenBack(Read("DROP/NVDOOR.3"));
    EXPECT_EQ(Names(HostPath("DROP")), std::set<std::string>{"NVDOOR.3"});
}

// A file-size limit stops the write midway: a disk write error that names
// the record, the old record untouched, nothing else left in the folder.
TEST_F(WriteBack, FileSizeLimitIsDiskWriteErrorAndKeepsTheOldRecord) {
    program::RunOptions options;
    options.fileSizeLimit = fixture::kCallerSize - 1;
    // The limit holds for every file of the door; a pipe has none.
    options.env = program::WithVariable(DoorEnvironment(), "DOOR_SCREEN", "dump:/dev/stdout");
    const program::RunResult run = RunUntilTimeIsUp(options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 101) << run.err;
    const std::string& screen = run.out;
    EXPECT_NE(screen.find("Runtime error 101"), std::string::npos) << screen;
    EXPECT_NE(screen.find("NVDOOR.3"), std::string::npos) << screen;
    EXPECT_EQ(Read("DROP/NVDOOR.3"), before_);
    EXPECT_EQ(Names(HostPath("DROP")), std::set<std::string>{"NVDOOR.3"});
}

// A read-only File_Id.Diz is refused as DOS refuses to create over it (the
// mode bits count for a superuser too), and stays as it was.
TEST_F(WriteBack, ReadOnlyDescriptionIsAccessDeniedAndStaysAsItWas) {
    Write("DIZ/File_Id.Diz", "Kept as the BBS wrote it\r\n");
    Write("WORK/allupmrk.3", "upload all\r\n");
    ASSERT_EQ(chmod(HostPath("DIZ/File_Id.Diz").c_str(), 0444), 0);
    const program::RunResult run = RunDoor(DOORS_ULDESC, {"3"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 5) << run.err;
    const std::string screen = Screen();
    EXPECT_NE(screen.find("Runtime error 5"), std::string::npos) << screen;
    EXPECT_NE(screen.find("File_Id.Diz"), std::string::npos) << screen;
    EXPECT_EQ(Read("DIZ/File_Id.Diz"), "Kept as the BBS wrote it\r\n");
    EXPECT_EQ(LinkInfo(HostPath("DIZ/File_Id.Diz")).st_mode & 07777, 0444u);
    EXPECT_EQ(Names(HostPath("DIZ")), std::set<std::string>{"File_Id.Diz"});
}

}  // namespace
