// What a sysop's console is told about this call: the door, the caller,
// the seconds left and what the door waits for since when. The door runtime
// offers the node's console socket once the drop files are read; a
// `WaitingFor` scope marks what the door waits for while it lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace doorlib {

// Opens the node's console socket ("node<N>") and answers status requests.
void OfferConsole();

// The status text: "key=value" lines for door, node, caller, seconds_left,
// waiting and since (seconds since 1970, when the waiting began).
std::string ConsoleStatusText();

// Marks what the door waits for ("options prompt", "line input", "chat",
// "batch file") until the scope ends; the one before comes back then,
// since that moment.
class WaitingFor {
public:
    explicit WaitingFor(std::string_view what);
    ~WaitingFor();
    WaitingFor(const WaitingFor&) = delete;
    WaitingFor& operator=(const WaitingFor&) = delete;

private:
    std::string_view previous_;
};

void ResetConsoleStatus();

}  // namespace doorlib
