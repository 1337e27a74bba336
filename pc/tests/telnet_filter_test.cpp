#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/lines/telnet_filter.h"

namespace {

using pc::TelnetFilter;

constexpr char kIac = '\xFF';
constexpr char kDont = '\xFE';
constexpr char kDo = '\xFD';
constexpr char kWont = '\xFC';
constexpr char kWill = '\xFB';
constexpr char kSb = '\xFA';
constexpr char kSe = '\xF0';
constexpr char kTtype = 24;
constexpr char kNaws = 31;

struct Fed {
    std::string data;
    std::string reply;
};

Fed FeedAll(TelnetFilter& filter, const std::string& bytes) {
    Fed fed;
    for (char byte : bytes) {
        if (auto data = filter.Feed(static_cast<uint8_t>(byte), fed.reply)) fed.data += static_cast<char>(*data);
    }
    return fed;
}

std::string Cmd(char verb, char option) { return std::string{kIac, verb, option}; }

TEST(TelnetFilter, StartOffersEchoSgaAndBinaryBothWays) {
    TelnetFilter filter;
    std::string reply;
    filter.Start(reply);
    EXPECT_EQ(reply, Cmd(kWill, 1) + Cmd(kWill, 3) + Cmd(kWill, 0) + Cmd(kDo, 0));
    // Nothing is in force until the client agrees.
    EXPECT_FALSE(filter.LocalOption(pc::kTelnetOptEcho));
    EXPECT_FALSE(filter.RemoteOption(pc::kTelnetOptBinary));
}

// What the caller sends, after the door's offers went out.
TEST(TelnetFilter, CallerBytes) {
    struct Case {
        const char* name;
        std::string in;
        std::string data;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"plain text and CP437 bytes", "ab\xB0\xDB\x7F", "ab\xB0\xDB\x7F", ""},
        {"doubled 0xFF is one byte", std::string{'a', kIac, kIac, 'b'}, std::string{'a', kIac, 'b'}, ""},
        {"CR NUL is one CR", std::string{'x', 13, 0, 'y'}, std::string{'x', 13, 'y'}, ""},
        {"CR LF is one CR", "x\r\ny", "x\ry", ""},
        {"bare CR and bare LF pass", "\r\rz\n", "\r\rz\n", ""},
        {"answers to the offers need no reply",
         Cmd(kDo, 1) + Cmd(kDo, 3) + Cmd(kDo, 0) + Cmd(kWill, 0) + "k", "k", ""},
        {"client's SGA is welcome", Cmd(kWill, 3), "", Cmd(kDo, 3)},
        {"unknown options refused both ways", Cmd(kDo, kTtype) + Cmd(kWill, kNaws) + Cmd(kWill, 1),
         "", Cmd(kWont, kTtype) + Cmd(kDont, kNaws) + Cmd(kDont, 1)},
        {"refusal of an unknown option stays quiet", Cmd(kDont, kTtype) + Cmd(kWont, kNaws), "", ""},
        {"subnegotiation skipped, IAC IAC inside it too",
         std::string{'a', kIac, kSb, kNaws, 0, 80, kIac, kIac, 0, 25, kIac, kSe, 'b'}, "ab", ""},
        {"other commands (NOP, GA, AYT) skipped", std::string{kIac, '\xF1', kIac, '\xF9', kIac, '\xF6', 'q'}, "q", ""},
        {"sequence split anywhere", std::string{'1', kIac}, "1", ""},
    };
    for (const Case& c : cases) {
        TelnetFilter filter;
        std::string offers;
        filter.Start(offers);
        const Fed fed = FeedAll(filter, c.in);
        EXPECT_EQ(fed.data, c.data) << c.name;
        EXPECT_EQ(fed.reply, c.reply) << c.name;
    }
}

TEST(TelnetFilter, NegotiationNeverLoops) {
    TelnetFilter filter;
    std::string offers;
    filter.Start(offers);
    // Agreement, a repeated request, then a switch off and on again.
    Fed fed = FeedAll(filter, Cmd(kDo, 1) + Cmd(kDo, 1));
    EXPECT_EQ(fed.reply, "");
    EXPECT_TRUE(filter.LocalOption(pc::kTelnetOptEcho));
    fed = FeedAll(filter, Cmd(kDont, 1) + Cmd(kDont, 1));
    EXPECT_EQ(fed.reply, Cmd(kWont, 1));
    EXPECT_FALSE(filter.LocalOption(pc::kTelnetOptEcho));
    fed = FeedAll(filter, Cmd(kDo, 1));
    EXPECT_EQ(fed.reply, Cmd(kWill, 1));
    // A client that refuses BINARY: no reply to its refusal.
    fed = FeedAll(filter, Cmd(kWont, 0) + Cmd(kDont, 0));
    EXPECT_EQ(fed.reply, "");
    EXPECT_FALSE(filter.RemoteOption(pc::kTelnetOptBinary));
    EXPECT_FALSE(filter.LocalOption(pc::kTelnetOptBinary));
}

TEST(TelnetFilter, DoorBytesEncoded) {
    TelnetFilter filter;
    std::string offers;
    filter.Start(offers);
    std::string out;
    for (char byte : std::string{'a', kIac, '\r', '\n'}) filter.Encode(static_cast<uint8_t>(byte), out);
    // Not yet binary: CR goes as CR NUL.
    EXPECT_EQ(out, std::string({'a', kIac, kIac, '\r', '\0', '\n'}));
    FeedAll(filter, Cmd(kDo, 0));
    out.clear();
    for (char byte : std::string{kIac, '\r', '\n'}) filter.Encode(static_cast<uint8_t>(byte), out);
    EXPECT_EQ(out, std::string({kIac, kIac, '\r', '\n'}));
}

// Any door bytes, encoded by one side and fed to the other, come out whole
// (a CR's NUL or LF aside); random noise never stops the filter.
TEST(TelnetFilter, RoundTripAndNoise) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        TelnetFilter door;
        TelnetFilter client;
        std::string ignored;
        door.Start(ignored);
        std::string sent;
        std::string wire;
        for (int i = 0; i < 300; ++i) {
            char ch = static_cast<char>(byte(random));
            if (ch == '\r') ch = 'r';
            sent += ch;
            door.Encode(static_cast<uint8_t>(ch), wire);
        }
        EXPECT_EQ(FeedAll(client, wire).data, sent);

        std::string noise;
        for (int i = 0; i < 300; ++i) noise += static_cast<char>(byte(random));
        FeedAll(door, noise);
        // Whatever state the noise left, two IAC SE bring the filter back to data.
        const Fed after = FeedAll(door, std::string{kIac, kSe, kIac, kSe, 'o', 'k'});
        ASSERT_GE(after.data.size(), 2u);
        EXPECT_EQ(after.data.substr(after.data.size() - 2), "ok") << "round " << round;
    }
}

}  // namespace
