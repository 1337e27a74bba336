// The caller's end of a real line for whole-program tests: a socket or a
// pty that the test reads everything from and types into.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace realline {

inline constexpr std::chrono::milliseconds kWait{15000};

// The caller's end of a connection: everything received is kept.
class Caller {
public:
    explicit Caller(int fd) : fd_(fd) {}
    ~Caller() { Close(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Reads until `text` has come at or after `from` in what was received.
    bool WaitFor(std::string_view text, std::chrono::milliseconds limit = kWait, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(20)) {
                return received.find(text, from) != std::string::npos;
            }
        }
        return true;
    }
    void Send(std::string_view bytes) const {
        // A socket without SIGPIPE should the door be gone; a pty as it is.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK) sent = ::write(fd_, bytes.data(), bytes.size());
        ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size()));
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string received;

private:
    // False once the far side has closed.
    bool ReadSome(int millis) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, millis) <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_;
};

}  // namespace realline
