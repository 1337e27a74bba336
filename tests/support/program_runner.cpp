#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace program {
namespace {

namespace fs = std::filesystem;

// Reads what is there now; false once the writer has closed its end.
bool Drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Standard input comes from an unlinked temporary file, so any amount of
// it is there at once and the child sees its end after it.
int StdinFile(const std::string& bytes) {
    char name[] = "/tmp/door_stdin_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create the standard input file");
    unlink(name);
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        throw std::runtime_error("cannot write the standard input file");
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

[[noreturn]] void ExecChild(const std::string& binary, const RunOptions& options, int in, int out, int err) {
    setpgid(0, 0);  // its own group, so that a hung child goes with whatever it started
    dup2(options.callerFd >= 0 ? options.callerFd : in, STDIN_FILENO);
    dup2(options.callerFd >= 0 ? options.callerFd : out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.memoryLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.memoryLimit), static_cast<rlim_t>(options.memoryLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0)) _exit(126);
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);

    std::vector<std::string> envText;
    for (const auto& [name, value] : WithSanitizerOptions(options.env)) envText.push_back(name + "=" + value);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

pid_t StartChild(const std::string& binary, const RunOptions& options, int in, int out, int err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    ExecChild(binary, options, in >= 0 ? in : none, out >= 0 ? out : none, err >= 0 ? err : none);
}

Environment HostEnvironment() {
    Environment env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) env.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return env;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

RunResult Run(const std::string& binary, const RunOptions& options) {
    RunResult result;
    const int in = StdinFile(options.stdinBytes);
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) ExecChild(binary, options, in, outPipe[1], errPipe[1]);

    close(in);
    close(outPipe[1]);
    close(errPipe[1]);
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeLimitMs);
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        poll(fds, 2, 20);
        Drain(outPipe[0], result.out);
        Drain(errPipe[0], result.err);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
    }
    Drain(outPipe[0], result.out);
    Drain(errPipe[0], result.err);
    close(outPipe[0]);
    close(errPipe[0]);
    result.exitCode = ExitCodeOf(status);
    // A sanitizer's report fails the test whatever it expected of the run.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        if (result.err.find(report) != std::string::npos) throw std::runtime_error(binary + ": " + result.err);
    }
    return result;
}

BbsTree::BbsTree() {
    std::string pattern = (fs::temp_directory_path() / "door_tree_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the BBS tree");
    root_ = pattern;
    for (const char* dir : {"BBS", "DROP", "CAP", "DIZ", "HOLD", "WORK"}) fs::create_directory(HostPath(dir));
}

BbsTree::~BbsTree() {
    std::error_code ignored;
    // Read-only files go with their folder too.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

void BbsTree::Write(const std::string& relative, const std::string& bytes) const {
    std::ofstream file(HostPath(relative), std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write " + relative);
}

std::string BbsTree::Read(const std::string& relative) const {
    std::ifstream file(HostPath(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool BbsTree::Exists(const std::string& relative) const { return fs::exists(HostPath(relative)); }

void BbsTree::WriteDropFiles(const std::string& extension, fixture::NodeConfigFields config,
                             const fixture::CallerFields& caller) const {
    if (config.DropFileDir.empty()) config.DropFileDir = "C:\\DROP";
    if (config.CaptureDir.empty()) config.CaptureDir = "C:\\CAP";
    if (config.DizDir.empty()) config.DizDir = "C:\\DIZ";
    if (config.HoldDir.empty()) config.HoldDir = "C:\\HOLD";
    Write("BBS/CONFIG." + extension, fixture::NodeConfigImage(config));
    Write("DROP/NVDOOR." + extension, fixture::CallerImage(caller));
}

Environment BbsTree::DoorEnvironment() const {
    Environment env = {
        {"SYSTEM", "C:\\BBS"},
        {"DOOR_DRIVE_C", root_},
        {"DOOR_SCREEN", "dump:" + HostPath("screen.dump")},
        {"DOOR_CONSOLE", "off"},  // the console tests turn it on in a folder of their own
    };
    if (const char* path = std::getenv("PATH")) env.emplace_back("PATH", path);
    return env;
}

namespace {

// `env` with COMSPEC naming `doscmd` and the folder of `dospath` first on PATH.
Environment WithTools(const Environment& env, const std::string& doscmd, const std::string& dospath) {
    const char* hostPath = std::getenv("PATH");
    const std::string tools = std::filesystem::path(dospath).parent_path().string();
    Environment with = WithVariable(env, "PATH", (tools + ":" + (hostPath ? hostPath : "/usr/bin:/bin")).c_str());
    return WithVariable(with, "COMSPEC", doscmd.c_str());
}

}  // namespace

Environment BbsTree::BatchFileEnvironment() const { return WithTools(DoorEnvironment(), DOORS_DOSCMD, DOORS_DOSPATH); }

ReachablePrograms::ReachablePrograms() {
    std::string pattern = (fs::temp_directory_path() / "door_programs_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create the programs folder");
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(0755));
    for (const char* built : {DOORS_ULDESC, DOORS_DIZTIDY, DOORS_DOSCMD, DOORS_DOSPATH, DOORS_DOORCONSOLE}) {
        fs::copy_file(built, Copy(built));
        fs::permissions(Copy(built), fs::perms(0755));
    }
}

ReachablePrograms::~ReachablePrograms() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string ReachablePrograms::Copy(const std::string& built) const {
    return (fs::path(folder_) / fs::path(built).filename()).string();
}

Environment ReachablePrograms::WithBatchFileTools(const Environment& env) const {
    return WithTools(env, Copy(DOORS_DOSCMD), Copy(DOORS_DOSPATH));
}

RunResult BbsTree::RunDoor(const std::string& binary, const std::vector<std::string>& args) const {
    return RunDoor(binary, args, DoorEnvironment());
}

RunResult BbsTree::RunDoor(const std::string& binary, const std::vector<std::string>& args,
                           const Environment& env) const {
    RunOptions options;
    options.args = args;
    options.env = env;
    return RunDoor(binary, std::move(options));
}

RunResult BbsTree::RunDoor(const std::string& binary, RunOptions options) const {
    options.cwd = HostPath("WORK");
    return Run(binary, options);
}

std::vector<std::string> BbsTree::ScreenRows() const {
    // The text rows, a blank line, then as many rows of attributes.
    std::istringstream dump(Read("screen.dump"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(dump, line);) lines.push_back(line);
    lines.resize(lines.empty() ? 0 : (lines.size() - 1) / 2);
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

namespace {

// The AddressSanitizer run time this process runs with, "" when none.
std::string AddressSanitizerRuntime() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) return line.substr(path);
    }
    return "";
}

}  // namespace

Environment WithSanitizerOptions(Environment env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        const bool named = std::any_of(env.begin(), env.end(), [&](const auto& entry) { return entry.first == name; });
        if (value != nullptr && !named) env.emplace_back(name, value);
    }
    for (auto& [name, value] : env) {
        if (name != "LD_PRELOAD") continue;
        const std::string runtime = AddressSanitizerRuntime();
        if (!runtime.empty()) value = runtime + ":" + value;
    }
    return env;
}

Environment WithVariable(Environment env, const std::string& name, const char* value) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
    if (value != nullptr) env.emplace_back(name, value);
    return env;
}

}  // namespace program
