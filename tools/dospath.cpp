// dospath: prints the host path that each DOS path stands for, by the same
// rules the doors use (drive letters through DOOR_DRIVE_x, both separators,
// names matched without regard to case). For batch files that get DOS paths
// as their arguments.
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/terminal/program_info.h"

namespace {

constexpr std::string_view kHelp =
    "usage: dospath DOSPATH...\n"
    "\n"
    "Prints the host path each DOSPATH stands for, one a line, by the rules the\n"
    "doors use: drive letters through DOOR_DRIVE_x, \\ and / both separators, names\n"
    "matched without regard to case. For the batch files the doors run.\n"
    "\n"
    "Exit codes: 0 done, 1 a path on a drive that is not there, 2 bad usage.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "dospath", kHelp)) return *answered;
    if (argc < 2) {
        std::fputs("usage: dospath DOSPATH... (dospath --help)\n", stderr);
        return 2;
    }
    pc::MachineConfig config;
    std::string error;
    if (!pc::ReadMachineConfig(config, error)) {
        std::fprintf(stderr, "dospath: %s\n", error.c_str());
        return 2;
    }
    config.screen = pc::ScreenMode::None;
    pc::ResetMachine(config);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string hostPath;
        if (pc::ToHostPath(argv[i], hostPath) != pc::kDosOk) {
            std::fprintf(stderr, "dospath: no such drive: %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s\n", hostPath.c_str());
    }
    return status;
}
