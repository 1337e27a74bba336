// The non-blocking byte channel over host descriptors. Sockets are read and
// written with MSG_DONTWAIT and MSG_NOSIGNAL, so their flags stay as the BBS
// set them; other descriptors (pipes, terminals, devices) are switched to
// O_NONBLOCK for the run and switched back at the end, and a write to a pipe
// whose reader is gone does not raise SIGPIPE.
#include "pc/lines/fd_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "pc/board/clock.h"

namespace pc {

namespace {

// Output still queued when the line goes away gets this long to leave.
constexpr uint64_t kFlushAtEndMillis = 2000;
constexpr int kFlushPollMillis = 50;

bool IsSocket(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A write to a pipe or terminal with SIGPIPE held back: a reader that went
// away shows as EPIPE, and the signal it raised is taken out again (unless
// one was already pending before).
ssize_t WriteWithoutSigpipe(int fd, const uint8_t* data, std::size_t length) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &pipeOnly, &old);
    const ssize_t written = ::write(fd, data, length);
    const int error = errno;
    if (written < 0 && error == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipeOnly, nullptr, &now);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

// A terminal read of 0 bytes is an end only when the terminal hung up (a
// terminal set to return at once reads 0 when nothing is there).
bool HungUp(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

FdChannel::FdChannel(int inFd, int outFd, bool owned) : inFd_(inFd), outFd_(outFd), owned_(owned) {
    inSocket_ = IsSocket(inFd_);
    outSocket_ = outFd_ == inFd_ ? inSocket_ : IsSocket(outFd_);
    Prepare(inSaved_, inFd_);
    if (outFd_ != inFd_) Prepare(outSaved_, outFd_);
}

FdChannel::~FdChannel() {
    FlushAtEnd();
    // The reverse order: when both descriptors share one open file, the one
    // prepared first holds the flags found at the start.
    Restore(outSaved_);
    Restore(inSaved_);
    if (owned_) {
        if (outFd_ != inFd_) ::close(outFd_);
        ::close(inFd_);
    }
}

void FdChannel::Prepare(SavedFlags& saved, int fd) {
    saved.fd = fd;
    if (IsSocket(fd)) {
        int noDelay = 0;
        socklen_t size = sizeof(noDelay);
        // Only TCP sockets have the option; a key's echo must not wait for an ACK.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0 && noDelay == 0) {
            const int on = 1;
            if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0) saved.noDelay = noDelay;
        }
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        saved.statusFlags = flags;
    }
}

void FdChannel::Restore(const SavedFlags& saved) {
    if (saved.statusFlags >= 0) ::fcntl(saved.fd, F_SETFL, saved.statusFlags);
    if (saved.noDelay >= 0) ::setsockopt(saved.fd, IPPROTO_TCP, TCP_NODELAY, &saved.noDelay, sizeof(saved.noDelay));
}

bool FdChannel::PutAtAnEnd(uint8_t byte) {
    if (out_.full()) {
        WriteQueued();
        if (out_.full()) {
            blocked_ = true;
            return false;
        }
    }
    if (out_.empty()) queuedSince_ = HostMillis();
    Queue(byte);
    return true;
}

bool FdChannel::Get(uint8_t& byte) {
    if (in_.empty()) return false;
    byte = in_.Pop();
    return true;
}

bool FdChannel::Pump() {
    if (!connected_) return false;
    // While the door is sending, the caller's side is looked at every few
    // milliseconds rather than at every pump.
    const uint64_t now = HostMillis();
    bool read = false;
    if (!putSincePump_ || now - lastRead_ >= kWriteDelayMillis) {
        lastRead_ = now;
        read = ReadAhead();
    }
    const bool due =
        !putSincePump_ || out_.size() >= kWriteRun || (!out_.empty() && now - queuedSince_ >= kWriteDelayMillis);
    putSincePump_ = false;
    const bool wrote = due && WriteQueued();
    return read || wrote || !connected_;
}

void FdChannel::Disconnect() {
    ++disconnects_;
    connected_ = false;
    blocked_ = false;
    out_.Clear();
}

bool FdChannel::ReadAhead() {
    bool any = false;
    while (connected_ && !in_.full()) {
        std::size_t room = 0;
        uint8_t* run = in_.FreeRun(room);
        const ssize_t got = inSocket_ ? ::recv(inFd_, run, room, MSG_DONTWAIT) : ::read(inFd_, run, room);
        if (got > 0) {
            in_.Added(static_cast<std::size_t>(got));
            any = true;
            continue;  // until the host has no more, so an end right behind the data shows now
        }
        if (got < 0 && WouldBlock(errno)) break;
        if (got == 0 && !inSocket_ && ::isatty(inFd_) && !HungUp(inFd_)) break;
        Disconnect();  // end of file, reset, hang-up or a read error
    }
    return any;
}

ssize_t FdChannel::WriteSome(const uint8_t* data, std::size_t length) {
    if (outSocket_) return ::send(outFd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return WriteWithoutSigpipe(outFd_, data, length);
}

bool FdChannel::WriteQueued() {
    bool any = false;
    while (connected_ && !out_.empty()) {
        std::size_t length = 0;
        const uint8_t* run = out_.FrontRun(length);
        const ssize_t written = WriteSome(run, length);
        if (written > 0) {
            out_.Drop(static_cast<std::size_t>(written));
            blocked_ = false;
            any = true;
            if (static_cast<std::size_t>(written) < length) break;
            continue;
        }
        if (written == 0 || WouldBlock(errno)) break;
        Disconnect();  // the reader is gone
    }
    return any;
}

void FdChannel::FlushAtEnd() {
    const uint64_t deadline = HostMillis() + kFlushAtEndMillis;
    while (connected_ && !out_.empty() && HostMillis() < deadline) {
        if (!WriteQueued() && connected_) {
            pollfd wait{outFd_, POLLOUT, 0};
            ::poll(&wait, 1, kFlushPollMillis);
        }
    }
}

}  // namespace pc
