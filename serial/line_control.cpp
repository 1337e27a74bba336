#include "serial/line_control.h"

#include "pc/board/interrupts.h"
#include "pc/board/io_bus.h"
#include "serial/interrupt_service.h"
#include "serial/modem_control.h"
#include "serial/tick_timer.h"
#include "serial/uart_registers.h"

namespace serial {

namespace {

constexpr int32_t kDivisorClock = 115200;
constexpr int32_t kStatusWaitTicks = 9;

constexpr std::array<uint8_t, 5> kParityBits = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kParityField = 0x38;
constexpr uint8_t kParityEnable = 0x08;
constexpr uint8_t kDataBitsField = 0x03;
constexpr uint8_t kTwoStopBits = 0x04;
constexpr uint8_t kFirstDataBits = 5;

// Codes outside the tables give no bits of their own: they are masked into
// their field, so they never spill into the neighbouring settings.
uint8_t LineControlValue(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    const uint8_t parityBits = parity < kParityBits.size() ? kParityBits[parity] : 0;
    const auto dataField = static_cast<uint8_t>((dataBits - kFirstDataBits) & kDataBitsField);
    const uint8_t stopField = stopBits == 2 ? kTwoStopBits : 0;
    return static_cast<uint8_t>(parityBits | dataField | stopField);
}

// Parity code of a line control value: 001 Odd, 011 Even, 101 Mark, 111
// Space in bits 5-3; parity not enabled is None.
uint8_t ParityOf(uint8_t lcr) {
    if ((lcr & kParityEnable) == 0) return 0;
    return static_cast<uint8_t>(((lcr & kParityField) >> 4) + 1);
}

// Reloads the status shadows after the line was programmed, and throws
// away what the old settings may have received. Output in progress goes
// on: a transmitter-empty interrupt that the identification read takes
// from the UART is served here, else the transmitter would wait for it
// for ever.
void ReloadStatus(PortHandle handle) {
    const uint16_t base = handle->Base;
    handle->LsrShadow = pc::inb(base + kRegLsr);
    handle->MsrShadow = pc::inb(base + kRegMsr);
    pc::inb(base + kRegData);
    pc::InterruptGuard guard;
    const uint8_t iir = pc::inb(base + kRegIir);
    if ((iir & (kIirNonePending | kIirSourceMask)) == kIirTransmit) ServeTransmitEmpty(*handle);
}

}  // namespace

bool WaitLineStatusAfterFirstRead(PortRecord& port, uint8_t bits, uint32_t maxReads) {
    TickTimer timer;
    StartTimer(timer, kStatusWaitTicks);
    for (uint32_t reads = 1; reads < maxReads; ++reads) {
        if (TimerExpired(timer)) return false;
        if ((LineStatusKeepingErrors(port) & bits) != 0) return true;
    }
    return false;
}

void SetLine(PortHandle handle, int32_t speed, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    PortStatus = kStatusOk;
    if (speed != 0 && (speed < kLowestSpeed || speed > kHighestSpeed)) {
        PortDriver.ReportPortError(handle, kStatusBadSpeed);
        return;
    }
    const uint16_t base = handle->Base;
    if (speed != 0) {
        const auto divisor = static_cast<uint16_t>(kDivisorClock / speed);
        pc::InterruptGuard guard;
        pc::outb(base + kRegLcr, kLcrDlab);
        pc::outb(base + kRegData, static_cast<uint8_t>(divisor & 0xFF));
        pc::outb(base + kRegIer, static_cast<uint8_t>(divisor >> 8));
        pc::outb(base + kRegLcr, handle->LcrShadow);
        handle->Speed = speed;
    }
    handle->LcrShadow = LineControlValue(parity, dataBits, stopBits);
    pc::outb(base + kRegLcr, handle->LcrShadow);
    handle->Parity = parity;
    handle->DataBits = dataBits;
    handle->StopBits = stopBits;
    if (speed != 0) ReloadStatus(handle);
}

void GetLine(PortHandle handle, int32_t& speed, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
             bool fromHardware) {
    PortStatus = kStatusOk;
    if (fromHardware) {
        const uint16_t base = handle->Base;
        uint8_t lcr = 0;
        uint16_t divisor = 0;
        {
            pc::InterruptGuard guard;
            WaitLineStatus(*handle, kLsrTemt);  // settings read while nothing is shifting out
            lcr = pc::inb(base + kRegLcr);
            pc::outb(base + kRegLcr, kLcrDlab);
            divisor = static_cast<uint16_t>(pc::inb(base + kRegData) | pc::inb(base + kRegIer) << 8);
            pc::outb(base + kRegLcr, lcr);
        }
        handle->Speed = divisor == 0 ? kDivisorClock : kDivisorClock / divisor;
        handle->DataBits = static_cast<uint8_t>((lcr & kDataBitsField) + kFirstDataBits);
        handle->StopBits = (lcr & kTwoStopBits) != 0 ? 2 : 1;
        handle->Parity = ParityOf(lcr);
    }
    speed = handle->Speed;
    parity = handle->Parity;
    dataBits = handle->DataBits;
    stopBits = handle->StopBits;
}

void SetModemControl(PortHandle handle, bool dtr, bool rts) {
    PortStatus = kStatusOk;
    pc::InterruptGuard guard;  // the interrupt handler toggles McrShadow for flow control
    handle->McrShadow = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
    pc::outb(handle->Base + kRegMcr, handle->McrShadow);
}

void GetModemControl(PortHandle handle, bool& dtr, bool& rts) {
    PortStatus = kStatusOk;
    pc::InterruptGuard guard;
    handle->McrShadow = pc::inb(handle->Base + kRegMcr);
    dtr = (handle->McrShadow & kMcrDtr) != 0;
    rts = (handle->McrShadow & kMcrRts) != 0;
}

void SendBreak(PortHandle handle) {
    PortStatus = kStatusOk;
    const uint16_t base = handle->Base;
    const uint8_t lcr = pc::inb(base + kRegLcr);
    pc::InterruptGuard guard;
    // What was sent before leaves whole; then the zero byte goes into the
    // transmitter under the break, so it is no data on the line, and its
    // shifting out times the break: a full character time (91 ms at 110
    // bit/s), which only the wait's time bound may cut, never a count of
    // reads that a fast machine makes sooner.
    WaitLineStatus(*handle, kLsrTemt);
    pc::outb(base + kRegLcr, static_cast<uint8_t>(lcr | kLcrBreak));
    pc::outb(base + kRegData, 0);
    WaitLineStatus(*handle, kLsrTemt, kNoReadLimit);
    pc::outb(base + kRegLcr, lcr);
}

uint8_t ReadLineStatus(PortHandle handle) {
    handle->LsrShadow = pc::inb(handle->Base + kRegLsr);
    return handle->LsrShadow;
}

uint8_t ModemStatus(PortHandle handle) { return handle->MsrShadow; }

}  // namespace serial
