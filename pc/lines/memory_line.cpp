// The in-memory serial line.
#include "pc/lines/memory_line.h"

#include <utility>

namespace pc {

void MemoryLine::Queue(std::string_view bytes) {
    for (const char c : bytes) queued_.push_back(LineChar{static_cast<uint8_t>(c), 0});
    ++feeds_;
}

void MemoryLine::QueueChar(LineChar ch) {
    queued_.push_back(ch);
    ++feeds_;
}

void MemoryLine::PushNow(LineChar ch) {
    pushed_.push_back(ch);
    ++feeds_;
}

std::string MemoryLine::TakeSent() { return std::exchange(sent_, std::string()); }

bool MemoryLine::Send(uint8_t ch) {
    if (sendLimit_ == 0) {
        blocked_ = true;
        return false;
    }
    if (sendLimit_ != kNoLimit) --sendLimit_;
    sent_ += static_cast<char>(ch);
    blocked_ = false;
    return true;
}

namespace {

bool TakeFront(std::deque<LineChar>& chars, LineChar& ch) {
    if (chars.empty()) return false;
    ch = chars.front();
    chars.pop_front();
    return true;
}

}  // namespace

bool MemoryLine::Receive(LineChar& ch) { return TakeFront(queued_, ch); }

bool MemoryLine::ReceiveForced(LineChar& ch) { return TakeFront(pushed_, ch); }

void MemoryLine::SetFrame(LineFrame frame) {
    if ((frame.lcr & kLcrBreak) != 0 && (frame_.lcr & kLcrBreak) == 0) ++breaks_;
    frame_ = frame;
}

}  // namespace pc
