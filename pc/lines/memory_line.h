// An in-memory serial line for tests and benchmarks: the test stands in for
// the caller. It queues what the caller sends, keeps what the UART sent, sets
// the modem inputs and reads the outputs and the frame; a send limit plays a
// slow caller, and a character pushed "now" arrives whatever room the
// receiver has (an overrun when it is full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

#include "pc/board/serial_line.h"

namespace pc {

class MemoryLine : public SerialLine {
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    // The caller's side.
    void Queue(std::string_view bytes);  // characters without faults
    void QueueChar(LineChar ch);         // one character, faults included
    void PushNow(LineChar ch);           // arrives at the next service point, room or not
    std::size_t QueuedCount() const { return queued_.size(); }

    std::string TakeSent();  // what the UART sent, cleared
    const std::string& Sent() const { return sent_; }
    // Takes `count` more characters and then refuses until the limit is
    // raised again (kNoLimit: takes everything).
    void SetSendLimit(std::size_t count) {
        sendLimit_ = count;
        blocked_ = false;
        ++feeds_;
    }

    void SetModemInputs(uint8_t inputs) {  // kLineDcd | kLineDsr | kLineCts | kLineRi
        inputs_ = inputs;
        ++feeds_;
    }
    uint8_t ModemOutputs() const { return outputs_; }  // kLineDtr | kLineRts
    LineFrame Frame() const { return frame_; }
    bool BreakOn() const { return (frame_.lcr & kLcrBreak) != 0; }
    uint32_t Breaks() const { return breaks_; }  // break conditions started so far

    // SerialLine.
    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    bool ReceiveForced(LineChar& ch) override;
    uint8_t ModemInputs() override { return inputs_; }
    void SetModemOutputs(uint8_t outputs) override { outputs_ = outputs; }
    void SetFrame(LineFrame frame) override;
    bool Pump() override { return false; }
    int WaitDescriptor() const override { return -1; }
    bool SendBlocked() const override { return blocked_; }
    const int64_t* FeedCount() const override { return &feeds_; }

private:
    std::deque<LineChar> queued_;
    std::deque<LineChar> pushed_;
    std::string sent_;
    std::size_t sendLimit_ = kNoLimit;
    bool blocked_ = false;
    uint8_t inputs_ = kLineDcd | kLineDsr | kLineCts;
    uint8_t outputs_ = 0;
    LineFrame frame_{};
    uint32_t breaks_ = 0;
    int64_t feeds_ = 0;  // each feed above counts one
};

}  // namespace pc
