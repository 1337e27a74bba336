// A line that speaks telnet over another line (telnet+ before any wiring):
// the caller's negotiation never reaches the UART, the door's bytes are
// encoded for the network, and the door's own offers go out first. The
// modem side, the frame and the waiting are the inner line's.
#pragma once

#include <memory>
#include <string>

#include "pc/serial_line.h"
#include "pc/telnet_filter.h"

namespace pc {

class TelnetLine : public SerialLine {
public:
    explicit TelnetLine(std::unique_ptr<SerialLine> inner);

    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    uint8_t ModemInputs() override { return inner_->ModemInputs(); }
    void SetModemOutputs(uint8_t outputs) override { inner_->SetModemOutputs(outputs); }
    void SetFrame(LineFrame frame) override { inner_->SetFrame(frame); }
    bool Pump() override;
    int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
    bool SendBlocked() const override { return !pending_.empty() || inner_->SendBlocked(); }
    int SendDescriptor() const override { return inner_->SendDescriptor(); }
    bool WaitsOnClock() const override { return inner_->WaitsOnClock(); }
    bool StillBetweenCalls() const override { return inner_->StillBetweenCalls(); }
    bool Negotiating() const override { return filter_.Asking(); }

private:
    // Hands queued network bytes to the inner line; true when any went.
    bool Flush();

    std::unique_ptr<SerialLine> inner_;
    TelnetFilter filter_;
    std::string pending_;  // network bytes the inner line has not taken yet
};

}  // namespace pc
