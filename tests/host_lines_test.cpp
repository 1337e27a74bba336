// The upload description door with a caller on a real line: a socket pair
// as the door's standard streams or as an inherited descriptor (as a Linux
// BBS hands a call over), the Debian telnet client on a loopback port, and a
// pty pair from socat standing for a serial cable. Each test answers the door
// as a caller would and looks at what the caller got and what the BBS finds
// afterwards (the description file, the caller record).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/door_process.h"
#include "tests/support/door_terminal.h"
#include "tests/support/drop_fixture.h"
#include "tests/support/many_nodes.h"
#include "tests/support/real_line_caller.h"
#include "tests/support/program_runner.h"
#include "tests/support/tmux_terminal.h"

namespace {

using realline::Caller;
using realline::kWait;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kDescription = "HARBOUR TOOLS v1.2\r\nSmall tools \xB0\xDB for sysops\r\n";
const std::string kTagLine = "-- Sent to The Quiet Harbour BBS --";
// The line input's prompt, after its ruler: the door waits for a line there.
const std::string kLinePrompt = "\n" + std::string(32, ' ') + ":";

// uldesc for node 1 in WORK\ with exactly `env`, its standard input and
// output as given (and any descriptors left without close-on-exec), its
// standard error kept in a file.
class UldescOnLine : public program::DoorProcess {
public:
    UldescOnLine(const program::BbsTree& tree, const program::Environment& env, int in, int out)
        : program::DoorProcess(DOORS_ULDESC, Options(tree, env), in, out, tree.HostPath("door_stderr.txt")) {}

private:
    static program::RunOptions Options(const program::BbsTree& tree, const program::Environment& env) {
        program::RunOptions options;
        options.args = {"1"};
        options.env = env;
        options.cwd = tree.HostPath("WORK");
        return options;
    }
};

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
    }
    ~SocketPair() {
        if (door >= 0) ::close(door);
    }
    int door = -1;
    int caller = -1;  // handed to a Caller, which closes it
};

// A loopback port nobody uses at the moment.
uint16_t FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

class DoorOnLine : public ::testing::Test {
protected:
    void SetUp() override {
        caller.LocalMode = 0;
        caller.GraphicsMode = "ANS";
        caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
        caller.DescTagLine = kTagLine;
    }

    program::Environment Env(const std::string& wiring) const {
        return program::WithVariable(tree.DoorEnvironment(), "DOOR_COM1", wiring.c_str());
    }
    void WriteFiles(bool withDescription) {
        tree.WriteDropFiles("1", {}, caller);
        if (withDescription) {
            tree.Write("DIZ/File_Id.Diz", kDescription);
        } else {
            std::remove(tree.HostPath("DIZ/File_Id.Diz").c_str());
        }
    }
    std::string Record() const { return tree.Read("DROP/NVDOOR.1"); }
    uint8_t RecordByte(std::size_t offset) const { return static_cast<uint8_t>(Record().at(offset)); }

    // The whole call for a caller who accepts the included description.
    void AcceptDescription(Caller& line, program::DoorProcess& door) {
        ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
        EXPECT_NE(line.received.find("\x1B["), std::string::npos) << "ANSI colours";
        EXPECT_NE(line.received.find("01) HARBOUR TOOLS v1.2"), std::string::npos);
        EXPECT_NE(line.received.find("02) Small tools \xB0\xDB for sysops"), std::string::npos) << "CP437 passes whole";
        line.Send("y");
        ASSERT_TRUE(line.WaitFor("Using Included Diz.")) << line.received;
        EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
        EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), kDescription + kTagLine + "\r\n");
    }

    program::BbsTree tree;
    fixture::CallerFields caller;
};

// A socket pair as the door's standard streams, and as descriptor 57: the way
// a Linux BBS hands a call over. The BBS keeps its copy of the door's end and
// the call afterwards: the door neither closed nor shut it down.
TEST_F(DoorOnLine, CallerOnStandardStreamsAndOnAnInheritedDescriptor) {
    for (const std::string wiring : {"stdio", "fd:57"}) {
        SCOPED_TRACE(wiring);
        WriteFiles(true);
        SocketPair pair;
        std::optional<UldescOnLine> door;
        if (wiring == "stdio") {
            door.emplace(tree, Env(wiring), pair.door, pair.door);
        } else {
            ASSERT_EQ(::fcntl(57, F_GETFD), -1) << "descriptor 57 taken in the test";
            ASSERT_EQ(::dup2(pair.door, 57), 57);  // without close-on-exec: inherited
            door.emplace(tree, Env(wiring), -1, -1);
            ::close(57);
        }
        Caller line(pair.caller);
        AcceptDescription(line, *door);
        const std::string after = "the BBS carries on";
        ASSERT_EQ(::send(pair.door, after.data(), after.size(), MSG_NOSIGNAL), static_cast<ssize_t>(after.size()));
        EXPECT_TRUE(line.WaitFor(after, milliseconds(2000))) << "the BBS lost the call";
        EXPECT_EQ(::fcntl(pair.door, F_GETFL) & O_NONBLOCK, 0) << "flags handed back";
    }
}

// The caller hangs up while the door waits: at the options prompt, during
// line input, and on a serial cable (a pty pair from socat) whose far end
// goes away. The door ends at once with the carrier loss in the record.
TEST_F(DoorOnLine, CallerHangsUpAtThePromptAndDuringLineInput) {
    struct Case {
        const char* name;
        bool withDescription;
        const char* waitFor;
        const char* typed;
    };
    const Case cases[] = {
        {"options prompt", true, "Do you want to use this description?", ""},
        {"line input", false, kLinePrompt.c_str(), "half a line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFiles(c.withDescription);
        SocketPair pair;
        UldescOnLine door(tree, Env("telnet+stdio"), pair.door, pair.door);
        ::close(pair.door);
        pair.door = -1;
        Caller line(pair.caller);
        ASSERT_TRUE(line.WaitFor(c.waitFor)) << line.received << door.Stderr();
        line.Send(c.typed);
        line.WaitFor(c.typed, milliseconds(1000));
        line.Close();
        const auto closed = Clock::now();
        ASSERT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
        EXPECT_LT(Clock::now() - closed, milliseconds(1000)) << "the door took long to notice";
        EXPECT_EQ(RecordByte(fixture::caller_at::CarrierLostFlag), 1);
    }
}

// The caller's keys on a telnet line over an inherited socket: negotiation
// in the middle of typing never reaches the door, ESC [ A is taken as one
// cursor key, BS and DEL rub out, CR NUL and CR LF are one CR.
TEST_F(DoorOnLine, KeysArriveWholeThroughTelnet) {
    WriteFiles(false);
    SocketPair pair;
    ASSERT_EQ(::fcntl(58, F_GETFD), -1) << "descriptor 58 taken in the test";
    ASSERT_EQ(::dup2(pair.door, 58), 58);
    UldescOnLine door(tree, Env("telnet+fd:58"), -1, -1);
    ::close(58);
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor(kLinePrompt)) << line.received << door.Stderr();
    EXPECT_EQ(line.received.rfind("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB", 0), 0u) << "the door's offers first";
    line.Send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD");  // DO ECHO, DO SGA, DO ...
    line.Send(std::string("\x00\xFF\xFB\x00", 4));  // ... BINARY, WILL BINARY
    line.Send("ab\x1B[Ac\x08" "d\xFF\xFD\x18" "\x7F" "e\xFF\xFF\r\n");
    // A pasted line of 200 characters: the line keeps its first 45, and the
    // CR behind it still ends it.
    const std::string kept(45, 'p');
    line.Send(kept + std::string(155, 'q') + std::string("\r\0", 2) + "\r");
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received;
    EXPECT_NE(line.received.find("\xFF\xFC\x18"), std::string::npos) << "terminal type refused";
    EXPECT_NE(line.received.find("01) abe\xFF\xFF\r\n"), std::string::npos)
        << "DEL rubs out; 0xFF from the door is doubled";
    EXPECT_NE(line.received.find("02) " + kept + "\r\n"), std::string::npos);
    line.Send("y");
    EXPECT_EQ(door.Wait(kWait).exitCode, 0);
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "abe\xFF\r\n" + kept + "\r\n" + kTagLine + "\r\n");
}

// A raw client (nc and the like) ends a line with a lone LF; others send
// LF CR or CR LF. Each ends one line, so the empty line after them ends the
// description, not the second byte of a pair.
TEST_F(DoorOnLine, LoneLfAndEveryPairEndOneLineOnARawLine) {
    WriteFiles(false);
    SocketPair pair;
    UldescOnLine door(tree, Env("stdio"), pair.door, pair.door);
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor(kLinePrompt)) << line.received << door.Stderr();
    line.Send("first\nsecond\n\rthird\r\n\n");
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received;
    EXPECT_NE(line.received.find("01) first\r\n02) second\r\n03) third\r\n"), std::string::npos) << line.received;
    line.Send("y");
    EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "first\r\nsecond\r\nthird\r\n" + kTagLine + "\r\n");
}

// An upload whose description has 300 lines: the cleaner (with the demo
// Extdiz.Bat and a real zip archive) keeps them all, the upload door then
// reads what fits in its heap, tells the caller the rest is left out, and
// the call ends normally with that much of the description kept.
TEST_F(DoorOnLine, ThreeHundredLineDescriptionThroughTheCleanerAndTheDoor) {
    std::string diz;
    for (int i = 1; i <= 300; ++i) diz += "Line " + std::to_string(i) + " of a long description\r\n";
    const std::string staging = tree.HostPath("staging");
    std::filesystem::create_directories(staging);
    std::filesystem::create_directories(tree.HostPath("UPLOAD"));
    tree.Write("staging/FILE_ID.DIZ", diz);
    const std::string zip = "cd '" + staging + "' && zip -q '" + tree.HostPath("UPLOAD/NEWTOOLS.ZIP") + "' FILE_ID.DIZ";
    ASSERT_EQ(std::system(zip.c_str()), 0) << zip;
    std::filesystem::copy_file(std::string(DOORS_SOURCE_DIR) + "/tools/demo/Extdiz.Bat", tree.HostPath("BBS/Extdiz.Bat"));
    WriteFiles(false);
    const program::RunResult cleaner =
        tree.RunDoor(DOORS_DIZTIDY, {"1"}, program::WithVariable(tree.BatchFileEnvironment(), "DOOR_COM1", "stdio"));
    ASSERT_EQ(cleaner.exitCode, 0) << cleaner.err;
    ASSERT_TRUE(tree.Read("DIZ/file_id.diz") == diz) << "the cleaner keeps all 300\n" << cleaner.out;

    SocketPair pair;
    UldescOnLine door(tree, Env("stdio"), pair.door, pair.door);
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
    EXPECT_NE(line.received.find("(The description is full.)\r\n"), std::string::npos) << line.received;
    line.Send("y");
    ASSERT_TRUE(line.WaitFor("Using Included Diz.")) << line.received;
    EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
    const std::string kept = tree.Read("DIZ/file_id.diz");  // the name the cleaner gave it
    const std::size_t tag = kept.find(kTagLine + "\r\n");
    ASSERT_NE(tag, std::string::npos) << kept;
    EXPECT_EQ(tag + kTagLine.size() + 2, kept.size());
    const std::string lines = kept.substr(0, tag);
    const std::size_t count = std::count(lines.begin(), lines.end(), '\n');
    EXPECT_GE(count, 100u);
    EXPECT_LT(count, 121u);
    EXPECT_EQ(lines, diz.substr(0, lines.size())) << "the first lines, whole";
    const std::string last = count < 10 ? "0" + std::to_string(count) : std::to_string(count);
    EXPECT_NE(line.received.find(last + ") Line " + std::to_string(count) + " "), std::string::npos);
    EXPECT_EQ(line.received.find(std::to_string(count + 1) + ") Line"), std::string::npos) << "shown only what is kept";
}

// A pty pair stands for the serial cable: the door on one end as a device,
// the caller on the other.
TEST_F(DoorOnLine, SerialCableOnAPtyPair) {
    const std::string socat = terminal::FindOnPath("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not on PATH (.ci/run installs it)";
    const std::string doorEnd = tree.HostPath("ttyDOOR");
    const std::string callerEnd = tree.HostPath("ttyCALLER");
    program::RunOptions cableOptions;
    cableOptions.args = {"pty,raw,echo=0,link=" + doorEnd, "pty,raw,echo=0,link=" + callerEnd};
    cableOptions.env = program::HostEnvironment();
    const pid_t cable = program::StartChild(socat, cableOptions, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    for (int i = 0; i < 500 && !(tree.Exists("ttyDOOR") && tree.Exists("ttyCALLER")); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const int callerFd = ::open(callerEnd.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(callerFd, 0);
    WriteFiles(true);
    {
        UldescOnLine door(tree, Env(doorEnd), -1, -1);
        Caller line(callerFd);
        AcceptDescription(line, door);
    }
    // Once more; the cable is pulled at the prompt.
    tree.Write("DIZ/File_Id.Diz", kDescription);
    const int again = ::open(callerEnd.c_str(), O_RDWR | O_NOCTTY);
    UldescOnLine door(tree, Env(doorEnd), -1, -1);
    Caller line(again);
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
    ::kill(cable, SIGTERM);
    ::waitpid(cable, nullptr, 0);
    EXPECT_EQ(door.Wait(milliseconds(2000)).exitCode, 0);
    EXPECT_EQ(RecordByte(fixture::caller_at::CarrierLostFlag), 1);
}

// A caller without ANSI (GraphicsMode ASC) gets the same texts with every
// colour code taken out: no escape sequence at all, and no code as text.
TEST_F(DoorOnLine, CallerWithoutAnsiGetsPlainText) {
    caller.GraphicsMode = "ASC";
    WriteFiles(true);
    SocketPair pair;
    UldescOnLine door(tree, Env("stdio"), pair.door, pair.door);
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
    EXPECT_NE(line.received.find("Tallyport Upload Describer"), std::string::npos) << line.received;
    EXPECT_NE(line.received.find("01) HARBOUR TOOLS v1.2"), std::string::npos);
    line.Send("y");
    ASSERT_TRUE(line.WaitFor("Using Included Diz.")) << line.received;
    EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
    EXPECT_EQ(line.received.find('\x1B'), std::string::npos) << line.received;
    EXPECT_EQ(line.received.find("@X"), std::string::npos) << line.received;
    EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), kDescription + kTagLine + "\r\n");
}

// The caller's time runs out while the door waits for a line: the
// two-minute warning reaches the caller once, when 120 seconds or fewer are
// left (at once with 2 left, two seconds in with 122), and at 0 the door ends
// without another word, hands the call back and writes back 0 seconds. The
// status line is on all the while (refreshed once a second), and nothing of
// it ever reaches the caller.
TEST_F(DoorOnLine, TwoMinuteWarningAndTimeUpAsTheCallerSeesThem) {
    const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
    caller.StatusLineOn = 1;
    caller.UserName = "Ada Quill";
    caller.SecurityLevel = 20;
    for (const int32_t seconds : {122, 2}) {
        SCOPED_TRACE(seconds);
        caller.SecondsLeft = seconds;
        WriteFiles(false);
        SocketPair pair;
        const auto started = Clock::now();
        UldescOnLine door(tree, Env("stdio"), pair.door, pair.door);
        Caller line(pair.caller);
        ASSERT_TRUE(line.WaitFor(kLinePrompt)) << line.received << door.Stderr();
        if (seconds > 120) {
            line.WaitFor(warning, std::chrono::duration_cast<milliseconds>(milliseconds(1500) - (Clock::now() - started)));
            EXPECT_EQ(line.received.find("Warning"), std::string::npos) << "warned with more than 120 s left";
        }
        ASSERT_TRUE(line.WaitFor(warning, milliseconds(5000))) << line.received;
        const std::size_t warned = line.received.find(warning) + warning.size();
        if (seconds > 120) {
            EXPECT_GE(Clock::now() - started, milliseconds(1900));
            line.Close();  // the caller hangs up; the door ends on the carrier
            EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
        } else {
            EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
            EXPECT_GE(Clock::now() - started, milliseconds(1900)) << "ended before the time was up";
            EXPECT_EQ(line.received.size(), warned) << "something after the warning: " << line.received.substr(warned);
            const std::string after = "the BBS carries on";
            ASSERT_EQ(::send(pair.door, after.data(), after.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(after.size()));
            EXPECT_TRUE(line.WaitFor(after, milliseconds(2000))) << "the BBS lost the call";
            int32_t left = -1;
            std::memcpy(&left, Record().data() + fixture::caller_at::SecondsLeft, sizeof left);
            EXPECT_EQ(left, 0);
            EXPECT_EQ(RecordByte(fixture::caller_at::CarrierLostFlag), 0);
        }
        EXPECT_EQ(line.received.find(warning, warned), std::string::npos) << "warned twice";
        for (const char* local : {"Ada Quill", "SecLvl:[", "Left: ", "Flags:[", "CnfAxs:["}) {
            EXPECT_EQ(line.received.find(local), std::string::npos) << local << " reached the caller";
        }
        const std::vector<std::string> screen = tree.ScreenRows();
        ASSERT_FALSE(screen.empty());
        EXPECT_NE(screen[0].find("SecLvl:[20 ]"), std::string::npos) << "the sysop's status line: " << screen[0];
    }
}

TEST_F(DoorOnLine, WhatCannotBeOpenedEndsBeforeTheDoorStarts) {
    WriteFiles(true);
    const std::string port = std::to_string(FreePort());
    struct Case {
        std::string wiring;
        std::string message;
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:" + port, "uldesc: DOOR_COM1: cannot connect to 127.0.0.1:" + port + ": Connection refused\n"},
        {"fd:9", "uldesc: DOOR_COM1: descriptor 9 is not open\n"},
        {"/dev/ttyNOSUCH", "uldesc: DOOR_COM1: cannot open /dev/ttyNOSUCH: No such file or directory\n"},
        {"telnet+", "uldesc: DOOR_COM1: bad wiring \"telnet+\" (expected stdio, fd:N, tcp:HOST:PORT, listen:PORT or "
                    "a device path, optionally after telnet+, paced+ and utf8+ or autoutf8+)\n"},
    };
    for (const Case& c : cases) {
        const program::RunResult run = tree.RunDoor(DOORS_ULDESC, {"1"}, Env(c.wiring));
        EXPECT_EQ(run.exitCode, 1) << c.wiring;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "") << c.wiring;
        EXPECT_EQ(Record().at(fixture::caller_at::CarrierLostFlag), 0) << "nothing half-started: " << c.wiring;
    }
}

// autoutf8+: the door asks an ANSI caller's terminal where its cursor is
// before and after a UTF-8 character and translates only when it moved one
// column. A scripted terminal answers as a code page 437 one, as a UTF-8 one,
// or not at all; a caller without ANSI is never asked.
TEST_F(DoorOnLine, AutoAsksTheTerminalOfAnAnsiCallerOnly) {
    const std::string probe = "\x1b[6n\xe2\x96\x91\x1b[6n";
    struct Case {
        const char* name;
        const char* graphics;
        std::optional<std::string> answer;  // nullopt: not asked
        std::string erase;
        std::string shown;
    };
    const std::string raw = "02) Small tools \xB0\xDB for sysops";
    const std::vector<Case> cases = {
        {"code page 437 terminal", "ANS", "\x1b[3;1R\x1b[3;4R", "\x1b[3;1H\x1b[K", raw},
        {"UTF-8 terminal", "ANS", "\x1b[3;1R\x1b[3;2R", "\x1b[3;1H\x1b[K", "02) Small tools ░█ for sysops"},
        {"no answer", "ANS", "", "\b\b\b\x1b[K", raw},
        {"no ANSI", "ASC", std::nullopt, "", raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caller.GraphicsMode = c.graphics;
        WriteFiles(true);
        SocketPair pair;
        UldescOnLine door(tree, Env("autoutf8+stdio"), pair.door, pair.door);
        Caller line(pair.caller);
        if (c.answer) {
            ASSERT_TRUE(line.WaitFor(probe)) << line.received << door.Stderr();
            EXPECT_EQ(line.received.find(probe), 0u) << "asked before anything else";
            const auto asked = Clock::now();
            line.Send(*c.answer);
            ASSERT_TRUE(line.WaitFor(c.erase, kWait, probe.size())) << line.received;
            EXPECT_EQ(line.received.find(c.erase, probe.size()), probe.size()) << "what the question drew erased first";
            EXPECT_LT(Clock::now() - asked, milliseconds(5000)) << "never stalls";
        }
        ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
        EXPECT_NE(line.received.find(c.shown), std::string::npos) << line.received;
        if (!c.answer) {
            EXPECT_EQ(line.received.find("\x1b[6n"), std::string::npos) << "never asked";
        }
        line.Send("y");
        ASSERT_TRUE(line.WaitFor("Using Included Diz.")) << line.received;
        EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
    }
}

}  // namespace

namespace {

// Everything a caller gets who answers Yes at once, read to the end of the
// connection (the door's end is the door's alone).
std::string WholeCall(const program::BbsTree& tree, const program::Environment& env) {
    SocketPair pair;
    UldescOnLine door(tree, env, pair.door, pair.door);
    ::close(pair.door);
    pair.door = -1;
    Caller line(pair.caller);
    EXPECT_TRUE(line.WaitFor("Do you want to use this description?", milliseconds(60000))) << line.received;
    line.Send("y");
    EXPECT_EQ(door.Wait(milliseconds(60000)).exitCode, 0) << door.Stderr();
    line.WaitFor("(the connection ends)", milliseconds(5000));
    return line.received;
}

}  // namespace

// A paced call at 2400 bit/s ends as an unpaced one does: the door's last
// bytes still in the transmit buffer and the UART reach the caller before
// the door lets the line go.
TEST_F(DoorOnLine, PacedCallDeliversItsLastLine) {
    caller.BaudRate = 2400;
    WriteFiles(true);
    const std::string unpaced = WholeCall(tree, Env("stdio"));
    ASSERT_NE(unpaced.find("Using Included Diz."), std::string::npos) << unpaced;
    WriteFiles(true);
    const std::string paced = WholeCall(tree, Env("paced+stdio"));
    // The count-down may show differently; what follows the answer may not.
    const std::string end = unpaced.substr(unpaced.rfind("Yes\r\n"));
    EXPECT_TRUE(paced.ends_with(end)) << paced;
}

// The caller hangs up while a long description goes out at 300 bit/s: the
// door stops sending and ends at once, with the carrier loss written back.
TEST_F(DoorOnLine, HangUpDuringSlowOutputEndsTheDoorAtOnce) {
    caller.BaudRate = 300;
    tree.WriteDropFiles("1", {}, caller);
    std::string description;
    for (int i = 1; i <= 30; ++i) description += "Line " + std::to_string(i) + " of a long description\r\n";
    tree.Write("DIZ/File_Id.Diz", description);
    for (const std::string wiring : {"paced+stdio", "paced+telnet+stdio"}) {
        SCOPED_TRACE(wiring);
        SocketPair pair;
        UldescOnLine door(tree, Env(wiring), pair.door, pair.door);
        ::close(pair.door);
        pair.door = -1;
        Caller line(pair.caller);
        ASSERT_TRUE(line.WaitFor("01) ", milliseconds(60000))) << line.received << door.Stderr();
        line.Close();
        const auto closed = Clock::now();
        ASSERT_EQ(door.Wait(milliseconds(60000)).exitCode, 0) << door.Stderr();
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - closed);
        std::printf("door ended %lld ms after the hang-up (%s)\n", static_cast<long long>(took.count()),
                    wiring.c_str());
        // Well under the 30 s the rest of the description takes at 300 bit/s;
        // generous for a loaded machine.
        EXPECT_LT(took, milliseconds(3000));
        EXPECT_EQ(RecordByte(fixture::caller_at::CarrierLostFlag), 1);
        tree.WriteDropFiles("1", {}, caller);
    }
}

// 1000 NULs (which the door ignores) and then N at the options prompt: far
// more than the receive buffer holds, and the N still answers the prompt.
TEST_F(DoorOnLine, KeyBehindAFloodOfBytesStillAnswers) {
    WriteFiles(true);
    SocketPair pair;
    UldescOnLine door(tree, Env("fd:0"), pair.door, -1);
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
    line.Send(std::string(1000, '\0') + "n");
    EXPECT_TRUE(line.WaitFor("Please enter a description")) << line.received;
    EXPECT_NE(line.received.find("description? No"), std::string::npos) << line.received;
}

namespace {

// The Debian telnet client as the caller, its keyboard and screen a socket
// pair: what the test writes is what the caller pastes.
class TelnetClient {
public:
    TelnetClient(const std::string& telnet, uint16_t port) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        program::RunOptions options;
        options.args = {"127.0.0.1", std::to_string(port)};
        options.env = program::HostEnvironment();
        pid_ = program::StartChild(telnet, options, fds[1], fds[1], STDERR_FILENO);
        ::close(fds[1]);
        keyboard = fds[0];
    }
    ~TelnetClient() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int keyboard = -1;  // handed to a Caller, which closes it

private:
    pid_t pid_ = -1;
};

std::optional<uint16_t> WaitForListeningPort(const program::DoorProcess& door) {
    for (int i = 0; i < 1000; ++i) {
        if (auto port = terminal::ListeningPort(door.Stderr())) return port;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

// Pastes far larger than the receive buffer, through a real telnet client:
// every pasted line reaches the door whole and in order. Each line is 45
// characters the door keeps and `filler` it skips (line input keeps 45);
// a line lost, cut or run into the next shows in the description.
TEST_F(DoorOnLine, PastesThroughTelnetLoseNothing) {
    const std::string telnet = terminal::FindOnPath("telnet");
    if (telnet.empty()) GTEST_SKIP() << "telnet is not on PATH (.ci/run installs it)";
    struct Case {
        const char* name;
        int lines;
        std::size_t filler;
    };
    // 100 lines of 50 bytes in one paste, and 1 MB in 20 lines.
    const Case cases[] = {{"100 lines", 100, 5}, {"1 MB", 20, 52400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFiles(false);
        std::remove(tree.HostPath("door_stderr.txt").c_str());  // the last door's port is not this one's
        UldescOnLine door(tree, Env("telnet+listen:0"), -1, -1);
        const std::optional<uint16_t> port = WaitForListeningPort(door);
        ASSERT_TRUE(port.has_value()) << door.Stderr();
        TelnetClient client(telnet, *port);
        Caller line(client.keyboard);
        ASSERT_TRUE(line.WaitFor("Please enter a description")) << line.received << door.Stderr();
        std::string paste;
        std::string expected;
        for (int i = 1; i <= c.lines; ++i) {
            char head[64];
            std::snprintf(head, sizeof head, "%03d pasted line of forty-five characters.....", i);
            const std::string kept(head, 45);
            expected += kept + "\r\n";
            paste += kept + std::string(c.filler, 'f') + "\r";
        }
        paste += "\r";
        std::thread typist([&] {
            for (std::size_t at = 0; at < paste.size();) {
                const ssize_t sent = ::send(client.keyboard, paste.data() + at, paste.size() - at, MSG_NOSIGNAL);
                if (sent <= 0) return;
                at += static_cast<std::size_t>(sent);
            }
        });
        const bool asked = line.WaitFor("Do you want to use this description?", milliseconds(120000));
        typist.join();
        ASSERT_TRUE(asked) << line.received.substr(0, 2000) << door.Stderr();
        line.Send("y");
        EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
        EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), expected + kTagLine + "\r\n");
    }
}

// A telnet caller who sends option requests as fast as the door takes them
// and never reads: the refusals back up, the door stops reading, and its
// memory stays small however long the caller keeps on.
TEST_F(DoorOnLine, TelnetCallerWhoNeverReadsKeepsTheDoorSmall) {
    WriteFiles(true);
    SocketPair pair;
    UldescOnLine door(tree, Env("telnet+fd:0"), pair.door, -1);
    ::close(pair.door);
    pair.door = -1;
    const int network = pair.caller;
    Caller line(pair.caller);
    ASSERT_TRUE(line.WaitFor("Do you want to use this description?")) << line.received << door.Stderr();
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += "\xFF\xFD\x18";  // DO TERMINAL-TYPE, refused each time
    std::size_t sent = 0;
    const auto until = Clock::now() + milliseconds(2000);
    while (Clock::now() < until) {
        const std::size_t at = sent % 3;  // a request cut short goes on where it stopped
        const ssize_t put = ::send(network, requests.data() + at, requests.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
        } else {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    const long kb = nodes::PrivateKb(door.pid());
    std::printf("caller sent %zu bytes of requests; door private memory %ld kB\n", sent, kb);
    ASSERT_GT(kb, 0);
    // Under AddressSanitizer its shadow memory and its quarantine of freed
    // blocks are in the figure: there the flood only runs, for its checks.
    if (program::kAddressSanitizer) return;
    EXPECT_LT(kb, 8 * 1024) << "the door grew with what it could not send";
}

// What the caller typed before the door started (waiting on the line when
// it finds, opens and reopens its port) reaches the door, in order.
TEST_F(DoorOnLine, TypeAheadBeforeTheDoorStartsIsKept) {
    for (const std::string wiring : {"stdio", "telnet+stdio", "paced+stdio", "utf8+telnet+stdio"}) {
        SCOPED_TRACE(wiring);
        WriteFiles(false);
        SocketPair pair;
        const std::string typed = "typed before the door came\r\r";
        ASSERT_EQ(::send(pair.caller, typed.data(), typed.size(), 0), static_cast<ssize_t>(typed.size()));
        UldescOnLine door(tree, Env(wiring), pair.door, pair.door);
        Caller line(pair.caller);
        ASSERT_TRUE(line.WaitFor("Do you want to use this description?", milliseconds(30000)))
            << line.received << door.Stderr();
        line.Send("y");
        EXPECT_EQ(door.Wait(kWait).exitCode, 0) << door.Stderr();
        EXPECT_EQ(tree.Read("DIZ/File_Id.Diz"), "typed before the door came\r\n" + kTagLine + "\r\n");
    }
}
