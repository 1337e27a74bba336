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
// Side by side, the flag first, so that clearing the flag (every guard and
// every interrupt taken does) clears deliverable in the same store.
struct Flags {
    bool enabled = true;       // the interrupt flag
    bool deliverable = false;  // both: a delivery point looks for an interrupt to take
    bool latched = false;      // a request is latched that its controller does not mask
};
extern Flags flags;
void TakeInterrupts();
}  // namespace interrupt_detail

// A delivery point: takes pending, unmasked interrupts while the flag is set.
// Nothing to take (the flag clear, no unmasked request latched): one test.
inline void DeliverInterrupts() {
    if (interrupt_detail::flags.deliverable) [[unlikely]]
        interrupt_detail::TakeInterrupts();
}

// The interrupt flag.
inline void DisableInterrupts() {
    interrupt_detail::flags.enabled = false;
    interrupt_detail::flags.deliverable = false;
}
inline void EnableInterrupts() {
    interrupt_detail::flags.enabled = true;
    interrupt_detail::flags.deliverable = interrupt_detail::flags.latched;
    DeliverInterrupts();
}
inline bool InterruptsEnabled() { return interrupt_detail::flags.enabled; }

// Saves the flag, disables interrupts, and restores the saved flag on exit
// (pushf / cli / popf).
class InterruptGuard {
public:
    InterruptGuard() : wasEnabled_(interrupt_detail::flags.enabled) { DisableInterrupts(); }
    // Not noexcept: the interrupts it takes at its end are taken at a delivery
    // point like any other, where what a handler throws goes on to the
    // caller (noexcept, it ended the program), and the call to take them is
    // then the caller's tail call.
    ~InterruptGuard() noexcept(false) {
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
