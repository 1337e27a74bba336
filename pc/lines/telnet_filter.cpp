// Telnet receive state machine and option negotiation. Each option side is
// Off, Asked (our request sent, no answer yet) or On; a reply is sent only
// when a side changes state, so two peers never loop on an option.
#include "pc/lines/telnet_filter.h"

#include <algorithm>

#include "pc/base/ascii.h"
#include "pc/board/trace.h"

namespace pc {

namespace {

// What each side of the line may have on.
constexpr bool DoorPerforms(uint8_t option) {
    return option == kTelnetOptBinary || option == kTelnetOptEcho || option == kTelnetOptSga;
}
constexpr bool ClientMayPerform(uint8_t option) {
    return option == kTelnetOptBinary || option == kTelnetOptSga;
}

}  // namespace

void TelnetFilter::Put(std::string& reply, uint8_t verb, uint8_t option) {
    TraceTelnetOut(verb, option);
    reply += static_cast<char>(kTelnetIac);
    reply += static_cast<char>(verb);
    reply += static_cast<char>(option);
}

void TelnetFilter::Start(std::string& reply) {
    for (uint8_t option : {kTelnetOptEcho, kTelnetOptSga, kTelnetOptBinary}) {
        local_[option] = Option::Asked;
        Put(reply, kTelnetWill, option);
    }
    remote_[kTelnetOptBinary] = Option::Asked;
    Put(reply, kTelnetDo, kTelnetOptBinary);
}

std::optional<uint8_t> TelnetFilter::Feed(uint8_t byte, std::string& reply) {
    switch (state_) {
        case State::AfterCr:
            state_ = State::Data;
            // CR NUL and CR LF are the key CR, already passed on.
            if (byte == kNul || byte == kLf) return std::nullopt;
            [[fallthrough]];
        case State::Data:
            if (byte == kTelnetIac) {
                state_ = State::Iac;
                return std::nullopt;
            }
            if (byte == kCr) state_ = State::AfterCr;
            return byte;
        case State::Iac:
            if (byte == kTelnetIac) {
                state_ = State::Data;
                return byte;  // a doubled 0xFF is one data byte
            }
            if (byte >= kTelnetWill && byte <= kTelnetDont) {
                verb_ = byte;
                state_ = State::Verb;
            } else {
                // SB opens a subnegotiation; every other command (NOP, GA,
                // AYT, IP, ...) has no effect on a door.
                TraceTelnetIn(byte);
                state_ = byte == kTelnetSb ? State::Sub : State::Data;
            }
            return std::nullopt;
        case State::Verb:
            state_ = State::Data;
            TraceTelnetIn(verb_, byte);
            Negotiate(verb_, byte, reply);
            return std::nullopt;
        case State::Sub:
            if (byte == kTelnetIac) state_ = State::SubIac;
            return std::nullopt;
        case State::SubIac:
            // IAC SE ends it; IAC IAC is a 0xFF inside it.
            state_ = byte == kTelnetSe ? State::Data : State::Sub;
            return std::nullopt;
    }
    return std::nullopt;
}

void TelnetFilter::Negotiate(uint8_t verb, uint8_t option, std::string& reply) {
    heard_ = true;
    const bool request = verb == kTelnetWill || verb == kTelnetDo;
    const bool aboutDoor = verb == kTelnetDo || verb == kTelnetDont;
    Option& side = aboutDoor ? local_[option] : remote_[option];
    const bool supported = aboutDoor ? DoorPerforms(option) : ClientMayPerform(option);
    const uint8_t agree = aboutDoor ? kTelnetWill : kTelnetDo;
    const uint8_t refuse = aboutDoor ? kTelnetWont : kTelnetDont;

    if (request) {
        if (side == Option::On) return;
        if (!supported) {
            Put(reply, refuse, option);
            return;
        }
        if (side == Option::Off) Put(reply, agree, option);  // Asked: this is the answer
        side = Option::On;
        return;
    }
    // WONT / DONT: the side goes off; an On side confirms, an Asked one was refused.
    if (side == Option::On) Put(reply, refuse, option);
    side = Option::Off;
}

bool TelnetFilter::AwaitingAnswers() const {
    if (state_ != State::Data && state_ != State::AfterCr) return true;
    for (size_t option = 0; option < local_.size(); ++option) {
        if (local_[option] == Option::Asked || remote_[option] == Option::Asked) return true;
    }
    return false;
}

void TelnetFilter::Encode(uint8_t byte, std::string& out) const {
    out += static_cast<char>(byte);
    if (byte == kTelnetIac) {
        out += static_cast<char>(kTelnetIac);
    } else if (byte == kCr && !LocalOption(kTelnetOptBinary)) {
        out += static_cast<char>(kNul);
    }
}

}  // namespace pc
