#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pc/lines/memory_line.h"
#include "pc/lines/paced_line.h"
#include "pc/lines/stream_line.h"
#include "pc/lines/telnet_line.h"
#include "pc/tests/host_line_support.h"

namespace {

using hostline::ReadAvailable;
using hostline::ReceiveCount;
using pc::LineChar;
using pc::SerialLine;
using pc::StreamLine;

constexpr uint8_t kConnected = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;
constexpr uint8_t kHungUp = pc::kLineDsr | pc::kLineCts;

struct Pair {
    int door = -1;
    int caller = -1;
    ~Pair() {
        if (door >= 0) ::close(door);
        if (caller >= 0) ::close(caller);
    }
};

void SocketPair(Pair& pair) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    pair.door = fds[0];
    pair.caller = fds[1];
}

void WriteAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void SendAll(SerialLine& line, const std::string& bytes) {
    for (char byte : bytes) ASSERT_TRUE(line.Send(static_cast<uint8_t>(byte)));
    hostline::FlushOutput(line);
}

TEST(StreamLine, BytesBothWaysAndCarrierUntilThePeerCloses) {
    Pair pair;
    SocketPair(pair);
    StreamLine line(pair.door, pair.door, false);
    EXPECT_EQ(line.ModemInputs(), kConnected);
    EXPECT_EQ(line.WaitDescriptor(), pair.door);

    SendAll(line, "hello \xB0\xFF\r\n");
    EXPECT_EQ(ReadAvailable(pair.caller), "hello \xB0\xFF\r\n");
    WriteAll(pair.caller, "Y\r");
    EXPECT_EQ(ReceiveCount(line, 2), "Y\r");

    // What came before the hang-up is still delivered; then DCD is gone and
    // output is taken and dropped, so a drain never waits on a dead line.
    WriteAll(pair.caller, "z");
    ::close(pair.caller);
    pair.caller = -1;
    EXPECT_TRUE(line.Pump());
    EXPECT_EQ(line.ModemInputs(), kHungUp);
    EXPECT_EQ(line.WaitDescriptor(), -1);
    EXPECT_EQ(ReceiveCount(line, 1), "z");
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(line.Send('x'));
    EXPECT_FALSE(line.SendBlocked());
}

// A caller that reads slowly: the line refuses instead of dropping, and
// every byte arrives once the caller reads.
TEST(StreamLine, SlowReaderLosesNothing) {
    Pair pair;
    SocketPair(pair);
    const int small = 4096;
    ::setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    StreamLine line(pair.door, pair.door, false);

    std::string sent;
    for (uint32_t i = 0; sent.size() < 2000000; ++i) {
        const auto byte = static_cast<uint8_t>('a' + i % 26);
        if (!line.Send(byte)) break;
        sent += static_cast<char>(byte);
        if (i % 512 == 0) line.Pump();
    }
    ASSERT_LT(sent.size(), 2000000u) << "the line never refused";
    EXPECT_TRUE(line.SendBlocked());
    EXPECT_EQ(line.ModemInputs(), kConnected);

    std::string received = ReadAvailable(pair.caller);
    line.Pump();
    EXPECT_TRUE(line.Send('!'));
    sent += '!';
    EXPECT_FALSE(line.SendBlocked());
    for (int round = 0; round < 100 && received.size() < sent.size(); ++round) {
        line.Pump();
        received += ReadAvailable(pair.caller, 20);
    }
    EXPECT_EQ(received, sent);
}

// The BBS's descriptors: never closed, never shut down, flags put back; the
// standard streams as two pipes, the caller's end of input closing.
TEST(StreamLine, InheritedPipesLeftAsFoundAndEndOfInputDropsCarrier) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    ASSERT_EQ(::pipe(input.data()), 0);
    ASSERT_EQ(::pipe(output.data()), 0);
    const int inFlags = ::fcntl(input[0], F_GETFL);
    const int outFlags = ::fcntl(output[1], F_GETFL);
    {
        StreamLine line(input[0], output[1], false);
        SendAll(line, "to caller");
        EXPECT_EQ(ReadAvailable(output[0]), "to caller");
        WriteAll(input[1], "key");
        EXPECT_EQ(ReceiveCount(line, 3), "key");
        // Queued when the line goes: written out at its end.
        for (char byte : std::string("bye")) line.Send(static_cast<uint8_t>(byte));
    }
    {
        StreamLine line(input[0], output[1], false);
        ::close(input[1]);
        line.Pump();
        EXPECT_EQ(line.ModemInputs(), kHungUp);
    }
    EXPECT_EQ(::fcntl(input[0], F_GETFL), inFlags);
    EXPECT_EQ(::fcntl(output[1], F_GETFL), outFlags);
    WriteAll(output[1], "!");
    EXPECT_EQ(ReadAvailable(output[0]), "bye!");
    ::close(input[0]);
    ::close(output[0]);
    ::close(output[1]);
}

// Standard input and output as pipes whose output reader is gone.
void PipesToAGoneReader(std::array<int, 2>& input, std::array<int, 2>& output) {
    ASSERT_EQ(::pipe(input.data()), 0);
    ASSERT_EQ(::pipe(output.data()), 0);
    ::close(output[0]);
}

// A reader that went away under a write: no SIGPIPE (it would end the test
// process), just carrier loss, whether the pump's write finds it or the Send
// that writes a full queue. The UART asks a line again after a Send only
// when its count of changing Sends moved: that Send moves it.
TEST(StreamLine, WriteToAGonePipeDropsCarrierWithoutSignal) {
    for (const bool bySend : {false, true}) {
        SCOPED_TRACE(bySend ? "found by a Send" : "found by the pump");
        std::array<int, 2> input{};
        std::array<int, 2> output{};
        PipesToAGoneReader(input, output);
        {
            StreamLine line(input[0], output[1], true);
            const int64_t* changes = line.SendChanges();
            ASSERT_NE(changes, nullptr);
            if (bySend) {
                for (std::size_t i = 0; i < pc::FdChannel::kBufferSize; ++i) ASSERT_TRUE(line.Send('q'));
                EXPECT_EQ(*changes, 0) << "queued bytes change nothing the line answers";
                EXPECT_EQ(line.ModemInputs(), kConnected);
                EXPECT_TRUE(line.Send('q'));  // the queue is full: it is written
                EXPECT_EQ(*changes, 1);
            } else {
                SendAll(line, "lost");
            }
            EXPECT_EQ(line.ModemInputs(), kHungUp);
        }
        EXPECT_EQ(::fcntl(output[1], F_GETFD), -1) << "an owned descriptor is closed";
        ::close(input[1]);
    }
}

// Telnet over a stream counts the Sends its inner line counts: the one that
// finds the reader gone (after the door's offers and a full queue).
TEST(TelnetLine, SendThatFindsTheReaderGoneIsCounted) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    PipesToAGoneReader(input, output);
    pc::TelnetLine line(std::make_unique<StreamLine>(input[0], output[1], true));
    const int64_t* changes = line.SendChanges();
    ASSERT_NE(changes, nullptr);
    std::size_t sends = 0;
    bool connectedBefore = true;
    while (*changes == 0 && sends < 2 * pc::FdChannel::kBufferSize) {
        connectedBefore = connectedBefore && line.ModemInputs() == kConnected;
        line.Send('q');
        ++sends;
    }
    EXPECT_TRUE(connectedBefore) << "no Send before it changed what the line answers";
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(line.ModemInputs(), kHungUp);
    EXPECT_GT(sends, pc::FdChannel::kBufferSize / 2);
    ::close(input[1]);
}

TEST(StreamLine, InheritedTcpSocketGetsNoDelayForTheCallOnly) {
    hostline::Listener listener;
    const int client = hostline::ConnectLoopback(listener.port);
    ASSERT_GE(client, 0);
    const int served = ::accept(listener.fd, nullptr, nullptr);
    auto noDelay = [&] {
        int value = -1;
        socklen_t length = sizeof(value);
        ::getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        return value;
    };
    ASSERT_EQ(noDelay(), 0);
    {
        StreamLine line(served, served, false);
        EXPECT_NE(noDelay(), 0);
    }
    EXPECT_EQ(noDelay(), 0);
    ::close(served);
    ::close(client);
}

TEST(TelnetLine, NegotiatesAndFiltersOverASocket) {
    Pair pair;
    SocketPair(pair);
    pc::TelnetLine line(std::make_unique<StreamLine>(pair.door, pair.door, false));
    hostline::FlushOutput(line);
    EXPECT_EQ(ReadAvailable(pair.caller), std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12));

    // The client asks for terminal type between its keys.
    WriteAll(pair.caller, std::string("a\xFF\xFD\x18\xFF\xFF\r\0", 8));
    EXPECT_EQ(ReceiveCount(line, 3), "a\xFF\r");
    hostline::FlushOutput(line);
    EXPECT_EQ(ReadAvailable(pair.caller), "\xFF\xFC\x18");

    SendAll(line, "\xFF\xDB");
    EXPECT_EQ(ReadAvailable(pair.caller), "\xFF\xFF\xDB");
    EXPECT_EQ(line.ModemInputs(), kConnected);
}

// A counting inner line for the pacing: takes everything.
class CountingLine : public SerialLine {
public:
    bool Send(uint8_t) override {
        ++sent;
        return true;
    }
    bool Receive(LineChar& ch) override {
        ch = {'k', 0};
        return true;
    }
    uint8_t ModemInputs() override { return inputs; }
    void SetModemOutputs(uint8_t) override {}
    void SetFrame(pc::LineFrame) override {}
    bool Pump() override { return false; }
    int WaitDescriptor() const override { return -1; }
    bool SendBlocked() const override { return false; }
    int sent = 0;
    uint8_t inputs = kConnected;
};

uint64_t FakeNow = 0;
uint64_t FakeClock() { return FakeNow; }

TEST(PacedLine, CharactersTakeTheirTimeAtTheProgrammedSpeed) {
    EXPECT_EQ(pc::PacedLine::CharMicros({12, 0x03}), 1041u);  // 9600 8N1: 10 bits
    EXPECT_EQ(pc::PacedLine::CharMicros({48, 0x1E}), 4583u);  // 2400 7E2: 11 bits
    FakeNow = 1000000;
    auto inner = std::make_unique<CountingLine>();
    CountingLine& counting = *inner;
    pc::PacedLine line(std::move(inner), FakeClock);
    line.SetFrame({48, 0x03});  // 2400 bps, 8N1: 4166 us a character

    // A quiet line may catch up for one burst, then one character per
    // character time.
    const int burst = static_cast<int>(pc::PacedLine::kBurstMicros / 4166) + 1;
    auto sendUntilRefused = [&] {
        int sent = 0;
        while (line.Send('x')) ++sent;
        return sent;
    };
    EXPECT_FALSE(line.WaitsOnClock());
    EXPECT_EQ(sendUntilRefused(), burst);
    EXPECT_FALSE(line.SendBlocked()) << "pacing is not back-pressure";
    EXPECT_TRUE(line.WaitsOnClock()) << "the idle wait asks again when the character's time has come";
    FakeNow += 4166;
    EXPECT_TRUE(line.Send('x'));
    EXPECT_FALSE(line.WaitsOnClock());
    EXPECT_FALSE(line.Send('x'));
    FakeNow += 2000;
    EXPECT_EQ(sendUntilRefused(), 0);
    FakeNow += 1000000;
    EXPECT_EQ(sendUntilRefused(), burst);
    EXPECT_EQ(counting.sent, 2 * burst + 1);

    LineChar ch;
    int received = 0;
    while (line.Receive(ch)) ++received;
    EXPECT_EQ(received, burst);
    FakeNow += 4166;
    EXPECT_TRUE(line.Receive(ch));
    EXPECT_FALSE(line.Receive(ch));
}

// After a hang-up nothing is paced any more: the door's remaining output
// goes at once, so the door is not kept sending to nobody at 300 bit/s.
TEST(PacedLine, OutputWithoutCarrierIsNotPaced) {
    FakeNow = 1000000;
    auto inner = std::make_unique<CountingLine>();
    CountingLine& counting = *inner;
    pc::PacedLine line(std::move(inner), FakeClock);
    line.SetFrame({384, 0x03});  // 300 bps
    while (line.Send('x')) {
    }
    const int paced = counting.sent;
    counting.inputs = kHungUp;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(line.Send('x')) << i;
    EXPECT_EQ(counting.sent, paced + 1000);
}

// A client that sends requests and never reads: once the refusals back up,
// the line stops taking the client's bytes, which stay with the host; when
// the client reads again, every refusal and the key behind them come.
// A memory line that says its Sends change nothing it answers, as a stream
// says while its far side stays.
class SteadyMemoryLine : public pc::MemoryLine {
public:
    const int64_t* SendChanges() const override { return &none_; }

private:
    int64_t none_ = 0;
};

// The client's input held back by unread replies is read again once they
// go, and the Send that lets them go counts as one that changed what the
// line answers.
TEST(TelnetLine, ClientThatNeverReadsIsNotReadWithoutBound) {
    auto inner = std::make_unique<SteadyMemoryLine>();
    pc::MemoryLine& network = *inner;
    network.SetSendLimit(0);
    pc::TelnetLine line(std::move(inner));
    const std::string refusal = "\xFF\xFC\x18";
    constexpr int kRequests = 20000;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += "\xFF\xFD\x18";  // DO TTYPE, refused each time
    network.Queue(requests + "k");
    LineChar ch;
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(line.Receive(ch));
        line.Pump();
    }
    EXPECT_GT(network.QueuedCount(), requests.size() * 9 / 10) << "the client's bytes stay queued";

    const int64_t* changes = line.SendChanges();
    ASSERT_NE(changes, nullptr);
    EXPECT_FALSE(line.Send('x'));
    EXPECT_EQ(*changes, 0) << "a Send that lets nothing go changes nothing";
    network.SetSendLimit(pc::MemoryLine::kNoLimit);
    EXPECT_TRUE(line.Send('x'));
    EXPECT_EQ(*changes, 1);
    std::string got;
    for (int i = 0; i < 1000000 && got.empty(); ++i) {
        line.Pump();
        if (line.Receive(ch)) got += static_cast<char>(ch.value);
    }
    line.Pump();
    EXPECT_EQ(got, "k");
    const std::string sent = network.Sent();
    std::size_t refusals = 0;
    for (std::size_t at = sent.find(refusal); at != std::string::npos; at = sent.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, static_cast<std::size_t>(kRequests));
}

}  // namespace
