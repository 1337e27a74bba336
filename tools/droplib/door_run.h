// What one door run came to, as the bridge tells the BBS and the sysop: the
// bridge's exit code by outcome, one log line per run (system log and,
// if configured, a log file), and the accepted description handed to the
// place the node's configuration names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace droplib {

// The door's report (see pc::NoteForHost): "exit N", then "key: value" lines.
struct DoorRun {
    std::string node;
    std::string door;  // the door's file name
    std::string caller;
    std::string upload;
    int exitCode = 0;  // the door's, 128 + signal when a signal ended it
    long long seconds = 0;
    std::string report;
};

// The value of the report's first "key: " line; empty when there is none.
std::string ReportValue(std::string_view report, std::string_view key);

// The bridge's exit code for the run: the end the door reported when it
// ended with 0, its start-up failure and run-time error numbers as they
// are, a door ended by a signal as stopped.
int BridgeExitCode(const DoorRun& run);

// "described", "sent to hold", ..., "run-time error N".
std::string OutcomeName(int bridgeExitCode);

// node=1 door=uldesc caller="..." upload="..." answer="..." outcome="..."
// exit=N seconds=N [reason="..."]
std::string LogLine(const DoorRun& run);

// The line to the system log and, when `logFile` is not empty, appended to
// it with the time in front. nullopt, or why the file could not take it.
std::optional<std::string> LogRun(const DoorRun& run, const std::string& logFile);

// `pattern` with {upload} and {name} filled in for `upload`.
std::string DescriptionPath(const std::string& pattern, const std::filesystem::path& upload);

// Copies the node's description (file_id.diz in `dizDir`, any case) to
// `target`, replacing a file there but never following a link. nullopt, or
// why it could not.
std::optional<std::string> DeliverDescription(const std::filesystem::path& dizDir, const std::filesystem::path& target);

}  // namespace droplib
