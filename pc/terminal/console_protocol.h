// The sysop's console protocol: how a console tool talks to a running
// program over the program's console socket (a Unix stream socket), and
// where the sockets live.
//
// Version 1, as spoken on the socket:
//
//   1. The console sends one hello line: "DOORCONSOLE <version> <mode>\n",
//      <version> a decimal number, <mode> "attach" (screen and keys),
//      "watch" (screen only) or "status" (the status text, then the end).
//      The line is the same in every version, so that a program of another
//      version can still read it and refuse it.
//   2. The program answers with one line: "DOORCONSOLE 1 OK\n", or
//      "DOORCONSOLE ERROR <reason>\n" and closes the socket (another version,
//      a peer that may not connect, too many consoles, a bad hello).
//   3. Then both sides send frames: a type byte, the payload's length as two
//      bytes (high byte first), the payload.
//        'S' program to console: terminal bytes that draw the screen
//            (UTF-8, ECMA-48 sequences); the first ones draw it whole.
//        'T' program to console: the status text (status mode), after which
//            the program closes the socket.
//        'K' console to program (attach mode only): bytes typed on the
//            console's terminal, decoded as the program's own terminal keys.
//   The program drops a console that sends anything else, a frame longer
//   than kMaxConsoleKeyFrame, keys in watch mode, a hello line longer than
//   kMaxConsoleHelloLine, or leaves a hello or a frame unfinished for
//   kConsoleStallMillis. The console detaches by closing the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr uint32_t kConsoleProtocolVersion = 1;
inline constexpr std::size_t kMaxConsoleHelloLine = 64;
inline constexpr std::size_t kMaxConsoleKeyFrame = 1024;
inline constexpr std::size_t kMaxConsoleFrame = 0xFFFF;
inline constexpr uint64_t kConsoleStallMillis = 5000;

enum class ConsoleMode : uint8_t { Attach, Watch, Status };

inline constexpr char kConsoleScreenFrame = 'S';
inline constexpr char kConsoleStatusFrame = 'T';
inline constexpr char kConsoleKeysFrame = 'K';

// Bytes received and not yet taken.
struct ConsoleReader {
    std::string buffer;
};

enum class ConsoleRead : uint8_t { Incomplete, Done, Bad };

struct ConsoleHello {
    uint32_t version = 0;
    ConsoleMode mode = ConsoleMode::Watch;
};

struct ConsoleFrame {
    char type = 0;
    std::string payload;
};

// The console's hello line.
std::string ConsoleHelloLine(ConsoleMode mode);
// Takes the hello line off the reader. Bad: not a hello line, or too long.
// Any version is Done: the caller decides whether it speaks it.
ConsoleRead TakeConsoleHello(ConsoleReader& reader, ConsoleHello& hello);

// The program's answers.
std::string ConsoleAcceptLine();
std::string ConsoleRefusalLine(std::string_view reason);
// Takes the program's answer off the reader: Done when accepted, Bad with
// the reason (the refusal's text, or what was wrong with the answer).
ConsoleRead TakeConsoleAnswer(ConsoleReader& reader, std::string& reason);

// Appends `payload` as frames of `type` (split where it is longer than a frame).
void AppendConsoleFrame(std::string& out, char type, std::string_view payload);
// Takes one frame off the reader. Bad: a frame longer than `maxPayload`.
ConsoleRead TakeConsoleFrame(ConsoleReader& reader, std::size_t maxPayload, ConsoleFrame& frame);

// The folder of the console sockets, from DOOR_CONSOLE: "off" (empty
// result: no console), a folder, or unset for the first usable one of
// $XDG_RUNTIME_DIR/doorconsole, /run/doorconsole and a private
// /tmp/doorconsole-<uid>. `create`: make the folder (owner only) when it is
// missing; a folder that exists must be a real folder of this user (or the
// one DOOR_CONSOLE names). On failure returns false with a one-line error.
bool ConsoleFolder(bool create, std::string& folder, std::string& error);

// The socket of a program named `name` ("node1") in `folder`.
std::string ConsoleSocketPath(std::string_view folder, std::string_view name);

}  // namespace pc
