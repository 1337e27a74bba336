// The BIOS keyboard buffer, the decoder of host terminal key sequences
// (xterm, rxvt and the linux console) and the scripted keyboard of tests.
#include "pc/board/keyboard.h"

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "pc/base/ascii.h"
#include "pc/board/clock.h"
#include "pc/base/cp437.h"

namespace pc {

namespace {

constexpr std::size_t kBufferSize = 16;
constexpr std::size_t kMaxPending = 32;  // longer unfinished sequences are garbage
constexpr std::size_t kMaxTypeAhead = 4096;  // keys typed ahead beyond this are dropped
constexpr uint8_t kScanEsc = 1;
constexpr uint8_t kScanAltO = 24;
constexpr uint8_t kScanAltDigit1 = 120;  // Alt-1 .. Alt-9, then Alt-0
constexpr uint8_t kScanShiftTab = 15;
constexpr PcKey kCtrlAt = {0, 3};

// Scan codes of the US layout for the printable characters and the keys
// that type control characters.
constexpr std::array<uint8_t, 128> MakeScanTable() {
    std::array<uint8_t, 128> table{};
    struct Row {
        std::string_view plain, shifted;
        uint8_t firstScan;
    };
    constexpr std::array<Row, 4> rows = {{
        {"1234567890-=", "!@#$%^&*()_+", 2},
        {"qwertyuiop[]", "QWERTYUIOP{}", 16},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
    }};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.plain.size(); ++i) {
            table[static_cast<uint8_t>(row.plain[i])] = static_cast<uint8_t>(row.firstScan + i);
            table[static_cast<uint8_t>(row.shifted[i])] = static_cast<uint8_t>(row.firstScan + i);
        }
    }
    table[' '] = 57;
    for (uint8_t ctrl = 1; ctrl <= 26; ++ctrl) table[ctrl] = table['a' + ctrl - 1];
    table[8] = 14;    // Backspace
    table[9] = 15;    // Tab
    table[13] = 28;   // Enter
    table[kEsc] = kScanEsc;
    table[28] = 43;   // Ctrl-Backslash
    table[29] = 27;   // Ctrl-]
    table[30] = 7;    // Ctrl-^
    table[31] = 12;   // Ctrl-_
    return table;
}

constexpr std::array<uint8_t, 128> kScanOf = MakeScanTable();

// Function key number (0 = F1) and modifier to scan code.
enum class Modifier : uint8_t { None, Shift, Ctrl, Alt, Other };

constexpr std::array<uint8_t, 4> kFunctionBase = {scan::F1, scan::ShiftF1, scan::CtrlF1, scan::AltF1};

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
Modifier ModifierFromParam(uint32_t param) {
    switch (param) {
        case 0:
        case 1: return Modifier::None;
        case 2: return Modifier::Shift;
        case 3: return Modifier::Alt;
        case 5: return Modifier::Ctrl;
        default: return Modifier::Other;
    }
}

enum class Parse : uint8_t { Incomplete, Key, Drop };

struct Parsed {
    Parse what;
    std::size_t length;  // bytes consumed (Key, Drop)
    PcKey key;
};

Parsed Incomplete() { return {Parse::Incomplete, 0, {}}; }
Parsed Drop(std::size_t length) { return {Parse::Drop, length, {}}; }
Parsed Extended(uint8_t scanCode, std::size_t length) { return {Parse::Key, length, {0, scanCode}}; }

Parsed FunctionKey(uint8_t index, Modifier modifier, std::size_t length) {
    if (modifier == Modifier::Other) return Drop(length);
    return Extended(static_cast<uint8_t>(kFunctionBase[static_cast<uint8_t>(modifier)] + index), length);
}

// Cursor and editing keys named by a final byte (CSI or SS3), modifiers
// ignored; function keys F1-F4 as P-S.
Parsed FinalKey(uint8_t final, Modifier modifier, std::size_t length) {
    switch (final) {
        case 'A': return Extended(scan::Up, length);
        case 'B': return Extended(scan::Down, length);
        case 'C': return Extended(scan::Right, length);
        case 'D': return Extended(scan::Left, length);
        case 'H': return Extended(scan::Home, length);
        case 'F': return Extended(scan::End, length);
        case 'P':
        case 'Q':
        case 'R':
        case 'S': return FunctionKey(static_cast<uint8_t>(final - 'P'), modifier, length);
        default: return Drop(length);
    }
}

struct TildeKey {
    uint8_t number;
    uint8_t scanCode;   // a cursor or editing key, or 0
    int8_t function;    // F-key index, or -1
    bool shifted;       // the legacy codes of already shifted F-keys
};

constexpr std::array<TildeKey, 26> kTildeKeys = {{
    {1, scan::Home, -1, false}, {2, scan::Insert, -1, false}, {3, scan::Delete, -1, false},
    {4, scan::End, -1, false},  {5, scan::PgUp, -1, false},   {6, scan::PgDn, -1, false},
    {7, scan::Home, -1, false}, {8, scan::End, -1, false},    {11, 0, 0, false},
    {12, 0, 1, false},          {13, 0, 2, false},            {14, 0, 3, false},
    {15, 0, 4, false},          {17, 0, 5, false},            {18, 0, 6, false},
    {19, 0, 7, false},          {20, 0, 8, false},            {21, 0, 9, false},
    {25, 0, 2, true},           {26, 0, 3, true},             {28, 0, 4, true},
    {29, 0, 5, true},           {31, 0, 6, true},             {32, 0, 7, true},
    {33, 0, 8, true},           {34, 0, 9, true},
}};

// Keys that end in '~' (xterm, linux), '$' (rxvt shift), '^' (rxvt ctrl)
// or '@' (rxvt ctrl-shift).
Parsed NumberedKey(uint32_t number, Modifier modifier, std::size_t length) {
    for (const TildeKey& key : kTildeKeys) {
        if (key.number != number) continue;
        if (key.scanCode != 0) return Extended(key.scanCode, length);
        const auto index = static_cast<uint8_t>(key.function);
        if (!key.shifted) return FunctionKey(index, modifier, length);
        return modifier == Modifier::None ? FunctionKey(index, Modifier::Shift, length) : Drop(length);
    }
    return Drop(length);
}

struct Params {
    bool valid = true;  // only digits and ';'
    uint32_t first = 0;
    uint32_t second = 0;
};

Params ReadParams(std::string_view text) {
    Params params;
    std::size_t index = 0;
    for (char ch : text) {
        if (ch == ';') {
            ++index;
        } else if (ch >= '0' && ch <= '9' && index < 2) {
            uint32_t& value = index == 0 ? params.first : params.second;
            value = value * 10 + static_cast<uint32_t>(ch - '0');
            if (value > 1000) params.valid = false;
        } else {
            params.valid = false;
        }
    }
    return params;
}

bool IsParam(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// ESC [ ...: a control sequence, or the linux console's ESC [ [ A-E.
Parsed ParseCsi(std::string_view s) {
    if (s.size() < 3) return Incomplete();
    if (s[2] == '[') {
        if (s.size() < 4) return Incomplete();
        const uint8_t final = static_cast<uint8_t>(s[3]);
        if (final >= 'A' && final <= 'E') return FunctionKey(static_cast<uint8_t>(final - 'A'), Modifier::None, 4);
        return Drop(4);
    }
    std::size_t i = 2;
    while (i < s.size() && IsParam(static_cast<uint8_t>(s[i]))) ++i;
    const std::size_t paramsEnd = i;
    while (i < s.size() && IsIntermediate(static_cast<uint8_t>(s[i]))) ++i;
    if (i == s.size()) return Incomplete();
    const uint8_t final = static_cast<uint8_t>(s[i]);
    if (!IsFinal(final)) return Drop(i);  // broken off: the byte starts afresh
    const std::size_t length = i + 1;
    const Params params = ReadParams(s.substr(2, paramsEnd - 2));
    if (!params.valid || paramsEnd != i) return Drop(length);
    switch (final) {
        case '~': return NumberedKey(params.first, ModifierFromParam(params.second), length);
        case '$': return NumberedKey(params.first, Modifier::Shift, length);
        case '^': return NumberedKey(params.first, Modifier::Ctrl, length);
        case '@': return NumberedKey(params.first, Modifier::Other, length);
        case 'Z': return Extended(kScanShiftTab, length);
        default: return FinalKey(final, ModifierFromParam(params.second), length);
    }
}

// ESC O ...: keys in application mode, possibly with a modifier digit. ESC O
// followed by anything else was Alt-O.
Parsed ParseSs3(std::string_view s) {
    if (s.size() < 3) return Incomplete();
    std::size_t i = 2;
    while (i < s.size() && IsParam(static_cast<uint8_t>(s[i]))) ++i;
    if (i == s.size()) return Incomplete();
    const uint8_t final = static_cast<uint8_t>(s[i]);
    if (!IsFinal(final)) return i == 2 ? Extended(kScanAltO, 2) : Drop(i);
    const Params params = ReadParams(s.substr(2, i - 2));
    if (!params.valid) return Drop(i + 1);
    return FinalKey(final, ModifierFromParam(params.first), i + 1);
}

// A sequence that starts with ESC.
Parsed ParseEscape(std::string_view s) {
    if (s.size() < 2) return Incomplete();
    const uint8_t next = static_cast<uint8_t>(s[1]);
    if (next == '[') return ParseCsi(s);
    if (next == 'O') return ParseSs3(s);
    if (next == kEsc) return {Parse::Key, 1, {kEsc, kScanEsc}};  // the second ESC starts afresh
    if (next >= 'a' && next <= 'z') return Extended(kScanOf[next], 2);
    if (next >= 'A' && next <= 'Z') return Extended(kScanOf[next], 2);
    if (next >= '1' && next <= '9') return Extended(static_cast<uint8_t>(kScanAltDigit1 + next - '1'), 2);
    if (next == '0') return Extended(static_cast<uint8_t>(kScanAltDigit1 + 9), 2);
    return Drop(2);
}

// A UTF-8 character typed on the host: its code page 437 byte, if it has one.
Parsed ParseUtf8(std::string_view s) {
    const Utf8Char c = DecodeUtf8(s);
    if (c.status == Utf8Char::Status::Incomplete) return Incomplete();
    uint8_t ch = 0;
    if (c.status == Utf8Char::Status::Invalid || !Cp437FromCodePoint(c.codePoint, ch)) return Drop(c.length);
    return {Parse::Key, c.length, {ch, 0}};
}

struct ScriptedKey {
    PcKey key;
    uint32_t atTicks;
};

struct KeyboardState {
    std::array<PcKey, kBufferSize> buffer{};
    std::size_t head = 0;
    std::size_t count = 0;
    TerminalKeyDecoder terminal;  // the terminal's unfinished sequence
    std::deque<PcKey> typeAhead;  // terminal keys waiting for room in the buffer
    std::vector<ScriptedKey> script;
};

KeyboardState Keyboard;

}  // namespace

bool KeyWaiting() { return Keyboard.count > 0; }

PcKey TakeKey() {
    if (Keyboard.count == 0) return {0, 0};
    const PcKey key = Keyboard.buffer[Keyboard.head];
    Keyboard.head = (Keyboard.head + 1) % kBufferSize;
    --Keyboard.count;
    return key;
}

void PushKey(PcKey key) {
    if (Keyboard.count == kBufferSize) return;  // a full buffer drops the key
    Keyboard.buffer[(Keyboard.head + Keyboard.count) % kBufferSize] = key;
    ++Keyboard.count;
}

namespace {

// A key from the terminal: into the buffer behind those typed before it.
void TypeKey(PcKey key) {
    if (Keyboard.typeAhead.size() < kMaxTypeAhead) Keyboard.typeAhead.push_back(key);
}

void ReleaseTypeAhead() {
    while (!Keyboard.typeAhead.empty() && Keyboard.count < kBufferSize) {
        PushKey(Keyboard.typeAhead.front());
        Keyboard.typeAhead.pop_front();
    }
}

}  // namespace

PcKey KeyForByte(uint8_t byte) {
    if (byte == 0) return kCtrlAt;
    if (byte == 0x7F) return {8, kScanOf[8]};  // the Backspace key of most terminals
    if (byte >= 0x80) return {byte, 0};
    return {byte, kScanOf[byte]};
}

void FeedTerminalBytes(std::string_view bytes) { FeedTerminalBytes(Keyboard.terminal, bytes); }

void FlushPendingEscape() { FlushPendingEscape(Keyboard.terminal); }

void FeedTerminalBytes(TerminalKeyDecoder& decoder, std::string_view bytes) {
    decoder.pending.append(bytes);
    const std::string_view s = decoder.pending;
    std::size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if (b != kEsc && b < 0x80) {
            TypeKey(KeyForByte(b));
            ++i;
            continue;
        }
        const Parsed parsed = b == kEsc ? ParseEscape(s.substr(i)) : ParseUtf8(s.substr(i));
        if (parsed.what == Parse::Incomplete) break;
        if (parsed.what == Parse::Key) TypeKey(parsed.key);
        i += parsed.length;
    }
    decoder.pending.erase(0, i);
    if (decoder.pending.size() > kMaxPending) decoder.pending.clear();
    ReleaseTypeAhead();
}

void FlushPendingEscape(TerminalKeyDecoder& decoder) {
    if (decoder.pending == "\x1b") {
        TypeKey({kEsc, kScanEsc});
    } else if (decoder.pending == "\x1bO") {
        TypeKey({0, kScanAltO});
    }
    decoder.pending.clear();  // anything else was cut short: dropped
    ReleaseTypeAhead();
}

bool TerminalBytesPending() { return !Keyboard.terminal.pending.empty(); }

void ScriptKey(PcKey key, uint32_t atTicks) {
    Keyboard.script.push_back({key, atTicks});
    ReleaseWaitingKeys();
}

void ScriptText(std::string_view text, uint32_t atTicks) {
    for (char ch : text) Keyboard.script.push_back({KeyForByte(static_cast<uint8_t>(ch)), atTicks});
    ReleaseWaitingKeys();
}

void ReleaseWaitingKeys() {
    ReleaseTypeAhead();
    if (Keyboard.script.empty()) return;
    const uint32_t now = BiosTicks();
    auto it = Keyboard.script.begin();
    while (it != Keyboard.script.end() && Keyboard.count < kBufferSize) {
        if (it->atTicks <= now) {
            PushKey(it->key);
            it = Keyboard.script.erase(it);
        } else {
            ++it;
        }
    }
}

void ResetKeyboard() { Keyboard = KeyboardState{}; }

}  // namespace pc
