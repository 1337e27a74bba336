// A caller whose terminal speaks UTF-8 (utf8+ before a wiring): the door's
// code page 437 bytes go out as the UTF-8 of their glyphs, and what the
// caller types comes in as code page 437 bytes, one byte a character. With
// autoutf8+ the line starts as code page 437 and the door asks the caller's
// terminal which it is (ProbeComTerminal) before its first line.
//
// The layer sits above the telnet layer, so the telnet layer's own bytes
// never pass through it, and below the pacing, so a paced line times the
// door's characters.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pc/base/cp437.h"
#include "pc/base/machine_config.h"
#include "pc/lines/line_layer.h"
#include "pc/lines/paced_line.h"

namespace pc {

// The door's bytes as they go to a UTF-8 terminal. Text bytes become their
// glyph's UTF-8 (the low codes too: ☺ ♥ ►); the codes that act (NUL, BEL,
// BS, TAB, LF, CR, ESC) and the bytes of an ANSI sequence after ESC pass as
// they are.
class Utf8Output {
public:
    Utf8Glyph Encode(uint8_t ch);

private:
    enum class State : uint8_t { Text, Esc, Csi };
    State state_ = State::Text;
};

// The caller's UTF-8 as code page 437 bytes. A character that code page 437
// has becomes its byte, any other one `?`; a broken sequence (a lead byte cut
// short by another byte or by time, stray continuation bytes) becomes one `?`.
// ASCII passes as it is, so no control code comes out that did not go in.
class Utf8Input {
public:
    // One byte from the caller: puts the door bytes it completes in `out`
    // and returns their count (0, 1, or 2: a cut-short sequence's `?` and the
    // byte that cut it).
    uint8_t Feed(uint8_t byte, std::array<uint8_t, 2>& out);
    // The caller stopped inside a character: true with `?` once for it.
    bool Expire(uint8_t& ch);
    bool Pending() const { return size_ > 0; }

private:
    std::array<char, 4> bytes_{};
    uint8_t size_ = 0;
    bool skipping_ = false;  // continuation bytes of a sequence already reported
};

// What asking the caller's terminal found.
enum class TerminalCheck : uint8_t { NotAsked, Utf8, Cp437, NoAnswer };

class Utf8Line : public LineLayer {
public:
    // A character the caller has begun turns into `?` after this long.
    static constexpr uint64_t kCharMicros = 250000;
    // The terminal's answers are awaited this long, after the caller's
    // client has answered the line's own offers (awaited at most as long).
    static constexpr uint64_t kProbeMicros = 500000;

    // `comIndex` (0..7) makes the line the one ProbeComTerminal and
    // ComTerminal find for that port; -1 for none.
    Utf8Line(std::unique_ptr<SerialLine> inner, LineCharset charset, int comIndex = -1, MicrosClock clock = HostMicros);
    ~Utf8Line() override;
    Utf8Line(const Utf8Line&) = delete;
    Utf8Line& operator=(const Utf8Line&) = delete;

    // Asks the terminal where its cursor is before and after a three-byte
    // UTF-8 character: one column on means UTF-8. Waits for the answers at
    // most kProbeMicros; erases what it drew. Only a line wired for auto
    // that has not asked yet asks; every other returns Check().
    TerminalCheck Probe();
    TerminalCheck Check() const { return check_; }
    bool Translating() const { return utf8_; }
    LineCharset Charset() const { return charset_; }

    bool Send(uint8_t ch) override;
    bool Receive(LineChar& ch) override;
    bool Pump() override;
    bool SendBlocked() const override { return !pending_.empty() || inner_->SendBlocked(); }
    // A character begun is timed: the line may answer differently later.
    bool StillBetweenCalls() const override { return inner_->StillBetweenCalls() && !input_.Pending(); }
    // A Send changes nothing the line answers but what its inner line's does.
    const int64_t* SendChanges() const override { return inner_->SendChanges(); }

private:
    bool Flush();
    void Put(std::string_view bytes);
    // A byte from the caller through the translation into ready_.
    void Take(LineChar raw);
    // Waits up to `micros` for the inner line to have input.
    void WaitForInput(uint64_t micros) const;

    LineCharset charset_;
    int comIndex_;
    MicrosClock clock_;
    bool utf8_;
    TerminalCheck check_ = TerminalCheck::NotAsked;
    Utf8Output output_;
    Utf8Input input_;
    uint64_t lastByte_ = 0;       // when the caller's last byte of an unfinished character came
    std::string pending_;         // line bytes the inner line has not taken yet
    std::deque<LineChar> ready_;  // door characters not handed out yet
};

// The probe on COM port `index` (0..7) when its line is wired for auto;
// NotAsked for any other port.
TerminalCheck ProbeComTerminal(uint8_t index);

// What COM port `index` says to the caller's terminal, for the call's log:
// "utf8" or "cp437", with how auto found it: "utf8 (detected)",
// "cp437 (detected)", "cp437 (no answer)", "cp437 (not asked)"; "cp437" for
// a port that no UTF-8 layer is wired on.
std::string_view ComTerminal(uint8_t index);

}  // namespace pc
