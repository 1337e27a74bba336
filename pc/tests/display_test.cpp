#include "pc/terminal/display.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>

#include "pc/board/clock.h"
#include "pc/dos/console.h"
#include "pc/base/cp437.h"
#include "pc/board/host_events.h"
#include "pc/board/keyboard.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"
#include "pc/board/video.h"

namespace {

TEST(Display, CodePage437AsUtf8) {
    struct Case {
        uint8_t ch;
        const char* utf8;
    };
    const Case cases[] = {
        {0x00, " "},          {0x01, "\u263A"}, {0x1F, "\u25BC"}, {'A', "A"},
        {0x7F, "\u2302"},     {0x84, "\u00E4"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
        {0xDB, "\u2588"},     {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::Cp437ToUtf8(c.ch), c.utf8) << int{c.ch};
    // Every byte but the blank 0x00 has a glyph of its own.
    std::set<std::string> glyphs;
    for (int ch = 1; ch < 256; ++ch) glyphs.insert(pc::Cp437ToUtf8(static_cast<uint8_t>(ch)));
    EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Display, DumpHoldsTextRowsThenAttributeRows) {
    pc::testing::TestMachine machine;
    pc::PokeWord(pc::kColorTextSegment, 0, 0x1EFE);
    pc::PokeWord(pc::kColorTextSegment, 160 + 158, 0x8F41);  // row 2, column 80
    const std::string dump = pc::DumpScreen();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(dump.substr(start, end - start));
    }
    ASSERT_EQ(start, dump.size());  // every line ends with a line feed
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], "\u25A0" + std::string(79, ' '));  // trailing blanks kept
    EXPECT_EQ(lines[1], std::string(79, ' ') + "A");
    EXPECT_EQ(lines[25], "");
    std::string plainRow;
    for (int i = 0; i < 80; ++i) plainRow += "07";
    EXPECT_EQ(lines[26], "1E" + plainRow.substr(2));
    EXPECT_EQ(lines[27].size(), 160u);
    EXPECT_EQ(lines[27].substr(156), "078F");
}

// ---- drawing on a real terminal -------------------------------------------

constexpr const char* kSecondDraw = "<second draw>";

// Runs in a child whose terminal is a pseudo-terminal: draws two screens,
// waits for Ctrl-C typed by the parent and checks that the terminal is put
// back as it was. The exit code says what went wrong.
[[noreturn]] void DrawingChild() {
    termios before{};
    tcgetattr(0, &before);
    pc::testing::TestMachine machine;
    pc::MachineConfig config;
    config.screen = pc::ScreenMode::Tty;
    pc::DisplayStart(config);
    pc::PokeWord(pc::kColorTextSegment, 0, 0x1EFE);  // yellow on blue box
    pc::PokeWord(pc::kColorTextSegment, 2, 0x8741);  // blinking grey A
    pc::DisplayRefresh();
    const uint64_t start = pc::HostMillis();
    while (pc::HostMillis() - start < 30) {
    }
    [[maybe_unused]] ssize_t marker = write(2, kSecondDraw, std::char_traits<char>::length(kSecondDraw));
    pc::PokeWord(pc::kColorTextSegment, 4, 0x0242);  // green B
    pc::DisplayRefresh();
    pc::PcKey key{0xFF, 0xFF};
    while (pc::HostMillis() - start < 5000 && !pc::KeyWaiting()) pc::PollHost();
    if (pc::KeyWaiting()) key = pc::TakeKey();
    pc::DisplayStop();
    termios after{};
    tcgetattr(0, &after);
    int code = 0;
    if (key.ascii != 3 || key.scan != 46) code |= 1;
    if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag) code |= 2;
    _exit(code);
}

TEST(Display, DrawsChangedCellsAndRestoresTheTerminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) DrawingChild();

    std::string out;
    bool typed = false;
    for (;;) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 5000) <= 0) break;
        char buffer[4096];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0) break;
        out.append(buffer, static_cast<std::size_t>(count));
        if (!typed && out.find(kSecondDraw) != std::string::npos) {
            ASSERT_EQ(write(master, "\x03", 1), 1);  // raw mode by now: a key, not a signal
            typed = true;
        }
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::size_t second = out.find(kSecondDraw);
    ASSERT_NE(second, std::string::npos);
    const std::string first = out.substr(0, second);
    const std::string rest = out.substr(second);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(first.find("\x1b[1;1H\x1b[0;93;44m\u25A0\x1b[0;37;40;5mA"), std::string::npos);
    // The second draw sends only the changed cell.
    EXPECT_NE(rest.find("\x1b[1;3H\x1b[0;32;40mB"), std::string::npos);
    EXPECT_EQ(rest.find("\u25A0"), std::string::npos);
    // The end: plain colours, cursor shown, on the row below the last one
    // that holds anything.
    EXPECT_TRUE(out.ends_with("\x1b[0m\x1b[?25h\x1b[2;1H")) << out.substr(out.size() - 20);
}

// ---- every way out puts the terminal back -------------------------------

struct TerminalRun {
    int status = 0;
    std::string out;
    termios before{};
    termios after{};
};

// Runs `program` in a child whose controlling terminal is a fresh
// pseudo-terminal. The parent keeps the terminal's slave side open, so that
// it can read the terminal's mode after the child is gone.
TerminalRun RunOnTerminal(void (*program)()) {
    TerminalRun run;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    tcgetattr(slave, &run.before);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        program();
        _exit(99);
    }
    bool done = false;
    while (!done) {
        done = waitpid(child, &run.status, WNOHANG) == child;
        pollfd wait{master, POLLIN, 0};
        while (poll(&wait, 1, done ? 0 : 20) > 0) {
            char buffer[4096];
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count <= 0) break;
            run.out.append(buffer, static_cast<std::size_t>(count));
        }
    }
    tcgetattr(slave, &run.after);
    close(master);
    close(slave);
    return run;
}

char HostArgv0[] = "door";
char* HostArgv[] = {HostArgv0, nullptr};

// A door run by the host entry on the terminal; `body` is the program.
void HostDoor(void (*body)()) {
    ::setenv("DOOR_SCREEN", "tty", 1);
    _exit(pc::HostMain(1, HostArgv, 32000, body));
}

// The screen drawn and the terminal in raw mode before the way out is taken.
void DrawThen(void (*end)()) {
    pc::ConsoleWrite("drawn");
    pc::DisplayRefresh();
    end();
}

TEST(Display, EveryWayOutRestoresTheTerminal) {
    struct Case {
        const char* name;
        void (*program)();
        bool signaled;
        int code;  // exit code or signal
        const char* shown;
        const char* shellPlace;  // where the terminal's cursor is left
    };
    // A program end leaves the shell below the door's last text; a signal,
    // which cannot look at the screen, below the whole screen.
    const Case cases[] = {
        {"normal end", [] { HostDoor([] { DrawThen([] {}); }); }, false, 0, "drawn", "\x1b[2;1H"},
        {"halt", [] { HostDoor([] { DrawThen([] { pc::Halt(4); }); }); }, false, 4, "drawn", "\x1b[2;1H"},
        {"run-time error", [] { HostDoor([] { DrawThen([] { pc::IoCheck(5, "opening X"); }); }); }, false, 5,
         "Runtime error 5 opening X", "\x1b[3;1H"},
        // SIGTERM and SIGHUP ask the door to end at its next key poll instead.
        {"signal", [] { HostDoor([] { DrawThen([] { std::raise(SIGINT); }); }); }, true, SIGINT, "drawn",
         "\x1b[25;1H\r\n"},
        {"abort", [] { HostDoor([] { DrawThen([] { std::abort(); }); }); }, true, SIGABRT, "drawn",
         "\x1b[25;1H\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalRun run = RunOnTerminal(c.program);
        if (c.signaled) {
            ASSERT_TRUE(WIFSIGNALED(run.status));
            EXPECT_EQ(WTERMSIG(run.status), c.code);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status));
            EXPECT_EQ(WEXITSTATUS(run.status), c.code);
        }
        EXPECT_NE(run.out.find(c.shown), std::string::npos);
        EXPECT_TRUE(run.out.ends_with(std::string("\x1b[0m\x1b[?25h") + c.shellPlace))
            << run.out.substr(run.out.size() - std::min<std::size_t>(run.out.size(), 30));
        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
        EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
    }
}

// Whatever the video memory holds, the terminal gets only what the display
// composed: glyphs and its own control sequences, never a byte of the cells.
TEST(Display, NoCellByteReachesTheTerminalRaw) {
    const TerminalRun run = RunOnTerminal([] {
        HostDoor([] {
            for (uint16_t ch = 0; ch < 256; ++ch) {
                pc::PokeWord(pc::kColorTextSegment, static_cast<uint16_t>(ch * 2), static_cast<uint16_t>(0x0700 | ch));
            }
        });
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    std::string rest = run.out;
    // Takes out the display's own sequences: ESC [ parameters final.
    for (std::size_t at; (at = rest.find("\x1b[")) != std::string::npos;) {
        std::size_t end = at + 2;
        while (end < rest.size() && (rest[end] == '?' || rest[end] == ';' || (rest[end] >= '0' && rest[end] <= '9'))) {
            ++end;
        }
        rest.erase(at, end + 1 - at);
    }
    const std::size_t end = rest.find_last_not_of("\r\n") + 1;  // the line feed after the screen
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " at " << i;
    }
    EXPECT_NE(rest.find("\u2190"), std::string::npos);  // ESC's glyph
    EXPECT_NE(rest.find("\u25A0"), std::string::npos);
}

// Ending the display puts back the signal dispositions it found, but not
// over one that was set after it started.
TEST(Display, StopLeavesLaterSignalDispositionsAlone) {
    pc::testing::ScratchDir scratch;
    pc::testing::TestMachine machine;
    pc::MachineConfig config;
    config.screen = pc::ScreenMode::Dump;
    config.dumpFile = scratch.path() + "/screen.dump";
    const auto before = std::signal(SIGTERM, SIG_DFL);
    pc::DisplayStart(config);
    EXPECT_NE(std::signal(SIGTERM, SIG_DFL), SIG_DFL);  // the display's handler was in
    pc::DisplayStop();
    pc::DisplayStart(config);
    std::signal(SIGPIPE, SIG_IGN);
    pc::DisplayStop();
    EXPECT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_IGN);
    EXPECT_EQ(std::signal(SIGTERM, before), SIG_DFL);
    EXPECT_TRUE(scratch.Exists("screen.dump"));
}

}  // namespace
