// The driver's conversation with the UART and the interrupt controllers
// during a remote call, access by access: start-up, coloured text, keys the
// caller typed while text went out, more text, shutdown; on each UART kind
// the driver tells apart, with a line fed from outside and a still one.
// Each case is held to a recorded conversation in register_conversation/,
// so a change to the UART model or the I/O bus that makes it faster cannot
// change what the driver sees or does. A mismatch writes what was seen
// beside the test binary for comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "doorlib/color_codes.h"
#include "doorlib/door_state.h"
#include "doorlib/key_input.h"
#include "doorlib/output.h"
#include "doorlib/shutdown.h"
#include "doorlib/startup.h"
#include "doorlib/tests/door_tree.h"
#include "pc/board/io_bus.h"
#include "pc/board/uart.h"
#include "pc/lines/memory_line.h"
#include "pc/testing/testing.h"
#include "serial/port_record.h"

namespace {

constexpr uint8_t kLinesUp = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;
constexpr uint16_t kPicPorts[] = {0x20, 0x21, 0xA0, 0xA1};
constexpr uint16_t kUartPorts = 8;

// An in-memory line that changes only inside its own calls, as a host line
// does: the UART model's path for those lines.
class StillMemoryLine : public pc::MemoryLine {
public:
    bool StillBetweenCalls() const override { return true; }
};

struct Recording {
    uint16_t uartBase = 0;
    std::string log;
    pc::MemoryLine* line = nullptr;
    std::string typed;
};
Recording Rec;

bool Recorded(uint16_t port) {
    return (port >= Rec.uartBase && port - Rec.uartBase < kUartPorts) ||
           std::find(std::begin(kPicPorts), std::end(kPicPorts), port) != std::end(kPicPorts);
}

// Sees every access on the bus and writes those to the UART and the
// interrupt controllers to the log.
void Note(uint16_t port, bool out, uint8_t value) {
    if (!Recorded(port)) return;
    char entry[16];
    std::snprintf(entry, sizeof entry, "%c %03X %02X\n", out ? 'w' : 'r', port, value);
    Rec.log += entry;
}

void Call() {
    doorlib::InitDoorProgram();
    Rec.line->Queue(Rec.typed);
    doorlib::WriteColor("@X1FWelcome@X07 back, @X0Ecaller@X07.\r\n");
    std::string keys;
    while (keys.size() < Rec.typed.size()) {
        const uint8_t key = doorlib::PollKey();
        if (key != 0) keys += static_cast<char>(key);
    }
    doorlib::WriteText("You typed: " + keys + "\r\n");
    doorlib::WriteText(std::string(40, '.'));
    doorlib::Shutdown();
}

struct Case {
    const char* name;
    pc::UartKind kind;
    bool still;
};

constexpr Case kCases[] = {
    {"8250b", pc::UartKind::Uart8250B, false},      {"16450", pc::UartKind::Uart16450, false},
    {"16550a", pc::UartKind::Uart16550A, false},    {"8250b_still", pc::UartKind::Uart8250B, true},
    {"16450_still", pc::UartKind::Uart16450, true}, {"16550a_still", pc::UartKind::Uart16550A, true},
};

std::string Recorded(const std::string& name) {
    const auto file = std::filesystem::path(__FILE__).parent_path() / "register_conversation" / (name + ".txt");
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RegisterConversation, EveryAccessOfACallIsAsRecorded) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        doortest::DoorTree tree;
        tree.caller.LocalMode = 0;
        tree.caller.BaudRate = 19200;
        tree.caller.GraphicsMode = "ANS";
        tree.config.ComPort = 2;
        tree.WriteDropFiles();
        Rec = Recording{};
        Rec.typed = "hello";
        std::unique_ptr<pc::MemoryLine> line =
            c.still ? std::make_unique<StillMemoryLine>() : std::make_unique<pc::MemoryLine>();
        Rec.line = line.get();
        Rec.line->SetModemInputs(kLinesUp);
        const pc::ComPortWiring com2 = pc::ComPortAt(1, false);
        pc::InstallUart(com2.base, com2.irq, c.kind, std::move(line));
        Rec.uartBase = com2.base;
        pc::WatchPorts(&Note);

        EXPECT_EQ(pc::testing::RunTestProgram({"door", "3"}, Call), 0);
        pc::WatchPorts(nullptr);
        EXPECT_EQ(Rec.line->Sent(),
                  "\x1b[0;34;44m\x1b[0;1mWelcome\x1b[0m\x1b[37m back, \x1b[1;33mcaller\x1b[0m\x1b[37m.\r\n"
                  "You typed: hello\r\n" +
                      std::string(40, '.'));
        const std::string recorded = Recorded(c.name);
        EXPECT_FALSE(recorded.empty());
        if (Rec.log != recorded) {
            const auto seen =
                std::filesystem::canonical("/proc/self/exe").parent_path() / (std::string(c.name) + ".seen.txt");
            std::ofstream(seen, std::ios::binary) << Rec.log;
            ADD_FAILURE() << "the conversation differs from the recorded one; what was seen is in " << seen.string();
        }
        fixture::WholeMachine::ResetDriverAndRuntime();
    }
}

}  // namespace
