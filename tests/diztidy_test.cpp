// The description cleaner door as the BBS runs it: the real binary on a BBS
// tree in a temporary folder, in a local call, with the demo Extdiz.Bat
// extracting from a real zip archive through the project's command
// interpreter. Each test looks at the cleaned file, the caller's text in the
// capture file and what the batch file was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/testing/testing.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGetting = "* Getting file_id.diz ... ";
// Room for a door and its batch file, far less than a huge description
// would take if it were kept whole.
constexpr long kDoorMemoryLimit = 256L << 20;

std::string Repeated(const std::string& text, size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

class DiztidyProgram : public ::testing::Test, protected program::BbsTree {
protected:
    DiztidyProgram() {
        fs::create_directory(HostPath("UPLOAD"));
        fs::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/Extdiz.Bat", HostPath("BBS/Extdiz.Bat"));
        caller_.CaptureOn = 1;
        caller_.GraphicsMode = "ASC";
        caller_.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    }

    // A zip archive at UPLOAD\NEWTOOLS.ZIP holding `name` with `bytes` and a
    // read-me beside it.
    void UploadArchive(const std::string& name, const std::string& bytes) const {
        const std::string staging = HostPath("staging");
        fs::create_directory(staging);
        std::ofstream(staging + "/" + name, std::ios::binary) << bytes;
        std::ofstream(staging + "/README.TXT", std::ios::binary) << "read me\r\n";
        const std::string command = "cd '" + staging + "' && zip -q '" + HostPath("UPLOAD/NEWTOOLS.ZIP") +
                                    "' '" + name + "' README.TXT";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The runtime reads the drop files of the node number, the door its own
    // by the argument as typed ("01"): both are there.
    program::RunResult RunCleaner(const std::string& argument = "1") {
        WriteDropFiles("1", {}, caller_);
        WriteDropFiles(argument, {}, caller_);
        return RunDoor(DOORS_DIZTIDY, {argument}, BatchFileEnvironment());
    }

    std::string Capture() const { return Read("CAP/NVCAP1.CAP"); }

    fixture::CallerFields caller_;
};

TEST_F(DiztidyProgram, CleansAnUpperCaseDescriptionWithBlankLines) {
    UploadArchive("FILE_ID.DIZ",
                  "@X0E  NEWTOOLS 1.2@X07\r\n"
                  "\r\n"
                  "@X1F\r\n"
                  "A line of sixty characters that the BBS cannot show at all.\r\n"
                  "   \r\n"
                  "keeps @x0A lower case codes\r\n");
    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"),
              "  NEWTOOLS 1.2\r\n"
              "A line of sixty characters that the BBS canno\r\n"
              "keeps @x0A lower case codes\r\n");
    EXPECT_NE(Capture().find(std::string(kGetting) + "Found ... Babyfaced nasty file_id.\r\n"), std::string::npos)
        << Capture();
    EXPECT_TRUE(Exists("WORK/file_id.diz"));  // the extracted copy stays for the next run to delete
    EXPECT_FALSE(Exists("WORK/stdout.1"));
}

TEST_F(DiztidyProgram, CleanDescriptionLooksGreat) {
    UploadArchive("file_id.diz", "@X0BFine tool@X07\r\n" + std::string(60, 'x') + "\r\n");
    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "Fine tool\r\n" + std::string(45, 'x') + "\r\n");
    EXPECT_NE(Capture().find(std::string(kGetting) + "Found ... File_id looks great.\r\n"), std::string::npos)
        << Capture();
}

// Unix zip tools leave LF line ends: each LF ends a line all the same.
TEST_F(DiztidyProgram, UnixLineEndsAreLineEnds) {
    UploadArchive("file_id.diz", "Harbour Tools 1.2\n\nLog rotation and more\n");
    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "Harbour Tools 1.2\r\nLog rotation and more\r\n");
    EXPECT_NE(Capture().find(std::string(kGetting) + "Found ... Babyfaced nasty file_id.\r\n"), std::string::npos)
        << Capture();
}

TEST_F(DiztidyProgram, ArchiveWithoutDescriptionWritesNothing) {
    UploadArchive("OTHER.TXT", "not a description\r\n");
    Write("WORK/file_id.diz", "left over from the last upload\r\n");
    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(Capture().find(std::string(kGetting) + "Not Found!\r\n"), std::string::npos) << Capture();
    EXPECT_FALSE(Exists("DIZ/file_id.diz"));
    EXPECT_FALSE(Exists("WORK/file_id.diz"));  // the old extraction was removed first
    const std::vector<std::string> screen = ScreenRows();
    bool shown = false;
    for (const std::string& row : screen) shown = shown || row.find("Not Found!") != std::string::npos;
    EXPECT_TRUE(shown) << "the sysop's screen shows the result too";
}

// An archive whose description fails its CRC gives no description at all,
// not the bytes unzip could get out of it.
TEST_F(DiztidyProgram, DamagedArchiveGivesNoDescription) {
    const std::string text = "Good words that the damage turns into junk\r\n";
    const std::string staging = HostPath("staging");
    fs::create_directory(staging);
    std::ofstream(staging + "/FILE_ID.DIZ", std::ios::binary) << text;
    const std::string command =
        "cd '" + staging + "' && zip -q -0 '" + HostPath("UPLOAD/NEWTOOLS.ZIP") + "' FILE_ID.DIZ";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string archive = Read("UPLOAD/NEWTOOLS.ZIP");
    const size_t stored = archive.find("damage");  // stored as is: flip one byte of it
    ASSERT_NE(stored, std::string::npos);
    archive[stored] = 'D';
    Write("UPLOAD/NEWTOOLS.ZIP", archive);

    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(Capture().find(std::string(kGetting) + "Not Found!\r\n"), std::string::npos) << Capture();
    EXPECT_FALSE(Exists("WORK/file_id.diz"));
    EXPECT_FALSE(Exists("DIZ/file_id.diz"));
}

// A small archive that unpacks to millions of empty lines: read and dropped
// a line at a time, in the memory of a door, not of the whole file.
// (The shipped Extdiz.Bat takes no description that large: a batch file of
// the test's own hands it over.)
TEST_F(DiztidyProgram, HugeDescriptionOfEmptyLinesIsReadInBoundedMemory) {
    if (program::kAddressSanitizer) {
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) leaves no room for AddressSanitizer's shadow memory";
    }
    Write("huge.diz", Repeated("\r\n", 10'000'000) + "The one line left\r\n");
    Write("BBS/Extdiz.Bat", "cp '" + HostPath("huge.diz") + "' file_id.diz\n");
    program::RunOptions options;
    options.args = {"1"};
    options.env = BatchFileEnvironment();
    options.memoryLimit = kDoorMemoryLimit;
    WriteDropFiles("1", {}, caller_);
    const program::RunResult run = RunDoor(DOORS_DIZTIDY, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "The one line left\r\n");
    EXPECT_NE(Capture().find(std::string(kGetting) + "Found ... Babyfaced nasty file_id.\r\n"), std::string::npos)
        << Capture();
}

// A batch file that leaves a job running in the background: the door goes
// on when the batch file itself ends, and shows what it printed.
TEST_F(DiztidyProgram, BackgroundJobOfTheBatchFileDoesNotHoldTheDoor) {
    Write("BBS/Extdiz.Bat",
          "sleep 60 & echo $! > background.pid\n"
          "echo extracting now\n"
          "printf 'A fine tool\\r\\n' > file_id.diz\n");
    program::RunOptions options;
    options.args = {"1"};
    options.env = BatchFileEnvironment();
    options.timeLimitMs = 20000;
    WriteDropFiles("1", {}, caller_);
    const program::RunResult run = RunDoor(DOORS_DIZTIDY, options);
    const pid_t background = static_cast<pid_t>(std::atol(Read("WORK/background.pid").c_str()));
    if (background > 0) kill(background, SIGKILL);
    ASSERT_FALSE(run.timedOut) << "the door waited for the background job";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "A fine tool\r\n");
    std::string screen;
    for (const std::string& row : ScreenRows()) screen += row + "\n";
    EXPECT_NE(screen.find("extracting now"), std::string::npos) << screen;
}

// A batch file that never ends is ended, with the job it started, once its
// time is up; the door goes on as after a batch file that failed, and says
// on standard error what happened.
TEST_F(DiztidyProgram, BatchFileThatNeverEndsIsEndedAtItsTimeLimit) {
    Write("BBS/Extdiz.Bat",
          "sleep 1000 & echo $! > job.pid\n"
          "trap '' TERM\n"
          "while :; do sleep 1; done\n");
    program::RunOptions options;
    options.args = {"1"};
    options.env = program::WithVariable(BatchFileEnvironment(), "DOOR_BATCH_SECONDS", "1");
    options.timeLimitMs = 20000;
    WriteDropFiles("1", {}, caller_);
    const program::RunResult run = RunDoor(DOORS_DIZTIDY, options);
    const pid_t job = static_cast<pid_t>(std::atol(Read("WORK/job.pid").c_str()));
    ASSERT_GT(job, 1);
    const bool jobGone = pc::testing::ProcessEnded(job, 2000);
    if (!jobGone) ::kill(job, SIGKILL);
    ASSERT_FALSE(run.timedOut) << "the door waited for the batch file";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(jobGone) << "the batch file's job lives on";
    EXPECT_NE(run.err.find("ran longer than 1 seconds (DOOR_BATCH_SECONDS); it was ended and counts as failed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(Capture().find(std::string(kGetting) + "Not Found!\r\n"), std::string::npos) << Capture();
}

// What the batch file is handed: the upload path, the text after its first
// dot, and the node argument exactly as typed.
struct ArgumentCase {
    const char* name;
    const char* uploadPath;
    const char* argument;
    const char* expected;
};

class DiztidyBatchArguments : public DiztidyProgram, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DiztidyBatchArguments, AreHandedOverWhole) {
    Write("BBS/Extdiz.Bat", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > extdiz.args\n");
    caller_.UploadPath = GetParam().uploadPath;
    const program::RunResult run = RunCleaner(GetParam().argument);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("WORK/extdiz.args"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extension, DiztidyBatchArguments,
    ::testing::Values(
        ArgumentCase{"SeveralDots", "C:\\BBS.NEW\\UP\\FILE.ZIP", "1", "[C:\\BBS.NEW\\UP\\FILE.ZIP][NEW\\UP\\FILE.ZIP][1]"},
        ArgumentCase{"NoDot", "C:\\UP\\README", "1", "[C:\\UP\\README][C:\\UP\\README][1]"},
        ArgumentCase{"NodeAsTyped", "C:\\UP\\A.ZIP", "01", "[C:\\UP\\A.ZIP][ZIP][01]"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// The shipped Extdiz.Bat on a real archive of each kind it reads, made by
// that kind's own tool: a good archive gives its description; a damaged
// one, a description that is a link and a small archive that unpacks to
// megabytes give none, and leave nothing behind in the working folder.
struct ArchiveKind {
    const char* name;
    const char* upload;   // the upload's name in the UPLOAD folder
    const char* creator;  // run in the staging folder: ARCHIVE, then the files
    const char* linkCreator;  // the same, keeping a link as a link; null: the tool has no links
};

class DiztidyArchiveKinds : public DiztidyProgram, public ::testing::WithParamInterface<ArchiveKind> {
protected:
    void SetUp() override {
        const std::string tool = std::string(GetParam().creator).substr(0, std::string(GetParam().creator).find(' '));
        if (std::system(("command -v " + tool + " >/dev/null").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed (.ci/run installs it)";
        }
        caller_.UploadPath = std::string("C:\\UPLOAD\\") + GetParam().upload;
        fs::create_directory(HostPath("staging"));
    }

    // The archive of the files now in the staging folder.
    void Pack(const char* creator, const std::vector<std::string>& files) const {
        std::string command = "cd '" + HostPath("staging") + "' && " + creator + " '" +
                              HostPath(std::string("UPLOAD/") + GetParam().upload) + "'";
        for (const std::string& file : files) command += " '" + file + "'";
        ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
    }

    void Stage(const std::string& name, const std::string& bytes) const {
        std::ofstream(HostPath("staging/" + name), std::ios::binary) << bytes;
    }

    // Runs the door; no description came out, and nothing is left behind.
    void ExpectNoDescription() {
        const program::RunResult run = RunCleaner();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(Capture().find(std::string(kGetting) + "Not Found!\r\n"), std::string::npos) << Capture();
        EXPECT_FALSE(Exists("DIZ/file_id.diz"));
        for (const fs::directory_entry& entry : fs::directory_iterator(HostPath("WORK"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.starts_with("CONFIG.") || name.starts_with("NVDOOR.")) << name << " was left behind";
        }
    }

    std::string Description() const {
        std::string text;
        for (int i = 1; i <= 200; ++i) text += "line " + std::to_string(i) + " of a description\r\n";
        return text;
    }
};

TEST_P(DiztidyArchiveKinds, GoodArchiveGivesItsDescription) {
    Stage("FILE_ID.DIZ", "@X0EHARBOUR TOOLS@X07\r\n\r\n  a node monitor\r\n");
    Stage("README.TXT", "read me\r\n");
    Pack(GetParam().creator, {"FILE_ID.DIZ", "README.TXT"});
    const program::RunResult run = RunCleaner();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read("DIZ/file_id.diz"), "HARBOUR TOOLS\r\n  a node monitor\r\n");
}

TEST_P(DiztidyArchiveKinds, DamagedArchiveGivesNone) {
    Stage("FILE_ID.DIZ", Description());
    std::string other;
    for (int i = 0; i < 5000; ++i) other += std::to_string(i) + "\n";
    Stage("OTHER.TXT", other);
    Pack(GetParam().creator, {"FILE_ID.DIZ", "OTHER.TXT"});
    const std::string upload = std::string("UPLOAD/") + GetParam().upload;
    std::string archive = Read(upload);
    archive[archive.size() / 2] ^= 0x55;
    archive[archive.size() / 2 + 1] ^= 0xAA;
    Write(upload, archive);
    ExpectNoDescription();
}

// A large file of zeros packs small: the description is taken only up to
// 64 KB, and one larger is none at all.
TEST_P(DiztidyArchiveKinds, ArchiveThatUnpacksHugeGivesNone) {
    Stage("FILE_ID.DIZ", std::string(10'000'000, '\0'));
    Pack(GetParam().creator, {"FILE_ID.DIZ"});
    ASSERT_LT(fs::file_size(HostPath(std::string("UPLOAD/") + GetParam().upload)), 100'000u);
    ExpectNoDescription();
}

TEST_P(DiztidyArchiveKinds, DescriptionThatIsALinkIsNotFollowed) {
    if (GetParam().linkCreator == nullptr) GTEST_SKIP() << GetParam().name << " archives hold no links";
    Write("secret.txt", "the sysop's own file\r\n");
    fs::create_symlink(HostPath("secret.txt"), HostPath("staging/file_id.diz"));
    Pack(GetParam().linkCreator, {"file_id.diz"});
    ExpectNoDescription();
    EXPECT_EQ(Capture().find("sysop's own"), std::string::npos) << Capture();
}

INSTANTIATE_TEST_SUITE_P(
    Extdiz, DiztidyArchiveKinds,
    ::testing::Values(ArchiveKind{"zip", "NEWTOOLS.ZIP", "zip -q", "zip -q --symlinks"},
                      ArchiveKind{"sevenzip", "NEWTOOLS.7Z", "7z a -bd", "7z a -bd -snl"},
                      ArchiveKind{"lzh", "NEWTOOLS.LZH", "lha aq", nullptr},
                      ArchiveKind{"targz", "NEWTOOLS.TGZ", "tar czf", "tar czf"}),
    [](const ::testing::TestParamInfo<ArchiveKind>& info) { return std::string(info.param.name); });

}  // namespace
