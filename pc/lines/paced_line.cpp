#include "pc/lines/paced_line.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace pc {

namespace {

constexpr uint64_t kUartClock = 115200;  // the divisor's base: 1.8432 MHz / 16
constexpr uint64_t kMicrosPerSecond = 1000000;

}  // namespace

uint64_t HostMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t PacedLine::CharMicros(LineFrame frame) {
    const uint64_t divisor = frame.divisor == 0 ? 65536 : frame.divisor;
    const uint64_t dataBits = 5 + (frame.lcr & kLcrDataBits);
    const uint64_t parityBits = (frame.lcr & kLcrParity) != 0 ? 1 : 0;
    const uint64_t stopBits = (frame.lcr & kLcrTwoStopBits) != 0 ? 2 : 1;
    const uint64_t bits = 1 + dataBits + parityBits + stopBits;
    return bits * divisor * kMicrosPerSecond / kUartClock;
}

PacedLine::PacedLine(std::unique_ptr<SerialLine> inner, MicrosClock clock)
    : LineLayer(std::move(inner)), clock_(clock), charMicros_(CharMicros(LineFrame{})) {}

void PacedLine::SetFrame(LineFrame frame) {
    charMicros_ = CharMicros(frame);
    inner_->SetFrame(frame);
}

void PacedLine::Spend(uint64_t& next, uint64_t now) const {
    const uint64_t earliest = now > kBurstMicros ? now - kBurstMicros : 0;
    next = std::max(next, earliest) + charMicros_;
}

bool PacedLine::WaitsOnClock() const { return sendHeld_ || receiveHeld_ || inner_->WaitsOnClock(); }

// Without carrier there is no modem to wait for: the bytes go (and are lost)
// at once, so a door that is still sending after a hang-up gets to notice it.
bool PacedLine::Send(uint8_t ch) {
    if ((inner_->ModemInputs() & kLineDcd) == 0) {
        sendHeld_ = false;
        return inner_->Send(ch);
    }
    const uint64_t now = clock_();
    sendHeld_ = now < nextSend_;
    if (sendHeld_ || !inner_->Send(ch)) return false;
    Spend(nextSend_, now);
    return true;
}

bool PacedLine::Receive(LineChar& ch) {
    const uint64_t now = clock_();
    receiveHeld_ = now < nextReceive_;
    if (receiveHeld_ || !inner_->Receive(ch)) return false;
    Spend(nextReceive_, now);
    return true;
}

}  // namespace pc
