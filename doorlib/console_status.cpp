// The console status of the call.
#include "doorlib/console_status.h"

#include <ctime>

#include "doorlib/door_session.h"
#include "doorlib/time_accounting.h"
#include "pc/dos/runtime.h"
#include "pc/terminal/console_server.h"

namespace doorlib {

namespace {

struct ConsoleStatusState {
    std::string_view waiting;  // a literal of the door, empty: nothing
    int64_t since = 0;
};

ConsoleStatusState Status;

std::string ProgramName() {
    const std::string path = pc::ParamStr(0);
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Line breaks in a field would start a field of their own.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& ch : line) {
        if (ch == '\n' || ch == '\r') ch = ' ';
    }
    return line;
}

}  // namespace

void OfferConsole() {
    Status.since = std::time(nullptr);
    pc::SetConsoleStatusHook(ConsoleStatusText);
    pc::StartConsoleServer("node" + std::to_string(Door.Node));
}

std::string ConsoleStatusText() {
    std::string text;
    const auto field = [&text](std::string_view key, std::string_view value) {
        text.append(key);
        text += '=';
        text += OneLine(value);
        text += '\n';
    };
    field("door", ProgramName());
    field("node", std::to_string(Door.Node));
    field("caller", Door.Caller.UserName);
    field("seconds_left", std::to_string(TimeLeft()));
    field("waiting", Status.waiting.empty() ? "-" : Status.waiting);
    field("since", std::to_string(Status.since));
    return text;
}

WaitingFor::WaitingFor(std::string_view what) : previous_(Status.waiting) {
    Status.waiting = what;
    Status.since = std::time(nullptr);
}

WaitingFor::~WaitingFor() {
    Status.waiting = previous_;
    Status.since = std::time(nullptr);
}

void ResetConsoleStatus() { Status = ConsoleStatusState{}; }

}  // namespace doorlib
