// The door's own TCP connections: connecting out to a waiting bridge
// (tcp:HOST:PORT) and waiting on loopback for one caller (listen:PORT).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// A connected socket, or -1 with a one-line reason in `error`.
int ConnectTcp(const std::string& host, uint16_t port, std::string& error);

// Listens on 127.0.0.1:`port` (0: a free port the system chooses), writes
// `announce` and where it waits as one line on standard error,
// "<announce> waiting for a caller on 127.0.0.1:<port>" with the port
// actually listened on, takes the first caller and stops listening. The
// connected socket, or -1 with a one-line reason in `error`.
int AcceptOneCaller(uint16_t port, std::string_view announce, std::string& error);

}  // namespace pc
