#include "pc/lines/device_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

constexpr uint32_t kUartClock = 115200;

struct Speed {
    uint32_t bits;
    speed_t constant;
};

constexpr std::array<Speed, 17> kSpeeds = {{
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};

constexpr std::array<tcflag_t, 4> kDataBits = {CS5, CS6, CS7, CS8};

}  // namespace

speed_t DeviceLine::SpeedFor(uint16_t divisor) {
    const uint32_t wanted = kUartClock / (divisor == 0 ? 65536u : divisor);
    const Speed* best = &kSpeeds[0];
    for (const Speed& speed : kSpeeds) {
        if (std::labs(static_cast<long>(speed.bits) - static_cast<long>(wanted)) <
            std::labs(static_cast<long>(best->bits) - static_cast<long>(wanted))) {
            best = &speed;
        }
    }
    return best->constant;
}

std::unique_ptr<DeviceLine> DeviceLine::Open(const std::string& path, std::string& error) {
    HostFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios saved{};
    if (::tcgetattr(fd.Get(), &saved) != 0) {
        error = path + " is not a serial device";
        return nullptr;
    }
    return std::unique_ptr<DeviceLine>(new DeviceLine(fd.Release(), saved));
}

DeviceLine::DeviceLine(int fd, const termios& saved) : channel_(fd, fd, true), saved_(saved) {
    int bits = 0;
    modemLines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    SetFrame(LineFrame{});
    ReadModemInputs();
}

// The device's settings as found, but without hang-up on close: the call
// stays up for the BBS.
// The last output leaves first, at the speed the door set; the restore does
// not wait on a line that no longer takes anything, and without carrier
// nothing is left to send.
DeviceLine::~DeviceLine() {
    if (breakOn_) ::ioctl(channel_.fd(), TIOCCBRK);
    if (CarrierLost()) {
        channel_.Disconnect();
        ::tcflush(channel_.fd(), TCOFLUSH);
    }
    channel_.FlushAtEnd();
    termios restore = saved_;
    restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    ::tcsetattr(channel_.fd(), TCSANOW, &restore);
}

bool DeviceLine::Send(uint8_t ch) {
    if (CarrierLost()) return true;  // the modem has no call to send it on
    return channel_.Put(ch);
}

bool DeviceLine::Receive(LineChar& ch) {
    ch.faults = 0;
    return channel_.Get(ch.value);
}

bool DeviceLine::Pump() {
    const bool moved = channel_.Pump();
    const uint8_t before = inputs_;
    ReadModemInputs();
    return moved || inputs_ != before;
}

void DeviceLine::ReadModemInputs() {
    if (!modemLines_) {
        inputs_ = channel_.connected() ? static_cast<uint8_t>(kLineDcd | kLineDsr | kLineCts)
                                       : static_cast<uint8_t>(kLineDsr | kLineCts);
        return;
    }
    int bits = 0;
    if (!channel_.connected() || ::ioctl(channel_.fd(), TIOCMGET, &bits) != 0) {
        channel_.Disconnect();  // the device went away under the door
        inputs_ = 0;
        return;
    }
    inputs_ = 0;
    if ((bits & TIOCM_CAR) != 0) inputs_ |= kLineDcd;
    if ((bits & TIOCM_DSR) != 0) inputs_ |= kLineDsr;
    if ((bits & TIOCM_CTS) != 0) inputs_ |= kLineCts;
    if ((bits & TIOCM_RNG) != 0) inputs_ |= kLineRi;
}

void DeviceLine::SetModemOutputs(uint8_t outputs) {
    int bits = 0;
    if (!modemLines_ || ::ioctl(channel_.fd(), TIOCMGET, &bits) != 0) return;
    bits &= ~(TIOCM_DTR | TIOCM_RTS);
    if ((outputs & kLineDtr) != 0) bits |= TIOCM_DTR;
    if ((outputs & kLineRts) != 0) bits |= TIOCM_RTS;
    ::ioctl(channel_.fd(), TIOCMSET, &bits);
}

termios DeviceLine::FrameSettings(termios settings, LineFrame frame) {
    ::cfmakeraw(&settings);
    // Carrier is read from the modem lines, not enforced by the driver, and
    // closing must not hang up.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= kDataBits[frame.lcr & kLcrDataBits];
    if ((frame.lcr & kLcrTwoStopBits) != 0) settings.c_cflag |= CSTOPB;
    if ((frame.lcr & kLcrParity) != 0) {
        settings.c_cflag |= PARENB;
        if ((frame.lcr & kLcrEvenParity) == 0) settings.c_cflag |= PARODD;
        if ((frame.lcr & kLcrStickParity) != 0) settings.c_cflag |= CMSPAR;
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(frame.divisor);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    return settings;
}

void DeviceLine::SetFrame(LineFrame frame) {
    termios settings{};
    if (::tcgetattr(channel_.fd(), &settings) != 0) return;
    settings = FrameSettings(settings, frame);
    ::tcsetattr(channel_.fd(), TCSANOW, &settings);

    const bool breakWanted = (frame.lcr & kLcrBreak) != 0;
    if (breakWanted != breakOn_) {
        ::ioctl(channel_.fd(), breakWanted ? TIOCSBRK : TIOCCBRK);
        breakOn_ = breakWanted;
    }
}

}  // namespace pc
