#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/heap.h"
#include "pc/board/host_events.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/machine.h"
#include "pc/dos/runtime.h"
#include "pc/board/video.h"
#include "pc/testing/testing.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Clears every DOOR_* variable before and after each test.
class MachineTest : public ::testing::Test {
protected:
    MachineTest() { Clear(); }
    ~MachineTest() override { Clear(); }

    static void Clear() {
        std::vector<std::string> names = {"DOOR_SCREEN", "DOOR_VIDEO", "DOOR_PS2", "DOOR_UART", "DOOR_BATCH_SECONDS"};
        for (int i = 1; i <= 8; ++i) names.push_back("DOOR_COM" + std::to_string(i));
        for (char d = 'A'; d <= 'Z'; ++d) names.push_back(std::string("DOOR_DRIVE_") + d);
        for (const std::string& name : names) ::unsetenv(name.c_str());
    }

    static bool Read(const Env& env, pc::MachineConfig& config, std::string& error) {
        Clear();
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        return pc::ReadMachineConfig(config, error);
    }

    pc::testing::TestMachine machine_;
};

TEST_F(MachineTest, GoodValues) {
    struct Case {
        Env env;
        pc::VideoAdapter adapter;
        uint8_t rows;
        pc::ScreenMode screen;
        bool ps2;
        pc::UartKind uart = pc::UartKind::Uart16550A;
    };
    using pc::ScreenMode;
    using pc::VideoAdapter;
    const std::vector<Case> cases = {
        {{{"DOOR_SCREEN", "none"}}, VideoAdapter::Vga, 25, ScreenMode::None, false},
        {{{"DOOR_SCREEN", "tty"}, {"DOOR_VIDEO", "vga50"}, {"DOOR_PS2", "1"}}, VideoAdapter::Vga, 50, ScreenMode::Tty, true},
        {{{"DOOR_VIDEO", "ega43"}, {"DOOR_COM1", "stdio"}}, VideoAdapter::Ega, 43, ScreenMode::None, false},
        {{{"DOOR_VIDEO", "vga43"}, {"DOOR_COM4", "telnet+stdio"}}, VideoAdapter::Vga, 43, ScreenMode::None, false},
        {{{"DOOR_VIDEO", "mda"}, {"DOOR_SCREEN", "dump:/tmp/screen.txt"}, {"DOOR_PS2", "0"}}, VideoAdapter::Mda, 25, ScreenMode::Dump, false},
        {{{"DOOR_VIDEO", "cga"}, {"DOOR_SCREEN", "none"}}, VideoAdapter::Cga, 25, ScreenMode::None, false},
        {{{"DOOR_VIDEO", "mcga"}, {"DOOR_SCREEN", "none"}}, VideoAdapter::Mcga, 25, ScreenMode::None, false},
        {{{"DOOR_UART", "8250b"}}, VideoAdapter::Vga, 25, ScreenMode::None, false, pc::UartKind::Uart8250B},
        {{{"DOOR_UART", "16450"}}, VideoAdapter::Vga, 25, ScreenMode::None, false, pc::UartKind::Uart16450},
        {{{"DOOR_UART", "16550"}}, VideoAdapter::Vga, 25, ScreenMode::None, false, pc::UartKind::Uart16550},
        {{{"DOOR_UART", "16550a"}}, VideoAdapter::Vga, 25, ScreenMode::None, false, pc::UartKind::Uart16550A},
    };
    for (const Case& c : cases) {
        pc::MachineConfig config;
        std::string error;
        ASSERT_TRUE(Read(c.env, config, error)) << error;
        EXPECT_EQ(config.adapter, c.adapter);
        EXPECT_EQ(config.rows, c.rows);
        EXPECT_EQ(config.screen, c.screen);
        EXPECT_EQ(config.ps2, c.ps2);
        EXPECT_EQ(config.uart, c.uart);
    }
}

TEST_F(MachineTest, WiringAndDrivesAreKeptAsGiven) {
    const Env env = {{"DOOR_COM1", "telnet+tcp:bbs.example.net:2323"}, {"DOOR_COM2", "fd:7"},
                     {"DOOR_COM3", "listen:2300"}, {"DOOR_COM8", "/dev/ttyS0"},
                     {"DOOR_DRIVE_C", "/srv/bbs"}, {"DOOR_DRIVE_Z", "/srv/files"},
                     {"DOOR_SCREEN", "dump:out.txt"}};
    pc::MachineConfig config;
    std::string error;
    ASSERT_TRUE(Read(env, config, error)) << error;
    pc::LineWiring tcp, fd, listen, device;
    ASSERT_TRUE(pc::ParseLineWiring("telnet+tcp:bbs.example.net:2323", tcp) && pc::ParseLineWiring("fd:7", fd) &&
                pc::ParseLineWiring("listen:2300", listen) && pc::ParseLineWiring("/dev/ttyS0", device));
    EXPECT_EQ(config.com, (std::array<std::optional<pc::LineWiring>, 8>{tcp, fd, listen, {}, {}, {}, {}, device}));
    EXPECT_EQ(config.drives[2], "/srv/bbs");
    EXPECT_EQ(config.drives[25], "/srv/files");
    EXPECT_EQ(config.drives[0], "");
    EXPECT_EQ(config.dumpFile, "out.txt");
}

TEST_F(MachineTest, BatchSecondsDefaultAndSetting) {
    const std::vector<std::pair<Env, uint32_t>> cases = {
        {{}, 120},
        {{{"DOOR_BATCH_SECONDS", "30"}}, 30},
        {{{"DOOR_BATCH_SECONDS", "0"}}, 0},  // no limit
        {{{"DOOR_BATCH_SECONDS", "86400"}}, 86400},
    };
    for (const auto& [env, seconds] : cases) {
        pc::MachineConfig config;
        std::string error;
        ASSERT_TRUE(Read(env, config, error)) << error;
        EXPECT_EQ(config.batchSeconds, seconds);
    }
}

TEST_F(MachineTest, BadValueIsOneLineNamingTheVariable) {
    const std::vector<std::pair<Env, std::string>> cases = {
        {{{"DOOR_VIDEO", "svga"}}, "DOOR_VIDEO"},
        {{{"DOOR_PS2", "yes"}}, "DOOR_PS2"},
        {{{"DOOR_UART", "16550A"}}, "DOOR_UART"},
        {{{"DOOR_UART", "16750"}}, "DOOR_UART"},
        {{{"DOOR_SCREEN", "dump:"}}, "DOOR_SCREEN"},
        {{{"DOOR_SCREEN", "TTY"}}, "DOOR_SCREEN"},
        {{{"DOOR_SCREEN", "tty"}, {"DOOR_COM2", "stdio"}}, "DOOR_SCREEN"},  // the caller's line
        {{{"DOOR_SCREEN", "tty"}, {"DOOR_COM3", "telnet+fd:1"}}, "DOOR_SCREEN"},
        {{{"DOOR_COM2", "tcp:bbs.example.net"}}, "DOOR_COM2"},
        {{{"DOOR_COM1", "tcp::23"}}, "DOOR_COM1"},
        {{{"DOOR_COM3", "fd:x"}}, "DOOR_COM3"},
        {{{"DOOR_COM4", "listen:-1"}}, "DOOR_COM4"},
        {{{"DOOR_COM5", "listen:65536"}}, "DOOR_COM5"},
        {{{"DOOR_COM6", "telnet+"}}, "DOOR_COM6"},
        {{{"DOOR_COM7", "ttyS0"}}, "DOOR_COM7"},
        {{{"DOOR_BATCH_SECONDS", "2m"}}, "DOOR_BATCH_SECONDS"},
        {{{"DOOR_BATCH_SECONDS", "-5"}}, "DOOR_BATCH_SECONDS"},
        {{{"DOOR_BATCH_SECONDS", "86401"}}, "DOOR_BATCH_SECONDS"},
    };
    for (const auto& [env, variable] : cases) {
        pc::MachineConfig config;
        config.rows = 99;
        std::string error;
        EXPECT_FALSE(Read(env, config, error)) << variable;
        EXPECT_EQ(error.rfind(variable + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(config.rows, 99) << "config left alone";
    }
}

void Untouched() {}
uint8_t ReadsOne(void*, uint16_t) { return 1; }

TEST_F(MachineTest, ResetMachineStartsEveryModuleAfresh) {
    pc::ExitProc = &Untouched;
    pc::FileOpenMode = 0x42;
    pc::SetIntVec(0x0C, &Untouched);
    pc::MapPorts(0x3F8, 8, nullptr, &ReadsOne, nullptr);
    pc::MapPorts(0xFFF8, 8, nullptr, &ReadsOne, nullptr);  // the top of the bus
    pc::DisableInterrupts();
    pc::HeapAlloc(100);

    pc::MachineConfig config;
    config.rows = 50;
    pc::ResetMachine(config);
    EXPECT_EQ(pc::ScreenRowCount(), 50);
    EXPECT_EQ(pc::ExitProc, nullptr);
    EXPECT_EQ(pc::FileOpenMode, 2);
    EXPECT_NE(pc::GetIntVec(0x0C), &Untouched);
    EXPECT_EQ(pc::inb(0x3F8), 0xFF);
    EXPECT_EQ(pc::inb(0xFFFF), 0xFF);
    EXPECT_TRUE(pc::InterruptsEnabled());
    EXPECT_EQ(pc::HeapFreeTotal(), 640u * 1024);
}

std::string PollLog;

TEST_F(MachineTest, AfterPollHooksRunAtEachPollInOrderUntilTheNextReset) {
    PollLog.clear();
    pc::AddAfterPollHook([] { PollLog += 'a'; });
    pc::AddAfterPollHook([] { PollLog += 'b'; });
    pc::PollHost();
    pc::PollHost();
    EXPECT_EQ(PollLog, "abab");
    pc::ResetMachine(pc::MachineConfig{});
    pc::PollHost();
    EXPECT_EQ(PollLog, "abab");
}

char ArgvProgram[] = "/usr/local/bin/uldesc";
char ArgvNode[] = "7";
char* Argv[] = {ArgvProgram, ArgvNode, nullptr};

TEST_F(MachineTest, HostMainRunsTheProgramOnTheConfiguredMachine) {
    ::setenv("DOOR_SCREEN", "none", 1);
    ::setenv("DOOR_VIDEO", "vga50", 1);
    EXPECT_EQ(pc::HostMain(2, Argv, 32000, [] {
                  if (pc::ParamStr(1) == "7" && pc::HeapFreeTotal() == 32000 && pc::ScreenRowCount() == 50) pc::Halt(9);
              }),
              9);

    ::setenv("DOOR_VIDEO", "hercules", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pc::HostMain(2, Argv, 32000, [] { pc::Halt(9); }), 1);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText.rfind("uldesc: DOOR_VIDEO: ", 0), 0u) << stderrText;
    EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1);
}

}  // namespace
