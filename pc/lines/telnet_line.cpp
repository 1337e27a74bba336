#include "pc/lines/telnet_line.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace pc {

namespace {

// A client on a slow link answers within this; one that never answers
// (a raw TCP client) costs the door's end no more. A telnet client leaves
// unanswered what it had on already (the BBS asked for it before): once it
// has negotiated, a quiet spell ends the wait.
constexpr int kLateAnswerMillis = 1000;
constexpr int kQuietMillis = 150;
constexpr int kLateAnswerPollMillis = 20;

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<SerialLine> inner) : LineLayer(std::move(inner)) {
    filter_.Start(pending_);
    Flush();
}

TelnetLine::~TelnetLine() { TakeLateAnswers(); }

// What the caller typed meanwhile was read ahead for the door already and
// goes with it, as it always did.
void TelnetLine::TakeLateAnswers() {
    const int fd = inner_->WaitDescriptor();
    if (fd < 0) return;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(kLateAnswerMillis);
    auto lastHeard = Clock::now();
    LineChar ch;
    for (;;) {
        while (Receive(ch)) lastHeard = Clock::now();
        if (!filter_.AwaitingAnswers() || (inner_->ModemInputs() & kLineDcd) == 0) return;
        const auto now = Clock::now();
        if (filter_.HeardNegotiation() && now - lastHeard >= std::chrono::milliseconds(kQuietMillis)) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (left.count() <= 0) return;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), kLateAnswerPollMillis)));
        inner_->Pump();
    }
}

bool TelnetLine::Flush() {
    std::size_t sent = 0;
    while (sent < pending_.size() && inner_->Send(static_cast<uint8_t>(pending_[sent]))) ++sent;
    pending_.erase(0, sent);
    return sent > 0;
}

// A character is taken only when everything before it has gone, so the
// queue holds at most one encoded character and the replies.
bool TelnetLine::SendEncoded(uint8_t ch) {
    Flush();
    if (!pending_.empty()) return false;
    filter_.Encode(ch, pending_);
    Flush();
    return true;
}

bool TelnetLine::Send(uint8_t ch) {
    if (innerSendChanges_ == nullptr) return SendEncoded(ch);
    const bool inputHeld = pending_.size() >= kReplyBound;
    const int64_t innerChanges = *innerSendChanges_;
    const bool sent = SendEncoded(ch);
    if ((inputHeld && pending_.size() < kReplyBound) || *innerSendChanges_ != innerChanges) ++sendChanges_;
    return sent;
}

// While replies the client has not taken back up past kReplyBound, the
// client's bytes are left with the host: a client that sends requests and
// never reads holds itself back instead of growing the queue.
bool TelnetLine::Receive(LineChar& ch) {
    LineChar raw;
    while (pending_.size() < kReplyBound && inner_->Receive(raw)) {
        const std::optional<uint8_t> data = filter_.Feed(raw.value, pending_);
        if (data) {
            ch = {*data, raw.faults};
            Flush();
            return true;
        }
    }
    Flush();
    return false;
}

bool TelnetLine::Pump() {
    const bool flushed = Flush();
    return inner_->Pump() || flushed;
}

}  // namespace pc
