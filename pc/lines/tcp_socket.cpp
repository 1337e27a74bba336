#include "pc/lines/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/base/dos_host.h"

namespace pc {

namespace {

// A bridge that does not answer within this time is not there.
constexpr int kConnectMillis = 10000;

std::string Where(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// Connects `fd` to `address` within kConnectMillis; 0 or the errno.
int ConnectWithin(int fd, const addrinfo& address) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, kConnectMillis);
            socklen_t size = sizeof(result);
            if (ready <= 0) {
                result = ETIMEDOUT;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
                result = errno;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return result;
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
        error = "cannot find " + host + ": " + ::gai_strerror(failed);
        return -1;
    }
    int lastError = ECONNREFUSED;
    int connected = -1;
    for (const addrinfo* address = found; address != nullptr && connected < 0; address = address->ai_next) {
        HostFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (!fd.Valid()) {
            lastError = errno;
            continue;
        }
        lastError = ConnectWithin(fd.Get(), *address);
        if (lastError == 0) connected = fd.Release();
    }
    ::freeaddrinfo(found);
    if (connected < 0) error = "cannot connect to " + Where(host, port) + ": " + std::strerror(lastError);
    return connected;
}

int AcceptOneCaller(uint16_t port, std::string_view announce, std::string& error) {
    HostFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    if (!listener.Valid() || ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.Get(), 1) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return -1;
    }
    // Port 0 lets the system choose; the line on standard error names the
    // port it chose, for whoever dials in.
    socklen_t size = sizeof(address);
    if (::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return -1;
    }
    port = ntohs(address.sin_port);
    std::fprintf(stderr, "%.*s waiting for a caller on 127.0.0.1:%u\n", static_cast<int>(announce.size()),
                 announce.data(), static_cast<unsigned>(port));
    int caller = -1;
    do {
        caller = ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (caller < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (caller < 0) error = "cannot take a caller on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return caller;
}

}  // namespace pc
