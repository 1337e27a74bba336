// doorwire: runs one of the doors from a BBS that writes door32.sys or
// DOOR.SYS. It reads the modern drop file and the node's configuration file,
// writes the node's CONFIG and NVDOOR for the door, wires the door's COM1 to
// the caller's connection, runs the door in the working BBS directory with
// the node number and ends with the door's exit code. For DOOR.SYS it writes
// the caller's time left back into the file afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "doorlib/drop_files.h"
#include "package_info.h"
#include "pc/terminal/program_info.h"
#include "tools/droplib/bridge_setup.h"
#include "tools/droplib/call_files.h"
#include "tools/droplib/door_run.h"
#include "tools/droplib/field_text.h"
#include "tools/droplib/modern_drop.h"

namespace {

namespace fs = std::filesystem;
using droplib::ModernDrop;

// Exit codes of the bridge's own failures (the sysexits values), apart from
// the door's own codes.
constexpr int kExitUsage = 64;
constexpr int kExitBadData = 65;
constexpr int kExitMissing = 66;
constexpr int kExitIo = 74;
constexpr int kExitNoDoor = 127;

constexpr std::string_view kHelp =
    "usage: doorwire [--dropfile PATH] [--config FILE] DOOR UPLOAD\n"
    "\n"
    "Runs DOOR (uldesc or diztidy, or a path to one) for the file the caller has\n"
    "just uploaded (UPLOAD, a host path), from a BBS that writes door32.sys or\n"
    "DOOR.SYS. Writes the node's drop files into WorkDir, wires COM1 to the\n"
    "caller and runs the door there as DOOR <node>; after a DOOR.SYS call the\n"
    "time left goes back into its lines 18 and 19.\n"
    "\n"
    "--dropfile PATH  the drop file, or the folder that holds it (its name matched\n"
    "                 without regard to case; the newer one when both are there);\n"
    "                 default: the current directory\n"
    "--config FILE    the node's configuration (doorwire.conf(5)): WorkDir, Line,\n"
    "                 Terminal, LogFile, DescriptionTo and Field=value lines, %N\n"
    "                 the node number; without it every default applies\n"
    "\n"
    "Exit codes (0 keeps the upload as described):\n"
    "   0  described        40  sent to hold         41  move to hold failed\n"
    "  42  carrier lost     43  time up              44  ended by sysop or signal\n"
    "  45  the door could not start; the bridge's own start-up failures: 64 bad\n"
    "      usage, 65 a drop file, configuration or upload the door cannot take,\n"
    "      66 one that is not there, 74 the door's files cannot be written,\n"
    "      127 the door cannot be run\n"
    "  other: the door's run-time error of that number\n";

struct Failure {
    std::string message;
    int code = kExitUsage;
};

// The BBS's log gets the line on standard error; the system log gets it
// too, since the door did not run to log its own line.
int Fail(const Failure& failure) {
    std::cerr << "doorwire: " << failure.message << '\n';
    ::openlog("doorwire", LOG_PID, LOG_USER);
    ::syslog(LOG_WARNING, "start-up failure (exit %d): %s", failure.code, failure.message.c_str());
    ::closelog();
    return failure.code;
}

struct Request {
    std::string dropFile = ".";
    std::string config;
    std::string door;
    std::string upload;
};

std::optional<Failure> ParseArguments(const std::vector<std::string_view>& args, Request& request) {
    std::vector<std::string_view> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--dropfile" || arg == "--config") {
            if (i + 1 == args.size()) return Failure{std::string(arg) + " needs a value"};
            (arg == "--dropfile" ? request.dropFile : request.config) = args[++i];
        } else if (arg.starts_with("--")) {
            return Failure{"unknown option " + std::string(arg) + " (doorwire --help)"};
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() != 2) return Failure{"needs DOOR and UPLOAD (doorwire --help)"};
    request.door = words[0];
    request.upload = words[1];
    return std::nullopt;
}

// The drop file named by --dropfile: the file itself, or the one in that
// folder whose name says a format.
std::optional<Failure> FindDropFile(const std::string& given, fs::path& path, droplib::DropFormat& format) {
    std::error_code error;
    if (!fs::is_directory(given, error)) {
        path = given;
        if (!fs::exists(path, error)) return Failure{given + ": no such drop file", kExitMissing};
        const auto named = droplib::FormatOfName(path.filename().string());
        if (!named) return Failure{given + ": a drop file is named door32.sys or DOOR.SYS"};
        format = *named;
        return std::nullopt;
    }
    std::optional<fs::path> door32;
    std::optional<fs::path> doorSys;
    for (const fs::directory_entry& entry : fs::directory_iterator(given, error)) {
        const auto named = droplib::FormatOfName(entry.path().filename().string());
        if (named == droplib::DropFormat::Door32) door32 = entry.path();
        if (named == droplib::DropFormat::DoorSys) doorSys = entry.path();
    }
    if (!door32 && !doorSys) return Failure{"no door32.sys or DOOR.SYS in " + given, kExitMissing};
    // Both there: the one the BBS wrote for this call is the newer one.
    if (door32 && doorSys) {
        const auto door32Time = fs::last_write_time(*door32, error);
        const auto doorSysTime = fs::last_write_time(*doorSys, error);
        if (error || door32Time == doorSysTime) {
            return Failure{door32->string() + " and " + doorSys->string() +
                               " are both there, written at the same time: which one is this call's?",
                           kExitBadData};
        }
        (door32Time > doorSysTime ? doorSys : door32).reset();
    }
    path = door32 ? *door32 : *doorSys;
    format = door32 ? droplib::DropFormat::Door32 : droplib::DropFormat::DoorSys;
    return std::nullopt;
}

std::optional<Failure> ReadDropFile(const fs::path& path, droplib::DropFormat format, std::string& text,
                                    ModernDrop& drop) {
    if (auto failure = droplib::ReadWhole(path, text)) return Failure{failure->message, kExitMissing};
    const auto error = format == droplib::DropFormat::Door32 ? droplib::ParseDoor32(text, drop)
                                                             : droplib::ParseDoorSys(text, drop);
    if (error) return Failure{path.string() + ": " + *error, kExitBadData};
    return std::nullopt;
}

// The connection the drop file names must be open here when the door is to
// use it, or the door would start with no caller; a node whose configuration
// wires another line does not use it.
std::optional<Failure> CheckHandle(const ModernDrop& drop, const droplib::BridgeSetup& setup,
                                   const fs::path& dropPath) {
    if (drop.connection != droplib::Connection::Telnet && drop.connection != droplib::Connection::Serial) {
        return std::nullopt;
    }
    const std::string inherited = "fd:" + std::to_string(drop.handle);
    if (!setup.line.ends_with(inherited)) return std::nullopt;
    if (::fcntl(drop.handle, F_GETFD) == -1) {
        return Failure{dropPath.string() + ": line 2 (descriptor of the connection): " + std::to_string(drop.handle) +
                           " is not open",
                       kExitBadData};
    }
    return std::nullopt;
}

// The node's host folders must be there: a door would end on the first file
// it cannot put into one, after the caller has seen it start.
std::optional<Failure> CheckFolders(const droplib::BridgeSetup& setup, const std::string& source) {
    const doorlib::NodeConfig& c = setup.config;
    const std::array<std::pair<std::string_view, const std::string*>, 5> folders = {{
        {"WorkDir", &setup.workDir},
        {"DropFileDir", &c.DropFileDir},
        {"DizDir", &c.DizDir},
        {"HoldDir", &c.HoldDir},
        {"CaptureDir", &c.CaptureDir},
    }};
    for (const auto& [name, dir] : folders) {
        std::error_code error;
        if (dir->starts_with('/') && !fs::is_directory(*dir, error)) {
            return Failure{source + ": " + std::string(name) + " " + *dir + ": no such folder", kExitMissing};
        }
    }
    return std::nullopt;
}

std::optional<Failure> WriteDropFiles(const droplib::BridgeSetup& setup, const std::string& node,
                                      fs::path& callerPath) {
    callerPath = fs::path(setup.config.DropFileDir) / ("NVDOOR." + node);
    if (auto failure = droplib::SaveImage(fs::path(setup.workDir) / ("CONFIG." + node), setup.config.image)) {
        return Failure{failure->message, kExitIo};
    }
    if (auto failure = droplib::SaveImage(callerPath, setup.caller.image)) return Failure{failure->message, kExitIo};
    return std::nullopt;
}

// Who is calling: the caller's name and, for a call on a connection, the
// connection itself (another call is another socket or line, even by the
// same caller).
std::string CallIdentity(const ModernDrop& drop) {
    std::string identity = drop.userName + "\n";
    const int fd = drop.connection == droplib::Connection::StandardStreams ? STDIN_FILENO
                   : drop.connection == droplib::Connection::Local           ? -1
                                                                             : drop.handle;
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0) {
        identity += std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "\n";
    }
    return identity;
}

// What a DOS BBS did between its door runs: the node's description files
// hold only this upload's description, and another call's "All" no longer
// answers for this caller.
std::optional<Failure> PrepareNodeFiles(const droplib::BridgeSetup& setup, const std::string& node,
                                        const fs::path& upload, const std::string& call) {
    auto failure = droplib::ForgetOtherUploadsDescription(setup.workDir, setup.config.DizDir, node,
                                                          droplib::UploadIdentity(upload) + call);
    if (!failure) failure = droplib::ForgetOtherCallersAll(setup.workDir, node, call);
    if (failure) return Failure{*failure, kExitIo};
    return std::nullopt;
}

fs::path OwnFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// `name` in `folder`, else on PATH, as an absolute path (the door starts in
// another directory); empty when it is nowhere.
std::string FindProgram(const std::string& name, const fs::path& folder) {
    std::error_code error;
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? fs::absolute(name, error).string() : std::string();
    }
    std::vector<std::string> places;
    if (!folder.empty()) places.push_back(folder.string());
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        places.emplace_back(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    for (const std::string& place : places) {
        const fs::path candidate = fs::path(place.empty() ? "." : place) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate, error).string();
    }
    return {};
}

// The command interpreter of the batch files: in the package's helper
// folder beside the bridge's bin folder, else beside the bridge (a build
// tree), else on PATH. doscmd puts its own folder first on the batch files'
// PATH, so they find dospath beside it.
std::string FindCommandInterpreter(const fs::path& folder) {
    if (!folder.empty()) {
        const fs::path helper = folder / kHelperFolderFromBin / "doscmd";
        if (::access(helper.c_str(), X_OK) == 0) return helper.lexically_normal().string();
    }
    return FindProgram("doscmd", folder);
}

// The door's environment: SYSTEM and COM1 for this call, and the command
// interpreter unless the BBS names its own. The door runs headless unless
// DOOR_SCREEN says otherwise; the sysop sees its screen with doorconsole (its
// console is on unless DOOR_CONSOLE turns it off).
void SetDoorEnvironment(const droplib::BridgeSetup& setup, const fs::path& folder) {
    ::setenv("SYSTEM", setup.workDir.c_str(), 1);
    ::setenv("DOOR_SCREEN", "none", 0);
    if (setup.line.empty()) {
        ::unsetenv("DOOR_COM1");
    } else {
        ::setenv("DOOR_COM1", setup.line.c_str(), 1);
    }
    if (std::getenv("COMSPEC") == nullptr) {
        const std::string doscmd = FindCommandInterpreter(folder);
        if (!doscmd.empty()) ::setenv("COMSPEC", doscmd.c_str(), 1);
    }
}

volatile sig_atomic_t doorPid = 0;

// The BBS's hang-up and stop signals reach the door too.
void ForwardSignal(int signal) {
    if (doorPid > 0) ::kill(doorPid, signal);
}

// Reads what the door reported on its end (the read end is non-blocking:
// nothing is waited for once the door is gone).
std::string TakeReport(int fd) {
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return report;
}

// Runs the door and waits for it; its exit code, 128 + signal when a signal
// ended it, or kExitNoDoor. `report` gets what the door reported of its run
// through the descriptor DOOR_REPORT_FD names.
int RunDoor(const std::string& program, const std::string& node, const std::string& workDir, std::string& report) {
    int reportPipe[2] = {-1, -1};
    if (::pipe2(reportPipe, O_CLOEXEC | O_NONBLOCK) != 0) return kExitNoDoor;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(reportPipe[0]);
        ::close(reportPipe[1]);
        return kExitNoDoor;
    }
    if (child == 0) {
        if (::chdir(workDir.c_str()) != 0) ::_exit(kExitNoDoor);
        // The door's end of the report pipe stays open across exec, blocking.
        ::fcntl(reportPipe[1], F_SETFD, 0);
        ::fcntl(reportPipe[1], F_SETFL, 0);
        ::setenv("DOOR_REPORT_FD", std::to_string(reportPipe[1]).c_str(), 1);
        std::string arg0 = program;
        std::string arg1 = node;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        ::execv(program.c_str(), argv);
        std::cerr << "doorwire: " << program << " cannot be started\n";
        ::_exit(kExitNoDoor);
    }
    ::close(reportPipe[1]);
    doorPid = child;
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::sigaction(signal, &forward, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ::close(reportPipe[0]);
            return kExitNoDoor;
        }
    }
    doorPid = 0;
    report = TakeReport(reportPipe[0]);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The run's line in the logs, and the accepted description where the node
// wants it; a log or a hand-on that fails is told but changes no outcome
// (the description is in the node's folder still).
void RecordRun(const droplib::BridgeSetup& setup, const droplib::DoorRun& run, const fs::path& upload) {
    if (auto failure = droplib::LogRun(run, setup.logFile)) std::cerr << "doorwire: log: " << *failure << '\n';
    const bool accepted = droplib::BridgeExitCode(run) == 0 && !droplib::ReportValue(run.report, "answer").empty();
    if (!accepted || setup.descriptionTo.empty()) return;
    const fs::path target = droplib::DescriptionPath(setup.descriptionTo, upload);
    if (auto failure = droplib::DeliverDescription(setup.config.DizDir, target)) {
        std::cerr << "doorwire: the accepted description: " << *failure << '\n';
    }
}

// The seconds the caller has left after the door: what the door wrote back
// (its own clock, with the sysop's changes), or, when it ended without
// writing the record, the seconds at the start less the time in the door.
int32_t SecondsLeftAfter(const droplib::BridgeSetup& setup, const fs::path& callerPath, int64_t secondsInDoor) {
    doorlib::CallerRecord after;
    int64_t left = setup.caller.SecondsLeft - secondsInDoor;
    if (!droplib::LoadImage(callerPath, after.image, "NVDOOR") && after.image != setup.caller.image) {
        doorlib::DecodeCallerRecord(after);
        left = after.SecondsLeft;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

// DOOR.SYS gets the time left back in its own lines, through a file beside
// it that takes its place with the mode, owner and group of the file (line
// 14 is the caller's password).
void ReportTimeLeft(const fs::path& dropPath, const std::string& text, int32_t secondsLeft) {
    if (auto failure = droplib::RewriteKeepingOwner(dropPath, droplib::WithTimeLeft(text, secondsLeft))) {
        std::cerr << "doorwire: " << dropPath.string() << ": the time left could not be written back (" << *failure
                  << ")\n";
    }
}

int Run(const Request& request) {
    fs::path dropPath;
    droplib::DropFormat format{};
    if (auto failure = FindDropFile(request.dropFile, dropPath, format)) return Fail(*failure);
    std::string dropText;
    ModernDrop drop;
    if (auto failure = ReadDropFile(dropPath, format, dropText, drop)) return Fail(*failure);

    std::string settings;
    if (!request.config.empty()) {
        if (auto failure = droplib::ReadWhole(request.config, settings)) return Fail({failure->message, kExitMissing});
    }
    std::error_code error;
    const fs::path upload = fs::absolute(request.upload, error);
    if (error || !fs::is_regular_file(upload, error)) {
        return Fail({"upload " + request.upload + ": no such file", kExitMissing});
    }
    if (auto message = droplib::CheckUploadPath(upload.string())) {
        return Fail({"upload " + upload.string() + ": " + *message, kExitBadData});
    }
    droplib::BridgeSetup setup;
    const std::string dropFolder = fs::absolute(dropPath, error).parent_path().string();
    const std::string source = request.config.empty() ? dropPath.string() : request.config;
    if (auto message = droplib::BuildSetup(drop, settings, upload.string(), dropFolder, setup)) {
        return Fail({source + ": " + *message, kExitBadData});
    }
    if (auto failure = CheckFolders(setup, source)) return Fail(*failure);
    if (auto failure = CheckHandle(drop, setup, dropPath)) return Fail(*failure);

    const fs::path folder = OwnFolder();
    const std::string door = FindProgram(request.door, folder);
    if (door.empty()) return Fail({"door " + request.door + ": not found beside doorwire or on PATH", kExitNoDoor});

    const std::string node = std::to_string(drop.node);
    fs::path callerPath;
    if (auto failure = WriteDropFiles(setup, node, callerPath)) return Fail(*failure);
    const std::string call = CallIdentity(drop);
    if (auto failure = PrepareNodeFiles(setup, node, upload, call)) return Fail(*failure);
    SetDoorEnvironment(setup, folder);

    const auto start = std::chrono::steady_clock::now();
    droplib::DoorRun run{node, fs::path(door).filename().string(), drop.userName, upload.string()};
    run.exitCode = RunDoor(door, node, setup.workDir, run.report);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    run.seconds = seconds;
    droplib::NoteAllOfThisCall(setup.workDir, node, call);
    droplib::NoteDescriptionOfUpload(setup.workDir, setup.config.DizDir, node, droplib::UploadIdentity(upload) + call);
    if (format == droplib::DropFormat::DoorSys) {
        ReportTimeLeft(dropPath, dropText, SecondsLeftAfter(setup, callerPath, seconds));
    }
    RecordRun(setup, run, upload);
    return droplib::BridgeExitCode(run);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "doorwire", kHelp)) return *answered;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Request request;
    if (auto failure = ParseArguments(args, request)) return Fail(*failure);
    return Run(request);
}
