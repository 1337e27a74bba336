// The telnet protocol (RFC 854, option negotiation per RFC 855 and 1143) as a
// pure byte filter: bytes from the network go in one at a time and come out
// as the caller's data, with the replies the negotiation needs; the door's
// bytes come out encoded for the network. No descriptors, no time: the line
// that uses it moves the bytes.
//
// The door's side offers ECHO (the door echoes what the caller types) and
// SUPPRESS-GO-AHEAD, and asks for BINARY in both directions so that code-page
// 437 bytes pass whole; the caller's SUPPRESS-GO-AHEAD is welcome. Every other
// option is refused. A client that answers nothing still gets a working line:
// nothing waits for the negotiation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pc {

inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetSe = 240;

inline constexpr uint8_t kTelnetOptBinary = 0;
inline constexpr uint8_t kTelnetOptEcho = 1;
inline constexpr uint8_t kTelnetOptSga = 3;

class TelnetFilter {
public:
    // The door's opening offers, to be sent before anything else.
    void Start(std::string& reply);

    // One byte from the network. Returns the caller's data byte it completes,
    // if any; negotiation replies are appended to `reply`.
    std::optional<uint8_t> Feed(uint8_t byte, std::string& reply);

    // One byte of the door's, as it goes on the network: 0xFF doubled, and a
    // CR followed by NUL while the door's side is not in binary mode.
    void Encode(uint8_t byte, std::string& out) const;

    // Whether an option is in force: on the door's side (it said WILL and the
    // client agreed) or on the client's side (the client said WILL).
    bool LocalOption(uint8_t option) const { return local_[option] == Option::On; }
    bool RemoteOption(uint8_t option) const { return remote_[option] == Option::On; }

    // Whether the client still owes an answer to one of the door's offers or
    // requests, or is in the middle of a command.
    bool AwaitingAnswers() const;
    // Whether the client has negotiated anything at all (a telnet client,
    // not a raw connection).
    bool HeardNegotiation() const { return heard_; }

    void Reset() { *this = TelnetFilter{}; }

private:
    enum class State : uint8_t { Data, AfterCr, Iac, Verb, Sub, SubIac };
    enum class Option : uint8_t { Off, Asked, On };

    void Negotiate(uint8_t verb, uint8_t option, std::string& reply);
    static void Put(std::string& reply, uint8_t verb, uint8_t option);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool heard_ = false;
    std::array<Option, 256> local_{};   // options the door performs
    std::array<Option, 256> remote_{};  // options the client performs
};

}  // namespace pc
