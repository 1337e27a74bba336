#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/lines/memory_line.h"
#include "pc/lines/telnet_line.h"
#include "pc/lines/utf8_line.h"

namespace {

using pc::LineCharset;
using pc::MemoryLine;
using pc::TerminalCheck;
using pc::Utf8Line;

// A clock that moves on 10 ms each time it is read.
uint64_t now = 0;
uint64_t SteppingClock() { return now += 10000; }
uint64_t StillClock() { return now; }

struct Wired {
    MemoryLine* far = nullptr;
    std::unique_ptr<Utf8Line> line;
};

Wired Wire(LineCharset charset, pc::MicrosClock clock = StillClock, int comIndex = -1) {
    auto inner = std::make_unique<MemoryLine>();
    Wired w;
    w.far = inner.get();
    w.line = std::make_unique<Utf8Line>(std::move(inner), charset, comIndex, clock);
    return w;
}

std::string SendAll(Utf8Line& line, MemoryLine& far, std::string_view door) {
    for (char ch : door) EXPECT_TRUE(line.Send(static_cast<uint8_t>(ch)));
    return far.TakeSent();
}

std::string ReceiveAll(Utf8Line& line) {
    std::string door;
    pc::LineChar ch;
    while (line.Receive(ch)) door += static_cast<char>(ch.value);
    return door;
}

TEST(Utf8Line, DoorTextGoesOutAsTheGlyphsUtf8AndActingCodesAsThey) {
    using namespace std::string_literals;
    struct Case {
        std::string door;
        std::string caller;
    };
    const std::vector<Case> cases = {
        {"Caf\x82", "Café"},
        {"\xB0\xB1\xB2\xDB \xC9\xCD\xBB\xBA\xC8\xCD\xBC", "░▒▓█ ╔═╗║╚═╝"},
        {"\x01\x03\x10\x11\x12\x7F\xFE", "☺♥►◄↕⌂■"},
        {"a\r\n\b\a\t\0z"s, "a\r\n\b\a\t\0z"s},
        {"\x1b[2J\x1b[1;33mA\x1b[0m\x1b[10;1H\x1b[K\x1b" "7", "\x1b[2J\x1b[1;33mA\x1b[0m\x1b[10;1H\x1b[K\x1b" "7"},
        // After an ANSI sequence ends, text is text again.
        {"\x1b[m\x10", "\x1b[m►"},
    };
    for (const Case& c : cases) {
        Wired w = Wire(LineCharset::Utf8);
        EXPECT_EQ(SendAll(*w.line, *w.far, c.door), c.caller) << c.caller;
    }
    Wired plain = Wire(LineCharset::Auto);
    EXPECT_EQ(SendAll(*plain.line, *plain.far, "Caf\x82\x01"), "Caf\x82\x01") << "not asked yet: code page 437";
}

TEST(Utf8Line, TypedUtf8ComesInAsOneCodePage437ByteACharacter) {
    struct Case {
        std::string caller;
        std::string door;
    };
    const std::vector<Case> cases = {
        {"Café ü", "Caf\x82 \x81"},
        {"½░", "\xAB\xB0"},
        {"☺x😀", "?x?"},                      // a low glyph is no control code; no cp437 form
        {"\x7F\b\x1b[A\r", "\x7F\b\x1b[A\r"},  // keys pass as they are
        {"\xC3" "A", "?A"},                     // cut short by ASCII
        {"\xE2\x96\xC3\xA9", "?\x82"},          // cut short by a new character
        {"\x80\x80\x80\x80x", "?x"},            // stray continuation bytes: one character
        {"\xFF\xBF\xBFy", "?y"},
        {"\xE0\x81\x81\xC0\x80", "??"},         // over-long forms never become control codes
    };
    for (const Case& c : cases) {
        Wired w = Wire(LineCharset::Utf8);
        w.far->Queue(c.caller);
        EXPECT_EQ(ReceiveAll(*w.line), c.door) << c.caller;
    }
}

TEST(Utf8Line, ALeadByteLeftAloneBecomesOneQuestionMarkAfterAWhile) {
    now = 0;
    Wired w = Wire(LineCharset::Utf8);
    w.far->Queue("\xC3");
    EXPECT_EQ(ReceiveAll(*w.line), "");
    EXPECT_FALSE(w.line->StillBetweenCalls());
    now += Utf8Line::kCharMicros;
    EXPECT_EQ(ReceiveAll(*w.line), "?");
    w.far->Queue("\xA9z");  // its late rest is part of the same character
    EXPECT_EQ(ReceiveAll(*w.line), "z");
}

TEST(Utf8Line, AGlyphTheHostCannotTakeWholeWaitsAndHoldsTheNextCharacter) {
    Wired w = Wire(LineCharset::Utf8);
    w.far->SetSendLimit(1);
    EXPECT_TRUE(w.line->Send(0xDB));  // █: three bytes
    EXPECT_TRUE(w.line->SendBlocked());
    EXPECT_FALSE(w.line->Send('x'));
    w.far->SetSendLimit(MemoryLine::kNoLimit);
    w.line->Pump();
    EXPECT_TRUE(w.line->Send('x'));
    EXPECT_EQ(w.far->TakeSent(), "█x");
}

constexpr std::string_view kProbe = "\x1b[6n\xe2\x96\x91\x1b[6n";

TEST(Utf8Line, AutoAsksTheTerminalAndErasesWhatTheQuestionDrew) {
    struct Case {
        const char* answers;
        TerminalCheck check;
        const char* erase;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"\x1b[5;1R\x1b[5;2R", TerminalCheck::Utf8, "\x1b[5;1H\x1b[K", "utf8 (detected)"},
        {"\x1b[12;7R\x1b[12;10R", TerminalCheck::Cp437, "\x1b[12;7H\x1b[K", "cp437 (detected)"},
        {"\x1b[1;1R\x1b[1;3R", TerminalCheck::Cp437, "\x1b[1;1H\x1b[K", "cp437 (detected)"},
        {"", TerminalCheck::NoAnswer, "\b\b\b\x1b[K", "cp437 (no answer)"},
        {"\x1b[3;1R", TerminalCheck::NoAnswer, "\x1b[3;1H\x1b[K", "cp437 (no answer)"},
    };
    for (const Case& c : cases) {
        now = 0;
        Wired w = Wire(LineCharset::Auto, SteppingClock, 2);
        EXPECT_EQ(pc::ComTerminal(2), "cp437 (not asked)");
        w.far->Queue(c.answers);
        EXPECT_EQ(pc::ProbeComTerminal(2), c.check) << c.log;
        EXPECT_LE(now, Utf8Line::kProbeMicros + 20000) << c.log;
        EXPECT_EQ(w.far->TakeSent(), std::string(kProbe) + c.erase) << c.log;
        EXPECT_EQ(pc::ComTerminal(2), c.log);
        EXPECT_EQ(SendAll(*w.line, *w.far, "\x82"), c.check == TerminalCheck::Utf8 ? "é" : "\x82") << c.log;
        EXPECT_EQ(w.line->Probe(), c.check) << "asked once only";
        EXPECT_EQ(w.far->TakeSent(), "");
    }
    EXPECT_EQ(pc::ComTerminal(2), "cp437") << "no line on the port any more";
}

TEST(Utf8Line, WhatTheCallerTypesDuringTheQuestionReachesTheDoor) {
    Wired w = Wire(LineCharset::Auto, SteppingClock);
    w.far->Queue("y\x1b[5;1R\xc3\xa9\x1b[x\x1b[5;2R\x1b[A");
    EXPECT_EQ(w.line->Probe(), TerminalCheck::Utf8);
    EXPECT_EQ(ReceiveAll(*w.line), "y\x82\x1b[x\x1b[A");
}

// A telnet client may hold back what its terminal answers until it has taken
// the door's offers: the question waits for its answers to them, at most as
// long as for the terminal's.
TEST(Utf8Line, TheQuestionWaitsForTheTelnetClientsAnswers) {
    const char kAnswers[] = "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00";
    const std::string answers(kAnswers, sizeof kAnswers - 1);
    for (const std::string& client : {answers, std::string()}) {
        now = 0;
        auto memory = std::make_unique<MemoryLine>();
        MemoryLine& far = *memory;
        auto telnet = std::make_unique<pc::TelnetLine>(std::move(memory));
        pc::TelnetLine& negotiating = *telnet;
        far.TakeSent();
        Utf8Line line(std::move(telnet), LineCharset::Auto, -1, SteppingClock);
        far.Queue(client);
        line.Probe();
        EXPECT_EQ(negotiating.Negotiating(), client.empty());
        EXPECT_EQ(far.TakeSent().substr(0, kProbe.size()), kProbe);
        EXPECT_GE(now, client.empty() ? 2 * Utf8Line::kProbeMicros : Utf8Line::kProbeMicros);
    }
}

TEST(Utf8Line, ACallerWhoHangsUpIsNotWaitedFor) {
    now = 0;
    Wired w = Wire(LineCharset::Auto, SteppingClock);
    w.far->SetModemInputs(pc::kLineDsr | pc::kLineCts);
    EXPECT_EQ(w.line->Probe(), TerminalCheck::NoAnswer);
    EXPECT_LT(now, Utf8Line::kProbeMicros / 10);
}

TEST(Utf8Line, OnlyALineWiredForAutoAsks) {
    Wired w = Wire(LineCharset::Utf8, SteppingClock, 0);
    EXPECT_EQ(pc::ProbeComTerminal(0), TerminalCheck::NotAsked);
    EXPECT_EQ(w.far->TakeSent(), "");
    EXPECT_EQ(pc::ComTerminal(0), "utf8");
    EXPECT_EQ(pc::ProbeComTerminal(5), TerminalCheck::NotAsked);
}

}  // namespace
