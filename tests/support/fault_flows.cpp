#include "tests/support/fault_flows.h"

#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>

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

struct Flow {
    FlowInfo info;
    const char* binary;
    std::function<void(const program::BbsTree&)> prepare;
    std::vector<Step> steps;
    std::vector<Allowed> allowed;
};

std::string WithTag(const std::string& lines) { return lines + kTag + "\r\n"; }

const std::vector<Flow>& AllFlows() {
    static const std::vector<Flow> flows = [] {
        const auto withDiz = [](const program::BbsTree& t) { t.Write("DIZ/File_Id.Diz", kOldDiz); };
        const Allowed dizKeptOrAccepted{"DIZ/File_Id.Diz", {kOldDiz, WithTag(kOldDiz)}};
        const Allowed noMarker{"WORK/allupmrk.1", {std::nullopt}};
        const Allowed holdUntouched{"HOLD/Dir0.Txt", {kOldHold}};
        return std::vector<Flow>{
            {{"uldesc Yes"}, DOORS_ULDESC, withDiz, {{kAsked, "y"}},
             {dizKeptOrAccepted, noMarker, holdUntouched}},
            {{"uldesc No, retyped, Yes"}, DOORS_ULDESC, withDiz,
             {{kAsked, "n"}, {kEnter, "New line A\rNew line B\r\r"}, {kAsked, "Y"}},
             {{"DIZ/File_Id.Diz", {kOldDiz, WithTag("New line A\r\nNew line B\r\n")}}, noMarker, holdUntouched}},
            {{"uldesc typed, Private"}, DOORS_ULDESC, [](const program::BbsTree&) {},
             {{kEnter, "Typed one\rTyped two\r\r"}, {kAsked, "p"}},
             {{"DIZ/File_Id.Diz", {std::nullopt}}, noMarker,
              {"HOLD/Dir0.Txt", {kOldHold, kOldHold + "Typed one\r\nTyped two\r\n"}}}},
            {{"uldesc Edit, All"}, DOORS_ULDESC, withDiz,
             {{kAsked, "e"}, {kEnter, "Edited\r\r"}, {kAsked, "a"}},
             {{"DIZ/File_Id.Diz", {kOldDiz, WithTag("Edited\r\n")}},
              {"WORK/allupmrk.1", {std::nullopt, "upload all\r\n"}}, holdUntouched}},
            {{"uldesc marked node"}, DOORS_ULDESC,
             [=](const program::BbsTree& t) {
                 withDiz(t);
                 t.Write("WORK/allupmrk.1", "upload all\r\n");
             },
             {}, {dizKeptOrAccepted, holdUntouched}},
            {{"uldesc count-down runs out"}, DOORS_ULDESC, withDiz, {},
             {dizKeptOrAccepted, noMarker, holdUntouched}},
            {{"diztidy"}, DOORS_DIZTIDY,
             [](const program::BbsTree& t) {
                 t.Write("DIZ/file_id.diz", kOldDiz);
                 t.Write("BBS/Extdiz.Bat", "printf '@X0FClean@X07 tools\\r\\n\\r\\nfor sysops\\r\\n' > file_id.diz\n");
             },
             {}, {{"DIZ/file_id.diz", {kOldDiz, "Clean tools\r\nfor sysops\r\n"}}}},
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

void CheckFiles(const program::BbsTree& tree, const Flow& flow, Outcome& outcome) {
    for (const Allowed& allowed : flow.allowed) {
        const std::optional<std::string> now =
            tree.Exists(allowed.file) ? std::optional<std::string>(tree.Read(allowed.file)) : std::nullopt;
        bool fits = false;
        for (const auto& content : allowed.contents) fits = fits || content == now;
        if (!fits) outcome.problems.push_back(allowed.file + (now ? " holds: " + *now : " is missing"));
    }
    for (const char* dir : {"DROP", "DIZ", "HOLD", "WORK", "CAP"}) {
        for (const auto& entry : fs::directory_iterator(tree.HostPath(dir))) {
            if (entry.path().filename().string().starts_with(".")) outcome.leftTemporary = true;
        }
    }
}

// Plays the caller's steps until `at`, then brings the fault.
void PlayUntilFault(program::DoorProcess& door, const Flow& flow, Fault fault, Clock::time_point at) {
    std::size_t next = 0;
    std::size_t searchFrom = 0;
    while (Clock::now() < at && !door.Ended()) {
        door.WaitForOutput("\x01never", milliseconds(1));  // pumps a little
        if (next < flow.steps.size()) {
            const std::size_t found = door.Output().find(flow.steps[next].waitFor, searchFrom);
            if (found != std::string::npos) {
                searchFrom = found + flow.steps[next].waitFor.size();
                door.Send(flow.steps[next].keys);
                ++next;
            }
        }
    }
    if (fault == Fault::Hangup) {
        door.Hangup();
    } else {
        door.Signal(SIGKILL);
    }
}

}  // namespace

const std::vector<FlowInfo>& Flows() {
    static const std::vector<FlowInfo> infos = [] {
        std::vector<FlowInfo> list;
        for (const Flow& flow : AllFlows()) list.push_back(flow.info);
        return list;
    }();
    return infos;
}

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
    options.cwd = tree.HostPath("WORK");
    const auto start = Clock::now();
    program::DoorProcess door(flow.binary, options, program::FarSide::CallerLine);
    Outcome outcome;
    if (!door.started()) {
        outcome.problems.push_back("the door did not start");
        return outcome;
    }
    PlayUntilFault(door, flow, fault, start + at);
    const program::RunResult end = door.Wait(kEndLimit);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (end.timedOut) {
        outcome.problems.push_back("the door did not end within 30 seconds");
    } else if (end.exitCode != 0 && !(fault == Fault::Kill && end.exitCode == 128 + SIGKILL)) {
        outcome.problems.push_back("exit code " + std::to_string(end.exitCode));
    }
    CheckRecord(record, tree.Read("DROP/NVDOOR.1"), outcome);
    CheckFiles(tree, flow, outcome);
    outcome.completed = end.exitCode == 0 && !outcome.wroteBack;
    if (outcome.leftTemporary && fault != Fault::Kill) outcome.problems.push_back("a temporary file was left");
    return outcome;
}

std::chrono::microseconds FlowDuration(std::size_t flow) {
    const Outcome outcome = RunFaulted(flow, Fault::Hangup, std::chrono::seconds(60));
    return std::chrono::microseconds(static_cast<long>(outcome.seconds * 1e6));
}

}  // namespace faults
