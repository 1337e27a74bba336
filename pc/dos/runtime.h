// The language run time of the substitute PC: command line, the exit chain,
// Halt, run-time errors with the I/O check, and program entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Run-time error numbers beyond the DOS error numbers.
inline constexpr uint16_t kErrReadPastEnd = 100;
inline constexpr uint16_t kErrDiskWrite = 101;
inline constexpr uint16_t kErrHeapOverflow = 203;

// The exit chain, as DOS programs keep it: a handler saves the ExitProc it
// found when it installed itself and puts it back when it runs, so the chain
// continues. Halt calls ExitProc until it is empty.
using ExitHandler = void (*)();
extern ExitHandler ExitProc;

// The process-wide DOS open-mode byte used when existing files are opened
// (access in bits 0-2, sharing in bits 4-6). 2 = read/write, compatibility.
extern uint8_t FileOpenMode;

// Command line: ParamStr(0) is the program name.
int ParamCount();
std::string ParamStr(int index);

// Ends the program with `code`: runs the exit chain, then unwinds to
// RunProgram, which restores the host display and returns the code.
[[noreturn]] void Halt(uint8_t code);

// "Runtime error N" and what failed, on the local screen, then Halt(N).
[[noreturn]] void RunError(uint16_t code, std::string_view what);

// Lines for the host program that started this one (a BBS bridge): each
// noted line goes, with the exit code, to the descriptor DOOR_REPORT_FD names
// when the program ends ("exit N", then the lines). TellHost notes why the
// program cannot go on ("error: " and the line, as a run-time error notes
// its own) and writes the line to standard error when the local screen is
// not on a terminal, where nobody would read it. Code page 437 text goes out as UTF-8, CR LF as a
// blank.
void NoteForHost(std::string_view line);
void TellHost(std::string_view line);

// The I/O check: a non-zero DOS error from a file operation that the code
// does not handle itself ends the program with that run-time error.
void IoCheck(uint16_t error, std::string_view what);

// The object Halt throws; only RunProgram and test harnesses catch it.
struct ProgramEnd {
    int code;
};

// Program entry: sets the command line, calls `body`, and turns its return or
// a Halt into an exit code. The machine must have been set up before.
int RunProgram(const std::vector<std::string>& args, void (*body)());

// The host's side of a run of the real binaries: `program` leads what
// TellHost writes on standard error, and the descriptor DOOR_REPORT_FD names
// is taken (kept from the programs the door starts); -1 without one.
// SendHostReport gives it the exit code and the noted lines and closes it.
int StartHostReport(std::string_view program);
void SendHostReport(int fd, int code);

// `screenOnTty`: the local screen is drawn on the terminal, so TellHost
// leaves standard error alone.
void ResetRuntime(bool screenOnTty);

}  // namespace pc
