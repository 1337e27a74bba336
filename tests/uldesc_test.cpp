// The upload description door as the BBS runs it: the real binary on a BBS
// tree in a temporary folder, a local call on a pseudo-terminal (so the
// sysop's keyboard can be scripted), the final screen dumped to a file. Each
// test looks at the files the door leaves and at the caller's text in the
// capture file.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- running the binary on a pseudo-terminal -------------------------------

struct TerminalRun {
    bool finished = false;  // false: killed at the time limit
    int exitCode = -1;
};

struct TerminalJob {
    std::vector<std::string> args;
    std::string keys;
};

// Runs one `program` per job at the same time, each with its job's `args`
// and exactly `env` in `cwd`, its terminal a pseudo-terminal in raw mode.
// A job's `keys` are typed one byte at a time, the first after a short
// start-up pause; every terminal's output is read all along so no program
// blocks on it. Programs still running at `timeLimit` are killed.
std::vector<TerminalRun> RunOnTerminals(const std::string& program, const std::vector<TerminalJob>& jobs,
                                        const program::Environment& env, const std::string& cwd,
                                        std::chrono::milliseconds timeLimit) {
    constexpr auto kFirstKeyAfter = std::chrono::milliseconds(400);
    constexpr auto kBetweenKeys = std::chrono::milliseconds(40);
    std::vector<std::unique_ptr<program::DoorProcess>> doors;
    for (const TerminalJob& job : jobs) {
        program::RunOptions options;
        options.args = job.args;
        options.env = env;
        options.cwd = cwd;
        doors.push_back(std::make_unique<program::DoorProcess>(program, options, program::FarSide::Terminal));
    }
    std::vector<TerminalRun> runs(jobs.size());
    std::vector<size_t> sent(jobs.size(), 0);
    std::vector<bool> done(jobs.size(), false);
    const auto start = Clock::now();
    auto nextKeyAt = start + kFirstKeyAfter;
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& door : doors) fds.push_back({door->fd(), POLLIN, 0});
        poll(fds.data(), fds.size(), 10);
        const auto now = Clock::now();
        const bool typeNow = now >= nextKeyAt;
        if (typeNow) nextKeyAt = now + kBetweenKeys;
        bool allDone = true;
        for (size_t i = 0; i < doors.size(); ++i) {
            program::DoorProcess& door = *doors[i];
            if (done[i]) continue;
            door.Pump();
            if (!door.started() || door.Ended()) {
                done[i] = true;
                runs[i].finished = door.started();
                if (runs[i].finished) runs[i].exitCode = door.Wait(std::chrono::milliseconds(0)).exitCode;
                continue;
            }
            allDone = false;
            const std::string& keys = jobs[i].keys;
            if (typeNow && sent[i] < keys.size() && door.Send(keys.substr(sent[i], 1))) ++sent[i];
        }
        if (allDone || now - start > timeLimit) break;
    }
    return runs;  // the doors still running are killed as they go
}

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const program::Environment& env, const std::string& cwd,
                          const std::string& keys, std::chrono::milliseconds timeLimit) {
    return RunOnTerminals(program, {{args, keys}}, env, cwd, timeLimit).front();
}

// ---- the BBS tree ----------------------------------------------------------

constexpr const char* kTagLine = "-- Sent to The Quiet Harbour BBS --";
const std::string kMenu = "\r\nFileID Options: (Y)es,(N)o,(A)ll,(E)dit,(P)rivate\r\n";
const std::string kUsed = "\r\nUsing Included Diz.\r\n";

std::string Prompt(int secondsLeft) {
    return "(" + std::to_string(secondsLeft) + " secs left), Do you want to use this description? ";
}

std::string NumberedHeader() { return "   (" + std::string(45, '-') + ")\r\n"; }

fixture::CallerFields Caller(const std::string& tag) {
    fixture::CallerFields caller;
    caller.DescTagLine = tag;
    caller.CaptureOn = 1;
    caller.StatusLineOn = 1;
    caller.GraphicsMode = "ASC";  // no colour sequences in the caller's text
    caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    return caller;
}

// The shared BBS tree with an upload in C:\UPLOAD, a Fmove.Bat that records
// its arguments before it moves the upload (stored as FMOVE.BAT: DOS names
// are found whatever their case), and node 1's drop files.
class UploadBbs : public program::BbsTree {
public:
    UploadBbs() {
        fs::create_directory(HostPath("UPLOAD"));
        Write("BBS/FMOVE.BAT",
              "# records its arguments, then moves the upload into the hold folder\n"
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done > fmove.args\n"
              "source=$(dospath \"$1\") && target=$(dospath \"$2\") && mv -f -- \"$source\" \"$target\"\n");
        Write("UPLOAD/NEWTOOLS.ZIP", "PK archive bytes");
        WriteDropFiles("1", {}, Caller(kTagLine));
    }

    void WriteDiz(const std::string& bytes) const { Write("DIZ/File_Id.Diz", bytes); }
    std::string Diz() const { return Read("DIZ/File_Id.Diz"); }
    std::string Capture() const { return Read("CAP/NVCAP1.CAP"); }

    // A local call of node `argument` with the sysop typing `keys`.
    TerminalRun Run(const std::string& keys, const std::string& argument = "1") const {
        return RunOnTerminal(DOORS_ULDESC, {argument}, BatchFileEnvironment(), HostPath("WORK"), keys,
                             std::chrono::seconds(30));
    }
};

std::string WithTag(const std::string& lines) { return lines + kTagLine + "\r\n"; }

void ExpectFinishedWithZero(const TerminalRun& run) {
    ASSERT_TRUE(run.finished) << "the door did not end within the time limit";
    EXPECT_EQ(run.exitCode, 0);
}

void ExpectHolds(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part;
}

// ---- accepted descriptions -------------------------------------------------

struct AcceptCase {
    const char* name;
    bool dizPresent;
    std::string diz;
    std::string keys;
    std::string expectedDiz;
    std::vector<std::string> sent;  // parts of the caller's text, in any order
};

void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }

const std::string kTwoLines = "Harbour Tools v1.2\r\nLog rotation and more\r\n";
const std::string kTwoLinesShown = NumberedHeader() + "01) Harbour Tools v1.2\r\n02) Log rotation and more\r\n";
const std::string kFound = "Searching (NEWTOOLS.ZIP) for included description...Found.\r\n\r\n";
const std::string kNotFound = "Searching (NEWTOOLS.ZIP) for included description...Not found.\r\n";
const std::string kEntry = "Please enter a description, Press (Return) alone to end.\r\n" + std::string(32, ' ') + "[" +
                           std::string(45, '-') + "]\r\n";
const std::string kInput = std::string(32, ' ') + ":";

const std::vector<AcceptCase>& AcceptCases() {
    static const std::vector<AcceptCase> cases = {
        {"Yes", true, kTwoLines, "y", WithTag(kTwoLines),
         {"Tallyport Upload Describer v1.07 - Harrow Lane Software", kFound,
          kTwoLinesShown + kMenu + Prompt(5) + "Yes\r\n" + kUsed}},
        {"Return", true, kTwoLines, "\r", WithTag(kTwoLines), {kMenu + Prompt(5) + "Yes\r\n" + kUsed}},
        {"CtrlZ", true, "Only line\r\n\x1a stale bytes\r\n", "Y", WithTag("Only line\r\n"),
         {NumberedHeader() + "01) Only line\r\n" + kMenu}},
        {"UnixLineEnds", true, "Harbour Tools v1.2\nLog rotation and more\n", "y", WithTag(kTwoLines),
         {kTwoLinesShown + kMenu}},
        {"LongLine", true, std::string(300, 'Q') + "\r\nNext line\r\n", "y",
         WithTag(std::string(255, 'Q') + "\r\nNext line\r\n"), {"02) Next line\r\n" + kMenu}},
        {"NoThenTyped", true, kTwoLines, "nBrand new words\r\ry", WithTag("Brand new words\r\n"),
         {kTwoLinesShown + kMenu + Prompt(5) + "No\r\n\r\n" + kEntry + kInput + "Brand new words\r\n" + kInput +
              "\r\n\r\n" + NumberedHeader() + "01) Brand new words\r\n" + kMenu + Prompt(5) + "Yes\r\n" + kUsed}},
        {"Edit", true, kTwoLines, "eEdited\r\ry", WithTag("Edited\r\n"),
         {Prompt(5) + "Edit\r\n", NumberedHeader() + "01) Edited\r\n" + kMenu}},
        {"NotFoundTyped", false, "", "Typed here\r\ry", WithTag("Typed here\r\n"),
         {kNotFound + "\r\n" + kEntry + kInput + "Typed here\r\n"}},
        {"EmptyDescription", false, "", "\ry", WithTag(""), {kInput + "\r\n\r\n" + NumberedHeader() + kMenu}},
    };
    return cases;
}

class AcceptedDescription : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptedDescription, IsWrittenBackWithTheTagLine) {
    const AcceptCase& c = GetParam();
    UploadBbs bbs;
    if (c.dizPresent) bbs.WriteDiz(c.diz);
    const TerminalRun run = bbs.Run(c.keys);
    ExpectFinishedWithZero(run);
    EXPECT_EQ(bbs.Diz(), c.expectedDiz);
    const std::string sent = bbs.Capture();
    ExpectHolds(sent, c.sent);
    // The result hand-off adds one more line end after everything else.
    ASSERT_GE(sent.size(), kUsed.size() + 2);
    EXPECT_EQ(sent.substr(sent.size() - kUsed.size() - 2), kUsed + "\r\n");
    EXPECT_FALSE(bbs.Exists("WORK/stdout.1"));
    EXPECT_EQ(std::distance(fs::directory_iterator(bbs.HostPath("DIZ")), fs::directory_iterator()), 1)
        << "only File_Id.Diz is left in the description folder";
    EXPECT_FALSE(bbs.Exists("WORK/allupmrk.1"));
    EXPECT_FALSE(bbs.Exists("HOLD/Dir0.Txt"));
    EXPECT_TRUE(bbs.Exists("UPLOAD/NEWTOOLS.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Uldesc, AcceptedDescription, ::testing::ValuesIn(AcceptCases()),
                         [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

TEST(UldescProgram, LocalScreenShowsTheEnd) {
    UploadBbs bbs;
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("y"));
    std::string screen;
    for (const std::string& row : bbs.ScreenRows()) screen += row + "\n";
    ExpectHolds(screen, {"01) Harbour Tools v1.2\n", "Using Included Diz.\n"});
}

TEST(UldescProgram, CountDownRunningOutAnswersYes) {
    UploadBbs bbs;
    bbs.WriteDiz(kTwoLines);
    const auto start = std::chrono::steady_clock::now();
    ExpectFinishedWithZero(bbs.Run(""));
    // Five steps of a second each, whatever else the door wakes for
    // meanwhile (its status line, once a second too).
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took.count(), 5.0);
    EXPECT_LT(took.count(), 10.0) << "the count-down's steps took longer than a second each";
    EXPECT_EQ(bbs.Diz(), WithTag(kTwoLines));
    std::string countDown = kMenu + Prompt(5);
    for (int n = 4; n >= 0; --n) {
        for (size_t i = 0; i < Prompt(n + 1).size(); ++i) countDown += "\b \b";
        countDown += Prompt(n);
    }
    ExpectHolds(bbs.Capture(), {countDown + "Yes\r\n" + kUsed});
}

// ---- private, all and the node argument ------------------------------------

TEST(UldescProgram, PrivateListsTheDescriptionAndMovesTheUploadToHold) {
    UploadBbs bbs;
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("p"));
    EXPECT_EQ(bbs.Diz(), kTwoLines);
    EXPECT_EQ(bbs.Read("HOLD/Dir0.Txt"), kTwoLines);
    EXPECT_EQ(bbs.Read("WORK/fmove.args"), "[C:\\UPLOAD\\NEWTOOLS.ZIP][C:\\HOLD\\NEWTOOLS.ZIP]");
    EXPECT_TRUE(bbs.Exists("HOLD/NEWTOOLS.ZIP"));
    EXPECT_FALSE(bbs.Exists("UPLOAD/NEWTOOLS.ZIP"));
    const std::string sent = bbs.Capture();
    ExpectHolds(sent, {Prompt(5) + "Private\r\n\r\nMoving NEWTOOLS.ZIP to Sysop's Hold Directory...Ok\r\n"});
    EXPECT_EQ(sent.find("Using Included Diz."), std::string::npos);

    // A second private upload is added to the list.
    bbs.Write("UPLOAD/NEWTOOLS.ZIP", "another archive");
    bbs.WriteDiz("Second upload\r\n");
    ExpectFinishedWithZero(bbs.Run("P"));
    EXPECT_EQ(bbs.Read("HOLD/Dir0.Txt"), kTwoLines + "Second upload\r\n");
    EXPECT_EQ(bbs.Read("HOLD/NEWTOOLS.ZIP"), "another archive");
}

// The hold folder keeps each upload's whole name (the caller sees the
// 12-character one), so two long names sharing their first 12 characters
// are two held files; the demo Fmove.Bat never overwrites a file already
// there, so the same name held twice leaves the second upload where it was,
// tells the caller it failed and lists nothing for it.
TEST(UldescProgram, DemoMoveKeepsWholeNamesAndNeverMovesOverAHeldFile) {
    UploadBbs bbs;
    fs::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/Fmove.Bat", bbs.HostPath("BBS/FMOVE.BAT"),
                  fs::copy_options::overwrite_existing);
    const std::string moving = "\r\nMoving LONGNAMEDFIL to Sysop's Hold Directory...";
    for (const char* name : {"LONGNAMEDFILEA.ZIP", "LONGNAMEDFILEB.ZIP", "LONGNAMEDFILEA.ZIP"}) {
        bbs.Write("UPLOAD/" + std::string(name), std::string("archive ") + name);
        fixture::CallerFields caller = Caller(kTagLine);
        caller.UploadPath = "C:\\UPLOAD\\" + std::string(name);
        bbs.WriteDropFiles("1", {}, caller);
        bbs.WriteDiz(std::string("About ") + name + "\r\n");
        ExpectFinishedWithZero(bbs.Run("p"));
    }
    EXPECT_EQ(bbs.Read("HOLD/LONGNAMEDFILEA.ZIP"), "archive LONGNAMEDFILEA.ZIP");
    EXPECT_EQ(bbs.Read("HOLD/LONGNAMEDFILEB.ZIP"), "archive LONGNAMEDFILEB.ZIP");
    EXPECT_EQ(bbs.Read("UPLOAD/LONGNAMEDFILEA.ZIP"), "archive LONGNAMEDFILEA.ZIP");
    EXPECT_EQ(bbs.Read("HOLD/Dir0.Txt"), "About LONGNAMEDFILEA.ZIP\r\nAbout LONGNAMEDFILEB.ZIP\r\n");
    EXPECT_EQ(bbs.Read("HOLD/Dir0.Idx"), "LONGNAMEDFILEA.ZIP\r\n  About LONGNAMEDFILEA.ZIP\r\n"
                                         "LONGNAMEDFILEB.ZIP\r\n  About LONGNAMEDFILEB.ZIP\r\n");
    const std::string sent = bbs.Capture();
    const size_t second = sent.find(moving + "Ok\r\n", sent.find(moving + "Ok\r\n") + 1);
    ASSERT_NE(second, std::string::npos) << sent;
    EXPECT_NE(sent.find(moving + "Failed!\r\n", second + 1), std::string::npos) << sent;
}

// A File_Id.Diz of millions of empty lines: the door reads what fits in its
// own heap, in the memory of a door, tells the caller the rest is left out,
// and the count-down's Yes writes back that much with the tag line.
TEST(UldescProgram, HugeDescriptionIsReadAsFarAsTheHeapHoldsIt) {
    if (program::kAddressSanitizer) {
        GTEST_SKIP() << "an address-space limit (RLIMIT_AS) leaves no room for AddressSanitizer's shadow memory";
    }
    UploadBbs bbs;
    std::string diz;
    diz.reserve(20'000'000);
    while (diz.size() < 20'000'000) diz += "\r\n";
    bbs.WriteDiz(diz);
    program::RunOptions options;
    options.args = {"1"};
    options.env = bbs.DoorEnvironment();
    options.memoryLimit = 256L << 20;
    const program::RunResult run = bbs.RunDoor(DOORS_ULDESC, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(bbs.Capture().find("(The description is full.)\r\n"), std::string::npos);
    const std::string kept = bbs.Diz();
    ASSERT_GT(kept.size(), WithTag("").size());
    const std::size_t lines = (kept.size() - WithTag("").size()) / 2;
    EXPECT_GE(lines, 100u);
    EXPECT_LT(lines, 121u);
    EXPECT_EQ(kept, WithTag(diz.substr(0, 2 * lines)));
}

// Many nodes answering Private at the same moment on a hold folder that has
// no list yet: every node's lines land in the list, one description after
// the other, none cut into another's.
TEST(UldescProgram, PrivateFromManyNodesAtOnceKeepsEveryDescriptionWhole) {
    constexpr int kNodes = 100;
    constexpr int kLinesEach = 5;
    UploadBbs bbs;
    bbs.Write("BBS/FMOVE.BAT", ":\n");  // the moves themselves are not looked at here
    std::vector<TerminalJob> jobs;
    for (int node = 1; node <= kNodes; ++node) {
        const std::string n = std::to_string(node);
        fixture::NodeConfigFields config;
        config.DizDir = "C:\\DIZ\\N" + n;
        fixture::CallerFields caller = Caller(kTagLine);
        caller.CaptureOn = 0;
        caller.UploadPath = "C:\\UPLOAD\\N" + n + ".ZIP";
        bbs.WriteDropFiles(n, config, caller);
        fs::create_directory(bbs.HostPath("DIZ/N" + n));
        std::string diz;
        for (int k = 1; k <= kLinesEach; ++k) diz += "node " + n + " line " + std::to_string(k) + "\r\n";
        bbs.Write("DIZ/N" + n + "/File_Id.Diz", diz);
        jobs.push_back({{n}, "p"});
    }
    const std::vector<TerminalRun> runs =
        RunOnTerminals(DOORS_ULDESC, jobs, bbs.BatchFileEnvironment(), bbs.HostPath("WORK"), std::chrono::seconds(120));
    for (const TerminalRun& run : runs) ExpectFinishedWithZero(run);

    std::vector<std::string> lines;
    std::istringstream list(bbs.Read("HOLD/Dir0.Txt"));
    for (std::string line; std::getline(list, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes * kLinesEach));
    std::vector<bool> seen(kNodes + 1, false);
    for (size_t at = 0; at < lines.size(); at += kLinesEach) {
        int node = 0;
        ASSERT_EQ(std::sscanf(lines[at].c_str(), "node %d line 1", &node), 1) << lines[at];
        ASSERT_TRUE(node >= 1 && node <= kNodes && !seen[node]) << lines[at];
        seen[node] = true;
        for (int k = 1; k <= kLinesEach; ++k) {
            EXPECT_EQ(lines[at + k - 1], "node " + std::to_string(node) + " line " + std::to_string(k) + "\r");
        }
    }
}

TEST(UldescProgram, HostPathOfTheUploadNamesTheFileAfterItsLastSeparator) {
    UploadBbs bbs;
    fixture::CallerFields caller = Caller(kTagLine);
    caller.UploadPath = bbs.HostPath("UPLOAD/NEWTOOLS.ZIP");
    bbs.WriteDropFiles("1", {}, caller);
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("p"));
    EXPECT_EQ(bbs.Read("WORK/fmove.args"), "[" + caller.UploadPath + "][C:\\HOLD\\NEWTOOLS.ZIP]");
    EXPECT_TRUE(bbs.Exists("HOLD/NEWTOOLS.ZIP"));
    EXPECT_FALSE(bbs.Exists("UPLOAD/NEWTOOLS.ZIP"));
    ExpectHolds(bbs.Capture(), {kFound, "Moving NEWTOOLS.ZIP to Sysop's Hold Directory...Ok\r\n"});
}

TEST(UldescProgram, CodePage437NameOfTheUploadFindsAndNamesHostFiles) {
    UploadBbs bbs;
    fixture::CallerFields caller = Caller(kTagLine);
    caller.UploadPath = "C:\\UPLOAD\\CAF\x90.ZIP";  // CAFÉ.ZIP as the BBS writes it
    bbs.WriteDropFiles("1", {}, caller);
    bbs.Write("UPLOAD/Caf\xC3\xA9.zip", "PK archive bytes");  // Café.zip on the host
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("p"));
    EXPECT_FALSE(bbs.Exists("UPLOAD/Caf\xC3\xA9.zip"));
    EXPECT_EQ(bbs.Read("HOLD/CAF\xC3\x89.ZIP"), "PK archive bytes");
    ExpectHolds(bbs.Capture(), {"Moving CAF\x90.ZIP to Sysop's Hold Directory...Ok\r\n"});
}

TEST(UldescProgram, AllMarksTheNodeSoTheNextRunAsksNothing) {
    UploadBbs bbs;
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("a"));
    EXPECT_EQ(bbs.Diz(), WithTag(kTwoLines));
    EXPECT_EQ(bbs.Read("WORK/allupmrk.1"), "upload all\r\n");
    ExpectHolds(bbs.Capture(), {Prompt(5) + "All\r\n" + kUsed});

    const size_t firstRun = bbs.Capture().size();
    bbs.WriteDiz("Next upload\r\n");
    ExpectFinishedWithZero(bbs.Run(""));
    EXPECT_EQ(bbs.Diz(), WithTag("Next upload\r\n"));
    const std::string second = bbs.Capture().substr(firstRun);
    ExpectHolds(second, {kFound + NumberedHeader() + "01) Next upload\r\n" + kUsed});
    EXPECT_EQ(second.find("FileID Options"), std::string::npos);
}

TEST(UldescProgram, NodeArgumentAsTypedNamesTheDoorsOwnFiles) {
    UploadBbs bbs;
    // The runtime reads CONFIG.1 and NVDOOR.1; the door itself Config.01 and Nvdoor.01.
    bbs.WriteDropFiles("01", {}, Caller("-- tag of the door's own reading --"));
    bbs.WriteDiz(kTwoLines);
    ExpectFinishedWithZero(bbs.Run("a", "01"));
    EXPECT_EQ(bbs.Diz(), kTwoLines + "-- tag of the door's own reading --\r\n");
    EXPECT_TRUE(bbs.Exists("WORK/allupmrk.01"));
    EXPECT_FALSE(bbs.Exists("WORK/allupmrk.1"));
    EXPECT_FALSE(bbs.Exists("WORK/stdout.01"));
    ExpectHolds(bbs.Capture(), {Prompt(5) + "All\r\n" + kUsed});
}

}  // namespace
