// The far side of a UART: what its transmitter sends into, its receiver takes
// from, and its modem inputs read. The UART model owns one line; lines are an
// in-memory line for tests and benchmarks, and the host lines (standard
// streams, inherited descriptors, sockets, telnet, serial devices).
//
// Everything is single-threaded: the UART asks the line at its service
// points (register accesses and host poll points); a line never calls back.
#pragma once

#include <cstdint>

namespace pc {

// Modem inputs, as the bits of the modem status register they show in.
inline constexpr uint8_t kLineCts = 0x10;
inline constexpr uint8_t kLineDsr = 0x20;
inline constexpr uint8_t kLineRi = 0x40;
inline constexpr uint8_t kLineDcd = 0x80;

// Modem outputs, as the bits of the modem control register they come from.
inline constexpr uint8_t kLineDtr = 0x01;
inline constexpr uint8_t kLineRts = 0x02;

// Faults that come with a received character, as the bits of the line status
// register they set.
inline constexpr uint8_t kLineParityError = 0x04;
inline constexpr uint8_t kLineFramingError = 0x08;
inline constexpr uint8_t kLineBreak = 0x10;

struct LineChar {
    uint8_t value = 0;
    uint8_t faults = 0;  // kLineParityError | kLineFramingError | kLineBreak
};

// How the UART's transmitter and receiver are programmed: the divisor latch
// (speed = 115200 / divisor; 0 stands for 65536) and the line control
// register (data bits, stop bits, parity; break in bit 6).
struct LineFrame {
    uint16_t divisor = 12;
    uint8_t lcr = 0x03;
};

// The bits of the line control register.
inline constexpr uint8_t kLcrDataBits = 0x03;  // 5 + this many data bits
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParity = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;  // the divisor latch in place of data and IER

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // The transmitter hands over one character. False: the line cannot take
    // it now; the UART keeps it (its transmitter stays busy) and offers it
    // again at a later service point.
    virtual bool Send(uint8_t ch) = 0;
    // The receiver asks for the next character while it has room for one.
    // False: nothing is waiting.
    virtual bool Receive(LineChar& ch) = 0;
    // A character that came in whether the receiver had room or not (a far
    // side that does not wait, faster than the program reads); asked at every
    // service point. A full receiver takes it as an overrun.
    virtual bool ReceiveForced(LineChar& /*ch*/) { return false; }
    // The modem inputs now (kLineDcd | kLineDsr | kLineCts | kLineRi).
    virtual uint8_t ModemInputs() = 0;
    // The modem outputs changed (kLineDtr | kLineRts).
    virtual void SetModemOutputs(uint8_t outputs) = 0;
    // The divisor or the line control register changed (break included).
    virtual void SetFrame(LineFrame frame) = 0;

    // Takes in host events (bytes from the far side, a hang-up, room for
    // more output); true when anything changed. Called at host poll points.
    virtual bool Pump() = 0;
    // A host descriptor whose readiness means Pump has work, -1 for none;
    // the idle wait sleeps on it.
    virtual int WaitDescriptor() const = 0;
    // True after Send refused a character for want of room on the host side:
    // the idle wait then also wakes when the descriptor can take more.
    virtual bool SendBlocked() const = 0;
    // The host descriptor that output waits on for room, -1 for none.
    virtual int SendDescriptor() const { return WaitDescriptor(); }
    // True while the line has work that waits on time rather than on its
    // descriptors (a character held to its time, output still queued,
    // modem inputs that only a read shows): the idle wait then pumps it
    // again after a few milliseconds.
    virtual bool WaitsOnClock() const { return false; }
    // True when what the line answers (characters waiting, modem inputs,
    // room for output) changes only inside its own calls, as a host line's
    // does that takes in host events in Pump: the UART then asks it once per
    // register access, after it, instead of before and after. A line fed from
    // outside (the in-memory line of a test) or timed by a clock says false.
    virtual bool StillBetweenCalls() const { return false; }
    // For a line fed from outside that is otherwise still (the in-memory line
    // of a test): a count that moves each time it is fed, so the UART can
    // take it as still between two feeds; it lives as long as the line and
    // the UART reads it where it is, without a call. Null: the line keeps no
    // such count (it may change at any time, as one timed by a clock does).
    virtual const int64_t* FeedCount() const { return nullptr; }
    // For a still line: a count that moves with every Send that changed what
    // the line answers (as a stream's does when writing finds the far side
    // gone). A Send that leaves it where it was leaves the answers as they
    // were, so the UART need not ask again after each byte. It lives as long
    // as the line. Null: any Send may change them.
    virtual const int64_t* SendChanges() const { return nullptr; }
    // True while the far side has not answered what the line asked of it at
    // the start (a telnet line's offers): a client may hold input back until
    // then, so a question to the caller's terminal waits for it.
    virtual bool Negotiating() const { return false; }
    // True when the far side's characters wait with the host until the UART
    // takes them (a socket, pipe, pty or device): the UART then takes them
    // in at host poll points only, once the program reads its receiver.
    virtual bool CharactersWait() const { return false; }
};

}  // namespace pc
