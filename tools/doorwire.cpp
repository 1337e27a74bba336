// doorwire: runs one of the doors from a BBS that writes door32.sys or
// DOOR.SYS. It reads the modern drop file and the node's configuration file,
// writes the node's CONFIG and NVDOOR for the door, wires the door's COM1 to
// the caller's connection, runs the door in the working BBS directory with
// the node number and ends with the door's exit code. For DOOR.SYS it writes
// the caller's time left back into the file afterwards.
#include <fcntl.h>
#include <signal.h>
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
#include "tools/droplib/bridge_setup.h"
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
    "Runs DOOR (uldesc or diztidy, or a path to one) for the file the caller has just\n"
    "uploaded (UPLOAD, a host path), from a BBS that writes door32.sys or DOOR.SYS.\n"
    "\n"
    "--dropfile PATH  the drop file, or the folder that holds it (its name matched\n"
    "                 without regard to case; door32.sys when both are there);\n"
    "                 default: the current directory\n"
    "--config FILE    the node's configuration: WorkDir, Line and Field=value lines\n"
    "                 for what the drop file does not hold (see the commented\n"
    "                 example doorwire.conf); without it every default applies\n"
    "\n"
    "The bridge writes CONFIG.<node> into WorkDir (default: the drop file's folder)\n"
    "and NVDOOR.<node> into DropFileDir (default: WorkDir), sets SYSTEM to WorkDir,\n"
    "wires COM1 (telnet on the inherited descriptor for a telnet call, the\n"
    "descriptor of the serial line for a serial one, telnet on the standard streams\n"
    "for DOOR.SYS with a port, none for a local call; Line= replaces it), runs the\n"
    "door in WorkDir as DOOR <node> and ends with its exit code. After a DOOR.SYS\n"
    "call the time left is written back to its lines 18 and 19.\n"
    "\n"
    "Exit codes: the door's own; 64 bad usage, 65 a drop file or configuration\n"
    "that is wrong, 66 a drop file, configuration or upload that is not there,\n"
    "74 the door's drop files cannot be written, 127 the door cannot be started.\n";

struct Failure {
    std::string message;
    int code = kExitUsage;
};

int Fail(const Failure& failure) {
    std::cerr << "doorwire: " << failure.message << '\n';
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

// The door's environment: SYSTEM and COM1 for this call, the command
// interpreter and the batch files' tools beside the bridge. The door runs
// headless unless DOOR_SCREEN says otherwise; the sysop sees its screen with
// doorconsole (its console is on unless DOOR_CONSOLE turns it off).
void SetDoorEnvironment(const droplib::BridgeSetup& setup, const fs::path& folder) {
    ::setenv("SYSTEM", setup.workDir.c_str(), 1);
    ::setenv("DOOR_SCREEN", "none", 0);
    if (setup.line.empty()) {
        ::unsetenv("DOOR_COM1");
    } else {
        ::setenv("DOOR_COM1", setup.line.c_str(), 1);
    }
    if (std::getenv("COMSPEC") == nullptr) {
        const std::string doscmd = FindProgram("doscmd", folder);
        if (!doscmd.empty()) ::setenv("COMSPEC", doscmd.c_str(), 1);
    }
    const char* path = std::getenv("PATH");
    const std::string joined = folder.string() + (path != nullptr && *path != '\0' ? ":" + std::string(path) : "");
    if (!folder.empty()) ::setenv("PATH", joined.c_str(), 1);
}

volatile sig_atomic_t doorPid = 0;

// The BBS's hang-up and stop signals reach the door too.
void ForwardSignal(int signal) {
    if (doorPid > 0) ::kill(doorPid, signal);
}

// Runs the door and waits for it; its exit code, 128 + signal when a signal
// ended it, or kExitNoDoor.
int RunDoor(const std::string& program, const std::string& node, const std::string& workDir) {
    const pid_t child = ::fork();
    if (child < 0) return kExitNoDoor;
    if (child == 0) {
        if (::chdir(workDir.c_str()) != 0) ::_exit(kExitNoDoor);
        std::string arg0 = program;
        std::string arg1 = node;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        ::execv(program.c_str(), argv);
        std::cerr << "doorwire: " << program << " cannot be started\n";
        ::_exit(kExitNoDoor);
    }
    doorPid = child;
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) ::sigaction(signal, &forward, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return kExitNoDoor;
    }
    doorPid = 0;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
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
// it that takes its place.
void ReportTimeLeft(const fs::path& dropPath, const std::string& text, int32_t secondsLeft) {
    const fs::path temporary = dropPath.string() + ".new";
    std::error_code error;
    if (droplib::SaveWhole(temporary, droplib::WithTimeLeft(text, secondsLeft))) {
        fs::remove(temporary, error);
        error = std::make_error_code(std::errc::io_error);
    } else {
        fs::rename(temporary, dropPath, error);
    }
    if (error) std::cerr << "doorwire: " << dropPath.string() << ": the time left could not be written back\n";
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
    SetDoorEnvironment(setup, folder);

    const auto start = std::chrono::steady_clock::now();
    const int exitCode = RunDoor(door, node, setup.workDir);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    if (format == droplib::DropFormat::DoorSys) {
        ReportTimeLeft(dropPath, dropText, SecondsLeftAfter(setup, callerPath, seconds));
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kHelp;
        return 0;
    }
    Request request;
    if (auto failure = ParseArguments(args, request)) return Fail(*failure);
    return Run(request);
}
