#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pc/lines/device_line.h"
#include "pc/tests/host_line_support.h"

namespace {

using pc::DeviceLine;
using pc::LineChar;

// A pty stands for the serial cable: the test holds the master (the far
// end) and a second descriptor on the slave to look at its settings.
class DeviceLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<char, 128> name{};
        ASSERT_EQ(::openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
        path_ = name.data();
        std::string error;
        line_ = DeviceLine::Open(path_, error);
        ASSERT_TRUE(line_) << error;
    }
    void TearDown() override {
        line_.reset();
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }

    termios Settings() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return settings;
    }

    std::string ReadMaster() const { return hostline::ReadAvailable(master_); }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::unique_ptr<DeviceLine> line_;
};

TEST_F(DeviceLineTest, RawBytesBothWaysWithCarrierWhileOpen) {
    EXPECT_EQ(line_->ModemInputs(), pc::kLineDcd | pc::kLineDsr | pc::kLineCts);
    // Raw: no echo, no CR/LF translation, no signals from ^C, all 8 bits.
    for (char byte : std::string("A\r\n\x03\xFF\xB0")) ASSERT_TRUE(line_->Send(static_cast<uint8_t>(byte)));
    hostline::FlushOutput(*line_);
    EXPECT_EQ(ReadMaster(), "A\r\n\x03\xFF\xB0");

    ASSERT_EQ(::write(master_, "y\r\x7F\x1B[A", 6), 6);
    EXPECT_EQ(hostline::ReceiveCount(*line_, 6), "y\r\x7F\x1B[A");
}

TEST(DeviceLine, SpeedAndFrameFromDivisorAndLineControl) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        speed_t speed;
        tcflag_t size;
        bool parity;
        bool odd;
        bool twoStops;
    };
    const Case cases[] = {
        {12, 0x03, B9600, CS8, false, false, false},   // 8N1
        {48, 0x1A, B2400, CS7, true, false, false},    // 7E1
        {1, 0x0F, B115200, CS8, true, true, true},     // 8O2
        {384, 0x00, B300, CS5, false, false, false},
        {1047, 0x03, B110, CS8, false, false, false},  // 110.03 bps
        {7, 0x03, B19200, CS8, false, false, false},   // 16457 bps: the nearest standard
    };
    for (const Case& c : cases) {
        termios cooked{};
        cooked.c_lflag = ICANON | ECHO | ISIG;
        cooked.c_cflag = HUPCL | CS7 | PARENB;
        const termios settings = DeviceLine::FrameSettings(cooked, {c.divisor, c.lcr});
        EXPECT_EQ(::cfgetospeed(&settings), c.speed) << c.divisor;
        EXPECT_EQ(::cfgetispeed(&settings), c.speed) << c.divisor;
        EXPECT_EQ(settings.c_cflag & CSIZE, c.size) << c.divisor;
        EXPECT_EQ((settings.c_cflag & PARENB) != 0, c.parity) << c.divisor;
        EXPECT_EQ((settings.c_cflag & PARODD) != 0, c.odd) << c.divisor;
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStops) << c.divisor;
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
    }
}

// What a pty keeps of it (it always carries 8 bits without parity).
TEST_F(DeviceLineTest, FrameReachesTheDevice) {
    line_->SetFrame({48, 0x07});
    const termios settings = Settings();
    EXPECT_EQ(::cfgetospeed(&settings), B2400);
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(DeviceLineTest, HangUpDropsCarrierAndClosingKeepsTheCallUp) {
    line_->SetModemOutputs(pc::kLineDtr | pc::kLineRts);  // a pty has no wires: no harm
    ::close(master_);
    master_ = -1;
    EXPECT_TRUE(line_->Pump());
    EXPECT_EQ(line_->ModemInputs() & pc::kLineDcd, 0);
    EXPECT_EQ(line_->WaitDescriptor(), -1);
    EXPECT_TRUE(line_->Send('x')) << "output after a hang-up is taken and dropped";
    line_.reset();
    EXPECT_EQ(Settings().c_cflag & HUPCL, 0u);
}

TEST(DeviceLine, MissingOrNotATerminal) {
    std::string error;
    EXPECT_FALSE(DeviceLine::Open("/dev/ttyNOSUCH", error));
    EXPECT_EQ(error, "cannot open /dev/ttyNOSUCH: No such file or directory");
    EXPECT_FALSE(DeviceLine::Open("/dev/null", error));
    EXPECT_EQ(error, "/dev/null is not a serial device");
}

}  // namespace
