// A line that speaks telnet over another line (telnet+ before any wiring):
// the caller's negotiation never reaches the UART, the door's bytes are
// encoded for the network, and the door's own offers go out first. The
// modem side, the frame and the waiting are the inner line's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pc/lines/line_layer.h"
#include "pc/lines/telnet_filter.h"

namespace pc {

class TelnetLine : public LineLayer {
public:
    // Network bytes queued for the client past which its input is not read.
    static constexpr std::size_t kReplyBound = 4096;

    explicit TelnetLine(std::unique_ptr<SerialLine> inner);
    // The client's answers to the door's offers are the door's: a line that
    // goes back to the BBS takes them first (see TakeLateAnswers).
    ~TelnetLine() override;
    TelnetLine(const TelnetLine&) = delete;
    TelnetLine& operator=(const TelnetLine&) = delete;

    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    bool Pump() override;
    bool SendBlocked() const override { return !pending_.empty() || inner_->SendBlocked(); }
    bool StillBetweenCalls() const override { return inner_->StillBetweenCalls(); }
    // A Send changes what the line answers when its inner line's Send does,
    // or when it lets the client's input be read again (the replies fell
    // below kReplyBound); counted only over an inner line that counts.
    const int64_t* SendChanges() const override { return innerSendChanges_ != nullptr ? &sendChanges_ : nullptr; }
    bool Negotiating() const override { return filter_.AwaitingAnswers(); }

private:
    // Hands queued network bytes to the inner line; true when any went.
    bool Flush();
    bool SendEncoded(uint8_t ch);
    // Reads the client's answers still owed to the door's negotiation, for
    // at most kLateAnswerMillis on a host descriptor, so that none reaches
    // the BBS as the caller's input after the door.
    void TakeLateAnswers();

    TelnetFilter filter_;
    std::string pending_;  // network bytes the inner line has not taken yet
    const int64_t* innerSendChanges_ = inner_->SendChanges();
    int64_t sendChanges_ = 0;
};

}  // namespace pc
