#include "serial/interrupt_service.h"

#include "pc/board/io_bus.h"
#include "serial/flow_control.h"
#include "serial/line_control.h"
#include "serial/modem_control.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

constexpr uint8_t kNoByte = 0xFF;
// Free bytes in a held receive buffer before the UART is read again: a FIFO's
// worth, so the interrupt is not switched for every byte taken.
constexpr uint16_t kReceiveResumeRoom = 16;

// A ring position one place on, back to the start at the end.
uint8_t* Next(uint8_t* at, uint8_t* start, uint8_t* end) {
    ++at;
    return at == end ? start : at;
}

// The transmitter is idle and a byte waits for it: sending starts there.
bool TransmitWaits(const PortRecord& p) { return p.TxIdle != 0 && p.TxCount != 0; }

// A hold may have ended (a watched line back, XON): an idle transmitter with
// bytes waiting starts again. A transmitter still sending is left to its
// transmitter-empty interrupt, which fetches the next byte: starting it here
// would wait in the handler, interrupts off, for the holding register to
// empty, up to the status wait's limit while the line does not take the
// byte, and the receiver overruns meanwhile.
void ResumeTransmit(PortRecord& p) {
    if (TransmitWaits(p)) TransmitNext(p);
}

// The interrupt enable value for the transmitter armed or not; while the
// receive buffer is full the received-data interrupt stays off.
uint8_t IerValue(const PortRecord& p, bool transmit) {
    return transmit ? static_cast<uint8_t>(p.IerIdle | kIerTransmit) : p.IerIdle;
}

// The receive buffer is full: the next bytes are left in the UART, where a
// line that can wait keeps them back and a real line overruns, instead of
// being read and dropped.
void HoldReceiveFull(PortRecord& p) {
    p.IerIdle = kIerOpen & ~kIerReceive;
    pc::flag_clear::outb(p.IerPort, IerValue(p, p.ThreArmed != 0));
}

// Room again: the bytes waiting in the UART come in.
void ReleaseReceiveFull(PortHandle h, bool flushed) {
    if ((h->IerIdle & kIerReceive) != 0 || (!flushed && h->RxSize - h->RxCount < kReceiveResumeRoom && h->RxCount != 0))
        return;
    pc::InterruptGuard guard;
    h->IerIdle = kIerOpen;
    pc::flag_clear::outb(h->IerPort, IerValue(*h, h->ThreArmed != 0));
}

// Arms the transmitter-empty interrupt and sends `ch` unless flow control
// holds sending. False when it was held or the holding register never
// emptied: `ch` was not sent.
bool SendUnlessHeld(PortRecord& p, uint8_t ch) {
    if (((p.MsrShadow ^ p.HwTxLevel) & p.HwTxMask) != 0) {
        p.TxHold = kTxHoldLines;
        return false;
    }
    if ((p.SwFlowMode & kSwFlowTransmit) != 0) {
        p.TxHold = kTxHoldXoff;
        if (p.TxHeldByXoff != 0) return false;
    }
    pc::flag_clear::outb(p.IerPort, IerValue(p, true));
    p.ThreArmed = 1;
    const bool sent = WriteTransmitRegister(p, ch);
    p.TxHold = kTxHoldNone;
    return sent;
}

// Puts `ch` at the head of the transmit ring, which has room.
void Enqueue(PortRecord& p, uint8_t ch) {
    *p.TxHead = ch;
    ++p.TxCount;
    p.TxHead = Next(p.TxHead, p.TxBuffer, p.TxEnd);
}

// A byte from the remote side that is not a consumed XON or XOFF: hold the
// remote back when the buffer is filling, then store it or count it lost.
// False when it was lost.
bool StoreReceived(PortRecord& p, uint8_t ch) {
    if ((p.SwFlowMode & kSwFlowReceive) != 0 && p.RxCount >= p.SwHighWater && p.XoffSent == 0) {
        p.XoffSent = 1;
        WriteTransmitRegister(p, p.XoffChar);
    }
    if (p.HwRxLines != 0 && p.RxCount >= p.HwHighWater && p.RxHeldByLines == 0) {
        p.McrShadow ^= p.HwRxLines;  // asserted lines go off
        p.RxHeldByLines = 1;
        pc::flag_clear::outb(p.Base + kRegMcr, p.McrShadow);
    }
    if (p.RxCount >= p.RxSize) {
        ++p.RxOverflows;
        return false;
    }
    *p.RxHead = ch;
    ++p.RxCount;
    p.RxHead = Next(p.RxHead, p.RxBuffer, p.RxEnd);
    return true;
}

// True when the byte was XON or XOFF for the transmit side, which consumes it.
bool TakeFlowChar(PortRecord& p, uint8_t ch) {
    if ((p.SwFlowMode & kSwFlowTransmit) == 0) return false;
    if (ch == p.XoffChar) {
        p.TxHeldByXoff = 1;
        return true;
    }
    if (ch == p.XonChar) {
        p.TxHeldByXoff = 0;
        ResumeTransmit(p);
        return true;
    }
    return false;
}

// One byte, and in FIFO mode every further byte the FIFO holds, while the
// buffer has room. The caller works out the mode, in the receive case only:
// with the identification value passed on, each read of it was widened for
// the call, in the transmitter's case too.
void ServeReceive(PortRecord& p, bool fifoMode) {
    for (;;) {
        if (p.RxCount >= p.RxSize) {
            HoldReceiveFull(p);
            return;
        }
        const uint8_t ch = pc::flag_clear::inb(p.Base + kRegData);
        if (!TakeFlowChar(p, ch) && !StoreReceived(p, ch)) return;
        if (!fifoMode) return;
        const uint8_t lsr = pc::flag_clear::inb(p.LsrPort);
        p.LsrShadow |= lsr;
        if ((lsr & kLsrDataReady) == 0) return;
    }
}

// Kept out of the handler: a modem status change is rare, and compiled in,
// it holds a register that every interrupt then saves and restores.
[[gnu::noinline]] void ServeModemStatus(PortRecord& p) {
    p.MsrShadow = static_cast<uint8_t>(pc::flag_clear::inb(p.Base + kRegMsr) | (p.MsrShadow & kMsrStickyChanges));
    ResumeTransmit(p);  // a watched line may be back
}

[[gnu::always_inline]] inline void FinishInterrupt(const PortRecord& p) {
    if ((p.Options & kSlavePic) != 0) pc::flag_clear::outb(kPicSlaveCommand, kPicEoi);
    pc::flag_clear::outb(kPicMasterCommand, kPicEoi);
    if (p.Is8250B == 0) {
        // A condition still pending in the UART raises its line anew. The
        // port is loaded from the record for each access: kept across the
        // calls, it would hold a register that every interrupt saves and
        // restores (and realigns the stack for).
        const uint8_t ier = pc::flag_clear::inb(p.IerPort);
        pc::flag_clear::outb(p.IerPort, 0);
        pc::flag_clear::outb(p.IerPort, ier);
    }
}

// The transmitter-empty interrupt: the next byte, or the interrupt disarmed.
// Compiled into each interrupt entry point as well.
[[gnu::always_inline]] inline void ServeTransmitEmptyInline(PortRecord& p) {
    p.TxIdle = 1;
    p.LsrShadow |= pc::flag_clear::inb(p.LsrPort);
    if (p.TxCount != 0 && p.TxHold == kTxHoldNone) {
        TransmitNext(p);
    } else {
        pc::flag_clear::outb(p.IerPort, IerValue(p, false));
        p.ThreArmed = 0;
    }
}

// The common handler: every pending condition of the UART in one interrupt.
// Each entry point holds its own copy: an interrupt a byte is the common case.
[[gnu::always_inline]] inline void ServePort(PortRecord& p) {
    for (uint8_t iir = pc::flag_clear::inb(p.IirPort); (iir & kIirNonePending) == 0;
         iir = pc::flag_clear::inb(p.IirPort)) {
        switch (iir & kIirSourceMask) {  // nearly always the transmitter, once a byte
            case kIirLineStatus: p.LsrShadow |= pc::flag_clear::inb(p.LsrPort); break;
            case kIirReceive:  // also the FIFO character time-out
                ServeReceive(p, (iir & kIirFifoBits) != 0);
                break;
            case kIirTransmit: [[likely]] ServeTransmitEmptyInline(p); break;
            default: ServeModemStatus(p); break;
        }
    }
    FinishInterrupt(p);
}

template <int Slot>
void PortInterruptEntry() {
    // OpenPort fills the slot before it installs this entry, ClosePort
    // switches the interrupt off before it clears the slot.
    if (PortRecord* port = PortRegistry[Slot]) ServePort(*port);
}

// Reports a receive error or lost bytes gathered since the last byte taken.
void ReportReceiveErrors(PortHandle h) {
    uint16_t status = kStatusOk;
    {
        pc::InterruptGuard guard;  // the handler ORs into the shadow and counts lost bytes
        if ((h->LsrShadow & kLsrOverrun) != 0) {
            status = kStatusOverrun;
        } else if ((h->LsrShadow & kLsrParity) != 0) {
            status = kStatusParity;
        } else if ((h->LsrShadow & kLsrFraming) != 0) {
            status = kStatusFraming;
        }
        if (status != kStatusOk) {
            h->LsrShadow &= static_cast<uint8_t>(~kLsrErrors);
        } else if (h->RxOverflows > 0) {
            status = kStatusOverflow;
            h->RxOverflows = 0;
        }
    }
    if (status != kStatusOk) PortDriver.ReportPortError(h, static_cast<uint16_t>(status + kReportClass));
}

// Lets the remote side send again once the buffer has drained enough.
void ReleaseReceiveFlow(PortHandle h) {
    if (h->HwRxLines != 0 && h->RxHeldByLines != 0 && h->RxCount < h->HwLowWater) {
        pc::InterruptGuard guard;
        h->McrShadow ^= h->HwRxLines;
        pc::flag_clear::outb(h->Base + kRegMcr, h->McrShadow);
        h->RxHeldByLines = 0;  // after the write: the handler toggles only while it is clear
    }
    if (h->SwFlowMode != 0 && h->XoffSent != 0 && h->RxCount < h->SwLowWater) {
        h->XoffSent = 0;
        pc::InterruptGuard guard;
        SendControlChar(*h, h->XonChar);
    }
}

void ReportEmpty(PortHandle h, uint8_t& ch) {
    ch = kNoByte;
    PortDriver.ReportPortError(h, kStatusRxEmpty + kReportClass);
    PortStatus = kStatusRxEmpty;
}

}  // namespace

const std::array<pc::InterruptHandler, kInterruptEntries> PortInterruptEntries = {
    &PortInterruptEntry<1>, &PortInterruptEntry<2>, &PortInterruptEntry<3>, &PortInterruptEntry<4>};

void ServeTransmitEmpty(PortRecord& p) { ServeTransmitEmptyInline(p); }

void TransmitNext(PortRecord& p) {
    // The holding register never emptied, or sending is held: the byte stays
    // first in the queue, and the armed interrupt or the release sends it.
    if (!SendUnlessHeld(p, *p.TxTail)) return;
    --p.TxCount;
    p.TxTail = Next(p.TxTail, p.TxBuffer, p.TxEnd);
}

bool WriteTransmitRegister(PortRecord& p, uint8_t ch) {
    if (p.ThreArmed != 0) p.TxIdle = 0;
    if (!WaitLineStatus(p, kLsrThre)) return false;
    pc::flag_clear::outb(p.Base + kRegData, ch);
    return true;
}

void SendControlChar(PortRecord& p, uint8_t ch) { WriteTransmitRegister(p, ch); }

void GetChar(PortHandle h, uint8_t& ch) {
    PortStatus = kStatusOk;
    if (h->RxCount == 0) {
        ReportEmpty(h, ch);
        return;
    }
    ch = *h->RxTail;
    h->RxTail = Next(h->RxTail, h->RxBuffer, h->RxEnd);
    {
        pc::InterruptGuard guard;
        --h->RxCount;
    }
    // The byte is delivered all the same: an error belongs to what came in
    // since the last report, not necessarily to this byte.
    ReportReceiveErrors(h);
    ReleaseReceiveFlow(h);
    ReleaseReceiveFull(h, false);
}

void PeekChar(PortHandle h, uint8_t& ch, uint16_t position) {
    PortStatus = kStatusOk;
    // Positions count from 1; position 0 names no byte.
    if (position == 0 || h->RxCount < position) {
        ReportEmpty(h, ch);
        return;
    }
    uint32_t offset = static_cast<uint32_t>(h->RxTail - h->RxBuffer) + position - 1;
    if (offset >= h->RxSize) offset -= h->RxSize;
    ch = h->RxBuffer[offset];
}

// The sending of the byte is compiled into the put: it is the common case
// whenever the transmitter has caught up.
[[gnu::flatten]] void PutChar(PortHandle h, uint8_t ch) {
    PortStatus = kStatusOk;
    if (h->BufferedTx != 0) {
        if (h->TxCount >= h->TxSize) {
            PortDriver.ReportPortError(h, kStatusOverflow + kReportClass);
            return;
        }
        pc::InterruptGuard guard;  // one for queueing and starting: interrupts come after both
        if (h->TxIdle != 0 && h->TxCount == 0) [[likely]] {
            // Nothing waits before it: the byte goes straight out, and into
            // the queue only when it could not.
            if (!SendUnlessHeld(*h, ch)) Enqueue(*h, ch);
            return;
        }
        Enqueue(*h, ch);
        if (h->TxIdle != 0) TransmitNext(*h);
        return;
    }
    if ((LineStatusKeepingErrors(*h) & kLsrThre) == 0) {
        PortDriver.ReportPortError(h, kStatusOverflow + kReportClass);
        return;
    }
    pc::outb(h->Base + kRegData, ch);
}

void StartTransmit(PortHandle h) {
    // Only with a byte waiting: an empty queue has nothing at its tail.
    if (!TransmitWaits(*h)) return;
    pc::InterruptGuard guard;
    TransmitNext(*h);
}

bool CharReady(PortHandle h) { return h->RxCount > 0; }

bool TransmitReady(PortHandle h) {
    if (h->BufferedTx != 0) return h->TxCount < h->TxSize;
    return (LineStatusKeepingErrors(*h) & kLsrThre) != 0;
}

void BufferCounts(PortHandle h, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed, uint16_t& txUsed) {
    rxUsed = h->RxCount;
    txUsed = h->TxCount;
    rxFree = static_cast<uint16_t>(h->RxSize - rxUsed);
    txFree = static_cast<uint16_t>(h->TxSize - txUsed);
}

void FlushBuffers(PortHandle h, bool flushReceive, bool flushTransmit) {
    if (flushReceive) {
        {
            pc::InterruptGuard guard;
            h->RxTail = h->RxHead;
            h->RxCount = 0;
        }
        if (h->RxHeldByLines != 0) {
            h->RxHeldByLines = 0;
            if ((h->HwRxLines & kMcrDtr) != 0) {
                PortDriver.SetModemControl(h, (h->HwRxLevel & kMcrDtr) != 0, (h->McrShadow & kMcrRts) != 0);
            }
            if ((h->HwRxLines & kMcrRts) != 0) {
                PortDriver.SetModemControl(h, (h->McrShadow & kMcrDtr) != 0, (h->HwRxLevel & kMcrRts) != 0);
            }
        }
        if (h->SwFlowMode != 0 && h->XoffSent != 0) {
            h->XoffSent = 0;
            PutChar(h, h->XonChar);
        }
        ReleaseReceiveFull(h, true);
    }
    if (flushTransmit) {
        pc::InterruptGuard guard;
        h->TxTail = h->TxHead;
        h->TxCount = 0;
    }
}

uint16_t TransmitFree(PortHandle handle) {
    uint16_t rxFree = 0;
    uint16_t txFree = 0;
    uint16_t rxUsed = 0;
    uint16_t txUsed = 0;
    PortDriver.BufferCounts(handle, rxFree, txFree, rxUsed, txUsed);
    return txFree;
}

}  // namespace serial
