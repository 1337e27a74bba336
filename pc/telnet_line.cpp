#include "pc/telnet_line.h"

#include <utility>

namespace pc {

TelnetLine::TelnetLine(std::unique_ptr<SerialLine> inner) : inner_(std::move(inner)) {
    filter_.Start(pending_);
    Flush();
}

bool TelnetLine::Flush() {
    std::size_t sent = 0;
    while (sent < pending_.size() && inner_->Send(static_cast<uint8_t>(pending_[sent]))) ++sent;
    pending_.erase(0, sent);
    return sent > 0;
}

// A character is taken only when everything before it has gone, so the
// queue holds at most one encoded character and the replies.
bool TelnetLine::Send(uint8_t ch) {
    Flush();
    if (!pending_.empty()) return false;
    filter_.Encode(ch, pending_);
    Flush();
    return true;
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
