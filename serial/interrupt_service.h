// The port's interrupt handler and its two ring buffers: received bytes in,
// queued bytes out, line and modem status kept in the record, and the points
// where flow control holds and releases.
#pragma once

#include <array>
#include <cstdint>

#include "pc/board/interrupts.h"
#include "serial/port_record.h"

namespace serial {

// The four interrupt entry points; entry k serves the record in registry
// slot k (k = 1..4, index k - 1 here).
extern const std::array<pc::InterruptHandler, kInterruptEntries> PortInterruptEntries;

// The next received byte (0xFF when none), with the line error or lost-byte
// report that has gathered since the last one.
void GetChar(PortHandle handle, uint8_t& ch);
// The n-th waiting byte (1 = next), nothing removed.
void PeekChar(PortHandle handle, uint8_t& ch, uint16_t position);
// Queues a byte and starts sending; with nothing queued and the transmitter
// idle it goes straight to the UART, and is queued only when held or not
// sent. Unbuffered, it is written straight to an empty holding register. A
// byte that finds no room is dropped and reported.
void PutChar(PortHandle handle, uint8_t ch);
// Starts sending when the transmitter is idle and bytes are waiting.
void StartTransmit(PortHandle handle);
bool CharReady(PortHandle handle);
bool TransmitReady(PortHandle handle);
void BufferCounts(PortHandle handle, uint16_t& rxFree, uint16_t& txFree, uint16_t& rxUsed, uint16_t& txUsed);
void FlushBuffers(PortHandle handle, bool flushReceive, bool flushTransmit);
// Free bytes in the transmit buffer, asked through the operation table.
uint16_t TransmitFree(PortHandle handle);

// The transmitter-empty interrupt: the transmitter is idle; the next queued
// byte goes out, or with nothing to send (or sending held) the interrupt is
// switched off. Runs with interrupts disabled only: in the handler, and
// where a program read of the identification register took that interrupt.
void ServeTransmitEmpty(PortRecord& port);
// Sends the next queued byte unless flow control holds it. Runs with
// interrupts disabled only.
void TransmitNext(PortRecord& port);
// Waits for an empty holding register and writes `ch`. False when the
// transmitter never reported empty: the byte was not written.
bool WriteTransmitRegister(PortRecord& port, uint8_t ch);
// A flow-control character straight to the UART, ahead of the queue.
void SendControlChar(PortRecord& port, uint8_t ch);

}  // namespace serial
