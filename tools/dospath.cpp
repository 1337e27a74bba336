// dospath: prints the host path that each DOS path stands for, by the same
// rules the doors use (drive letters through DOOR_DRIVE_x, both separators,
// names matched without regard to case). For batch files that get DOS paths
// as their arguments.
#include <cstdio>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: dospath DOSPATH...\n", stderr);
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
