// CPU side of the substitute PC: the interrupt vector table, the interrupt
// flag, and the swap of the vectors the run time took over at start.
#pragma once

#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);

// The run time takes over a few vectors at start (divide error, Ctrl-Break,
// critical error and the like) and keeps the originals. SwapVectors
// exchanges the two sets, around running a child program.
void SwapVectors();

namespace interrupt_detail {
extern bool enabled;      // the interrupt flag
extern bool latched;      // a request is latched that its controller does not mask
extern bool deliverable;  // both: a delivery point looks for an interrupt to take
void TakeInterrupts();
}  // namespace interrupt_detail

// A delivery point: takes pending, unmasked interrupts while the flag is set.
// Nothing to take (the flag clear, no unmasked request latched): one test.
inline void DeliverInterrupts() {
    if (interrupt_detail::deliverable) [[unlikely]]
        interrupt_detail::TakeInterrupts();
}

// The interrupt flag.
inline void DisableInterrupts() {
    interrupt_detail::enabled = false;
    interrupt_detail::deliverable = false;
}
inline void EnableInterrupts() {
    interrupt_detail::enabled = true;
    interrupt_detail::deliverable = interrupt_detail::latched;
    DeliverInterrupts();
}
inline bool InterruptsEnabled() { return interrupt_detail::enabled; }

// Saves the flag, disables interrupts, and restores the saved flag on exit
// (pushf / cli / popf).
class InterruptGuard {
public:
    InterruptGuard() : wasEnabled_(interrupt_detail::enabled) { DisableInterrupts(); }
    ~InterruptGuard() {
        if (wasEnabled_) EnableInterrupts();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool wasEnabled_;
};

// A device raises or lowers an IRQ line (0..15) of the two 8259s; the CPU
// takes a pending interrupt at the next delivery point.
void RaiseIrq(uint8_t irq);
void LowerIrq(uint8_t irq);

void ResetInterrupts();

}  // namespace pc
