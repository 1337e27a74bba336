// The 8250-family UART model: registers, receiver and transmitter with their
// holding registers or FIFOs, modem lines, interrupt identification and the
// interrupt output, serviced around every register access and at the host
// poll points.
//
// Timing: the line is not paced. The transmitter hands each byte to the line
// as soon as it leaves the holding register and the line takes it; the
// receiver takes a character whenever it has room (from a line whose
// characters wait with the host, at host poll points once the program reads
// the receiver). Only two things need the programmed speed, on the machine
// clock (a character is its start, data, parity and stop bits at 115200 /
// divisor): the FIFO character time-out, due when the receive FIFO holds data
// and no character has entered or left it for four character times; and a
// byte shifted out under break, which does not reach the line but keeps the
// transmitter busy for its character time, as long as a break timed by it
// lasts.
#include "pc/board/uart.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "pc/board/trace.h"
#include "pc/board/uart_fifo.h"

namespace pc {

namespace {

constexpr uint16_t kPortCount = 8;

// Register offsets.
constexpr uint16_t kData = 0;  // RBR / THR, DLL with DLAB
constexpr uint16_t kIer = 1;   // DLM with DLAB
constexpr uint16_t kIirFcr = 2;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint16_t kScratch = 7;

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerBits = 0x0F;

constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirTimeout = 0x0C;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirFifoBits16550 = 0x80;
constexpr uint8_t kIirFifoBits16550A = 0xC0;

constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearRx = 0x02;
constexpr uint8_t kFcrClearTx = 0x04;
constexpr std::array<uint8_t, 4> kTriggerLevels = {1, 4, 8, 14};  // by FCR bits 7-6

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;
constexpr uint8_t kMcrBits = 0x1F;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrCharFaults = kLineParityError | kLineFramingError | kLineBreak;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrCharFaults;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;
constexpr uint8_t kLsrFifoError = 0x80;

constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrLevels = kLineCts | kLineDsr | kLineRi | kLineDcd;

constexpr uint8_t kNoScratch = 0xFF;  // what the 8250B's missing scratch register reads

constexpr uint32_t kTimeoutCharTimes = 4;
constexpr std::size_t kNoFill = SIZE_MAX;  // more than any FIFO holds
constexpr uint64_t kDivisorClockHz = 115200;
constexpr uint64_t kMicrosPerSecond = 1000000;

// A status register read this many times in a row with the same value is a
// program waiting on it: from then on each read is a host poll point,
// unless the program let the host in itself since the read before (a wait
// that reads the tick counter between its reads).
constexpr uint32_t kReadsBeforePolling = 4;

// The port a BBS hands over to a door: 9600 bit/s, 8 data bits, no parity,
// 1 stop bit, DTR and RTS up, interrupts off.
constexpr uint16_t kStartDivisor = 12;
constexpr uint8_t kStartLcr = 0x03;
constexpr uint8_t kStartMcr = kMcrDtr | kMcrRts;

// What decides which interrupt conditions are pending and whether the output
// is connected, beside the receiver's fill and, for the character time-out,
// the clock: kept together so that a service point sees in one comparison
// whether any of it changed since the source was last decided. (IER only
// chooses among the pending conditions.)
struct InterruptInputs {
    uint8_t mcr = kStartMcr;  // OUT2 and loopback also connect the output
    uint8_t lsrErrors = 0;    // LSR's error bits, latched until it is read
    uint8_t msrDeltas = 0;    // MSR's sticky change bits (0-3)
    uint8_t trigger = 1;      // the receive FIFO's trigger level
    uint8_t fifoBits = 0;     // FCR bit 0 (16550 kinds) as IIR shows it: 0 when off
    uint8_t threPending = 0;  // the THRE interrupt condition, as its IER bit (kIerThre)
    uint16_t unused = 0;      // pads the record to one word, compared at once
};
static_assert(sizeof(InterruptInputs) == sizeof(uint64_t));

bool operator==(const InterruptInputs& a, const InterruptInputs& b) {
    uint64_t wordA = 0;
    uint64_t wordB = 0;
    std::memcpy(&wordA, &a, sizeof a);
    std::memcpy(&wordB, &b, sizeof b);
    return wordA == wordB;
}

struct Uart {
    // Fields by size, largest first, so the record packs without holes.
    std::unique_ptr<SerialLine> line;
    const int64_t* feeds = nullptr;  // the line's count of feeds (FeedCount), if it keeps one
    int64_t seenFeeds = 0;           // the line's count of feeds at the last access
    // A still line's count of Sends that changed its answers, and that count
    // after the last Send; for a line that does not count them, kEverySend.
    const int64_t* sendChanges = nullptr;
    int64_t seenSendChanges = 0;
    // A counted line as the last service point that moved bytes left it:
    // its count of feeds, and the receiver's and transmitter's fill.
    int64_t leftFeeds = -1;
    uint32_t leftKey = 0;           // CountedLineKey then
    uint64_t rxActivityMicros = 0;  // when a character last entered or left the receive FIFO
    uint64_t shiftStartMicros = 0;  // when the shift register took its byte under break
    std::size_t decidedRxFill = 0;  // the receiver's fill the source was decided at; kNoFill while the clock decides
    uint8_t* outputsUp = nullptr;   // the count of UARTs whose output is up on its IRQ line (UartsState)

    // Receiver: the FIFO (depth 1: the holding register). A character's
    // faults move into LSR's latch when it reaches the top of the FIFO.
    UartFifo<LineChar> rx;
    // Transmitter: holding register or FIFO, then the shift register, whose
    // byte goes to the line (or, in loopback, to the receiver).
    UartFifo<uint8_t> tx;

    // What decides the interrupt (MCR and the FIFO mode among them), and
    // those inputs when the source was last decided; the clock decides too
    // while a character time-out can come (or, the frame changed, go).
    InterruptInputs in;
    InterruptInputs decided;

    int sourceId = 0;
    // The status register read last, the value it read and how many times
    // in a row it has read so since, in one word that any other access
    // clears with one store (ReadStreakKey, kOneRepeat).
    uint64_t readStreak = 0;
    uint32_t pollsAtRead = 0;  // HostPolls at the last repeated status read

    uint16_t base = 0;
    uint16_t divisor = kStartDivisor;
    LineFrame toldFrame{};  // what the line was last told

    uint8_t irq = 0;
    UartKind kind = UartKind::Uart16550A;
    bool lineStill = false;    // the line's StillBetweenCalls
    uint8_t handlers = 0;      // the handler set mapped (HandlersFor)
    bool waitMapped = false;   // ProgramWaits when it was chosen
    bool lineWaits = false;    // the line's CharactersWait
    bool lineCounted = false;  // a fed line that counts its feeds
    // A still line (or a counted one not fed since) said it has no
    // character waiting (or is not to be asked before the next poll point),
    // and its modem inputs were read, since the last other call to it
    // (CallLine): asking again before the next such call finds the same.
    bool lineAnswered = false;

    // Programmed registers.
    uint8_t ier = 0;
    uint8_t lcr = kStartLcr;
    uint8_t scratch = 0;

    uint8_t lastRbr = 0;
    bool shifting = false;
    uint8_t shiftRegister = 0;
    uint8_t msrLevels = 0;  // modem status levels (bits 4-7)

    // The interrupt the UART reports (IIR bits 0-3) and its output, as last
    // decided.
    uint8_t source = kIirNone;
    bool irqOut = false;
    uint8_t pending = 0;  // the conditions pending then, in IER's bits
    uint8_t enabled = 0;  // those IER enabled
    bool clockDecides = false;

    uint8_t toldOutputs = 0;  // the modem outputs the line was last told
    // The program has shown that it reads the receiver: it enabled the
    // received-data interrupt or read the line status register.
    bool listened = false;
};

struct UartsState {
    std::vector<std::unique_ptr<Uart>> uarts;
    std::array<uint8_t, 256> outputsUp{};  // per IRQ line: the UARTs whose output is up
};

UartsState Uarts;

// Only the 16550A's FIFO works, and only it reports both FIFO bits.
bool FifoUsable(const Uart& u) { return u.in.fifoBits == kIirFifoBits16550A; }
bool HasFcr(const Uart& u) { return u.kind == UartKind::Uart16550 || u.kind == UartKind::Uart16550A; }
bool Loopback(const Uart& u) { return (u.in.mcr & kMcrLoop) != 0; }

// One character on the wire, in half bits (1.5 stop bits with 5 data bits).
uint64_t CharHalfBits(uint8_t lcr) {
    const uint64_t dataBits = 5 + (lcr & kLcrDataBits);
    const uint64_t stopHalfBits = (lcr & kLcrTwoStopBits) == 0 ? 2 : dataBits == 5 ? 3 : 4;
    return 2 * (1 + dataBits + ((lcr & kLcrParity) != 0 ? 1 : 0)) + stopHalfBits;
}

uint64_t CharTimesMicros(const Uart& u, uint64_t chars) {
    const uint64_t divisor = u.divisor == 0 ? 0x10000 : u.divisor;
    return chars * CharHalfBits(u.lcr) * divisor * kMicrosPerSecond / (2 * kDivisorClockHz);
}

uint64_t TimeoutMicros(const Uart& u) { return CharTimesMicros(u, kTimeoutCharTimes); }

bool TimedOut(const Uart& u) {
    return !u.rx.Empty() && FifoUsable(u) && MachineMicros() - u.rxActivityMicros >= TimeoutMicros(u);
}

bool AtTrigger(const Uart& u) { return u.rx.Size() >= (FifoUsable(u) ? u.in.trigger : 1); }

// The interrupt conditions pending now, each as its enable bit in IER: a
// line status error, a character waiting, the holding register emptied, a
// modem status change.
[[gnu::always_inline]] inline uint8_t PendingConditions(const Uart& u) {
    return ((u.in.lsrErrors & kLsrErrors) != 0 ? kIerLineStatus : 0) | (!u.rx.Empty() ? kIerRxData : 0) |
           u.in.threPending | (u.in.msrDeltas != 0 ? kIerModemStatus : 0);
}

// The interrupt each set of pending, enabled conditions reports, by priority:
// a line status error, a character waiting, the holding register emptied, a
// modem status change.
constexpr std::array<uint8_t, 16> kSourceByPriority = [] {
    constexpr std::array<std::pair<uint8_t, uint8_t>, 4> kHighestFirst = {{{kIerLineStatus, kIirLineStatus},
                                                                           {kIerRxData, kIirRxData},
                                                                           {kIerThre, kIirThre},
                                                                           {kIerModemStatus, kIirModemStatus}}};
    std::array<uint8_t, 16> table{};
    for (std::size_t enabled = 0; enabled < table.size(); ++enabled) {
        table[enabled] = kIirNone;
        for (const auto& [condition, source] : kHighestFirst) {
            if ((enabled & condition) != 0) {
                table[enabled] = source;
                break;
            }
        }
    }
    return table;
}();

// A character waiting below the trigger level: the time-out, once it is due,
// or else the next condition by priority.
[[gnu::noinline]] uint8_t SourceBelowTrigger(const Uart& u, uint8_t enabled) {
    return TimedOut(u) ? kIirTimeout : kSourceByPriority[enabled & ~kIerRxData];
}

// The interrupt the UART reports among the pending conditions `enabled` by
// IER. A character waiting interrupts at the trigger level or after the
// time-out.
[[gnu::always_inline]] inline uint8_t InterruptSource(const Uart& u, uint8_t enabled) {
    const uint8_t source = kSourceByPriority[enabled];
    if (source != kIirRxData || AtTrigger(u)) [[likely]]
        return source;
    return SourceBelowTrigger(u, enabled);
}

// Whether the clock alone can change the source: an enabled character waits
// below the trigger level for the time-out.
[[gnu::always_inline]] inline bool ClockDecides(const Uart& u, uint8_t enabled) {
    return (enabled & kIerRxData) != 0 && FifoUsable(u) && !AtTrigger(u);
}

// The source as it is now: as last decided, unless the clock decides.
uint8_t SourceNow(const Uart& u, bool clockDecides) { return clockDecides ? InterruptSource(u, u.enabled) : u.source; }

// A character time-out that will come unless something happens first; the
// host wait must not sleep past it.
bool TimeoutComing(const Uart& u) { return ClockDecides(u, u.ier & PendingConditions(u)) && !TimedOut(u); }

// Every call to the line but the questions the receiver and the modem
// status ask of it: a still line's answers may change with any of them
// (a Send, SendToLine, may say that it changed none).
template <typename Call>
auto CallLine(Uart& u, Call call) {
    u.lineAnswered = false;
    return call(*u.line);
}

// The output goes to `out`. The IRQ line is the OR of the outputs of the
// UARTs wired to it: one output up is the line up, whatever the others do.
// (OUT2 connects a UART's output; in loopback OUT2 is held inactive.)
void SetIrqOut(Uart& u, bool out) {
    u.irqOut = out;
    uint8_t& up = *u.outputsUp;
    up = static_cast<uint8_t>(out ? up + 1 : up - 1);
    if (up != 0) {
        RaiseIrq(u.irq);
    } else {
        LowerIrq(u.irq);
    }
}

void DecideHandlers(Uart& u);

// The clock starts or stops deciding the source: the register handlers of
// the set for it (HandlersFor).
[[gnu::noinline]] void SetClockDecides(Uart& u, bool clockDecides) {
    u.clockDecides = clockDecides;
    DecideHandlers(u);
}

// The rest of a decision, with the source and whether the clock decides:
// the output. True when it changed. `ClockOff`: the clock is known not to
// decide so far (the handler sets without it), so only its start is asked.
template <bool ClockOff = false>
[[gnu::always_inline]] inline bool DecideOutput(Uart& u, uint8_t source, bool clockDecides) {
    u.source = source;
    if (clockDecides != (!ClockOff && u.clockDecides)) [[unlikely]]
        SetClockDecides(u, clockDecides);
    // While the clock decides, no fill counts as decided: every service
    // point decides again.
    u.decidedRxFill = clockDecides ? kNoFill : u.rx.Size();
    const bool out = (u.in.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2 && source != kIirNone;
    if (out == u.irqOut) return false;
    SetIrqOut(u, out);
    return true;
}

// A waiting character among the enabled conditions: the trigger level and
// the clock have their say. Out of the common path.
[[gnu::noinline]] bool DecideWithCharacter(Uart& u) {
    return DecideOutput(u, InterruptSource(u, u.enabled), ClockDecides(u, u.enabled));
}

// Decides the source and the output from what the inputs are now. True when
// the output changed.
template <bool ClockOff = false>
[[gnu::always_inline]] inline bool Decide(Uart& u) {
    u.decided = u.in;
    u.pending = PendingConditions(u);
    u.enabled = u.ier & u.pending;
    if ((u.enabled & kIerRxData) != 0) [[unlikely]]
        return DecideWithCharacter(u);
    return DecideOutput<ClockOff>(u, kSourceByPriority[u.enabled], false);
}

template <bool ClockOff = false>
[[gnu::noinline]] bool DecideInterrupt(Uart& u) {
    return Decide<ClockOff>(u);
}

// At a service point: the source and the output are decided again only when
// an input changed since they last were, or the clock decides (then no fill
// counts as decided). IER is not among them: an IER write that changes
// which pending conditions it enables decides at once (WriteIer).
[[gnu::always_inline]] inline bool AsDecided(const Uart& u) {
    return u.in == u.decided && u.rx.Size() == u.decidedRxFill;
}

[[gnu::always_inline]] inline bool UpdateIrq(Uart& u) {
    if (AsDecided(u)) [[likely]]
        return false;
    return DecideInterrupt(u);
}

void RevealTop(Uart& u) {
    if (u.rx.Empty()) return;
    LineChar& top = u.rx.Front();
    u.in.lsrErrors |= top.faults;
    top.faults = 0;
}

// A character arrives at the receiver. Full: an overrun; the holding register
// of a UART without FIFO is overwritten, a full FIFO keeps what it has.
void Accept(Uart& u, LineChar ch) {
    ch.faults &= kLsrCharFaults;
    if ((ch.faults & kLineBreak) != 0) ch.value = 0;
    u.rxActivityMicros = MachineMicros();
    if (u.rx.Full()) {
        u.in.lsrErrors |= kLsrOverrun;
        if (!FifoUsable(u)) {
            u.rx.Front() = ch;
            RevealTop(u);
        }
        return;
    }
    u.rx.Push(ch);
    if (u.rx.Size() == 1) RevealTop(u);
}

void ClearReceiver(Uart& u) {
    u.rx.Clear();
    u.rxActivityMicros = MachineMicros();
}

[[gnu::noinline]] bool ReceiveFromLine(Uart& u) {
    if (Loopback(u)) return false;  // the receiver listens to the transmitter only
    bool moved = false;
    LineChar ch;
    while (u.line->ReceiveForced(ch)) {
        TraceLineIn(u.base, ch.value);
        Accept(u, ch);
        moved = true;
    }
    while (!u.rx.Full()) {
        if (!u.line->Receive(ch)) {
            u.lineAnswered = u.lineStill || u.lineCounted;
            return moved;
        }
        TraceLineIn(u.base, ch.value);
        Accept(u, ch);
        moved = true;
    }
    return moved;  // the line may hold more than the receiver took
}

bool BreakOn(const Uart& u) { return (u.lcr & kLcrBreak) != 0 && !Loopback(u); }

// Break holds the line at space: the shift register's byte is lost in it,
// once its bits have taken their time.
bool BreakTiming(const Uart& u) {
    return u.shifting && BreakOn(u) && MachineMicros() - u.shiftStartMicros < CharTimesMicros(u, 1);
}

// What a line that does not count the Sends that change its answers points
// at: a count that never matches the one seen (0), as every Send may change
// them.
constexpr int64_t kEverySend = 1;

// The shift register's byte to the line: a call like any other, unless the
// line counts the Sends that change its answers and this one did not.
bool SendToLine(Uart& u) {
    const bool sent = u.line->Send(u.shiftRegister);
    if (*u.sendChanges != u.seenSendChanges) [[unlikely]] {
        u.lineAnswered = false;
        if (u.sendChanges != &kEverySend) u.seenSendChanges = *u.sendChanges;
    }
    return sent;
}

// Loopback or break holds the shift register's byte off the line: in
// loopback it reaches the receiver, under break it is lost once its bits
// have taken their time. Out of the common path.
[[gnu::noinline]] bool ShiftOutOffTheLine(Uart& u) {
    if (Loopback(u)) {
        Accept(u, LineChar{u.shiftRegister, 0});
    } else if (BreakTiming(u)) {
        return false;
    }
    u.shifting = false;
    return true;
}

// The shift register's byte leaves; false when it cannot yet: the line does
// not take it, or it is still shifting under break. `Unbroken`: break and
// loopback are known to be off.
template <bool Unbroken>
bool ShiftOut(Uart& u) {
    if (!Unbroken && (Loopback(u) || BreakOn(u))) [[unlikely]]
        return ShiftOutOffTheLine(u);
    if (!SendToLine(u)) return false;
    TraceLineOut(u.base, u.shiftRegister);
    u.shifting = false;
    return true;
}

template <bool Unbroken>
bool Transmit(Uart& u) {
    bool moved = false;
    for (;;) {
        if (u.shifting) {
            if (!ShiftOut<Unbroken>(u)) return moved;
            moved = true;
        }
        if (u.tx.Empty()) return moved;
        u.shiftRegister = u.tx.Pop();
        u.shifting = true;
        if (!Unbroken && BreakOn(u)) u.shiftStartMicros = MachineMicros();
        if (u.tx.Empty()) u.in.threPending = kIerThre;
    }
}

uint8_t LoopbackLevels(uint8_t mcr) {
    return ((mcr & kMcrRts) != 0 ? kLineCts : 0) | ((mcr & kMcrDtr) != 0 ? kLineDsr : 0) |
           ((mcr & kMcrOut1) != 0 ? kLineRi : 0) | ((mcr & kMcrOut2) != 0 ? kLineDcd : 0);
}

// The modem inputs changed to `levels`: their change bits.
[[gnu::noinline]] void NoteModemChange(Uart& u, uint8_t levels) {
    const uint8_t changed = levels ^ u.msrLevels;
    if (changed & kLineCts) u.in.msrDeltas |= kMsrDeltaCts;
    if (changed & kLineDsr) u.in.msrDeltas |= kMsrDeltaDsr;
    if (changed & kLineDcd) u.in.msrDeltas |= kMsrDeltaDcd;
    if ((changed & kLineRi) != 0 && (levels & kLineRi) == 0) u.in.msrDeltas |= kMsrTrailingRi;
    u.msrLevels = levels;
}

bool SampleModem(Uart& u) {
    const uint8_t levels =
        Loopback(u) ? LoopbackLevels(u.in.mcr) : static_cast<uint8_t>(u.line->ModemInputs() & kMsrLevels);
    if (levels == u.msrLevels) return false;
    NoteModemChange(u, levels);
    return true;
}

// After an LCR or MCR write, which can also switch loopback, where the
// receiver and the modem status listen: a call to the line like any other.
void TellLine(Uart& u) {
    CallLine(u, [&u](SerialLine& line) {
        const uint8_t outputs = Loopback(u) ? 0 : static_cast<uint8_t>(u.in.mcr & (kLineDtr | kLineRts));
        if (outputs != u.toldOutputs) {
            u.toldOutputs = outputs;
            line.SetModemOutputs(outputs);
        }
        const LineFrame frame{u.divisor, static_cast<uint8_t>(u.lcr & ~kLcrDlab)};
        if (frame.divisor != u.toldFrame.divisor || frame.lcr != u.toldFrame.lcr) {
            u.toldFrame = frame;
            line.SetFrame(frame);
        }
    });
}

// One bit per register offset, set for the status registers.
constexpr uint8_t kStatusRegisters = (1u << kIirFcr) | (1u << kLsr) | (1u << kMsr);

constexpr bool IsStatusRegister(uint16_t offset) { return ((kStatusRegisters >> offset) & 1u) != 0; }

// A read streak's register and value in its low 16 bits (the offset
// counts from 1, so no streak, 0, names no register), its repeats above
// them: a count that never runs over.
constexpr uint64_t ReadStreakKey(uint16_t offset, uint8_t value) {
    return static_cast<uint64_t>(offset + 1) << 8 | value;
}
constexpr uint64_t kOneRepeat = 1u << 16;
constexpr uint64_t kStreakKeyBits = kOneRepeat - 1;

bool ProgramWaits(const Uart& u) { return u.readStreak >= kReadsBeforePolling * kOneRepeat; }

// The register handlers come in sets by what an access needs around it, so
// that in the common set it checks nothing for the rest: a service before
// each access, on a line that is not still and under break (loopback holds
// it off the line), whose byte the clock times, and, where a service before
// does nothing more on a still line, in loopback, before the program has
// shown that it reads the receiver (NoteListening), and while it waits on a
// status register, each of whose reads is then a poll point; and
// the divisor latch in place of the data register and IER (DLAB); and the
// clock deciding the interrupt source, which every access then decides
// again.
constexpr uint8_t kServiceFirst = 0x01;
constexpr uint8_t kDivisorLatch = 0x02;
constexpr uint8_t kClockDecides = 0x04;
constexpr std::size_t kHandlerSets = 8;

uint8_t HandlersFor(const Uart& u) {
    return ((!u.lineStill || BreakOn(u) || Loopback(u) || ProgramWaits(u) || !u.listened) ? kServiceFirst : 0) |
           ((u.lcr & kLcrDlab) != 0 ? kDivisorLatch : 0) | (u.clockDecides ? kClockDecides : 0);
}

void MapRegisters(Uart& u);

void DecideHandlers(Uart& u) {
    u.waitMapped = ProgramWaits(u);
    const uint8_t handlers = HandlersFor(u);
    if (handlers == u.handlers) return;
    u.handlers = handlers;
    MapRegisters(u);
}

// LCR or MCR written: the line is told, and break or DLAB may have come or
// gone.
void NoteLineControl(Uart& u) {
    TellLine(u);
    DecideHandlers(u);
}

// Characters that wait with the host come in at host poll points, once the
// program has shown it reads the receiver: a real UART receives nothing in
// the microseconds a program spends finding it, switching its FIFO and
// opening it, so bytes typed ahead are not pulled in and thrown away by
// that. Other lines deliver at every service point.
bool ReceivesNow(const Uart& u, bool atPollPoint) { return !u.lineWaits || (atPollPoint && u.listened); }

// Whether a service point has bytes to move or a line to ask.
bool MovesBytes(const Uart& u) { return u.shifting || !u.tx.Empty() || !u.lineAnswered; }

// What a counted line's answers depend on at the UART's side, in one word:
// the receiver's and the transmitter's fill (the shift register among them),
// break and loopback.
uint32_t CountedLineKey(const Uart& u) {
    const auto txFill = static_cast<uint32_t>(u.tx.Size() + (u.shifting ? 1 : 0));
    return static_cast<uint32_t>(u.rx.Size()) | txFill << 8 | static_cast<uint32_t>(u.lcr & kLcrBreak) << 16 |
           static_cast<uint32_t>(u.in.mcr & kMcrLoop) << 24;
}

// A counted line not fed since the last service point that asked it, with
// the UART's side as that left it, would answer as it did: a byte it
// refused is refused again, a full receiver stays full, nothing waits that
// did not. (Under break the clock times the shift register; in loopback the
// line is not asked.)
bool CountedLineAsAsked(const Uart& u) {
    return u.lineCounted && u.leftFeeds == *u.feeds && u.leftKey == CountedLineKey(u);
}

// A counted line as a service point leaves it: one that said what waits
// answers so until its next feed, one not asked for a character
// (`asked` false) is asked at the next. Taken only without break and
// loopback, so a key with either never matches.
void NoteCountedLineAsked(Uart& u, bool asked) {
    if (!u.lineCounted) return;
    u.leftFeeds = !asked || BreakOn(u) || Loopback(u) ? -1 : *u.feeds;
    u.leftKey = CountedLineKey(u);
}

// The part of a service point that moves bytes: out and in, then the modem
// inputs. True when anything moved or changed. A still line that has
// answered is not asked again. `StillUnbroken`: the line is known to be
// still (so not counted), and break and loopback off, as in the handler sets
// without a service first.
template <bool StillUnbroken>
bool MoveBytes(Uart& u, bool atPollPoint) {
    if (!StillUnbroken && CountedLineAsAsked(u)) return false;  // nothing can move before a feed
    bool moved = Transmit<StillUnbroken>(u);
    bool modem = false;
    bool asked = true;  // the line has said what waits
    if (!u.lineAnswered) {
        asked = ReceivesNow(u, atPollPoint);
        if (asked) {
            moved = ReceiveFromLine(u) || moved;
        } else {
            // Not asked for a character before the next poll point, whose
            // pump is a call to the line.
            u.lineAnswered = u.lineStill || u.lineCounted;
        }
        modem = SampleModem(u);
    }
    if (!StillUnbroken) NoteCountedLineAsked(u, asked);
    if (moved) NoteActivity();
    return moved || modem;
}

// A service point with bytes to move or a line to ask: those, then the
// interrupt line.
template <bool StillUnbroken = false>
[[gnu::noinline]] bool ServiceMoving(Uart& u, bool atPollPoint) {
    const bool moved = MoveBytes<StillUnbroken>(u, atPollPoint);
    return UpdateIrq(u) || moved;
}

// A service point. Most find nothing to send and a still line that has
// answered: only the interrupt line is left, and it mostly stays as it is.
template <bool StillUnbroken = false>
[[gnu::always_inline]] inline bool Service(Uart& u, bool atPollPoint = false) {
    if (MovesBytes(u)) [[unlikely]]
        return ServiceMoving<StillUnbroken>(u, atPollPoint);
    return UpdateIrq(u);
}

// The accesses after which bytes can have something new to do: a byte
// written to send, a character read (room in the receiver), the FIFO
// switched or cleared, the line or modem control written (a call to the
// line, which may answer anew). After any other access the bytes stand as
// the service before it left them (kServiceFirst) or as the last service
// point did.
template <uint16_t Offset, bool Write>
constexpr bool kMayMoveBytes = Offset == kData || (Write && (Offset == kIirFcr || Offset == kLcr || Offset == kMcr));

// Every access starts from a current decision: the one the service after
// the last access left, or the service before this one made. After an
// access that may move bytes a service point finds out what changed. Any
// other access changes nothing but its register, whose handler says whether
// that was an input of the decision (`changed`): only then, or while the
// clock decides, is it made again. The calls come last, so that an access
// ends in a jump to them and its handler needs no frame. A handler set
// without a service first knows the line still, and break and loopback off
// (HandlersFor); after a write that changes none of them (to THR or FCR)
// the service knows so too.
template <uint16_t Offset, uint8_t Handlers>
constexpr bool kStillUnbrokenAfter = (Handlers & kServiceFirst) == 0 && (Offset == kData || Offset == kIirFcr);
// Likewise a set without a service first or the clock deciding knows that
// the clock does not decide, until a decision starts it.
template <uint8_t Handlers>
constexpr bool kClockOff = (Handlers & (kServiceFirst | kClockDecides)) == 0;

template <uint16_t Offset, uint8_t Handlers>
[[gnu::always_inline]] inline void ServiceAfterWrite(Uart& u, bool changed, bool clockDecides) {
    if constexpr (Offset == kData && (Handlers & kDivisorLatch) == 0) {
        ServiceMoving<kStillUnbrokenAfter<Offset, Handlers>>(u, false);  // a byte written to send is there to move
    } else if constexpr (kMayMoveBytes<Offset, true>) {
        Service<kStillUnbrokenAfter<Offset, Handlers>>(u);
    } else if (changed || clockDecides) {
        DecideInterrupt<kClockOff<Handlers>>(u);
    }
}

// The same after a read, handing on the value read.
[[gnu::noinline]] uint8_t ServicedValue(Uart& u, uint8_t value) {
    ServiceMoving(u, false);
    return value;
}
// The decision compiled in, so that a read that decides calls nothing more.
template <bool ClockOff>
[[gnu::noinline]] uint8_t DecidedValue(Uart& u, uint8_t value) {
    Decide<ClockOff>(u);
    return value;
}
template <uint16_t Offset, bool ClockOff>
[[gnu::always_inline]] inline uint8_t ServiceAfterRead(Uart& u, uint8_t value, bool changed, bool clockDecides) {
    if constexpr (kMayMoveBytes<Offset, false>) {
        if (MovesBytes(u)) [[unlikely]]
            return ServicedValue(u, value);
        changed = !AsDecided(u);
    }
    if (changed || clockDecides) return DecidedValue<ClockOff>(u, value);
    return value;
}

// Register reads.

uint8_t ReadRbr(Uart& u) {
    if (u.rx.Empty()) return u.lastRbr;
    u.lastRbr = u.rx.Pop().value;
    u.rxActivityMicros = MachineMicros();
    RevealTop(u);
    return u.lastRbr;
}

uint8_t ReadIir(Uart& u, bool clockDecides, bool& changed) {
    const uint8_t source = SourceNow(u, clockDecides);
    if (source == kIirThre) {
        u.in.threPending = 0;
        changed = true;
    }
    return source | u.in.fifoBits;
}

bool FaultsInFifo(const Uart& u) {
    for (std::size_t i = 0; i < u.rx.Size(); ++i) {
        if (u.rx.At(i).faults != 0) return true;
    }
    return false;
}

// The program shows that it reads the receiver. From then on the handler
// sets without a service first may be mapped (HandlersFor), which know it
// (`Listened`).
template <bool Listened>
[[gnu::always_inline]] inline void NoteListening(Uart& u) {
    if constexpr (!Listened) {
        if (!u.listened) [[unlikely]] {
            u.listened = true;
            DecideHandlers(u);
        }
    }
}

template <bool Listened>
uint8_t ReadLsr(Uart& u, bool& changed) {
    NoteListening<Listened>(u);
    uint8_t value = u.in.lsrErrors;
    if (!u.rx.Empty()) value |= kLsrDataReady;
    if (u.tx.Empty()) value |= u.shifting ? kLsrThre : kLsrThre | kLsrTemt;
    // A fault latched or in the FIFO: none without a fault latched or a
    // character waiting.
    if ((value & (kLsrCharFaults | kLsrDataReady)) != 0 && FifoUsable(u) &&
        ((value & kLsrCharFaults) != 0 || FaultsInFifo(u)))
        value |= kLsrFifoError;
    changed = u.in.lsrErrors != 0;
    u.in.lsrErrors = 0;
    return value;
}

uint8_t ReadMsr(Uart& u, bool& changed) {
    const uint8_t value = u.msrLevels | u.in.msrDeltas;
    changed = u.in.msrDeltas != 0;
    u.in.msrDeltas = 0;
    return value;
}

// `changed`: the read changed an input of the interrupt decision (reading
// the receiver is serviced after it whatever it did).
template <bool Dlab, bool Listened>
[[gnu::always_inline]] inline uint8_t ReadRegister(Uart& u, uint16_t offset, bool clockDecides, bool& changed) {
    switch (offset) {
        case kData: return Dlab ? static_cast<uint8_t>(u.divisor & 0xFF) : ReadRbr(u);
        case kIer: return Dlab ? static_cast<uint8_t>(u.divisor >> 8) : u.ier;
        case kIirFcr: return ReadIir(u, clockDecides, changed);
        case kLcr: return u.lcr;
        case kMcr: return u.in.mcr;
        case kLsr: return ReadLsr<Listened>(u, changed);
        case kMsr: return ReadMsr(u, changed);
        default: return u.kind == UartKind::Uart8250B ? kNoScratch : u.scratch;
    }
}

// Register writes.

void WriteThr(Uart& u, uint8_t value) {
    u.in.threPending = 0;
    if (!u.tx.Full()) {
        u.tx.Push(value);
    } else if (!FifoUsable(u)) {
        u.tx.Front() = value;  // a holding register written while full takes the new byte
    }
}

// True when it changed an input of the interrupt decision: the THRE
// condition (switching its interrupt on with the holding register empty
// brings it, off takes it), or which of the pending conditions it enables.
template <bool Listened>
bool WriteIer(Uart& u, uint8_t value) {
    const uint8_t ier = value & kIerBits;
    if ((ier & kIerRxData) != 0) NoteListening<Listened>(u);
    bool changed = false;
    if (((ier ^ u.ier) & kIerThre) != 0) {
        const uint8_t thre = u.tx.Empty() ? ier & kIerThre : 0;
        changed = thre != u.in.threPending;
        u.in.threPending = thre;
    }
    u.ier = ier;
    return changed || (ier & u.pending) != u.enabled;
}

void SetFifoMode(Uart& u, bool on) {
    if (on == (u.in.fifoBits != 0)) return;
    const bool works = u.kind == UartKind::Uart16550A;
    u.in.fifoBits = !on ? 0 : works ? kIirFifoBits16550A : kIirFifoBits16550;
    if (!works) return;
    const std::size_t depth = on ? UartFifo<uint8_t>::kDepth : 1;
    u.rx.SetDepth(depth);
    u.tx.SetDepth(depth);
    ClearReceiver(u);
    u.tx.Clear();
}

// The 16550's FIFO is not usable: FCR only switches its FIFO bits in IIR.
void WriteFcr(Uart& u, uint8_t value) {
    if (!HasFcr(u)) return;
    SetFifoMode(u, (value & kFcrEnable) != 0);
    if ((value & kFcrEnable) == 0 || u.kind != UartKind::Uart16550A) return;
    if (value & kFcrClearRx) ClearReceiver(u);
    if (value & kFcrClearTx) u.tx.Clear();
    u.in.trigger = kTriggerLevels[value >> 6];
}

// True when it changed an input of the interrupt decision (the writes that
// may move bytes are serviced after them whatever they did).
template <bool Dlab, bool Listened>
[[gnu::always_inline]] inline bool WriteRegister(Uart& u, uint16_t offset, uint8_t value) {
    switch (offset) {
        case kData:
            if (Dlab) {
                u.divisor = static_cast<uint16_t>((u.divisor & 0xFF00) | value);
            } else {
                WriteThr(u, value);
            }
            break;
        case kIer:
            if (Dlab) {
                u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
                break;
            }
            return WriteIer<Listened>(u, value);
        case kIirFcr: WriteFcr(u, value); break;
        case kLcr:
            u.lcr = value;
            NoteLineControl(u);
            break;
        case kMcr:
            u.in.mcr = value & kMcrBits;
            NoteLineControl(u);
            break;
        case kScratch: u.scratch = value; break;
        default:  // LSR and MSR are read-only
            break;
    }
    return false;
}

// A program that keeps reading a status register that does not change waits
// on it: let the host in (output drains, input arrives, the wait idles).
// Once it waits, its reads go by the handlers with a service first, whose
// checks hold its poll point, until the streak ends (NoteWaitOver). A read
// starts a streak or repeats it (RepeatedRead, out of the common path).
template <uint16_t Offset>
[[gnu::always_inline]] inline bool RepeatsStreak(const Uart& u, uint8_t value) {
    return IsStatusRegister(Offset) && (u.readStreak & kStreakKeyBits) == ReadStreakKey(Offset, value);
}

template <uint16_t Offset>
[[gnu::always_inline]] inline void StartStreak(Uart& u, uint8_t value) {
    u.readStreak = IsStatusRegister(Offset) ? ReadStreakKey(Offset, value) : 0;
}

void NoteRepeat(Uart& u) {
    u.readStreak += kOneRepeat;
    if (ProgramWaits(u) && !u.waitMapped) DecideHandlers(u);
}

// A status read that repeats the streak, and the service after it.
template <uint16_t Offset, bool ClockOff>
[[gnu::noinline]] uint8_t RepeatedRead(Uart& u, uint8_t value, bool changed, bool clockDecides) {
    NoteRepeat(u);
    return ServiceAfterRead<Offset, ClockOff>(u, value, changed, clockDecides);
}

// After an access by the handlers with a service first: a wait that ended
// gives them up again, where the program's wait alone had chosen them.
void NoteWaitOver(Uart& u) {
    if (u.waitMapped && !ProgramWaits(u)) [[unlikely]]
        DecideHandlers(u);
}

// Whether a service before an access would find what the one after the last
// access left: a still line has nothing new, and a counted line has nothing
// new unless it was fed since (then it is asked again); neither while a byte
// shifts out under break, which the clock ends. (A character time-out the
// clock brings needs no service before: the interrupt line follows it after
// the access, before any interrupt can be taken.)
bool CountedLineAsLeft(Uart& u) {
    if (!u.lineCounted) return false;
    const int64_t feeds = *u.feeds;
    if (feeds == u.seenFeeds) return true;
    u.seenFeeds = feeds;
    u.lineAnswered = false;
    return false;
}

bool LineAsLeft(Uart& u) { return (u.lineStill || CountedLineAsLeft(u)) && !(u.shifting && BreakOn(u)); }

// An access is serviced after it, so the interrupt output follows what it
// did and the bytes what it gave them to do (kMayMoveBytes), and before it
// where the line or the clock can have something new (kServiceFirst), so
// it sees that, unless it is what the service after the last access left.
// Each register's port has its own handlers, in the set for what the UART
// needs now (HandlersFor), so an access goes straight to its register; the
// checks before an access, and the poll point of a waiting program, are out
// of line.
template <uint16_t Offset, uint8_t Handlers>
[[gnu::always_inline]] inline uint8_t ReadAndService(Uart& u, bool clockDecides) {
    constexpr bool kCommonSet = (Handlers & kServiceFirst) == 0;
    constexpr bool kDlab = (Handlers & kDivisorLatch) != 0;
    bool changed = false;
    const uint8_t value = ReadRegister<kDlab, kCommonSet>(u, Offset, clockDecides, changed);
    if (!RepeatsStreak<Offset>(u, value)) [[likely]] {
        StartStreak<Offset>(u, value);
    } else if constexpr (kCommonSet) {
        // Out of the common set's path; with a service first, as a waiting
        // program's reads go, it costs a call a read.
        return RepeatedRead<Offset, kClockOff<Handlers>>(u, value, changed, clockDecides);
    } else {
        NoteRepeat(u);
    }
    return ServiceAfterRead<Offset, kClockOff<Handlers>>(u, value, changed, clockDecides);
}

template <uint16_t Offset, bool Dlab>
[[gnu::noinline]] uint8_t ReadAfterChecks(Uart& u) {
    if (ProgramWaits(u)) {
        if (HostPolls() == u.pollsAtRead) PollHost();
        u.pollsAtRead = HostPolls();
    }
    if (!LineAsLeft(u)) Service(u);
    // As a set with a service first reads: the clock asked as it is now.
    const uint8_t value = ReadAndService<Offset, kServiceFirst | (Dlab ? kDivisorLatch : 0)>(u, u.clockDecides);
    NoteWaitOver(u);
    return value;
}

// An IIR read while the clock decides the source asks the clock: out of
// line with the other checks, so that the common read calls nothing.
template <uint16_t Offset, uint8_t Handlers>
constexpr bool kAsksTheClock = Offset == kIirFcr && (Handlers & kClockDecides) != 0;

template <uint16_t Offset, uint8_t Handlers>
uint8_t UartRead(void* device, uint16_t /*port*/) {
    constexpr bool kDlab = (Handlers & kDivisorLatch) != 0;
    Uart& u = *static_cast<Uart*>(device);
    if ((Handlers & kServiceFirst) != 0 || kAsksTheClock<Offset, Handlers>) [[unlikely]]
        return ReadAfterChecks<Offset, kDlab>(u);
    return ReadAndService<Offset, Handlers>(u, (Handlers & kClockDecides) != 0);
}

// A write and the service after it. Whether the clock decides is the
// handler set's, unless the service before the write may have changed it.
template <uint16_t Offset, uint8_t Handlers>
void UartWrite(void* device, uint16_t /*port*/, uint8_t value) {
    Uart& u = *static_cast<Uart*>(device);
    if constexpr ((Handlers & kServiceFirst) != 0) {
        if (!LineAsLeft(u)) Service(u);
    }
    const bool changed =
        WriteRegister<(Handlers & kDivisorLatch) != 0, (Handlers & kServiceFirst) == 0>(u, Offset, value);
    u.readStreak = 0;
    if constexpr ((Handlers & kServiceFirst) != 0) NoteWaitOver(u);
    ServiceAfterWrite<Offset, Handlers>(
        u, changed, (Handlers & kServiceFirst) != 0 ? u.clockDecides : (Handlers & kClockDecides) != 0);
}

// The handlers of the eight registers in each set (HandlersFor).
template <uint8_t Handlers, uint16_t... Offsets>
constexpr std::array<PortReader, kPortCount> Readers(std::integer_sequence<uint16_t, Offsets...>) {
    return {&UartRead<Offsets, Handlers>...};
}
template <uint8_t Handlers, uint16_t... Offsets>
constexpr std::array<PortWriter, kPortCount> Writers(std::integer_sequence<uint16_t, Offsets...>) {
    return {&UartWrite<Offsets, Handlers>...};
}
template <uint8_t... Sets>
constexpr std::array<std::array<PortReader, kPortCount>, kHandlerSets> ReaderSets(
    std::integer_sequence<uint8_t, Sets...>) {
    return {Readers<Sets>(std::make_integer_sequence<uint16_t, kPortCount>{})...};
}
template <uint8_t... Sets>
constexpr std::array<std::array<PortWriter, kPortCount>, kHandlerSets> WriterSets(
    std::integer_sequence<uint8_t, Sets...>) {
    return {Writers<Sets>(std::make_integer_sequence<uint16_t, kPortCount>{})...};
}
constexpr auto kReaders = ReaderSets(std::make_integer_sequence<uint8_t, kHandlerSets>{});
constexpr auto kWriters = WriterSets(std::make_integer_sequence<uint8_t, kHandlerSets>{});

void MapRegisters(Uart& u) {
    for (uint16_t offset = 0; offset < kPortCount; ++offset) {
        MapPorts(static_cast<uint16_t>(u.base + offset), 1, &u, kReaders[u.handlers][offset],
                 kWriters[u.handlers][offset]);
    }
}

bool PumpUart(Uart& u) {
    const bool pumped = CallLine(u, [](SerialLine& line) { return line.Pump(); });
    return Service(u, true) || pumped || TimeoutComing(u) || BreakTiming(u);
}

HostWait WaitOf(const Uart& u) {
    return HostWait{u.line->WaitDescriptor(), u.line->SendBlocked() ? u.line->SendDescriptor() : -1,
                    u.line->WaitsOnClock()};
}

void Remove(std::size_t index) {
    std::unique_ptr<Uart> gone = std::move(Uarts.uarts[index]);
    Uarts.uarts.erase(Uarts.uarts.begin() + static_cast<std::ptrdiff_t>(index));
    RemoveHostEventSource(gone->sourceId);
    UnmapPorts(gone->base, kPortCount);
    if (gone->irqOut) SetIrqOut(*gone, false);
}

bool Overlaps(uint16_t a, uint16_t b) { return (a < b ? b - a : a - b) < kPortCount; }

constexpr std::array<ComPortWiring, 8> kComPorts = {{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x4220, 3},
    {0x4228, 3},
    {0x5220, 3},
    {0x5228, 3},
}};
constexpr std::array<ComPortWiring, 2> kPs2ComPorts = {{{0x3220, 3}, {0x3228, 3}}};
constexpr uint8_t kFirstPs2Port = 2;

}  // namespace

SerialLine& InstallUart(uint16_t base, uint8_t irq, UartKind kind, std::unique_ptr<SerialLine> line) {
    for (std::size_t i = Uarts.uarts.size(); i-- > 0;) {
        if (Overlaps(Uarts.uarts[i]->base, base)) Remove(i);
    }
    auto uart = std::make_unique<Uart>();
    Uart& u = *uart;
    u.base = base;
    u.irq = irq;
    u.outputsUp = &Uarts.outputsUp[irq];
    u.kind = kind;
    u.line = std::move(line);
    u.lineStill = u.line->StillBetweenCalls();
    u.handlers = HandlersFor(u);
    u.lineWaits = u.line->CharactersWait();
    u.feeds = u.line->FeedCount();
    u.lineCounted = !u.lineStill && u.feeds != nullptr;
    u.seenFeeds = u.feeds != nullptr ? *u.feeds : 0;
    const int64_t* sendChanges = u.lineStill ? u.line->SendChanges() : nullptr;
    u.sendChanges = sendChanges != nullptr ? sendChanges : &kEverySend;
    u.seenSendChanges = sendChanges != nullptr ? *sendChanges : 0;
    u.toldFrame = LineFrame{u.divisor, u.lcr};
    u.toldOutputs = u.in.mcr & (kLineDtr | kLineRts);
    u.line->SetFrame(u.toldFrame);
    u.line->SetModemOutputs(u.toldOutputs);
    u.msrLevels = static_cast<uint8_t>(u.line->ModemInputs() & kMsrLevels);
    u.rxActivityMicros = MachineMicros();
    Uarts.uarts.push_back(std::move(uart));
    MapRegisters(u);
    TraceUartPorts(base);
    HostEventSource source;
    source.pump = [&u] { return PumpUart(u); };
    source.wait = [&u] { return WaitOf(u); };
    u.sourceId = AddHostEventSource(std::move(source));
    return *u.line;
}

ComPortWiring ComPortAt(uint8_t index, bool ps2) {
    if (ps2 && index >= kFirstPs2Port && index < kFirstPs2Port + kPs2ComPorts.size()) {
        return kPs2ComPorts[index - kFirstPs2Port];
    }
    return kComPorts[index % kComPorts.size()];
}

SerialLine& InstallComPort(uint8_t index, std::unique_ptr<SerialLine> line, UartKind kind, bool ps2) {
    const ComPortWiring wiring = ComPortAt(index, ps2);
    return InstallUart(wiring.base, wiring.irq, kind, std::move(line));
}

void ResetUarts() {
    while (!Uarts.uarts.empty()) Remove(Uarts.uarts.size() - 1);
}

}  // namespace pc
