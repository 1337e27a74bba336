#include "tests/support/fault_flows.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/door_process.h"
#include "tests/support/program_runner.h"

namespace faults {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kEndLimit = std::chrono::seconds(30);
const std::string kTag = "-- Sent to The Quiet Harbour BBS --";
const std::string kOldDiz = "Harbour Tools v1.2\r\nLog rotation and more\r\n";
const std::string kOldHold = "An earlier private upload\r\n";
const std::string kAsked = "Do you want to use this description?";
const std::string kEnter = "Press (Return) alone to end.";
constexpr int kNobody = 65534;  // the user a door runs as where it cannot write the record's folder

// A description of 100 full lines, the most a caller's archive brings.
std::string BigDescription() {
    std::string text;
    for (int line = 1; line <= 100; ++line) {
        std::string row = "Line " + std::to_string(line) + " of the harbour tools description ";
        row.resize(45, '.');
        text += row + "\r\n";
    }
    return text;
}

// One thing the caller does: once `waitFor` has come (after what the last
// step waited for), it types `keys`.
struct Step {
    std::string waitFor;
    std::string keys;
};

// A file and the contents it may have afterwards (nullopt: not there).
struct Allowed {
    std::string file;
    std::vector<std::optional<std::string>> contents;
};

// How the door is run on its tree.
enum class Runner {
    Sysop,           // as the test
    CannotWriteDrop  // as a user who may write the caller record but not its folder
};

struct Flow {
    FlowInfo info;
    const char* binary;
    std::function<void(const program::BbsTree&)> prepare;
    std::vector<Step> steps;
    std::vector<Allowed> allowed;
    // After a killed run left something (an undo record, a temporary file),
    // the next run (the flow again, to its end) must remove it; then these.
    std::vector<Allowed> afterNext;
    std::vector<std::pair<std::string, std::string>> sameFile = {};  // two names of one file stay one file
    Runner runner = Runner::Sysop;
    // A file the door changes in place: a kill comes `at` (below 1 ms) after
    // it starts to change, in the middle of the write.
    std::string watch = {};
};

std::string WithTag(const std::string& lines) { return lines + kTag + "\r\n"; }

const std::vector<Flow>& AllFlows() {
    static const std::vector<Flow> flows = [] {
        const auto withDiz = [](const program::BbsTree& t) { t.Write("DIZ/File_Id.Diz", kOldDiz); };
        const Allowed dizKeptOrAccepted{"DIZ/File_Id.Diz", {kOldDiz, WithTag(kOldDiz)}};
        const Allowed noMarker{"WORK/allupmrk.1", {std::nullopt}};
        const Allowed holdUntouched{"HOLD/Dir0.Txt", {kOldHold}};
        const Allowed dizAcceptedOnceOrTwice{"DIZ/File_Id.Diz", {WithTag(kOldDiz), WithTag(WithTag(kOldDiz))}};
        const std::string typed = "Typed one\r\nTyped two\r\n";
        const std::string big = BigDescription();
        const auto withBigDiz = [big](const program::BbsTree& t) { t.Write("DIZ/File_Id.Diz", big); };
        const auto hardLinked = [](const program::BbsTree& t, const std::string& file, const std::string& other) {
            std::filesystem::create_hard_link(t.HostPath(file), t.HostPath(other));
        };
        return std::vector<Flow>{
            {{"uldesc Yes"},
             DOORS_ULDESC,
             withDiz,
             {{kAsked, "y"}},
             {dizKeptOrAccepted, noMarker, holdUntouched},
             {dizAcceptedOnceOrTwice, noMarker, holdUntouched}},
            {{"uldesc No, retyped, Yes"},
             DOORS_ULDESC,
             withDiz,
             {{kAsked, "n"}, {kEnter, "New line A\rNew line B\r\r"}, {kAsked, "Y"}},
             {{"DIZ/File_Id.Diz", {kOldDiz, WithTag("New line A\r\nNew line B\r\n")}}, noMarker, holdUntouched},
             {{"DIZ/File_Id.Diz", {WithTag("New line A\r\nNew line B\r\n")}}, noMarker, holdUntouched}},
            {{"uldesc typed, Private"},
             DOORS_ULDESC,
             [](const program::BbsTree&) {},
             {{kEnter, "Typed one\rTyped two\r\r"}, {kAsked, "p"}},
             {{"DIZ/File_Id.Diz", {std::nullopt}}, noMarker, {"HOLD/Dir0.Txt", {kOldHold, kOldHold + typed}}},
             {{"DIZ/File_Id.Diz", {std::nullopt}},
              noMarker,
              {"HOLD/Dir0.Txt", {kOldHold + typed, kOldHold + typed + typed}}},
             {},
             Runner::Sysop,
             "HOLD/Dir0.Txt"},
            {{"uldesc Edit, All"},
             DOORS_ULDESC,
             withDiz,
             {{kAsked, "e"}, {kEnter, "Edited\r\r"}, {kAsked, "a"}},
             {{"DIZ/File_Id.Diz", {kOldDiz, WithTag("Edited\r\n")}},
              {"WORK/allupmrk.1", {std::nullopt, "upload all\r\n"}},
              holdUntouched},
             // A marker left makes the next run answer Yes by itself.
             {{"DIZ/File_Id.Diz", {WithTag("Edited\r\n"), WithTag(kOldDiz), WithTag(WithTag("Edited\r\n"))}},
              {"WORK/allupmrk.1", {"upload all\r\n"}},
              holdUntouched}},
            {{"uldesc marked node"},
             DOORS_ULDESC,
             [=](const program::BbsTree& t) {
                 withDiz(t);
                 t.Write("WORK/allupmrk.1", "upload all\r\n");
             },
             {},
             {dizKeptOrAccepted, holdUntouched},
             {dizAcceptedOnceOrTwice, holdUntouched}},
            {{"uldesc count-down runs out"},
             DOORS_ULDESC,
             withDiz,
             {},
             {dizKeptOrAccepted, noMarker, holdUntouched},
             {dizAcceptedOnceOrTwice, noMarker, holdUntouched}},
            {{"diztidy"},
             DOORS_DIZTIDY,
             [](const program::BbsTree& t) {
                 t.Write("DIZ/file_id.diz", kOldDiz);
                 t.Write("BBS/Extdiz.Bat", "printf '@X0FClean@X07 tools\\r\\n\\r\\nfor sysops\\r\\n' > file_id.diz\n");
             },
             {},
             {{"DIZ/file_id.diz", {kOldDiz, "Clean tools\r\nfor sysops\r\n"}}},
             {{"DIZ/file_id.diz", {"Clean tools\r\nfor sysops\r\n"}}}},
            {{"uldesc 100 lines, Private"},
             DOORS_ULDESC,
             withBigDiz,
             {{kAsked, "p"}},
             {{"DIZ/File_Id.Diz", {big}}, noMarker, {"HOLD/Dir0.Txt", {kOldHold, kOldHold + big}}},
             {{"DIZ/File_Id.Diz", {big}}, noMarker, {"HOLD/Dir0.Txt", {kOldHold + big, kOldHold + big + big}}},
             {},
             Runner::Sysop,
             "HOLD/Dir0.Txt"},
            {{"uldesc 100 lines, Yes, two names"},
             DOORS_ULDESC,
             [=](const program::BbsTree& t) {
                 withBigDiz(t);
                 hardLinked(t, "DIZ/File_Id.Diz", "DIZ/Second.Diz");
             },
             {{kAsked, "y"}},
             {{"DIZ/File_Id.Diz", {big, WithTag(big)}}, noMarker, holdUntouched},
             {{"DIZ/File_Id.Diz", {WithTag(big), WithTag(WithTag(big))}}, noMarker, holdUntouched},
             {{"DIZ/File_Id.Diz", "DIZ/Second.Diz"}},
             Runner::Sysop,
             "DIZ/File_Id.Diz"},
            {{"uldesc Yes, record of two names"},
             DOORS_ULDESC,
             [=](const program::BbsTree& t) {
                 withDiz(t);
                 hardLinked(t, "DROP/NVDOOR.1", "DROP/Nvdoor.Two");
             },
             {{kAsked, "y"}},
             {dizKeptOrAccepted, noMarker, holdUntouched},
             {dizAcceptedOnceOrTwice, noMarker, holdUntouched},
             {{"DROP/NVDOOR.1", "DROP/Nvdoor.Two"}}},
            {{"uldesc Yes, record folder unwritable"},
             DOORS_ULDESC,
             withDiz,
             {{kAsked, "y"}},
             {dizKeptOrAccepted, noMarker, holdUntouched},
             {dizAcceptedOnceOrTwice, noMarker, holdUntouched},
             {},
             Runner::CannotWriteDrop},
        };
    }();
    return flows;
}

// The record as the BBS wrote it, or the door's write-back of it.
void CheckRecord(const std::string& before, const std::string& after, Outcome& outcome) {
    if (after == before) return;
    using namespace fixture;
    if (after.size() != kCallerSize) {
        outcome.problems.push_back("caller record of " + std::to_string(after.size()) + " bytes");
        return;
    }
    std::string expected = before;
    PokeByte(expected, caller_at::CarrierLostFlag, 1);
    PokeInt32(expected, caller_at::SecondsLeft, PeekInt32(after, caller_at::SecondsLeft));
    if (after != expected) {
        outcome.problems.push_back("caller record written back with other bytes changed");
        return;
    }
    outcome.wroteBack = true;
}

// What a run left behind: hidden temporary files and undo records, and the
// door's hand-off file.
std::vector<std::string> LeftBehind(const program::BbsTree& tree) {
    std::vector<std::string> left;
    for (const char* dir : {"DROP", "DIZ", "HOLD", "WORK", "CAP"}) {
        for (const auto& entry : fs::directory_iterator(tree.HostPath(dir))) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") || name == "stdout.1") left.push_back(std::string(dir) + "/" + name);
        }
    }
    return left;
}

bool AnUndoRecordIsLeft(const std::vector<std::string>& left) {
    for (const std::string& name : left) {
        if (name.find("/.undo.") != std::string::npos) return true;
    }
    return false;
}

// Each file as `allowed` says; a file may be cut short only where an undo
// record is left for the next run to put it back.
void CheckFiles(const program::BbsTree& tree, const Flow& flow, const std::vector<Allowed>& allowedNow,
                bool undoPending, const std::string& when, Outcome& outcome) {
    for (const Allowed& allowed : allowedNow) {
        const std::optional<std::string> now =
            tree.Exists(allowed.file) ? std::optional<std::string>(tree.Read(allowed.file)) : std::nullopt;
        bool fits = undoPending;
        for (const auto& content : allowed.contents) fits = fits || content == now;
        if (!fits) {
            outcome.problems.push_back(
                when + allowed.file +
                (now ? " holds " + std::to_string(now->size()) + " bytes: " + now->substr(0, 200) : " is missing"));
        }
    }
    for (const auto& [one, other] : flow.sameFile) {
        std::error_code error;
        if (!fs::equivalent(tree.HostPath(one), tree.HostPath(other), error)) {
            outcome.problems.push_back(when + one + " and " + other + " are no longer one file");
        }
    }
}

// Plays the caller's steps until `at`, then brings the fault.
// A kill comes `at` after the caller's last answer (from the start when the
// flow has none), when the door writes what the answer asked for; a hang-up
// `at` after the start.
std::optional<std::uintmax_t> SizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? std::nullopt : std::optional<std::uintmax_t>(size);
}

// Waits until the file at `path` no longer has the size it had, or the door ends.
void UntilChanged(program::DoorProcess& door, const std::string& path) {
    const std::optional<std::uintmax_t> before = SizeOf(path);
    const auto limit = Clock::now() + kEndLimit;
    while (SizeOf(path) == before && Clock::now() < limit && !door.Ended()) {
        door.Pump();
    }
}

void PlayUntilFault(program::DoorProcess& door, const Flow& flow, const std::string& watch, Fault fault,
                    std::chrono::microseconds at) {
    std::size_t next = 0;
    std::size_t searchFrom = 0;
    const bool afterAnswer = fault != Fault::Hangup && !flow.steps.empty();
    Clock::time_point deadline = Clock::now() + (afterAnswer ? kEndLimit : at);
    while (Clock::now() < deadline && !door.Ended()) {
        if (deadline - Clock::now() < milliseconds(1)) continue;  // close to the moment: no waiting
        door.WaitForOutput("\x01never", milliseconds(1));         // pumps a little
        if (next < flow.steps.size()) {
            const std::size_t found = door.Output().find(flow.steps[next].waitFor, searchFrom);
            if (found != std::string::npos) {
                searchFrom = found + flow.steps[next].waitFor.size();
                door.Send(flow.steps[next].keys);
                ++next;
                if (next == flow.steps.size() && afterAnswer) {
                    deadline = watch.empty() ? Clock::now() + at : Clock::now();
                }
            }
        }
    }
    if (fault == Fault::Kill) {
        if (!watch.empty()) {
            UntilChanged(door, watch);
            std::this_thread::sleep_for(std::chrono::microseconds(at.count() % 1000));
        }
        door.Signal(SIGKILL);
        return;
    }
    door.Hangup();
    if (fault == Fault::HangupThenKill) {
        // While the door writes the caller record back.
        std::this_thread::sleep_for(std::chrono::microseconds(at.count() % 5000));
        door.Signal(SIGKILL);
    }
}

}  // namespace

const std::vector<FlowInfo>& Flows() {
    static const std::vector<FlowInfo> infos = [] {
        std::vector<FlowInfo> list;
        for (const Flow& flow : AllFlows()) {
            list.push_back(flow.info);
            list.back().answers = !flow.steps.empty();
        }
        return list;
    }();
    return infos;
}

namespace {

// A user who may write the caller record but not the folder it is in: the
// door runs as nobody on a tree of nobody's, DROP the sysop's. Without root
// the folder is closed to the test's own user instead.
void CloseDropFolder(const program::BbsTree& tree, program::RunOptions& options) {
    if (::geteuid() != 0) {
        fs::permissions(tree.HostPath("DROP"), fs::perms(0555));
        return;
    }
    fs::permissions(tree.root(), fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return;
    }
    if (::chown(tree.HostPath("DROP").c_str(), 0, 0) != 0) return;
    options.uid = kNobody;
    options.gid = kNobody;
}

// A door run as nobody starts from a copy that user can reach (the build
// tree may be in a private folder); made at the first such run.
const program::ReachablePrograms& ProgramsForNobody() {
    static const program::ReachablePrograms programs;
    return programs;
}

struct Played {
    program::RunResult end;
    double seconds = 0;
};

// Starts the door and plays the flow with `fault` at `at` (a fault after the
// flow's end: none).
std::optional<Played> Play(const program::BbsTree& tree, const Flow& flow, const program::RunOptions& options,
                           Fault fault, std::chrono::microseconds at) {
    const auto start = Clock::now();
    const std::string binary =
        options.uid == kNobody ? ProgramsForNobody().Copy(flow.binary) : std::string(flow.binary);
    program::DoorProcess door(binary, options, program::FarSide::CallerLine);
    if (!door.started()) return std::nullopt;
    PlayUntilFault(door, flow, flow.watch.empty() ? "" : tree.HostPath(flow.watch), fault, at);
    Played played;
    played.end = door.Wait(kEndLimit);
    played.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return played;
}

}  // namespace

Outcome RunFaulted(std::size_t flowIndex, Fault fault, std::chrono::microseconds at) {
    const Flow& flow = AllFlows().at(flowIndex);
    program::BbsTree tree;
    fixture::CallerFields caller;
    caller.LocalMode = 0;
    caller.GraphicsMode = "ANS";
    caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    caller.DescTagLine = kTag;
    tree.WriteDropFiles("1", {}, caller);
    tree.Write("HOLD/Dir0.Txt", kOldHold);
    tree.Write("BBS/Fmove.Bat", "exit 0\n");  // the move itself is not looked at here
    flow.prepare(tree);
    const std::string record = tree.Read("DROP/NVDOOR.1");

    program::RunOptions options;
    options.args = {"1"};
    options.env = program::WithVariable(tree.BatchFileEnvironment(), "DOOR_COM1", "stdio");
    options.env = program::WithVariable(options.env, "DOOR_SCREEN", "none");
    options.env = program::WithVariable(options.env, "LD_PRELOAD", DOORS_SLOW_DISK);  // kills land mid-write
    options.cwd = tree.HostPath("WORK");
    if (flow.runner == Runner::CannotWriteDrop) CloseDropFolder(tree, options);
    Outcome outcome;
    const std::optional<Played> played = Play(tree, flow, options, fault, at);
    if (!played) {
        outcome.problems.push_back("the door did not start");
        return outcome;
    }
    const program::RunResult& end = played->end;
    outcome.seconds = played->seconds;
    if (end.timedOut) {
        outcome.problems.push_back("the door did not end within 30 seconds");
    } else if (end.exitCode != 0 && !(fault != Fault::Hangup && end.exitCode == 128 + SIGKILL)) {
        outcome.problems.push_back("exit code " + std::to_string(end.exitCode));
    }
    const std::vector<std::string> left = LeftBehind(tree);
    outcome.leftTemporary = !left.empty();
    const bool undoPending = AnUndoRecordIsLeft(left);
    if (!undoPending) CheckRecord(record, tree.Read("DROP/NVDOOR.1"), outcome);
    CheckFiles(tree, flow, flow.allowed, undoPending, "", outcome);
    outcome.completed = end.exitCode == 0 && !outcome.wroteBack;
    const bool killed = end.exitCode == 128 + SIGKILL;
    if (outcome.leftTemporary && !killed) outcome.problems.push_back("a temporary file was left");
    if (outcome.leftTemporary && killed) {
        // The next run that writes there removes what the killed one left
        // and puts back what an undo record kept.
        const std::optional<Played> next = Play(tree, flow, options, Fault::Hangup, std::chrono::seconds(60));
        if (!next || next->end.exitCode != 0) outcome.problems.push_back("the next run failed");
        for (const std::string& name : LeftBehind(tree)) {
            outcome.problems.push_back("after the next run " + name + " is still there");
        }
        CheckRecord(record, tree.Read("DROP/NVDOOR.1"), outcome);
        CheckFiles(tree, flow, flow.afterNext, false, "after the next run ", outcome);
    }
    if (::geteuid() != 0) fs::permissions(tree.HostPath("DROP"), fs::perms(0755));
    return outcome;
}

std::chrono::microseconds FlowDuration(std::size_t flow) {
    const Outcome outcome = RunFaulted(flow, Fault::Hangup, std::chrono::seconds(60));
    return std::chrono::microseconds(static_cast<long>(outcome.seconds * 1e6));
}

}  // namespace faults
