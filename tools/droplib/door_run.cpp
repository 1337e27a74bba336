#include "tools/droplib/door_run.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "doorlib/door_end.h"
#include "tools/droplib/call_files.h"
#include "tools/droplib/field_text.h"

namespace droplib {
namespace {

namespace fs = std::filesystem;
using doorlib::DoorEnd;
using doorlib::ExitCode;

constexpr int kDoorNotRun = 127;  // the bridge's code when exec failed
constexpr int kFirstSignalCode = 129;
constexpr int kLastSignalCode = 128 + 64;

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + "\"";
}

void Replace(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string ReportValue(std::string_view report, std::string_view key) {
    const std::string prefix = std::string(key) + ": ";
    for (const std::string_view line : TextLines(report)) {
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    }
    return {};
}

int BridgeExitCode(const DoorRun& run) {
    if (run.exitCode >= kFirstSignalCode && run.exitCode <= kLastSignalCode) return ExitCode(DoorEnd::Stopped);
    if (run.exitCode != 0) return run.exitCode;
    // The door's own end code; a report without one (or a garbled one) is a
    // normal end.
    const std::string end = ReportValue(run.report, "end");
    int code = 0;
    std::from_chars(end.data(), end.data() + end.size(), code);
    return code;
}

std::string OutcomeName(int code) {
    switch (code) {
        case ExitCode(DoorEnd::Described): return "described";
        case ExitCode(DoorEnd::Held): return "sent to hold";
        case ExitCode(DoorEnd::MoveFailed): return "move to hold failed";
        case ExitCode(DoorEnd::CarrierLost): return "carrier lost";
        case ExitCode(DoorEnd::TimeUp): return "time up";
        case ExitCode(DoorEnd::Stopped): return "ended by the sysop or a signal";
        case ExitCode(DoorEnd::NotStarted): return "start-up failure";
        case kDoorNotRun: return "start-up failure: the door could not be run";
        default: return "run-time error " + std::to_string(code);
    }
}

std::string LogLine(const DoorRun& run) {
    const int code = BridgeExitCode(run);
    std::string answer = ReportValue(run.report, "answer");
    if (answer.empty()) answer = ReportValue(run.report, "found");
    std::string line = "node=" + run.node + " door=" + run.door + " caller=" + Quoted(run.caller) +
                       " upload=" + Quoted(run.upload) + " answer=" + Quoted(answer.empty() ? "-" : answer) +
                       " outcome=" + Quoted(OutcomeName(code)) + " exit=" + std::to_string(code) +
                       " seconds=" + std::to_string(run.seconds);
    if (const std::string terminal = ReportValue(run.report, "terminal"); !terminal.empty()) {
        line += " terminal=" + Quoted(terminal);
    }
    std::string reason = ReportValue(run.report, "error");
    if (reason.empty() && run.exitCode >= kFirstSignalCode) reason = "signal " + std::to_string(run.exitCode - 128);
    if (reason.empty() && run.report.empty()) reason = "the door left no report";
    if (!reason.empty()) line += " reason=" + Quoted(reason);
    return line;
}

std::optional<std::string> LogRun(const DoorRun& run, const std::string& logFile) {
    const std::string line = LogLine(run);
    ::openlog("doorwire", LOG_PID, LOG_USER);
    ::syslog(BridgeExitCode(run) == 0 ? LOG_INFO : LOG_NOTICE, "%s", line.c_str());
    ::closelog();
    if (logFile.empty()) return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z ", &local);
    // One write of the whole line: nodes appending at once never mix lines.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return logFile + ": " + std::strerror(errno);
    const bool whole = WriteWhole(fd, std::string(stamp) + line + "\n");
    ::close(fd);
    if (!whole) return logFile + ": the line could not be written";
    return std::nullopt;
}

std::string DescriptionPath(const std::string& pattern, const fs::path& upload) {
    std::string path = pattern;
    Replace(path, "{upload}", upload.string());
    Replace(path, "{name}", upload.filename().string());
    return path;
}

std::optional<std::string> DeliverDescription(const fs::path& dizDir, const fs::path& target) {
    const std::optional<fs::path> source = FindAnyCase(dizDir, "file_id.diz");
    if (!source) return dizDir.string() + ": no description to hand on";
    std::string text;
    if (auto failure = ReadWhole(*source, text)) return failure->message;
    // Written beside the target and renamed over it: a reader never sees
    // half a description, and a link at the target is replaced, not followed.
    const fs::path temporary = target.string() + ".new";
    ::unlink(temporary.c_str());  // one a run that was stopped left behind
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return temporary.string() + ": " + std::strerror(errno);
    const bool whole = WriteWhole(fd, text);
    if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return target.string() + ": cannot be written";
    }
    return std::nullopt;
}

}  // namespace droplib
