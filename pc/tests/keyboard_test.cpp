#include "pc/board/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/board/clock.h"
#include "pc/testing/testing.h"

namespace {

using pc::PcKey;

std::vector<PcKey> Drain() {
    std::vector<PcKey> keys;
    while (pc::KeyWaiting()) keys.push_back(pc::TakeKey());
    return keys;
}

std::string Describe(const std::vector<PcKey>& keys) {
    std::string text;
    for (const PcKey& key : keys) {
        text += '(';
        text += std::to_string(key.ascii);
        text += ',';
        text += std::to_string(key.scan);
        text += ')';
    }
    return text;
}

PcKey Ext(uint8_t scanCode) { return {0, scanCode}; }

struct SequenceCase {
    const char* bytes;
    std::vector<PcKey> keys;
};

// Terminal input and the PC keys it stands for. Each case ends in a plain
// letter so that a sequence swallowing too much or too little shows.
const std::vector<SequenceCase>& SequenceCases() {
    static const std::vector<SequenceCase> cases = {
        {"a\r\x7f\b\t\x03Q", {{'a', 30}, {13, 28}, {8, 14}, {8, 14}, {9, 15}, {3, 46}, {'Q', 16}}},
        {"\x1bOP\x1bOS\x1b[11~\x1b[14~x", {Ext(59), Ext(62), Ext(59), Ext(62), {'x', 45}}},
        {"\x1b[[A\x1b[[Ex", {Ext(59), Ext(63), {'x', 45}}},
        {"\x1b[15~\x1b[17~\x1b[21~x", {Ext(63), Ext(64), Ext(68), {'x', 45}}},
        {"\x1b[1;2P\x1b[15;2~\x1b[21;2~\x1b[25~\x1b[34~x", {Ext(84), Ext(88), Ext(93), Ext(86), Ext(93), {'x', 45}}},
        {"\x1b[1;5P\x1b[21;5~\x1b[21^\x1b[15;3~x", {Ext(94), Ext(103), Ext(103), Ext(108), {'x', 45}}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD\x1b[1;5Ax", {Ext(72), Ext(80), Ext(77), Ext(75), Ext(72), Ext(75), Ext(72), {'x', 45}}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOFx", {Ext(71), Ext(79), Ext(71), Ext(79), Ext(71), Ext(79), {'x', 45}}},
        {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~x", {Ext(73), Ext(81), Ext(82), Ext(83), {'x', 45}}},
        {"\x1bq\x1bh\x1bx\x1b" "A\x1bmx", {Ext(16), Ext(35), Ext(45), Ext(30), Ext(50), {'x', 45}}},
        {"\x1b\x1b[Ax", {{27, 1}, Ext(72), {'x', 45}}},
        // Unknown or foreign sequences vanish whole.
        {"\x1b[99~\x1b[?1;2c\x1b[200~\x1b[1;7P\x1b[Mx", {{'x', 45}}},
        // UTF-8 typed on the host becomes code page 437; what it lacks is dropped.
        {"\xc3\xa4\xe2\x96\xa0\xe2\x82\xacx", {{0x84, 0}, {0xFE, 0}, {'x', 45}}},
    };
    return cases;
}

TEST(Keyboard, TerminalSequencesBecomePcKeys) {
    for (const SequenceCase& c : SequenceCases()) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        pc::testing::TestMachine machine;
        pc::FeedTerminalBytes(c.bytes);
        EXPECT_EQ(Describe(Drain()), Describe(c.keys));
    }
}

// The terminal may hand over a sequence in pieces: the same keys come out.
TEST(Keyboard, SequencesSplitAcrossReads) {
    for (const SequenceCase& c : SequenceCases()) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        pc::testing::TestMachine machine;
        for (const char* p = c.bytes; *p != '\0'; ++p) pc::FeedTerminalBytes(std::string_view(p, 1));
        EXPECT_EQ(Describe(Drain()), Describe(c.keys));
    }
}

TEST(Keyboard, LoneEscapeWaitsForThePause) {
    pc::testing::TestMachine machine;
    pc::FeedTerminalBytes("\x1b");
    EXPECT_FALSE(pc::KeyWaiting());
    pc::FlushPendingEscape();
    EXPECT_EQ(Describe(Drain()), Describe({{27, 1}}));
    // A sequence cut short by the pause is dropped, and what follows is fine.
    pc::FeedTerminalBytes("\x1b[1");
    pc::FlushPendingEscape();
    pc::FeedTerminalBytes("z");
    EXPECT_EQ(Describe(Drain()), Describe({{'z', 44}}));
    pc::FlushPendingEscape();  // nothing pending: nothing happens
    EXPECT_FALSE(pc::KeyWaiting());
}

TEST(Keyboard, TypedAheadKeysWaitForRoomInTheBuffer) {
    pc::testing::TestMachine machine;
    pc::FeedTerminalBytes("abcdefghijklmnopqrst\x1b[A");
    EXPECT_EQ(Drain().size(), 16u);  // what the buffer holds
    EXPECT_EQ(Describe(Drain()), "");  // the rest waits
    pc::ReleaseWaitingKeys();
    std::vector<PcKey> rest = Drain();
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_EQ(rest[0].ascii, 'q');
    EXPECT_EQ(Describe({rest.back()}), Describe({{0, pc::scan::Up}}));
}

TEST(Keyboard, PushedKeysBeyondTheBufferAreDropped) {
    pc::testing::TestMachine machine;
    for (uint8_t ch = 'a'; ch <= 't'; ++ch) pc::PushKey({ch, 0});
    const std::vector<PcKey> keys = Drain();
    ASSERT_EQ(keys.size(), 16u);
    EXPECT_EQ(keys.back().ascii, 'p');
}

TEST(Keyboard, ScriptLongerThanTheBufferArrivesWholeAsItIsRead) {
    pc::testing::TestMachine machine;
    const std::string text(40, 'k');
    pc::ScriptText(text + "\r");
    std::string read;
    for (int guard = 0; guard < 100; ++guard) {
        pc::ReleaseWaitingKeys();
        if (!pc::KeyWaiting()) break;
        read += static_cast<char>(pc::TakeKey().ascii);
    }
    EXPECT_EQ(read, text + "\r");
}

TEST(Keyboard, ScriptedKeysWaitForTheirTick) {
    pc::testing::TestMachine machine({}, 500);
    pc::ScriptKey({'b', 48}, 520);
    pc::ScriptKey({'a', 30}, 510);
    pc::ReleaseWaitingKeys();
    EXPECT_FALSE(pc::KeyWaiting());
    pc::SetManualTicks(515);
    pc::ReleaseWaitingKeys();
    EXPECT_EQ(Describe(Drain()), Describe({{'a', 30}}));
    pc::SetManualTicks(520);
    pc::ReleaseWaitingKeys();
    EXPECT_EQ(Describe(Drain()), Describe({{'b', 48}}));
}

}  // namespace
