// Helpers for the host-line tests: a loopback listener on a free port, and
// reading what a descriptor or a line has within a short while.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "pc/board/serial_line.h"

namespace hostline {

// A socket listening on 127.0.0.1 at a port the system chose.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd = -1;
    uint16_t port = 0;
};

// A connected socket to 127.0.0.1:`port`, or -1.
inline int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

// Everything `fd` delivers until it has been quiet for a moment (the first
// byte may take `waitMillis`).
inline std::string ReadAvailable(int fd, int waitMillis = 500) {
    std::string got;
    std::array<char, 4096> chunk{};
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, waitMillis) > 0) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0) break;
        got.append(chunk.data(), static_cast<std::size_t>(n));
        waitMillis = 20;
    }
    return got;
}

// Output leaves at the first pump after the door stopped handing over
// characters: two pumps see it out.
inline void FlushOutput(pc::SerialLine& line) {
    line.Pump();
    line.Pump();
}

// Pumps `line` until `count` characters came in or about two seconds passed.
inline std::string ReceiveCount(pc::SerialLine& line, std::size_t count) {
    std::string got;
    for (int round = 0; round < 2000 && got.size() < count; ++round) {
        line.Pump();
        pc::LineChar ch;
        while (got.size() < count && line.Receive(ch)) got += static_cast<char>(ch.value);
        if (got.size() < count) ::usleep(1000);
    }
    return got;
}

}  // namespace hostline
