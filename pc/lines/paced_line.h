// A line slowed to the speed the UART is programmed for (paced+ before a
// wiring), so that a call feels like the modem it stands for: each character
// takes its start bit, data bits, parity and stop bits at the divisor's speed,
// in both directions. Pacing refusals are not host back-pressure: the idle
// wait sleeps through them and a short burst makes up for the sleep.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/lines/line_layer.h"

namespace pc {

// Microseconds on a monotonic clock.
using MicrosClock = uint64_t (*)();
uint64_t HostMicros();

class PacedLine : public LineLayer {
public:
    // Characters may run this far behind their time and catch up at once.
    static constexpr uint64_t kBurstMicros = 50000;

    explicit PacedLine(std::unique_ptr<SerialLine> inner, MicrosClock clock = HostMicros);

    // How long one character takes in `frame`.
    static uint64_t CharMicros(LineFrame frame);

    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    void SetFrame(LineFrame frame) override;
    // True while the last Send or Receive was held to its time: the line is
    // asked again once the character's time has come.
    bool WaitsOnClock() const override;

private:
    // A character passed at `now`: the next may pass one character time
    // later, or at once while the line is still behind by less than a burst.
    void Spend(uint64_t& next, uint64_t now) const;

    MicrosClock clock_;
    uint64_t charMicros_;
    uint64_t nextSend_ = 0;
    uint64_t nextReceive_ = 0;
    bool sendHeld_ = false;     // the last Send was refused for its time
    bool receiveHeld_ = false;  // the same for Receive
};

}  // namespace pc
