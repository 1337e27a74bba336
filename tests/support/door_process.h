// A door that runs while the test plays its far side: either the sysop's
// terminal (a pseudo-terminal, keys typed on the local keyboard) or the
// caller's line (a socket pair on the door's standard streams, for
// DOOR_COM1=stdio), or standard streams the test set up itself. The test
// sends bytes, waits for what the door sends, hangs up, signals the door and
// waits for its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/program_runner.h"

namespace program {

enum class FarSide {
    Terminal,    // the door's standard streams are a pseudo-terminal
    CallerLine,  // the door's standard streams are one end of a socket pair
};

class DoorProcess {
public:
    // Starts `binary` with `options` (the door's standard error goes to
    // `errPath`, or is dropped when it is empty). A caller line with
    // `lineBuffer` above 0 holds only about that many bytes in each socket
    // buffer, so a caller who reads nothing soon stops the door's output.
    DoorProcess(const std::string& binary, const RunOptions& options, FarSide side,
                const std::string& errPath = {}, int lineBuffer = 0);
    // Starts `binary` on the test's own descriptors `in` and `out` (-1:
    // /dev/null), for a far side the test holds itself (a cable, a
    // descriptor the door inherits, a port the door listens on).
    DoorProcess(const std::string& binary, const RunOptions& options, int in, int out, const std::string& errPath);
    // A door still running then is killed with its process group.
    ~DoorProcess();
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The far side's descriptor (for a poll loop over many doors), -1 after
    // Hangup.
    int fd() const { return fd_; }

    // What the door has written to its standard error file so far.
    std::string Stderr() const;

    bool Send(std::string_view bytes);
    // Takes in what the door has sent so far without waiting; false once
    // the door's side is closed.
    bool Pump();
    // Everything the door has sent so far.
    const std::string& Output() const { return output_; }
    // Pumps until `text` appears in the output after `from`, the door ends
    // or `timeout` passes; true when it appeared.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);
    // The caller goes away: the far side is closed.
    void Hangup();
    void Signal(int signal) const;
    // Waits for the door's end, pumping its output. A door still running at
    // `timeout` is killed; the result then says timedOut.
    RunResult Wait(std::chrono::milliseconds timeout);
    // Whether the door has ended (reaps it when it has).
    bool Ended();

private:
    std::string errPath_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_;
};

}  // namespace program
