#include "serial/flow_control.h"

#include "pc/board/interrupts.h"
#include "serial/interrupt_service.h"
#include "serial/modem_control.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

constexpr uint16_t kLowestWaterMark = 10;

bool WaterMarksFit(PortHandle h, uint16_t high, uint16_t low) {
    return InRange(high, kLowestWaterMark, h->RxSize) && InRange(low, kLowestWaterMark, high);
}

uint8_t FlowState(bool sendHeld, bool receiveHeld) {
    if (sendHeld && receiveHeld) return kFlowBothHeld;
    if (sendHeld) return kFlowSendHeld;
    if (receiveHeld) return kFlowReceiveHeld;
    return kFlowFree;
}

// The bit `bit` when `flag` is among `flags`.
uint8_t BitIf(uint16_t flags, uint16_t flag, uint8_t bit) { return (flags & flag) != 0 ? bit : 0; }

}  // namespace

void SetHardwareFlow(PortHandle h, bool enable, uint16_t high, uint16_t low, uint16_t flags) {
    PortStatus = kStatusOk;
    if (!enable) {
        h->HwRxLines = 0;
        h->HwTxMask = 0;
        return;
    }
    if (flags == 0) {
        PortDriver.ReportPortError(h, kStatusBadFlowArgs);
        return;
    }
    if (!WaterMarksFit(h, high, low)) {
        PortDriver.ReportPortError(h, kStatusBadWaterMarks);
        return;
    }
    pc::InterruptGuard guard;  // the handler sees the old settings or the new ones
    h->HwTxMask = static_cast<uint8_t>(BitIf(flags, kFlowWatchDsr, kMsrDsr) | BitIf(flags, kFlowWatchCts, kMsrCts));
    h->HwTxLevel = static_cast<uint8_t>((kMsrDsr | kMsrCts) & ~(BitIf(flags, kFlowDsrActiveLow, kMsrDsr) |
                                                                 BitIf(flags, kFlowCtsActiveLow, kMsrCts)));
    h->HwRxLines = static_cast<uint8_t>(BitIf(flags, kFlowDtrReceive, kMcrDtr) | BitIf(flags, kFlowRtsReceive, kMcrRts));
    h->HwRxLevel = static_cast<uint8_t>((kMcrDtr | kMcrRts) & ~(BitIf(flags, kFlowDtrActiveLow, kMcrDtr) |
                                                                 BitIf(flags, kFlowRtsActiveLow, kMcrRts)));
    h->HwHighWater = high;
    h->HwLowWater = low;
}

uint8_t HardwareFlowState(PortHandle h) {
    if (h->HwRxLines == 0 && h->HwTxMask == 0) return kFlowOff;
    return FlowState(h->TxHold == kTxHoldLines, h->RxHeldByLines != 0);
}

void SetSoftwareFlow(PortHandle h, bool enable, uint16_t high, uint16_t low, uint8_t mode) {
    PortStatus = kStatusOk;
    if (!enable) {
        h->SwFlowMode = 0;
        return;
    }
    if ((mode & kSwFlowReceive) != 0 && !WaterMarksFit(h, high, low)) {
        PortDriver.ReportPortError(h, kStatusBadWaterMarks);
        return;
    }
    pc::InterruptGuard guard;
    h->SwFlowMode = mode;
    h->SwHighWater = high;
    h->SwLowWater = low;
    h->TxHeldByXoff = 0;
    h->XoffSent = 0;
}

uint8_t SoftwareFlowState(PortHandle h) {
    if (h->SwFlowMode == 0) return kFlowOff;
    return FlowState(h->TxHeldByXoff != 0, h->XoffSent != 0);
}

void SetFlowChars(PortHandle h, uint8_t xon, uint8_t xoff, bool resume) {
    if (resume && h->TxHeldByXoff != 0) {
        h->TxHeldByXoff = 0;
        if (h->TxCount > 0) {
            pc::InterruptGuard guard;
            PortDriver.StartTransmit(h);
        }
    }
    if (xon != xoff) {
        h->XonChar = xon;
        h->XoffChar = xoff;
    }
}

}  // namespace serial
