#include <array>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pc/board/clock.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/testing/testing.h"

namespace {

struct Taken {
    uint8_t vector;
    bool flagInHandler;
};
std::vector<Taken> Log;

// Handlers that note their vector and leave the end of interrupt to the test.
template <uint8_t V>
void Note() {
    Log.push_back({V, pc::InterruptsEnabled()});
}

constexpr uint8_t kOcw3ReadIsr = 0x0B;
constexpr uint8_t kEoi = 0x20;

uint8_t MasterIsr() {
    pc::outb(0x20, kOcw3ReadIsr);
    return pc::inb(0x20);
}

uint8_t SlaveIsr() {
    pc::outb(0xA0, kOcw3ReadIsr);
    return pc::inb(0xA0);
}

std::vector<uint8_t> Vectors() {
    std::vector<uint8_t> vectors;
    for (const Taken& t : Log) vectors.push_back(t.vector);
    return vectors;
}

class InterruptsTest : public ::testing::Test {
protected:
    InterruptsTest() {
        Log.clear();
        InstallNotes(std::make_index_sequence<8>{});
    }

    template <std::size_t... I>
    static void InstallNotes(std::index_sequence<I...>) {
        (pc::SetIntVec(0x08 + I, &Note<0x08 + I>), ...);
        (pc::SetIntVec(0x70 + I, &Note<0x70 + I>), ...);
    }

    pc::testing::TestMachine machine_;
};

TEST_F(InterruptsTest, EachIrqComesThroughItsVector) {
    pc::outb(0x21, 0x00);
    pc::outb(0xA1, 0x00);
    for (uint8_t irq = 0; irq < 16; ++irq) {
        Log.clear();
        pc::RaiseIrq(irq);
        pc::inb(0x80);  // any I/O access is a delivery point
        const uint8_t expected = irq == 2 ? 0x71 : irq < 8 ? 0x08 + irq : 0x70 + irq - 8;
        ASSERT_EQ(Vectors(), std::vector<uint8_t>{expected}) << int(irq);
        EXPECT_FALSE(Log[0].flagInHandler);
        EXPECT_TRUE(pc::InterruptsEnabled());
        if (irq == 2 || irq >= 8) pc::outb(0xA0, kEoi);
        pc::outb(0x20, kEoi);
        pc::LowerIrq(irq);
        EXPECT_EQ(MasterIsr(), 0);
        EXPECT_EQ(SlaveIsr(), 0);
    }
}

TEST_F(InterruptsTest, LineNumbersPastTheBusReachNoController) {
    constexpr uint8_t kOcw3ReadIrr = 0x0A;
    pc::outb(0x21, 0x00);
    pc::outb(0xA1, 0x00);
    for (const uint8_t irq : {16, 19, 27, 255}) {  // 19 and 27: an input's bit on either controller
        pc::RaiseIrq(irq);
        pc::inb(0x80);
    }
    EXPECT_TRUE(Log.empty());
    pc::outb(0x20, kOcw3ReadIrr);
    pc::outb(0xA0, kOcw3ReadIrr);
    EXPECT_EQ(pc::inb(0x20), 0);
    EXPECT_EQ(pc::inb(0xA0), 0);
    pc::LowerIrq(19);
    pc::RaiseIrq(3);  // the bus's own lines as before
    pc::inb(0x80);
    EXPECT_EQ(Vectors(), std::vector<uint8_t>{0x0B});
}

TEST_F(InterruptsTest, MaskedIrqWaitsUntilUnmasked) {
    EXPECT_EQ(pc::inb(0x21), 0xB8);  // as the BIOS left it: IRQ 3, 4, 5, 7 masked
    EXPECT_EQ(pc::inb(0xA1), 0x9F);
    pc::RaiseIrq(4);
    pc::RaiseIrq(10);
    pc::inb(0x80);
    pc::BiosTicks();
    EXPECT_TRUE(Log.empty());
    pc::outb(0x21, 0xB8 & ~0x10);
    EXPECT_EQ(Vectors(), std::vector<uint8_t>{0x0C});
    pc::outb(0x21, 0xFF & ~0x14);  // cascade open, but the slave's own bit is masked
    pc::outb(0xA1, 0xFF & ~0x04);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x72}));
}

TEST_F(InterruptsTest, FlagHoldsInterruptsBackAndGuardsNest) {
    pc::outb(0x21, 0x00);
    {
        pc::InterruptGuard outer;
        {
            pc::InterruptGuard inner;
            pc::RaiseIrq(3);
            pc::inb(0x80);
            pc::BiosTicks();
        }
        EXPECT_FALSE(pc::InterruptsEnabled());
        EXPECT_TRUE(Log.empty());
    }
    EXPECT_TRUE(pc::InterruptsEnabled());
    EXPECT_EQ(Vectors(), std::vector<uint8_t>{0x0B});
    pc::outb(0x20, kEoi);

    // A request withdrawn before the CPU took it is gone.
    pc::DisableInterrupts();
    pc::RaiseIrq(6);
    pc::LowerIrq(6);
    pc::EnableInterrupts();
    EXPECT_EQ(Log.size(), 1u);

    // The host poll point delivers too.
    pc::RaiseIrq(5);
    pc::BiosTicks();
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0B, 0x0D}));
}

TEST_F(InterruptsTest, InServiceBlocksEqualAndLowerPriorityUntilEndOfInterrupt) {
    pc::outb(0x21, 0x00);
    pc::RaiseIrq(4);
    pc::inb(0x80);
    pc::RaiseIrq(5);  // lower: waits
    pc::LowerIrq(4);
    pc::RaiseIrq(4);  // the same level again: waits
    pc::RaiseIrq(3);  // higher: taken
    pc::inb(0x80);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x0B}));
    EXPECT_EQ(MasterIsr(), 0x18);
    pc::outb(0x20, kEoi);  // ends IRQ 3, the highest in service; IRQ 4 still blocks
    EXPECT_EQ(MasterIsr(), 0x10);
    EXPECT_EQ(Log.size(), 2u);
    pc::outb(0x20, kEoi);  // ends IRQ 4: the second IRQ 4 comes
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x0B, 0x0C}));
    pc::outb(0x20, kEoi);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x0B, 0x0C, 0x0D}));
    pc::outb(0x20, kEoi);
    pc::outb(0x20, 0x0A);  // OCW3: read the request register
    EXPECT_EQ(pc::inb(0x20), 0x00);
}

TEST_F(InterruptsTest, SlaveInServiceHoldsTheCascadeUntilBothEnd) {
    pc::outb(0x21, 0x00);
    pc::outb(0xA1, 0x00);
    pc::RaiseIrq(12);
    pc::inb(0x80);
    EXPECT_EQ(MasterIsr(), 0x04);
    EXPECT_EQ(SlaveIsr(), 0x10);
    pc::RaiseIrq(8);  // higher on the slave, but the master's input 2 is in service
    pc::outb(0xA0, kEoi);
    EXPECT_EQ(Vectors(), std::vector<uint8_t>{0x74});
    pc::outb(0x20, kEoi);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x74, 0x70}));
}

// A handler that sets the flag again lets only a higher priority in.
std::vector<uint8_t> Nested;
void OpensAndWaits() {
    Nested.push_back(0x0C);
    pc::RaiseIrq(5);  // lower: waits for the end of interrupt
    pc::EnableInterrupts();
    pc::RaiseIrq(1);  // higher: taken inside, at the next delivery point
    pc::inb(0x80);
    Nested.push_back(0xFF);
}
void NoteNested1() { Nested.push_back(0x09); }
void NoteNested5() { Nested.push_back(0x0D); }

TEST_F(InterruptsTest, HandlerThatSetsTheFlagIsInterruptedOnlyByHigherPriority) {
    Nested.clear();
    pc::SetIntVec(0x0C, &OpensAndWaits);
    pc::SetIntVec(0x09, &NoteNested1);
    pc::SetIntVec(0x0D, &NoteNested5);
    pc::outb(0x21, 0x00);
    pc::RaiseIrq(4);
    pc::inb(0x80);
    EXPECT_EQ(Nested, (std::vector<uint8_t>{0x0C, 0x09, 0xFF}));
    EXPECT_EQ(MasterIsr(), 0x12);
    pc::outb(0x20, 0x61);  // specific end of interrupt: IRQ 1 only
    EXPECT_EQ(MasterIsr(), 0x10);
    pc::outb(0x20, 0x0A);  // OCW3: read the request register
    EXPECT_EQ(pc::inb(0x20), 0x20);
    pc::outb(0x20, 0x64);  // specific end of interrupt: IRQ 4; IRQ 5 comes
    EXPECT_EQ(Nested, (std::vector<uint8_t>{0x0C, 0x09, 0xFF, 0x0D}));
    EXPECT_EQ(pc::inb(0x20), 0x00);  // the request register still selected
}

TEST_F(InterruptsTest, SlaveRequestsRankAtTheCascadeInput) {
    pc::outb(0x21, 0x00);
    pc::outb(0xA1, 0x00);
    pc::RaiseIrq(4);
    pc::inb(0x80);
    pc::RaiseIrq(10);  // through input 2: above IRQ 4 in service
    pc::inb(0x80);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x72}));
    pc::RaiseIrq(3);  // below the cascade input in service: waits
    pc::RaiseIrq(1);  // above it: taken
    pc::inb(0x80);
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x72, 0x09}));
    EXPECT_EQ(MasterIsr(), 0x16);
    EXPECT_EQ(SlaveIsr(), 0x04);
    pc::outb(0x20, kEoi);  // IRQ 1
    pc::outb(0xA0, kEoi);
    pc::outb(0x20, kEoi);  // the cascade: IRQ 3 comes
    EXPECT_EQ(Vectors(), (std::vector<uint8_t>{0x0C, 0x72, 0x09, 0x0B}));
}

TEST(InterruptsBootTest, BootHandlersAcknowledgeIrqsNobodyClaimed) {
    pc::testing::TestMachine machine;
    pc::outb(0x21, 0x00);
    pc::outb(0xA1, 0x00);
    pc::RaiseIrq(3);
    pc::RaiseIrq(11);
    pc::inb(0x80);
    EXPECT_EQ(MasterIsr(), 0);
    EXPECT_EQ(SlaveIsr(), 0);
}

TEST_F(InterruptsTest, ReinitialisedControllerUsesItsNewVectorBase) {
    pc::outb(0xA0, 0x11);            // ICW1: edge, cascade, ICW4 follows
    pc::outb(0xA1, 0x08);            // ICW2: vector base 0x08
    pc::outb(0xA1, 0x02);            // ICW3: slave on input 2
    pc::outb(0xA1, 0x01);            // ICW4
    EXPECT_EQ(pc::inb(0xA1), 0x00);  // initialisation clears the mask
    pc::RaiseIrq(9);
    pc::inb(0x80);
    EXPECT_EQ(Vectors(), std::vector<uint8_t>{0x09});
}

void ProgramsOwn() {}

TEST(SwapVectorsTest, ExchangesOnlyTheRunTimesVectors) {
    pc::testing::TestMachine machine;
    const pc::InterruptHandler bios = pc::GetIntVec(0x01);  // vectors nobody took over
    const pc::InterruptHandler biosSlave = pc::GetIntVec(0x76);
    const pc::InterruptHandler runtimeDivide = pc::GetIntVec(0x00);
    const pc::InterruptHandler runtimeCoprocessor = pc::GetIntVec(0x75);
    EXPECT_NE(runtimeDivide, bios);
    EXPECT_NE(runtimeCoprocessor, biosSlave);
    pc::SetIntVec(0x0C, &ProgramsOwn);  // a serial port's vector
    pc::SetIntVec(0x1B, &ProgramsOwn);  // one of the run time's, changed by the program

    pc::SwapVectors();
    EXPECT_EQ(pc::GetIntVec(0x00), bios);
    EXPECT_EQ(pc::GetIntVec(0x1B), bios);
    EXPECT_EQ(pc::GetIntVec(0x75), biosSlave);
    EXPECT_EQ(pc::GetIntVec(0x0C), &ProgramsOwn);

    pc::SwapVectors();
    EXPECT_EQ(pc::GetIntVec(0x00), runtimeDivide);
    EXPECT_EQ(pc::GetIntVec(0x1B), &ProgramsOwn);
    EXPECT_EQ(pc::GetIntVec(0x75), runtimeCoprocessor);
    EXPECT_EQ(pc::GetIntVec(0x0C), &ProgramsOwn);
}

uint8_t LatchRead(void* device, uint16_t port) {
    return static_cast<uint8_t>(*static_cast<uint8_t*>(device) + (port & 0x0F));
}
void LatchWrite(void* device, uint16_t, uint8_t value) { *static_cast<uint8_t*>(device) = value; }

TEST_F(InterruptsTest, IoBusMapsRangesAndUnmappedPortsReadFF) {
    uint8_t first = 0x10;
    uint8_t second = 0x40;
    EXPECT_EQ(pc::inb(0x3F8), 0xFF);
    pc::outb(0x3F8, 1);  // ignored
    pc::MapPorts(0x3F8, 8, &first, &LatchRead, &LatchWrite);
    EXPECT_EQ(pc::inb(0x3F8), 0x10 + 8);
    EXPECT_EQ(pc::inb(0x3FF), 0x10 + 15);
    EXPECT_EQ(pc::inb(0x400), 0xFF);
    pc::outb(0x3F9, 0x20);
    EXPECT_EQ(first, 0x20);
    pc::MapPorts(0x3F8, 8, &second, &LatchRead, &LatchWrite);
    pc::outb(0x3F8, 0x30);
    EXPECT_EQ(first, 0x20);
    EXPECT_EQ(second, 0x30);
    pc::UnmapPorts(0x3F8, 8);
    EXPECT_EQ(pc::inb(0x3F8), 0xFF);
    EXPECT_EQ(pc::inb(0x21), 0xB8);  // the controllers stay where they are

    // Ranges across a boundary of 256 ports and at the top of the bus.
    pc::MapPorts(0x4FC, 8, &first, &LatchRead, &LatchWrite);
    pc::MapPorts(0xFFFC, 4, &second, &LatchRead, &LatchWrite);
    EXPECT_EQ(pc::inb(0x4FB), 0xFF);
    EXPECT_EQ(pc::inb(0x4FC), 0x20 + 0x0C);
    EXPECT_EQ(pc::inb(0x503), 0x20 + 0x03);
    EXPECT_EQ(pc::inb(0x504), 0xFF);
    EXPECT_EQ(pc::inb(0xFFFF), 0x30 + 0x0F);
    pc::UnmapPorts(0x500, 0x100);
    EXPECT_EQ(pc::inb(0x4FF), 0x20 + 0x0F);
    EXPECT_EQ(pc::inb(0x500), 0xFF);
}

// More devices mapped at once than the bus names by a slot, then all gone
// and others mapped in their place: each port still reaches its own.
TEST_F(InterruptsTest, IoBusReachesEveryDeviceHoweverManyAreMapped) {
    constexpr uint16_t kBase = 0x1000;
    constexpr uint16_t kDevices = 300;
    std::array<uint8_t, kDevices> cells{};
    const auto mapAll = [&](uint8_t start) {
        for (uint16_t i = 0; i < kDevices; ++i) {
            cells[i] = static_cast<uint8_t>(start + i);
            pc::MapPorts(static_cast<uint16_t>(kBase + 16 * i), 1, &cells[i], &LatchRead, &LatchWrite);
        }
    };
    const auto expectAll = [&](const char* when) {
        for (uint16_t i = 0; i < kDevices; ++i) {
            const auto port = static_cast<uint16_t>(kBase + 16 * i);
            ASSERT_EQ(pc::inb(port), cells[i]) << when << " device " << i;
            ASSERT_EQ(pc::MappingAt(port).device, &cells[i]) << when << " device " << i;
            const auto written = static_cast<uint8_t>(~cells[i]);
            pc::outb(port, written);
            ASSERT_EQ(cells[i], written) << when << " device " << i;
        }
    };
    mapAll(0);
    expectAll("first");
    pc::UnmapPorts(kBase, 16 * kDevices);
    EXPECT_EQ(pc::inb(kBase), 0xFF);
    EXPECT_EQ(pc::inb(kBase + 16 * (kDevices - 1)), 0xFF);
    EXPECT_EQ(pc::MappingAt(kBase + 16 * (kDevices - 1)).device, nullptr);
    mapAll(7);
    expectAll("again");
    EXPECT_EQ(pc::inb(0x21), 0xB8);  // the controllers stay where they are
}

}  // namespace
