#include "tests/support/door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace program {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMillis = 10;

int OpenErrFile(const std::string& path) {
    return path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

DoorProcess::DoorProcess(const std::string& binary, const RunOptions& options, FarSide side,
                         const std::string& errPath, int lineBuffer)
    : errPath_(errPath) {
    int doorEnd = -1;
    if (side == FarSide::Terminal) {
        termios raw{};
        cfmakeraw(&raw);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&fd_, &doorEnd, nullptr, &raw, &size) != 0) return;
    } else {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        fd_ = pair[0];
        doorEnd = pair[1];
        if (lineBuffer > 0) {
            ::setsockopt(doorEnd, SOL_SOCKET, SO_SNDBUF, &lineBuffer, sizeof lineBuffer);
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &lineBuffer, sizeof lineBuffer);
        }
    }
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    const int err = OpenErrFile(errPath);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (side == FarSide::Terminal) {
            ::setsid();
            ::ioctl(doorEnd, TIOCSCTTY, 0);
        }
        ExecChild(binary, options, doorEnd, doorEnd, err);
    }
    ::close(doorEnd);
    if (err >= 0) ::close(err);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

DoorProcess::DoorProcess(const std::string& binary, const RunOptions& options, int in, int out,
                         const std::string& errPath)
    : errPath_(errPath) {
    const int err = OpenErrFile(errPath);
    pid_ = StartChild(binary, options, in, out, err);
    if (err >= 0) ::close(err);
}

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && !Ended()) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::string DoorProcess::Stderr() const {
    std::ifstream file(errPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool DoorProcess::Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            Pump();  // the door may be waiting for us to take its output
            pollfd wait{fd_, POLLOUT, 0};
            ::poll(&wait, 1, kPollMillis);
            continue;
        }
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return bytes.empty();
}

bool DoorProcess::Pump() {
    if (fd_ < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            output_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // A pseudo-terminal whose door side has gone reads EIO.
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

bool DoorProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const bool open = Pump();
        if (output_.find(text, from) != std::string::npos) return true;
        if (!open || Clock::now() > deadline || Ended()) return output_.find(text, from) != std::string::npos;
        pollfd wait{fd_, POLLIN, 0};
        ::poll(&wait, 1, kPollMillis);
    }
}

void DoorProcess::Hangup() {
    if (fd_ < 0) return;
    Pump();
    ::close(fd_);
    fd_ = -1;
}

void DoorProcess::Signal(int signal) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

bool DoorProcess::Ended() {
    if (pid_ <= 0) return true;
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

RunResult DoorProcess::Wait(std::chrono::milliseconds timeout) {
    RunResult result;
    const auto deadline = Clock::now() + timeout;
    while (!Ended()) {
        if (Clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            result.timedOut = true;
            break;
        }
        if (fd_ >= 0) {
            Pump();
            pollfd wait{fd_, POLLIN, 0};
            ::poll(&wait, 1, kPollMillis);
        } else {
            ::usleep(kPollMillis * 1000);
        }
    }
    Pump();
    result.exitCode = ExitCodeOf(status_);
    result.out = output_;
    return result;
}

}  // namespace program
