#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc/lines/line_factory.h"
#include "pc/tests/host_line_support.h"

namespace {

using pc::LineKind;
using pc::LineWiring;

TEST(LineWiring, Forms) {
    struct Case {
        const char* text;
        LineKind kind;
        bool telnet;
        bool paced;
        int fd;
        const char* host;
        uint16_t port;
        const char* path;
        pc::LineCharset charset = pc::LineCharset::Cp437;
    };
    const std::vector<Case> cases = {
        {"stdio", LineKind::Stdio, false, false, -1, "", 0, ""},
        {"utf8+telnet+fd:5", LineKind::Descriptor, true, false, 5, "", 0, "", pc::LineCharset::Utf8},
        {"telnet+paced+autoutf8+stdio", LineKind::Stdio, true, true, -1, "", 0, "", pc::LineCharset::Auto},
        {"paced+utf8+/dev/ttyS0", LineKind::Device, false, true, -1, "", 0, "/dev/ttyS0", pc::LineCharset::Utf8},
        {"telnet+fd:5", LineKind::Descriptor, true, false, 5, "", 0, ""},
        {"paced+telnet+listen:2323", LineKind::Listen, true, true, -1, "", 2323, ""},
        {"listen:0", LineKind::Listen, false, false, -1, "", 0, ""},  // the system chooses
        {"telnet+paced+tcp:bbs.example:23", LineKind::Tcp, true, true, -1, "bbs.example", 23, ""},
        {"tcp:[::1]:6000", LineKind::Tcp, false, false, -1, "::1", 6000, ""},
        {"paced+/dev/ttyS0", LineKind::Device, false, true, -1, "", 0, "/dev/ttyS0"},
    };
    for (const Case& c : cases) {
        LineWiring wiring;
        ASSERT_TRUE(pc::ParseLineWiring(c.text, wiring)) << c.text;
        EXPECT_EQ(wiring.kind, c.kind) << c.text;
        EXPECT_EQ(wiring.telnet, c.telnet) << c.text;
        EXPECT_EQ(wiring.paced, c.paced) << c.text;
        EXPECT_EQ(wiring.fd, c.fd) << c.text;
        EXPECT_EQ(wiring.host, c.host) << c.text;
        EXPECT_EQ(wiring.port, c.port) << c.text;
        EXPECT_EQ(wiring.path, c.path) << c.text;
        EXPECT_EQ(wiring.charset, c.charset) << c.text;
    }
    for (const char* bad : {"", "tty", "fd:", "fd:-1", "fd:3x", "listen:", "listen:-1", "listen:65536", "tcp:host",
                            "tcp::23", "tcp:host:", "telnet+telnet+stdio", "paced+", "/", "telnet+",
                            "utf8+utf8+stdio", "utf8+autoutf8+stdio", "utf8+"}) {
        LineWiring wiring;
        EXPECT_FALSE(pc::ParseLineWiring(bad, wiring)) << bad;
    }
}

// A loopback port with nobody on it: listened on, then let go.
uint16_t FreePort() {
    hostline::Listener probe;
    return probe.port;
}

std::string OpenError(const std::string& text) {
    LineWiring wiring;
    EXPECT_TRUE(pc::ParseLineWiring(text, wiring)) << text;
    std::string error;
    EXPECT_FALSE(pc::OpenLine(wiring, "COM1", error)) << text;
    return error;
}

TEST(OpenLine, WhatCannotBeOpenedSaysWhy) {
    EXPECT_EQ(OpenError("fd:987"), "descriptor 987 is not open");
    EXPECT_EQ(OpenError("telnet+/dev/ttyNOSUCH"), "cannot open /dev/ttyNOSUCH: No such file or directory");
    const uint16_t port = FreePort();
    EXPECT_EQ(OpenError("tcp:127.0.0.1:" + std::to_string(port)),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    EXPECT_EQ(OpenError("tcp:no-such-host.invalid:23").rfind("cannot find no-such-host.invalid: ", 0), 0u);
}

TEST(OpenLine, ListenTakesOneCallerAndTcpConnectsOut) {
    LineWiring listen;
    ASSERT_TRUE(pc::ParseLineWiring("listen:0", listen));
    // The line on standard error names the port the system chose; the
    // caller reads it there and dials in.
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(said[1], STDERR_FILENO);
    ::close(said[1]);
    std::string announced;
    uint16_t port = 0;
    std::thread caller([&] {
        char ch = 0;
        while (::read(said[0], &ch, 1) == 1 && ch != '\n') announced += ch;
        const std::size_t colon = announced.rfind(':');
        if (colon == std::string::npos) return;
        port = static_cast<uint16_t>(std::stoul(announced.substr(colon + 1)));
        const int fd = hostline::ConnectLoopback(port);
        if (fd < 0) return;
        [[maybe_unused]] ssize_t sent = ::write(fd, "hi", 2);
        std::array<char, 8> bye{};
        [[maybe_unused]] ssize_t got = ::read(fd, bye.data(), bye.size());
        ::close(fd);
    });
    std::string error;
    std::unique_ptr<pc::SerialLine> served = pc::OpenLine(listen, "uldesc: DOOR_COM1", error);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ASSERT_TRUE(served) << error;
    EXPECT_EQ(hostline::ReceiveCount(*served, 2), "hi");
    // The caller hangs up after its answer; the listening port is gone.
    served->Send('!');
    hostline::FlushOutput(*served);
    caller.join();
    ::close(said[0]);
    EXPECT_EQ(announced.rfind("uldesc: DOOR_COM1 waiting for a caller on 127.0.0.1:", 0), 0u) << announced;
    ASSERT_NE(port, 0);
    for (int round = 0; round < 1000 && (served->ModemInputs() & pc::kLineDcd) != 0; ++round) {
        served->Pump();
        ::usleep(1000);
    }
    EXPECT_EQ(served->ModemInputs() & pc::kLineDcd, 0);
    EXPECT_EQ(OpenError("tcp:127.0.0.1:" + std::to_string(port)).rfind("cannot connect", 0), 0u);

    // Connecting out: to a listener that the test holds.
    hostline::Listener listener;
    LineWiring tcp;
    ASSERT_TRUE(pc::ParseLineWiring("telnet+tcp:localhost:" + std::to_string(listener.port), tcp));
    std::unique_ptr<pc::SerialLine> out = pc::OpenLine(tcp, "COM2", error);
    ASSERT_TRUE(out) << error;
    const int bridge = ::accept(listener.fd, nullptr, nullptr);
    hostline::FlushOutput(*out);
    std::array<char, 16> offers{};
    EXPECT_EQ(::read(bridge, offers.data(), offers.size()), 12) << "the telnet offers";
    EXPECT_EQ(out->ModemInputs(), pc::kLineDcd | pc::kLineDsr | pc::kLineCts);
    ::close(bridge);
}

}  // namespace
