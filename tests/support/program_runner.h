// Support for whole-program tests: runs a real binary with its own
// arguments, environment, current directory and standard input, under a
// time limit, and builds the BBS tree it runs on (drive C in a temporary
// folder, drop files poked at their documented offsets, the dumped screen).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/drop_fixture.h"

namespace program {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
    std::vector<std::string> args;  // after the program name
    Environment env;                // the child's whole environment
    std::string cwd;                // empty: the test's own
    std::string stdinBytes;         // what the child reads on standard input
    int callerFd = -1;              // set: the child's standard input and output instead (a caller's connection)
    int timeLimitMs = 30000;        // a child still running then is killed
    long fileSizeLimit = -1;        // bytes a file may grow to (ulimit -f); -1: no limit
    long memoryLimit = -1;          // bytes of address space (ulimit -v); -1: no limit
    int uid = -1;                   // run as this user and group (needs root); -1: as the test
    int gid = -1;
};

struct RunResult {
    int exitCode = -1;      // 128 + signal when it was killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Throws when the program's standard error holds a sanitizer's report.
RunResult Run(const std::string& binary, const RunOptions& options);

// In a forked child: `in`, `out` and `err` become the standard streams, then
// the limits, user, directory and environment of `options`, then `binary`.
[[noreturn]] void ExecChild(const std::string& binary, const RunOptions& options, int in, int out, int err);

// Starts `binary` in a child as ExecChild does, `in`, `out` and `err` of -1
// standing for /dev/null. The child's id, or -1 when it could not start.
pid_t StartChild(const std::string& binary, const RunOptions& options, int in, int out, int err);

// The test's own environment, for a program that runs as the test does.
Environment HostEnvironment();

// The exit code of a wait status; 128 + the signal for a killed child.
int ExitCodeOf(int status);

// A BBS tree in a fresh temporary folder that stands for drive C:
// BBS\ (SYSTEM), DROP\, CAP\, DIZ\, HOLD\ and WORK\ (the current directory).
class BbsTree {
public:
    BbsTree();
    ~BbsTree();
    BbsTree(const BbsTree&) = delete;
    BbsTree& operator=(const BbsTree&) = delete;

    const std::string& root() const { return root_; }
    std::string HostPath(const std::string& relative) const { return root_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

    // The drop files of node `extension` under BBS\ and DROP\ from `config`
    // and `caller` (directories default to the tree's own when empty).
    void WriteDropFiles(const std::string& extension, fixture::NodeConfigFields config,
                        const fixture::CallerFields& caller) const;

    // SYSTEM=C:\BBS, drive C, the screen dumped to a file, PATH kept.
    Environment DoorEnvironment() const;
    // DoorEnvironment() with COMSPEC naming the project's command interpreter
    // and its tools (dospath) first on PATH, for doors that run batch files.
    Environment BatchFileEnvironment() const;
    // Runs `binary` in WORK\ with `args`, in DoorEnvironment() or in `env`.
    RunResult RunDoor(const std::string& binary, const std::vector<std::string>& args) const;
    RunResult RunDoor(const std::string& binary, const std::vector<std::string>& args,
                      const Environment& env) const;
    // As RunDoor, with the rest of `options` (limits, user) as given.
    RunResult RunDoor(const std::string& binary, RunOptions options) const;

    // The text rows of the dumped screen (UTF-8), trailing blanks removed.
    std::vector<std::string> ScreenRows() const;

private:
    std::string root_;
};

// Copies of the doors and the batch files' tools in a fresh folder any user
// may enter, for a door run as another user: that user may not reach the
// build folder (a checkout under a folder only its owner may enter, as
// /root is). Removed again with the object.
class ReachablePrograms {
public:
    ReachablePrograms();
    ~ReachablePrograms();
    ReachablePrograms(const ReachablePrograms&) = delete;
    ReachablePrograms& operator=(const ReachablePrograms&) = delete;

    // The copy of a built program (DOORS_ULDESC, DOORS_DIZTIDY, ...).
    std::string Copy(const std::string& built) const;
    // `env` with COMSPEC and PATH naming the copied command interpreter and
    // tools, as BbsTree::BatchFileEnvironment() names the built ones.
    Environment WithBatchFileTools(const Environment& env) const;

private:
    std::string folder_;
};

// `env` with `name` replaced (or removed when `value` is null).
Environment WithVariable(Environment env, const std::string& name, const char* value);

// `env` with the test's own sanitizer settings (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS) where it does not name them, so that a sanitized program
// reports as the test run asks; and, in a test that runs under
// AddressSanitizer, its run time first on an LD_PRELOAD of `env` (it must
// come before any other library).
Environment WithSanitizerOptions(Environment env);

// Whether this build runs under AddressSanitizer: then no program can start
// under an address-space limit (RLIMIT_AS), which its shadow memory exceeds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace program
