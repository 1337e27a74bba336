#include "pc/board/trace.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pc/board/clock.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/board/uart.h"
#include "pc/lines/memory_line.h"
#include "pc/lines/telnet_filter.h"
#include "pc/testing/testing.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kData = kBase + 0;
constexpr uint16_t kIer = kBase + 1;
constexpr uint16_t kMcr = kBase + 4;
constexpr uint16_t kLsr = kBase + 5;
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;

// COM1's handler: takes the byte and ends the interrupt.
void ReadByteHandler() {
    pc::inb(kData);
    pc::outb(kPicCommand, 0x20);
}

class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        auto owned = std::make_unique<pc::MemoryLine>();
        line_ = owned.get();
        pc::InstallUart(kBase, 4, pc::UartKind::Uart16550A, std::move(owned));
    }
    ~TraceTest() override { pc::StopTrace(); }

    std::string TraceText() {
        pc::StopTrace();
        return dir_.Read("trace.txt");
    }

    pc::testing::TestMachine machine_;
    pc::testing::ScratchDir dir_;
    pc::MemoryLine* line_ = nullptr;
};

// A byte in under its interrupt, a byte out, a telnet negotiation: each
// event once, with the machine time; the 8259's own ports are not UART
// registers and stay out.
TEST_F(TraceTest, KnownExchange) {
    pc::SetIntVec(0x0C, &ReadByteHandler);
    pc::outb(kIer, 0x01);  // received data interrupt
    pc::outb(kMcr, 0x0B);  // DTR, RTS, OUT2
    pc::outb(kPicMask, static_cast<uint8_t>(pc::inb(kPicMask) & ~0x10));
    pc::EnableInterrupts();
    std::string error;
    ASSERT_TRUE(pc::StartTrace((dir_.path() + "/trace.txt").c_str(), &pc::MachineMicros, error)) << error;

    pc::AdvanceTicks(1);  // 54925 us
    line_->Queue("A");
    pc::inb(kLsr);
    pc::AdvanceTicks(1);
    pc::outb(kData, 'B');
    pc::AdvanceTicks(1);
    pc::TelnetFilter telnet;
    std::string reply;
    for (const uint8_t byte : {pc::kTelnetIac, pc::kTelnetDo, pc::kTelnetOptEcho, pc::kTelnetIac, uint8_t{241}}) {
        telnet.Feed(byte, reply);
    }

    EXPECT_EQ(TraceText(),
              "54925 line 3F8 in 41\n"
              "54925 uart 3F8+5 in 61\n"
              "54925 irq 4 vector 0C\n"
              "54925 uart 3F8+0 in 41\n"
              "109850 uart 3F8+0 out 42\n"
              "109850 line 3F8 out 42\n"
              "164776 telnet in DO 1\n"
              "164776 telnet out WILL 1\n"
              "164776 telnet in NOP\n");
    EXPECT_EQ(line_->Sent(), "B");
}

// A tool in front of a UART register while the trace runs: it finds the
// UART's own handlers, and each access is one line, the tool's or not.
pc::PortMapping TapUart;
int TapReads = 0;
uint8_t TapRead(void* /*device*/, uint16_t port) {
    ++TapReads;
    return TapUart.read(TapUart.device, port);
}

TEST_F(TraceTest, ToolInFrontOfATracedRegisterSeesTheDeviceAndEachAccessIsOneLine) {
    const pc::PortMapping before = pc::MappingAt(kLsr);
    std::string error;
    ASSERT_TRUE(pc::StartTrace((dir_.path() + "/trace.txt").c_str(), &pc::MachineMicros, error)) << error;
    TapUart = pc::MappingAt(kLsr);
    EXPECT_EQ(TapUart.device, before.device);
    EXPECT_EQ(TapUart.read, before.read);
    EXPECT_EQ(TapUart.write, before.write);
    pc::MapPorts(kLsr, 1, nullptr, &TapRead, nullptr);
    pc::inb(kLsr);
    pc::MapPorts(kLsr, 1, TapUart.device, TapUart.read, TapUart.write);
    pc::inb(kLsr);
    EXPECT_EQ(TapReads, 1);
    EXPECT_EQ(TraceText(), "0 uart 3F8+5 in 60\n0 uart 3F8+5 in 60\n");
    EXPECT_EQ(pc::MappingAt(kLsr).read, before.read);  // the trace stopped
}

// A slave set up on the master's vectors: the line names the IRQ taken, not
// the master input its vector would belong to.
TEST_F(TraceTest, InterruptLineNamesTheIrqWhateverTheVectorBase) {
    pc::outb(0xA0, 0x11);  // ICW1, ICW2: vector base 0x08, ICW3, ICW4
    pc::outb(0xA1, 0x08);
    pc::outb(0xA1, 0x02);
    pc::outb(0xA1, 0x01);
    std::string error;
    ASSERT_TRUE(pc::StartTrace((dir_.path() + "/trace.txt").c_str(), &pc::MachineMicros, error)) << error;
    pc::RaiseIrq(9);
    pc::inb(0x80);
    EXPECT_EQ(TraceText(), "0 irq 9 vector 09\n");
}

TEST_F(TraceTest, OffWithoutAFileAndAnUnwritableFileIsAnError) {
    std::string error;
    EXPECT_TRUE(pc::StartTrace(nullptr, &pc::MachineMicros, error));
    EXPECT_TRUE(pc::StartTrace("", &pc::MachineMicros, error));
    pc::outb(kData, 'B');
    EXPECT_FALSE(dir_.Exists("trace.txt"));

    EXPECT_FALSE(pc::StartTrace((dir_.path() + "/no-such-folder/trace.txt").c_str(), &pc::MachineMicros, error));
    EXPECT_EQ(error,
              "DOOR_TRACE: cannot write " + dir_.path() + "/no-such-folder/trace.txt: No such file or directory");
}

}  // namespace
