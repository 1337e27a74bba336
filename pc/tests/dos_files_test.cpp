#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/dos.h"
#include "pc/testing/testing.h"

namespace {

class DosFilesTest : public ::testing::Test {
protected:
    DosFilesTest() : machine_(Config(scratch_.path())) {
        ::mkdir((scratch_.path() + "/Dir").c_str(), 0777);
        scratch_.Write("Data.Txt", "0123456789");
    }
    static pc::MachineConfig Config(const std::string& root) {
        pc::MachineConfig config;
        config.drives['C' - 'A'] = root;
        return config;
    }
    static std::string ReadAll(pc::DosHandle handle) {
        std::string text;
        std::array<char, 4> chunk{};
        uint16_t done = 0;
        while (pc::DosRead(handle, chunk.data(), chunk.size(), done) == pc::kDosOk && done > 0) {
            text.append(chunk.data(), done);
        }
        return text;
    }
    pc::testing::ScratchDir scratch_;
    pc::testing::TestMachine machine_;
};

TEST_F(DosFilesTest, CreateWriteSeekRead) {
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosCreate("C:\\NEW.BIN", handle), pc::kDosOk);
    EXPECT_GE(handle, 5);
    uint16_t done = 0;
    ASSERT_EQ(pc::DosWrite(handle, "hello world", 11, done), pc::kDosOk);
    EXPECT_EQ(done, 11);
    uint32_t position = 0;
    ASSERT_EQ(pc::DosSeek(handle, -5, pc::SeekFrom::End, position), pc::kDosOk);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(ReadAll(handle), "world");
    std::array<char, 4> more{};
    EXPECT_EQ(pc::DosRead(handle, more.data(), more.size(), done), pc::kDosOk);
    EXPECT_EQ(done, 0);  // at the end
    ASSERT_EQ(pc::DosSeek(handle, 2, pc::SeekFrom::Start, position), pc::kDosOk);
    ASSERT_EQ(pc::DosSeek(handle, 3, pc::SeekFrom::Current, position), pc::kDosOk);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("NEW.BIN"), "hello world");  // new file: name as written

    ASSERT_EQ(pc::DosCreate("c:\\new.bin", handle), pc::kDosOk);  // same file, truncated
    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("NEW.BIN"), "");
}

TEST_F(DosFilesTest, AccessBitsOfTheOpenMode) {
    pc::DosHandle handle = 0;
    uint16_t done = 0;
    std::array<char, 4> bytes{};
    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x40, handle), pc::kDosOk);  // read, deny none
    EXPECT_EQ(pc::DosWrite(handle, "x", 1, done), pc::kDosAccessDenied);
    EXPECT_EQ(pc::DosWrite(handle, nullptr, 0, done), pc::kDosAccessDenied);
    pc::DosClose(handle);

    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x01, handle), pc::kDosOk);  // write only
    EXPECT_EQ(pc::DosRead(handle, bytes.data(), bytes.size(), done), pc::kDosAccessDenied);
    EXPECT_EQ(pc::DosWrite(handle, "AB", 2, done), pc::kDosOk);
    pc::DosClose(handle);
    EXPECT_EQ(scratch_.Read("Data.Txt"), "AB23456789");  // opening does not truncate

    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x42, handle), pc::kDosOk);
    EXPECT_EQ(ReadAll(handle), "AB23456789");
    pc::DosClose(handle);

    EXPECT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x03, handle), pc::kDosInvalidAccess);
}

TEST_F(DosFilesTest, OpenFailuresAreDosErrors) {
    struct Case {
        const char* path;
        uint16_t error;
    };
    const Case cases[] = {
        {"C:\\MISSING.TXT", pc::kDosFileNotFound},
        {"C:\\NODIR\\FILE.TXT", pc::kDosPathNotFound},
        {"C:\\DATA.TXT\\FILE.TXT", pc::kDosPathNotFound},  // a file used as a folder
        {"C:\\DIR", pc::kDosAccessDenied},                 // a folder opened as a file
        {"Q:\\FILE.TXT", pc::kDosPathNotFound},
    };
    for (const Case& c : cases) {
        pc::DosHandle handle = 0;
        EXPECT_EQ(pc::DosOpen(c.path, 0x02, handle), c.error) << c.path;
        EXPECT_EQ(pc::DosOpen(c.path, 0x00, handle), c.error) << c.path;
    }
    pc::DosHandle handle = 0;
    EXPECT_EQ(pc::DosCreate("C:\\NODIR\\NEW.TXT", handle), pc::kDosPathNotFound);
    EXPECT_EQ(pc::DosCreate("C:\\DIR", handle), pc::kDosAccessDenied);
}

TEST_F(DosFilesTest, BadHandles) {
    std::array<char, 4> bytes{};
    uint16_t done = 0;
    uint32_t position = 0;
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x00, handle), pc::kDosOk);
    ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
    for (pc::DosHandle bad : {handle, pc::DosHandle{0}, pc::DosHandle{4}, pc::DosHandle{0xFFFF}}) {
        EXPECT_EQ(pc::DosRead(bad, bytes.data(), bytes.size(), done), pc::kDosInvalidHandle);
        EXPECT_EQ(pc::DosWrite(bad, "x", 1, done), pc::kDosInvalidHandle);
        EXPECT_EQ(pc::DosSeek(bad, 0, pc::SeekFrom::Start, position), pc::kDosInvalidHandle);
        EXPECT_EQ(pc::DosLockExclusive(bad), pc::kDosInvalidHandle);
        EXPECT_EQ(pc::DosClose(bad), pc::kDosInvalidHandle);
    }
}

TEST_F(DosFilesTest, HandleTableFillsUpAndResetEmptiesIt) {
    std::vector<pc::DosHandle> handles;
    pc::DosHandle handle = 0;
    uint16_t error = pc::kDosOk;
    while ((error = pc::DosOpen("C:\\DATA.TXT", 0x00, handle)) == pc::kDosOk && handles.size() < 100) {
        handles.push_back(handle);
    }
    EXPECT_EQ(error, pc::kDosTooManyFiles);
    EXPECT_EQ(handles.size(), 15u);  // 20 per process, 5 taken by the standard devices
    ASSERT_EQ(pc::DosClose(handles.front()), pc::kDosOk);
    EXPECT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x00, handle), pc::kDosOk);
    EXPECT_EQ(handle, handles.front());

    pc::ResetDos();
    uint16_t done = 0;
    std::array<char, 4> bytes{};
    EXPECT_EQ(pc::DosRead(handles.back(), bytes.data(), bytes.size(), done), pc::kDosInvalidHandle);
    EXPECT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x00, handle), pc::kDosOk);
}

TEST_F(DosFilesTest, WriteOfZeroBytesCutsTheFile) {
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x02, handle), pc::kDosOk);
    uint32_t position = 0;
    ASSERT_EQ(pc::DosSeek(handle, 4, pc::SeekFrom::Start, position), pc::kDosOk);
    uint16_t done = 99;
    EXPECT_EQ(pc::DosWrite(handle, nullptr, 0, done), pc::kDosOk);
    EXPECT_EQ(done, 0);
    pc::DosClose(handle);
    EXPECT_EQ(scratch_.Read("Data.Txt"), "0123");
}

TEST_F(DosFilesTest, FullDiskEndsTheWriteShort) {
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpen("/dev/full", 0x01, handle), pc::kDosOk);
    uint16_t done = 99;
    EXPECT_EQ(pc::DosWrite(handle, "abcdef", 6, done), pc::kDosOk);
    EXPECT_EQ(done, 0);
    pc::DosClose(handle);
}

TEST_F(DosFilesTest, Delete) {
    EXPECT_EQ(pc::DosDelete("C:\\MISSING.TXT"), pc::kDosFileNotFound);
    EXPECT_EQ(pc::DosDelete("C:\\NODIR\\X.TXT"), pc::kDosPathNotFound);
    EXPECT_EQ(pc::DosDelete("C:\\DIR"), pc::kDosAccessDenied);

    scratch_.Write("Old.Txt", "old");
    EXPECT_EQ(pc::DosDelete("c:\\old.txt"), pc::kDosOk);
    EXPECT_FALSE(scratch_.Exists("Old.Txt"));
}

TEST_F(DosFilesTest, Attributes) {
    uint16_t attributes = 0;
    ASSERT_EQ(pc::DosGetAttributes("C:\\DIR", attributes), pc::kDosOk);
    EXPECT_EQ(attributes, pc::kAttrDirectory);
    ASSERT_EQ(pc::DosGetAttributes("C:\\DATA.TXT", attributes), pc::kDosOk);
    EXPECT_EQ(attributes, pc::kAttrArchive);
    EXPECT_EQ(pc::DosGetAttributes("C:\\MISSING.TXT", attributes), pc::kDosFileNotFound);
    EXPECT_EQ(pc::DosGetAttributes("C:\\NODIR\\X", attributes), pc::kDosPathNotFound);
}

TEST_F(DosFilesTest, ReadOnlyFile) {
    uint16_t attributes = 0;
    ::chmod((scratch_.path() + "/Data.Txt").c_str(), 0444);
    ASSERT_EQ(pc::DosGetAttributes("C:\\DATA.TXT", attributes), pc::kDosOk);
    EXPECT_EQ(attributes, pc::kAttrReadOnly);
    pc::DosHandle handle = 0;
    EXPECT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x02, handle), pc::kDosAccessDenied);
    EXPECT_EQ(pc::DosCreate("C:\\DATA.TXT", handle), pc::kDosAccessDenied);
    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x00, handle), pc::kDosOk);  // reading is allowed
    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
}

// A named pipe or an endless device under a file's name is no file: a file
// search does not find it, and an open of a pipe fails at once instead of
// waiting for a writer.
TEST_F(DosFilesTest, PipesAndDevicesAreNoFiles) {
    ASSERT_EQ(::mkfifo((scratch_.path() + "/Pipe.Txt").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("/dev/zero", (scratch_.path() + "/Zero.Txt").c_str()), 0);
    uint16_t attributes = 0;
    EXPECT_EQ(pc::DosGetAttributes("C:\\PIPE.TXT", attributes), pc::kDosFileNotFound);
    EXPECT_EQ(pc::DosGetAttributes("C:\\ZERO.TXT", attributes), pc::kDosFileNotFound);
    pc::DosHandle handle = 0;
    for (uint8_t mode : {0x00, 0x01, 0x02, 0x42}) {
        EXPECT_EQ(pc::DosOpen("C:\\PIPE.TXT", mode, handle), pc::kDosFileNotFound) << int(mode);
    }
    EXPECT_EQ(pc::DosCreate("C:\\PIPE.TXT", handle), pc::kDosAccessDenied);
    EXPECT_EQ(pc::DosCreateWhole("C:\\PIPE.TXT", handle), pc::kDosAccessDenied);
    EXPECT_EQ(pc::DosOpenOrCreate("C:\\PIPE.TXT", handle), pc::kDosAccessDenied);
}

// A file being replaced whole has no name of its own until it is complete: a
// program killed while writing it leaves the folder as it was.
TEST_F(DosFilesTest, FileReplacedWholeShowsOnlyWhenComplete) {
    auto names = [this] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = names();
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosCreateWhole("C:\\DATA.TXT", handle), pc::kDosOk);
    uint16_t done = 0;
    ASSERT_EQ(pc::DosWrite(handle, "new text", 8, done), pc::kDosOk);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(scratch_.Read("Data.Txt"), "0123456789");
    ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(scratch_.Read("Data.Txt"), "new text");
}

// A link whose target is not there yet stays a link: the create makes its
// target, as a create through it does.
TEST_F(DosFilesTest, FileReplacedWholeThroughADanglingLinkKeepsTheLink) {
    ASSERT_EQ(::symlink("Made.Txt", (scratch_.path() + "/Link.Txt").c_str()), 0);
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosCreateWhole("C:\\LINK.TXT", handle), pc::kDosOk);
    uint16_t done = 0;
    ASSERT_EQ(pc::DosWrite(handle, "via link", 8, done), pc::kDosOk);
    ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch_.path() + "/Link.Txt"));
    EXPECT_EQ(scratch_.Read("Made.Txt"), "via link");
}

TEST_F(DosFilesTest, ExclusiveLockHeldUntilClose) {
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpen("C:\\DATA.TXT", 0x02, handle), pc::kDosOk);
    ASSERT_EQ(pc::DosLockExclusive(handle), pc::kDosOk);
    int other = ::open((scratch_.path() + "/Data.Txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    pc::DosClose(handle);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Links planted by someone else are refused; the sysop's own are followed.
// Each case plants File.Txt in Dir (a link to Outside.Txt, or a dangling one
// to Made.Txt) and reads, replaces whole and creates through it.
TEST_F(DosFilesTest, LinksAreFollowedOnlyWhereTheSysopMadeThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"own link, closed folder", 0755, 0, true},
        {"own link, folder others write", 0777, 0, false},
        {"own link, sticky folder others write", 01777, 0, false},
        {"own link, folder the group writes", 0775, 0, false},
        {"other user's link, closed folder", 0755, kOther, false},
    };
    const std::string dir = scratch_.path() + "/Dir";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* target : {"Outside.Txt", "Made.Txt"}) {
            std::filesystem::remove(dir + "/File.Txt");
            std::filesystem::remove(scratch_.path() + "/Made.Txt");
            scratch_.Write("Outside.Txt", "secret");
            ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
            ASSERT_EQ(::symlink((scratch_.path() + "/" + target).c_str(), (dir + "/File.Txt").c_str()), 0);
            ASSERT_EQ(::lchown((dir + "/File.Txt").c_str(), c.linkOwner, c.linkOwner), 0);
            pc::DosHandle handle = 0;
            const bool dangling = std::string(target) == "Made.Txt";
            if (!dangling) {
                const uint16_t read = pc::DosOpen("C:\\DIR\\FILE.TXT", 0, handle);
                EXPECT_EQ(read, c.followed ? pc::kDosOk : pc::kDosAccessDenied);
                if (read == pc::kDosOk) {
                    EXPECT_EQ(ReadAll(handle), "secret");
                    pc::DosClose(handle);
                }
            }
            for (auto create : {pc::DosCreateWhole, pc::DosCreate}) {
                const uint16_t made = create("C:\\DIR\\FILE.TXT", handle);
                EXPECT_EQ(made, c.followed ? pc::kDosOk : pc::kDosAccessDenied);
                uint16_t done = 0;
                if (made == pc::kDosOk) {
                    pc::DosWrite(handle, "new", 3, done);
                    EXPECT_EQ(pc::DosClose(handle), pc::kDosOk);
                }
            }
            EXPECT_TRUE(std::filesystem::is_symlink(dir + "/File.Txt"));
            if (c.followed) {
                EXPECT_EQ(scratch_.Read(target), "new");
            } else {
                EXPECT_EQ(scratch_.Read("Outside.Txt"), "secret");
                EXPECT_FALSE(scratch_.Exists("Made.Txt"));
            }
        }
    }
    ::chmod(dir.c_str(), 0755);
}

// What a caller's archive held is read only as a plain file of its own.
TEST_F(DosFilesTest, ForeignFileIsNeverALinkOrAPipe) {
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosOpenForeign("C:\\DATA.TXT", handle), pc::kDosOk);
    EXPECT_EQ(ReadAll(handle), "0123456789");
    pc::DosClose(handle);
    ASSERT_EQ(::symlink("Data.Txt", (scratch_.path() + "/Link.Txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((scratch_.path() + "/Pipe.Txt").c_str(), 0644), 0);
    for (const char* name : {"C:\\LINK.TXT", "C:\\PIPE.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pc::DosOpenForeign(name, handle), pc::kDosAccessDenied);
    }
    EXPECT_EQ(pc::DosOpenForeign("C:\\GONE.TXT", handle), pc::kDosFileNotFound);
}

// A program killed halfway through a change in place (a file of two names
// replaced whole, an append) leaves the file for the next opener as it was.
TEST_F(DosFilesTest, ChangeInPlaceCutShortByDeathIsUndoneByTheNextOpen) {
    ASSERT_EQ(::link((scratch_.path() + "/Data.Txt").c_str(), (scratch_.path() + "/Second.Txt").c_str()), 0);
    const std::string big(20000, 'x');
    const std::function<void()> changes[] = {
        [&] {
            pc::DosHandle handle = 0;
            if (pc::DosCreateWhole("C:\\DATA.TXT", handle) != pc::kDosOk) return;
            uint16_t done = 0;
            pc::DosWrite(handle, big.data(), 5000, done);
        },
        [&] {
            pc::DosHandle handle = 0;
            if (pc::DosOpen("C:\\DATA.TXT", 2, handle) != pc::kDosOk) return;
            pc::DosLockForAppend(handle, 128);
            uint32_t at = 0;
            pc::DosSeek(handle, 0, pc::SeekFrom::End, at);
            uint16_t done = 0;
            pc::DosWrite(handle, big.data(), 5000, done);
        },
    };
    for (const auto& change : changes) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            change();
            ::_exit(0);  // dies without closing, as after SIGKILL
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(scratch_.Read("Data.Txt") != "0123456789");  // the change did begin
        pc::DosHandle handle = 0;
        ASSERT_EQ(pc::DosOpen("C:\\SECOND.TXT", 0, handle), pc::kDosOk);
        EXPECT_TRUE(ReadAll(handle) == "0123456789");
        pc::DosClose(handle);
        EXPECT_EQ(std::filesystem::hard_link_count(scratch_.path() + "/Data.Txt"), 2u);
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
    }
    // A change that closes is kept, and leaves no record.
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosCreateWhole("C:\\DATA.TXT", handle), pc::kDosOk);
    uint16_t done = 0;
    pc::DosWrite(handle, "new", 3, done);
    ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("Second.Txt"), "new");
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// A dead program's temporary file beside a file is removed by the next
// replacement; a live program's stays.
TEST_F(DosFilesTest, DeadProgramsTemporariesAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = ".Data.Txt." + std::to_string(child) + ".0";
    const std::string live = ".Data.Txt." + std::to_string(::getppid()) + ".0";
    scratch_.Write(dead, "left");
    scratch_.Write(live, "busy");
    pc::DosHandle handle = 0;
    ASSERT_EQ(pc::DosCreateWhole("C:\\DATA.TXT", handle), pc::kDosOk);
    ASSERT_EQ(pc::DosClose(handle), pc::kDosOk);
    EXPECT_FALSE(scratch_.Exists(dead));
    EXPECT_TRUE(scratch_.Exists(live));
}

}  // namespace
