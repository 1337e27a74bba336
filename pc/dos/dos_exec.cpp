// Program execution: the child is started directly (never through a shell),
// reads nothing from the door's terminal, inherits none of the door's
// descriptors beyond its three standard ones, and what it prints is shown on
// the local console, as a DOS child writing to the screen would be seen. It
// runs in a process group of its own, which is ended (TERM, then KILL) when
// it outlives its time limit or the caller goes away while it runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "pc/board/clock.h"
#include "pc/dos/console.h"
#include "pc/dos/dos.h"
#include "pc/base/dos_host.h"
#include "pc/board/hangup.h"
#include "pc/board/host_events.h"
#include "pc/board/uart.h"

extern char** environ;

namespace pc {

namespace {

constexpr int kSignalExitBase = 128;
constexpr int kFirstInheritedFd = 3;
constexpr int kChildWaitMillis = 10;
// Pipe reads between two host polls while a child runs, and after it ended.
constexpr int kChunksPerPoll = 16;
constexpr int kChunksAtEnd = 256;
// How long a child's process group has after SIGTERM before SIGKILL.
constexpr uint64_t kTermGraceMillis = 2000;

struct ProgramRunState {
    uint32_t batchSeconds = 0;
    bool screenOnTty = false;
};

ProgramRunState ProgramRuns;

// Releases posix_spawn's file-action list.
class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Spawn attributes that give the child the default action of SIGXFSZ and a
// process group of its own (so that it and everything it starts can be
// ended together).
class SpawnAttributes {
public:
    SpawnAttributes() {
        if (::posix_spawnattr_init(&attributes_) != 0) return;
        initialised_ = true;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        ok_ = ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
              ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~SpawnAttributes() {
        if (initialised_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool Ok() const { return ok_; }
    posix_spawnattr_t* Get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool initialised_ = false;
    bool ok_ = false;
};

uint16_t DosErrorForSpawn(int hostErrno, const std::string& hostPath) {
    switch (hostErrno) {
        case ENOEXEC: return kDosBadFormat;
        case ENOMEM:
        case EAGAIN: return kDosNotEnoughMemory;
        default: return DosErrorForPath(hostErrno, hostPath);
    }
}

// Shows the child's output on the console; a lone LF (Unix line end) is
// written as CR LF so lines start at the left edge.
class ChildOutput {
public:
    void Show(const char* bytes, std::size_t count) {
        std::string text;
        text.reserve(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            char c = bytes[i];
            if (c == '\n' && !afterCr_) text += '\r';
            text += c;
            afterCr_ = c == '\r';
        }
        ConsoleWrite(text);
    }

private:
    bool afterCr_ = false;
};

// Reads what the pipe holds into the console, at most `chunks` reads (a
// child that writes without pause must not hold the machine from its host
// poll); false at its end (or on a failure), true otherwise.
bool ShowWhatIsThere(int fd, ChildOutput& output, int chunks) {
    std::array<char, 4096> chunk{};
    for (int i = 0; i < chunks; ++i) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            output.Show(chunk.data(), static_cast<std::size_t>(got));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
}

// Why a child is ended before it is done.
enum class EndReason { None, TimeLimit, CallerGone };

EndReason ReasonToEnd(uint64_t deadline) {
    if (HangupRequested()) return EndReason::CallerGone;
    if (deadline != 0 && HostMillis() >= deadline) return EndReason::TimeLimit;
    return EndReason::None;
}

// The words of a command as one line for the log, control characters shown
// as '?' (the words may hold a caller's file name).
std::string LogLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const std::string& arg : args) line += ' ' + arg;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return line;
}

// Says why the program was ended: on standard error (the BBS's log) and on
// the local console, where its output was shown.
void NoteEnded(EndReason reason, const std::string& command) {
    const std::string why = reason == EndReason::TimeLimit
                                ? "ran longer than " + std::to_string(ProgramRuns.batchSeconds) +
                                      " seconds (DOOR_BATCH_SECONDS)"
                                : "was still running when the door was told to end";
    // Not onto the terminal the local screen is drawn on.
    if (!ProgramRuns.screenOnTty || !::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "%s: %s; it was ended and counts as failed\n", command.c_str(), why.c_str());
    }
    ConsoleWrite("\r\nA program " + why + " and was ended.\r\n");
}

// TERM to the child's whole process group, then KILL to what is left of it
// after a grace time; the child is reaped.
void EndProcessGroup(pid_t child, int& status) {
    ::kill(-child, SIGTERM);
    const uint64_t deadline = HostMillis() + kTermGraceMillis;
    pid_t ended = 0;
    while (ended == 0 && HostMillis() < deadline) {
        ::usleep(kChildWaitMillis * 1000);
        ended = ::waitpid(child, &status, WNOHANG);
    }
    ::kill(-child, SIGKILL);
    if (ended == 0) ::waitpid(child, &status, 0);
}

// While the child runs the machine goes on as under DOS: the local screen is
// drawn and the serial line's interrupts are taken at the host poll. The wait
// is for the child itself: once it has ended, what it left in the pipe is
// shown and the pipe let go, since a job it left in the background may hold
// the pipe open for as long as that job lives. A child that outlives its
// time, or runs on after the caller has gone, is ended with its group.
void ShowUntilEnded(int fd, pid_t child, int& status, const std::string& command) {
    ChildOutput output;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const uint32_t limit = ProgramRuns.batchSeconds;
    const uint64_t deadline = limit == 0 ? 0 : HostMillis() + uint64_t{limit} * 1000;
    bool pipeOpen = true;
    for (;;) {
        PollHost();
        pollfd wait{pipeOpen ? fd : -1, POLLIN, 0};
        if (::poll(&wait, 1, kChildWaitMillis) > 0) pipeOpen = ShowWhatIsThere(fd, output, kChunksPerPoll);
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) break;
        const EndReason reason = ReasonToEnd(deadline);
        if (reason != EndReason::None) {
            EndProcessGroup(child, status);
            NoteEnded(reason, command);
            break;
        }
    }
    // Once the child has ended, what it left; a job it left behind may go on
    // writing, so this too stops after a while.
    if (pipeOpen) ShowWhatIsThere(fd, output, kChunksAtEnd);
}

uint16_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<uint16_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<uint16_t>(kSignalExitBase + WTERMSIG(status));
    return 0;
}

uint16_t CheckProgram(const std::string& hostPath) {
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0) return DosErrorForPath(errno, hostPath);
    if (S_ISDIR(info.st_mode) || ::access(hostPath.c_str(), X_OK) != 0) return kDosAccessDenied;
    return kDosOk;
}

}  // namespace

uint16_t DosExec(std::string_view program, const std::vector<std::string>& args, uint16_t& exitCode) {
    exitCode = 0;
    std::string hostPath;
    if (uint16_t error = ToHostPath(program, hostPath)) return error;
    if (uint16_t error = CheckProgram(hostPath)) return error;

    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) return kDosTooManyFiles;
    HostFd readEnd(pipeFds[0]);
    HostFd writeEnd(pipeFds[1]);

    SpawnActions actions;
    if (!actions.Ok() ||
        ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDERR_FILENO) != 0 ||
        // Also what the door was handed without close-on-exec (a BBS's line descriptor).
        ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), kFirstInheritedFd) != 0) {
        return kDosNotEnoughMemory;
    }

    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(hostPath);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child gets the signals' usual actions back (the door ignores SIGXFSZ).
    SpawnAttributes attributes;
    if (!attributes.Ok()) return kDosNotEnoughMemory;

    pid_t child = 0;
    int spawnError = ::posix_spawn(&child, hostPath.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
    if (spawnError != 0) return DosErrorForSpawn(spawnError, hostPath);
    writeEnd.Reset();  // the child (and whatever it starts) holds the only writer now

    int status = 0;
    ShowUntilEnded(readEnd.Get(), child, status, LogLine(hostPath, args));
    exitCode = ExitCodeOf(status);
    return kDosOk;
}

void ResetProgramRuns(uint32_t batchSeconds, bool screenOnTty) { ProgramRuns = {batchSeconds, screenOnTty}; }

}  // namespace pc
