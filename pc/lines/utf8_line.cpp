#include "pc/lines/utf8_line.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "pc/base/ascii.h"

namespace pc {

namespace {

constexpr uint8_t kUnknown = '?';
constexpr std::size_t kComPorts = 8;
constexpr uint64_t kSliceMicros = 10000;

constexpr Utf8Glyph Raw(uint8_t ch) {
    Utf8Glyph glyph;
    glyph.bytes[0] = static_cast<char>(ch);
    glyph.length = 1;
    return glyph;
}

constexpr bool Acts(uint8_t ch) {
    return ch == 0x00 || ch == 0x07 || ch == 0x08 || ch == 0x09 || ch == 0x0A || ch == 0x0D || ch == kEsc;
}

// Every door byte as text: the glyph, or the byte itself for a code that acts.
const std::array<Utf8Glyph, 256> kTextForms = [] {
    std::array<Utf8Glyph, 256> forms{};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const auto ch = static_cast<uint8_t>(i);
        forms[i] = Acts(ch) ? Raw(ch) : Cp437Glyph(ch);
    }
    return forms;
}();

constexpr bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

uint8_t DoorByte(uint32_t codePoint) {
    uint8_t ch = kUnknown;
    // Below 0x80 only an over-long form can get here: never a control code.
    if (codePoint < 0x80 || !Cp437FromCodePoint(codePoint, ch)) return kUnknown;
    return ch;
}

// ░ (U+2591): three bytes in UTF-8, one column on a UTF-8 terminal, three
// on a code page 437 one.
constexpr std::string_view kProbe = "\x1b[6n\xe2\x96\x91\x1b[6n";

struct CursorPosition {
    int row = 0;
    int col = 0;
};

// Picks cursor position reports (ESC [ row ; col R) out of the caller's
// bytes; every other byte, a sequence that turns out to be none included,
// goes on in order.
class PositionReports {
public:
    // `byte` in; the bytes that are not part of a report appended to `other`.
    std::optional<CursorPosition> Feed(uint8_t byte, std::string& other) {
        if (held_.empty()) {
            if (byte == kEsc) {
                held_ += static_cast<char>(byte);
            } else {
                other += static_cast<char>(byte);
            }
            return std::nullopt;
        }
        const bool digits = held_.size() >= 2;
        if ((held_.size() == 1 && byte == '[') ||
            (digits && ((byte >= '0' && byte <= '9') || byte == ';') && held_.size() < kLongest)) {
            held_ += static_cast<char>(byte);
            return std::nullopt;
        }
        if (digits && byte == 'R') {
            std::optional<CursorPosition> position = Parse(std::string_view(held_).substr(2));
            if (!position) other += held_ + 'R';
            held_.clear();
            return position;
        }
        other += held_;
        held_.clear();
        return Feed(byte, other);
    }
    // The bytes held for a report that never came.
    void Release(std::string& other) {
        other += held_;
        held_.clear();
    }

private:
    static constexpr std::size_t kLongest = 16;

    static std::optional<CursorPosition> Parse(std::string_view text) {
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos) return std::nullopt;
        CursorPosition p;
        const std::string_view row = text.substr(0, semicolon);
        const std::string_view col = text.substr(semicolon + 1);
        const auto r = std::from_chars(row.data(), row.data() + row.size(), p.row);
        const auto c = std::from_chars(col.data(), col.data() + col.size(), p.col);
        if (r.ec != std::errc() || r.ptr != row.data() + row.size() || c.ec != std::errc() ||
            c.ptr != col.data() + col.size() || row.empty() || col.empty()) {
            return std::nullopt;
        }
        return p;
    }

    std::string held_;
};

std::array<Utf8Line*, kComPorts> comLines{};

}  // namespace

Utf8Glyph Utf8Output::Encode(uint8_t ch) {
    if (state_ != State::Text && ch < 0x80 && ch != kEsc) {
        if (state_ == State::Esc) {
            state_ = ch == '[' ? State::Csi : State::Text;
        } else if (ch >= 0x40 && ch <= 0x7E) {
            state_ = State::Text;  // the final byte
        }
        return Raw(ch);
    }
    state_ = ch == kEsc ? State::Esc : State::Text;
    return kTextForms[ch];
}

uint8_t Utf8Input::Feed(uint8_t byte, std::array<uint8_t, 2>& out) {
    if (skipping_ && IsContinuation(byte)) return 0;
    skipping_ = false;
    if (size_ == 0 && byte < 0x80) {
        out[0] = byte;
        return 1;
    }
    bytes_[size_++] = static_cast<char>(byte);
    const Utf8Char c = DecodeUtf8({bytes_.data(), size_});
    switch (c.status) {
        case Utf8Char::Status::Incomplete:
            return 0;
        case Utf8Char::Status::Complete:
            size_ = 0;
            out[0] = DoorByte(c.codePoint);
            return 1;
        case Utf8Char::Status::Invalid:
            break;
    }
    // The first c.length bytes are one broken character. A byte that cut a
    // sequence short starts afresh; after a bad lead byte or a stray
    // continuation byte, the continuation bytes that follow belong to it.
    const bool cutShort = c.length < size_;
    size_ = 0;
    out[0] = kUnknown;
    if (!cutShort) {
        skipping_ = true;
        return 1;
    }
    std::array<uint8_t, 2> next{};
    const uint8_t more = Feed(byte, next);
    out[1] = next[0];
    return static_cast<uint8_t>(1 + std::min<uint8_t>(more, 1));
}

bool Utf8Input::Expire(uint8_t& ch) {
    if (size_ == 0) return false;
    size_ = 0;
    skipping_ = true;  // the rest of it, should it come late
    ch = kUnknown;
    return true;
}

Utf8Line::Utf8Line(std::unique_ptr<SerialLine> inner, LineCharset charset, int comIndex, MicrosClock clock)
    : LineLayer(std::move(inner)),
      charset_(charset),
      comIndex_(comIndex),
      clock_(clock),
      utf8_(charset == LineCharset::Utf8) {
    if (comIndex_ >= 0 && static_cast<std::size_t>(comIndex_) < kComPorts) comLines[comIndex_] = this;
}

Utf8Line::~Utf8Line() {
    if (comIndex_ >= 0 && static_cast<std::size_t>(comIndex_) < kComPorts && comLines[comIndex_] == this) {
        comLines[comIndex_] = nullptr;
    }
}

bool Utf8Line::Flush() {
    std::size_t sent = 0;
    while (sent < pending_.size() && inner_->Send(static_cast<uint8_t>(pending_[sent]))) ++sent;
    pending_.erase(0, sent);
    return sent > 0;
}

void Utf8Line::Put(std::string_view bytes) {
    pending_ += bytes;
    Flush();
}

bool Utf8Line::Send(uint8_t ch) {
    if (!pending_.empty() && (Flush(), !pending_.empty())) return false;
    if (!utf8_) return inner_->Send(ch);
    const Utf8Glyph glyph = output_.Encode(ch);
    uint8_t sent = 0;
    while (sent < glyph.length && inner_->Send(static_cast<uint8_t>(glyph.bytes[sent]))) ++sent;
    pending_.append(glyph.bytes.data() + sent, glyph.length - sent);
    return true;
}

void Utf8Line::Take(LineChar raw) {
    if (!utf8_) {
        ready_.push_back(raw);
        return;
    }
    std::array<uint8_t, 2> out{};
    const uint8_t count = input_.Feed(raw.value, out);
    for (uint8_t i = 0; i < count; ++i) ready_.push_back({out[i], raw.faults});
    if (input_.Pending()) lastByte_ = clock_();
}

bool Utf8Line::Receive(LineChar& ch) {
    if (ready_.empty()) {
        if (!utf8_) return inner_->Receive(ch);
        LineChar raw;
        while (ready_.empty() && inner_->Receive(raw)) Take(raw);
        uint8_t unknown = 0;
        if (ready_.empty() && input_.Pending() && clock_() - lastByte_ >= kCharMicros && input_.Expire(unknown)) {
            ready_.push_back({unknown, 0});
        }
        if (ready_.empty()) return false;
    }
    ch = ready_.front();
    ready_.pop_front();
    return true;
}

bool Utf8Line::Pump() {
    const bool flushed = !pending_.empty() && Flush();
    return inner_->Pump() || flushed;
}

void Utf8Line::WaitForInput(uint64_t micros) const {
    pollfd watched{inner_->WaitDescriptor(), POLLIN, 0};
    if (watched.fd < 0) return;
    ::poll(&watched, 1, static_cast<int>(std::max<uint64_t>(micros / 1000, 1)));
}

TerminalCheck Utf8Line::Probe() {
    if (charset_ != LineCharset::Auto || check_ != TerminalCheck::NotAsked) return check_;
    PositionReports reports;
    std::array<CursorPosition, 2> positions{};
    std::size_t answers = 0;
    std::string typed;  // what the caller typed meanwhile
    // Takes in the caller's bytes until `done` or `micros` have passed.
    const auto await = [&](auto done, uint64_t micros) {
        const uint64_t start = clock_();
        for (uint64_t now = start; now - start < micros; now = clock_()) {
            // What is queued goes out before the wait.
            Flush();
            inner_->Pump();
            LineChar raw;
            while (!done() && inner_->Receive(raw)) {
                if (auto position = reports.Feed(raw.value, typed); position && answers < positions.size()) {
                    positions[answers++] = *position;
                }
            }
            // A caller who hung up answers nothing more.
            if (done() || (inner_->ModemInputs() & kLineDcd) == 0) return;
            // Short waits: a host line may hold what was just queued for
            // its next pump, to write it together with more.
            WaitForInput(std::min<uint64_t>(micros - (now - start), kSliceMicros));
        }
    };
    await([this] { return !inner_->Negotiating(); }, kProbeMicros);
    Put(kProbe);
    await([&] { return answers == positions.size(); }, kProbeMicros);
    reports.Release(typed);

    const bool oneColumn =
        answers == 2 && positions[1].row == positions[0].row && positions[1].col == positions[0].col + 1;
    check_ = answers < 2 ? TerminalCheck::NoAnswer : oneColumn ? TerminalCheck::Utf8 : TerminalCheck::Cp437;
    utf8_ = check_ == TerminalCheck::Utf8;
    // Back to where the probe began (three columns back when the terminal
    // never said), and the row from there cleared.
    if (answers > 0) {
        Put("\x1b[" + std::to_string(positions[0].row) + ';' + std::to_string(positions[0].col) + 'H');
    } else {
        Put("\b\b\b");
    }
    Put("\x1b[K");
    for (char byte : typed) Take({static_cast<uint8_t>(byte), 0});
    return check_;
}

TerminalCheck ProbeComTerminal(uint8_t index) {
    return index < kComPorts && comLines[index] != nullptr ? comLines[index]->Probe() : TerminalCheck::NotAsked;
}

std::string_view ComTerminal(uint8_t index) {
    const Utf8Line* line = index < kComPorts ? comLines[index] : nullptr;
    if (line == nullptr) return "cp437";
    switch (line->Check()) {
        case TerminalCheck::Utf8: return "utf8 (detected)";
        case TerminalCheck::Cp437: return "cp437 (detected)";
        case TerminalCheck::NoAnswer: return "cp437 (no answer)";
        case TerminalCheck::NotAsked: break;
    }
    if (line->Charset() == LineCharset::Auto) return "cp437 (not asked)";
    return line->Translating() ? "utf8" : "cp437";
}

}  // namespace pc
