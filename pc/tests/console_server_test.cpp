#include "pc/terminal/console_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/dos/console.h"
#include "pc/terminal/console_protocol.h"
#include "pc/testing/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// A console's end of the socket, with the program's polls run while it waits.
class TestConsole {
public:
    explicit TestConsole(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TestConsole() { ::close(fd_); }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    bool connected() const { return connected_; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void SendKeys(const std::string& keys) {
        std::string frame;
        pc::AppendConsoleFrame(frame, pc::kConsoleKeysFrame, keys);
        Send(frame);
    }

    // Runs the program's polls and takes in what comes until `done` holds,
    // the socket ends, or the time is up; true when `done` held.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            pc::PollHost();
            if (done()) return true;
            pollfd entry{fd_, POLLIN, 0};
            if (!ended_ && ::poll(&entry, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
                if (count <= 0) {
                    ended_ = true;
                } else {
                    received_.append(buffer, static_cast<std::size_t>(count));
                }
            }
        }
        return done();
    }
    bool WaitForEnd() {
        return PumpUntil([this] { return ended_; });
    }
    bool WaitFor(const std::string& text) {
        return PumpUntil([&] { return received_.find(text) != std::string::npos; });
    }
    const std::string& received() const { return received_; }
    bool Closed() const {
        pollfd entry{fd_, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    bool ended() const { return ended_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    std::string received_;
};

std::string StatusForTest() { return "door=testdoor\ncaller=Ada Quill\n"; }

class ConsoleServer : public ::testing::Test {
protected:
    void SetUp() override {
        pc::UseHostClock();  // the idle waits, which take in connections, need the host's time
        ::setenv("DOOR_CONSOLE", scratch.path().c_str(), 1);
        pc::EnableConsoleServer("testdoor");
        pc::SetConsoleStatusHook(StatusForTest);
        pc::StartConsoleServer("node3");
        ASSERT_EQ(pc::ConsoleSocket(), scratch.path() + "/node3.sock");
    }
    void TearDown() override { ::unsetenv("DOOR_CONSOLE"); }

    pc::testing::TestMachine machine;
    pc::testing::ScratchDir scratch;
};

TEST_F(ConsoleServer, AttachedConsoleSeesTheScreenAndTypesKeys) {
    pc::ConsoleWrite("Hello from the door");
    TestConsole console(pc::ConsoleSocket());
    ASSERT_TRUE(console.connected());
    console.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Attach));
    ASSERT_TRUE(console.WaitFor("Hello from the door")) << console.received();
    EXPECT_TRUE(console.received().starts_with("DOORCONSOLE 1 OK\n"));
    // A later change reaches the console too.
    pc::ConsoleWrite(" and more");
    ASSERT_TRUE(console.WaitFor("and more"));
    // Keys, an F1 split over two frames among them, as the terminal's keys.
    console.SendKeys("a\x1bO");
    console.SendKeys("P");
    ASSERT_TRUE(console.PumpUntil([] { return pc::KeyWaiting(); }));
    EXPECT_EQ(pc::TakeKey().ascii, 'a');
    ASSERT_TRUE(console.PumpUntil([] { return pc::KeyWaiting(); }));
    const pc::PcKey f1 = pc::TakeKey();
    EXPECT_EQ(f1.ascii, 0);
    EXPECT_EQ(f1.scan, pc::scan::F1);
}

TEST_F(ConsoleServer, SeveralConsolesAtOnce) {
    pc::ConsoleWrite("shared screen");
    TestConsole first(pc::ConsoleSocket());
    TestConsole second(pc::ConsoleSocket());
    first.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Watch));
    second.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Attach));
    ASSERT_TRUE(first.WaitFor("shared screen"));
    ASSERT_TRUE(second.WaitFor("shared screen"));
    // One typing half a sequence does not change what the other types.
    second.SendKeys("\x1b[");
    TestConsole third(pc::ConsoleSocket());
    third.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Attach));
    ASSERT_TRUE(third.WaitFor("shared screen"));
    third.SendKeys("z");
    ASSERT_TRUE(third.PumpUntil([] { return pc::KeyWaiting(); }));
    EXPECT_EQ(pc::TakeKey().ascii, 'z');
}

TEST_F(ConsoleServer, StatusRequestGetsTheStatusText) {
    TestConsole console(pc::ConsoleSocket());
    console.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Status));
    ASSERT_TRUE(console.WaitForEnd());
    pc::ConsoleReader reader{console.received()};
    std::string reason;
    ASSERT_EQ(pc::TakeConsoleAnswer(reader, reason), pc::ConsoleRead::Done) << reason;
    pc::ConsoleFrame frame;
    ASSERT_EQ(pc::TakeConsoleFrame(reader, pc::kMaxConsoleFrame, frame), pc::ConsoleRead::Done);
    EXPECT_EQ(frame.type, pc::kConsoleStatusFrame);
    EXPECT_EQ(frame.payload, StatusForTest());
}

TEST_F(ConsoleServer, AnotherVersionIsRefusedWithOneLine) {
    TestConsole console(pc::ConsoleSocket());
    console.Send("DOORCONSOLE 2 attach\n");
    ASSERT_TRUE(console.WaitForEnd());
    EXPECT_EQ(console.received(), "DOORCONSOLE ERROR this program speaks console protocol 1, not 2\n");
}

// Whatever a console sends, the worst it gets is being dropped; the next
// console is served as before.
TEST_F(ConsoleServer, BadInputDropsTheConsoleOnly) {
    std::string huge;
    pc::AppendConsoleFrame(huge, pc::kConsoleKeysFrame, std::string(pc::kMaxConsoleKeyFrame + 1, 'x'));
    std::string watchKeys = pc::ConsoleHelloLine(pc::ConsoleMode::Watch);
    pc::AppendConsoleFrame(watchKeys, pc::kConsoleKeysFrame, "x");
    const std::string cases[] = {
        "garbage that is no hello at all\n",
        std::string(pc::kMaxConsoleHelloLine + 10, 'A'),
        pc::ConsoleHelloLine(pc::ConsoleMode::Attach) + huge,
        pc::ConsoleHelloLine(pc::ConsoleMode::Attach) + std::string("Q\x00\x01x", 4),
        watchKeys,
    };
    pc::ConsoleWrite("still here");
    for (const std::string& input : cases) {
        TestConsole bad(pc::ConsoleSocket());
        bad.Send(input);
        EXPECT_TRUE(bad.WaitForEnd()) << "not dropped: " << input;
        EXPECT_FALSE(pc::KeyWaiting()) << input;
    }
    TestConsole good(pc::ConsoleSocket());
    good.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Watch));
    EXPECT_TRUE(good.WaitFor("still here"));
}

TEST_F(ConsoleServer, HalfAMessageThenSilenceIsDropped) {
    TestConsole console(pc::ConsoleSocket());
    console.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Attach) + std::string("K\x00\x05"
                                                                             "ab",
                                                                             5));
    EXPECT_TRUE(
        console.PumpUntil([&] { return console.ended(); }, std::chrono::milliseconds(3 * pc::kConsoleStallMillis)));
}

// A console that takes nothing is dropped while the program writes on.
TEST_F(ConsoleServer, ConsoleThatStopsReadingIsDropped) {
    TestConsole console(pc::ConsoleSocket());
    console.Send(pc::ConsoleHelloLine(pc::ConsoleMode::Watch));
    bool dropped = false;
    const auto until = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; !dropped && Clock::now() < until; ++i) {
        pc::ClrScr();
        pc::ConsoleWrite(std::string(1500, static_cast<char>('A' + i % 26)));
        pc::PollHost();
        dropped = console.Closed();  // the program closed its end; ours still holds what it sent
    }
    EXPECT_TRUE(dropped);
}

// A socket that binds and listens like the program's: another program on the node.
int ListenAt(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
}

TEST(ConsoleServerStart, StaleSocketIsReplacedAndALiveOneKept) {
    pc::testing::TestMachine machine;
    pc::testing::ScratchDir scratch;
    ::setenv("DOOR_CONSOLE", scratch.path().c_str(), 1);
    ::close(ListenAt(scratch.path() + "/node1.sock", false));  // left by a killed program
    const int live = ListenAt(scratch.path() + "/node2.sock", true);
    pc::EnableConsoleServer("testdoor");
    pc::StartConsoleServer("node1");
    EXPECT_EQ(pc::ConsoleSocket(), scratch.path() + "/node1.sock");
    pc::ResetConsoleServer();
    EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/node1.sock")) << "not removed at the end";

    pc::EnableConsoleServer("testdoor");
    ::testing::internal::CaptureStderr();
    pc::StartConsoleServer("node2");
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pc::ConsoleSocket(), "");
    EXPECT_EQ(told, "testdoor: another program has the console of node2 (" + scratch.path() +
                        "/node2.sock); running without a console\n");
    EXPECT_TRUE(std::filesystem::exists(scratch.path() + "/node2.sock"));
    ::close(live);
    ::unsetenv("DOOR_CONSOLE");
}

// Off, or a setting that cannot be used: no socket, the door runs on, and
// standard error says why unless it was turned off.
TEST(ConsoleServerStart, NoSocketWhenOffOrNotUsable) {
    pc::testing::TestMachine machine;
    pc::testing::ScratchDir scratch;
    scratch.Write("plain", "a file, not a folder");
    const std::string plain = scratch.path() + "/plain";
    struct Case {
        std::string folder;
        const char* group;
        std::string told;
    };
    const Case cases[] = {
        {"off", "", ""},
        {plain, "", "testdoor: DOOR_CONSOLE: " + plain + " is not a usable folder; running without a console\n"},
        {scratch.path(), "no-such-group-here",
         "testdoor: DOOR_CONSOLE_GROUP: no group \"no-such-group-here\"; running without a console\n"},
    };
    for (const Case& c : cases) {
        pc::ResetConsoleServer();
        ::setenv("DOOR_CONSOLE", c.folder.c_str(), 1);
        ::setenv("DOOR_CONSOLE_GROUP", c.group, 1);
        pc::EnableConsoleServer("testdoor");
        ::testing::internal::CaptureStderr();
        pc::StartConsoleServer("node1");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.told) << c.folder;
        EXPECT_EQ(pc::ConsoleSocket(), "") << c.folder;
    }
    ::unsetenv("DOOR_CONSOLE");
    ::unsetenv("DOOR_CONSOLE_GROUP");
}

}  // namespace

namespace {

// The default folder under XDG_RUNTIME_DIR: made private when missing, and
// refused when something else (a link to elsewhere) is in its place.
TEST(ConsoleFolder, DefaultUnderTheRuntimeFolder) {
    pc::testing::ScratchDir scratch;
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = had != nullptr ? had : "";
    ::unsetenv("DOOR_CONSOLE");
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    std::string folder, error;
    ASSERT_TRUE(pc::ConsoleFolder(true, folder, error)) << error;
    EXPECT_EQ(folder, scratch.path() + "/doorconsole");
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

    std::filesystem::remove(folder);
    std::filesystem::create_directory(scratch.path() + "/elsewhere");
    std::filesystem::create_directory_symlink(scratch.path() + "/elsewhere", folder);
    EXPECT_FALSE(pc::ConsoleFolder(true, folder, error));
    EXPECT_EQ(error, "the console folder " + scratch.path() + "/doorconsole is missing or not this user's");
    if (had != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

TEST(ConsoleProtocol, AVersionHasOneSpellingAndARefusalAlwaysSaysWhy) {
    struct Case {
        std::string hello;
        pc::ConsoleRead read;
    };
    const Case hellos[] = {
        {pc::ConsoleHelloLine(pc::ConsoleMode::Attach), pc::ConsoleRead::Done},
        {"DOORCONSOLE 01 attach\n", pc::ConsoleRead::Bad},
        {"DOORCONSOLE 00 watch\n", pc::ConsoleRead::Bad},
        {"DOORCONSOLE 0 watch\n", pc::ConsoleRead::Done},
    };
    for (const Case& c : hellos) {
        pc::ConsoleReader reader{c.hello};
        pc::ConsoleHello hello;
        EXPECT_EQ(pc::TakeConsoleHello(reader, hello), c.read) << c.hello;
    }

    const std::pair<std::string, std::string> answers[] = {
        {pc::ConsoleRefusalLine("node 3 is busy"), "node 3 is busy"},
        {pc::ConsoleRefusalLine(""), "the program refused the console without a reason"},
    };
    for (const auto& [line, why] : answers) {
        pc::ConsoleReader reader{line};
        std::string reason;
        EXPECT_EQ(pc::TakeConsoleAnswer(reader, reason), pc::ConsoleRead::Bad) << line;
        EXPECT_EQ(reason, why);
    }
}

}  // namespace
