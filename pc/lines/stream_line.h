// A line over a connected host stream: the caller on the standard streams
// (stdio), on a descriptor the BBS handed over (fd:N), or on a TCP socket the
// door opened itself (tcp:, listen:). A stream has no modem wires: while it
// is connected DCD, DSR and CTS are high; when the far side closes, resets or
// fails, DCD drops (DSR and CTS stay, as a modem's do after the remote hangs
// up). DTR, RTS, speed and frame do not apply to it.
#pragma once

#include "pc/board/serial_line.h"
#include "pc/lines/fd_channel.h"

namespace pc {

class StreamLine : public SerialLine {
public:
    // `owned`: the door opened the descriptor and closes it at the end;
    // otherwise it belongs to the BBS and is left open, as it was found.
    StreamLine(int inFd, int outFd, bool owned) : channel_(inFd, outFd, owned) {}

    bool Send(uint8_t ch) override { return channel_.Put(ch); }
    bool Receive(LineChar& ch) override;
    uint8_t ModemInputs() override;
    void SetModemOutputs(uint8_t) override {}
    void SetFrame(LineFrame) override {}
    bool Pump() override { return channel_.Pump(); }
    int WaitDescriptor() const override { return channel_.waitFd(); }
    bool SendBlocked() const override { return channel_.blocked(); }
    int SendDescriptor() const override { return channel_.sendWaitFd(); }
    bool WaitsOnClock() const override { return channel_.queued(); }
    bool StillBetweenCalls() const override { return true; }
    // A Send changes only DCD, when writing finds the far side gone.
    const int64_t* SendChanges() const override { return channel_.disconnects(); }
    bool CharactersWait() const override { return true; }

private:
    FdChannel channel_;
};

}  // namespace pc
