// A line on a host serial device (/dev/ttyS0, /dev/ttyUSB0, a pty): raw
// termios with the speed and frame the UART is programmed for, DTR and RTS
// driven from its modem control register, DCD, DSR, CTS and RI read from
// the device. A device without modem lines (a pty) has carrier while it is
// open and loses it when the far side hangs up. Closing leaves DTR up (HUPCL
// off), so the BBS keeps the call.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "pc/board/serial_line.h"
#include "pc/lines/fd_channel.h"

namespace pc {

class DeviceLine : public SerialLine {
public:
    // Opens and prepares `path`; null with a one-line reason in `error` when
    // it is missing or not a terminal device.
    static std::unique_ptr<DeviceLine> Open(const std::string& path, std::string& error);
    ~DeviceLine() override;

    // The termios speed constant for a UART divisor: the standard speed
    // nearest to 115200 / divisor.
    static speed_t SpeedFor(uint16_t divisor);
    // `settings` made raw with the speed and frame of `frame`.
    static termios FrameSettings(termios settings, LineFrame frame);

    // Without carrier on a device with modem lines, output is dropped at once.
    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    // As read at the last Pump: the device is asked once per service round.
    uint8_t ModemInputs() override { return inputs_; }
    void SetModemOutputs(uint8_t outputs) override;
    void SetFrame(LineFrame frame) override;
    bool Pump() override;
    int WaitDescriptor() const override { return channel_.waitFd(); }
    bool SendBlocked() const override { return channel_.blocked(); }
    int SendDescriptor() const override { return channel_.sendWaitFd(); }
    // The modem inputs are read, not reported by the descriptor.
    bool WaitsOnClock() const override { return modemLines_ || channel_.queued(); }
    bool StillBetweenCalls() const override { return true; }  // modem inputs are read in Pump
    bool CharactersWait() const override { return true; }

private:
    DeviceLine(int fd, const termios& saved);
    void ReadModemInputs();
    bool CarrierLost() const { return modemLines_ && (inputs_ & kLineDcd) == 0; }

    FdChannel channel_;
    termios saved_;
    bool modemLines_ = false;
    uint8_t inputs_ = 0;
    bool breakOn_ = false;
};

}  // namespace pc
