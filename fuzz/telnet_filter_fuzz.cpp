// The telnet filter on any byte stream from the network: a data byte comes
// out only for a data byte that went in; the door answers with at most one
// whole command for each command it gets, so a hostile caller cannot make
// it send more than it is sent; and the door's bytes encoded for the network
// read back unchanged on the far side.
//
// Input: the network bytes.
#include <string>

#include "fuzz/fuzz_machine.h"
#include "pc/lines/telnet_filter.h"

namespace {

constexpr size_t kCommand = 3;  // IAC, verb, option

// Feeds `bytes` to `filter`; returns the data bytes, appends the replies.
std::string FeedAll(pc::TelnetFilter& filter, std::string_view bytes, std::string& reply) {
    std::string data;
    for (char byte : bytes) {
        if (auto out = filter.Feed(static_cast<uint8_t>(byte), reply)) data += static_cast<char>(*out);
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::string network(input.Rest());

    pc::TelnetFilter door;
    std::string toFar;
    door.Start(toFar);
    const size_t opening = toFar.size();
    const std::string fromCaller = FeedAll(door, network, toFar);
    fuzz::Check(fromCaller.size() <= network.size(), "no more data than bytes came in");
    fuzz::Check(toFar.size() - opening <= network.size() && (toFar.size() - opening) % kCommand == 0,
                "at most one whole command in answer to each command");

    // What the door sends besides data is whole commands: a far side reads
    // no data out of them.
    pc::TelnetFilter far;
    std::string farReply;
    fuzz::Check(FeedAll(far, toFar, farReply).empty(), "the door's answers hold no data");

    // What the caller sent, encoded by a side that is not in binary mode,
    // reads back whole on a fresh far side.
    pc::TelnetFilter encoder;
    pc::TelnetFilter decoder;
    std::string encoded;
    for (char byte : fromCaller) encoder.Encode(static_cast<uint8_t>(byte), encoded);
    std::string ignored;
    fuzz::Check(FeedAll(decoder, encoded, ignored) == fromCaller, "encoded bytes read back unchanged");
    fuzz::Check(ignored.empty(), "data bytes start no negotiation");
    return 0;
}
