// A line that stands on another one (telnet+, utf8+, paced+ before a
// wiring): the modem side, the frame, the host's waiting and the pumping go
// through to the inner line, and a layer overrides only what it changes.
// Whether a line is still between calls or counts its feeds is a layer's
// own answer (false and -1 unless it says otherwise), as what it hands the
// UART is not the inner line's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "pc/board/serial_line.h"

namespace pc {

class LineLayer : public SerialLine {
public:
    explicit LineLayer(std::unique_ptr<SerialLine> inner) : inner_(std::move(inner)) {}

    uint8_t ModemInputs() override { return inner_->ModemInputs(); }
    void SetModemOutputs(uint8_t outputs) override { inner_->SetModemOutputs(outputs); }
    void SetFrame(LineFrame frame) override { inner_->SetFrame(frame); }
    bool Pump() override { return inner_->Pump(); }
    int WaitDescriptor() const override { return inner_->WaitDescriptor(); }
    bool SendBlocked() const override { return inner_->SendBlocked(); }
    int SendDescriptor() const override { return inner_->SendDescriptor(); }
    bool WaitsOnClock() const override { return inner_->WaitsOnClock(); }
    bool Negotiating() const override { return inner_->Negotiating(); }
    bool CharactersWait() const override { return inner_->CharactersWait(); }

protected:
    std::unique_ptr<SerialLine> inner_;
};

}  // namespace pc
