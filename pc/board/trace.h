// A trace for the developer: with DOOR_TRACE=FILE in the environment the
// machine writes one line per event to FILE, each led by the machine time in
// microseconds (MachineMicros), numbers in hex but the time and IRQ:
//   <micros> uart <base>+<offset> in|out <value>   a UART register access
//   <micros> irq <irq> vector <vector>              an interrupt taken
//   <micros> line <base> in|out <byte>              a byte on a UART's line
//   <micros> telnet in|out <command> [<option>]     a telnet command
// Off by default: while it is off each hook below is one branch on a flag,
// and the I/O bus routes no port access through the trace.
// The file holds what the caller typed, so it is made readable by its owner
// only.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

namespace trace_detail {
extern bool on;
void Port(uint16_t port, bool out, uint8_t value);
void Interrupt(uint8_t irq, uint8_t vector);
void Line(uint16_t base, bool out, uint8_t byte);
void Telnet(bool out, uint8_t command, int option);
}  // namespace trace_detail

// Opens the trace at `path` (nullptr or empty: no trace), each line led by
// `machineMicros()`. False, with `error` set, when the file cannot be made.
bool StartTrace(const char* path, uint64_t (*machineMicros)(), std::string& error);
void StopTrace();

// The ports [base, base + 8) are a UART's: their accesses are traced.
void TraceUartPorts(uint16_t base);

inline void TraceInterrupt(uint8_t irq, uint8_t vector) {
    if (trace_detail::on) [[unlikely]]
        trace_detail::Interrupt(irq, vector);
}
inline void TraceLineIn(uint16_t base, uint8_t byte) {
    if (trace_detail::on) [[unlikely]]
        trace_detail::Line(base, false, byte);
}
inline void TraceLineOut(uint16_t base, uint8_t byte) {
    if (trace_detail::on) [[unlikely]]
        trace_detail::Line(base, true, byte);
}
// A command without an option (NOP, GA, SB, ...): option -1.
inline void TraceTelnetIn(uint8_t command, int option = -1) {
    if (trace_detail::on) [[unlikely]]
        trace_detail::Telnet(false, command, option);
}
inline void TraceTelnetOut(uint8_t command, int option = -1) {
    if (trace_detail::on) [[unlikely]]
        trace_detail::Telnet(true, command, option);
}

}  // namespace pc
