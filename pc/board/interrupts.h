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

// The interrupt flag.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// Saves the flag, disables interrupts, and restores the saved flag on exit
// (pushf / cli / popf).
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool wasEnabled_;
};

// A device raises or lowers an IRQ line (0..15) of the two 8259s; the CPU
// takes a pending interrupt at the next delivery point.
void RaiseIrq(uint8_t irq);
void LowerIrq(uint8_t irq);

// A delivery point: takes pending, unmasked interrupts while the flag is set.
void DeliverInterrupts();

void ResetInterrupts();

}  // namespace pc
