// doscmd: the command interpreter a sysop names in COMSPEC. It understands
// "/C BATCHFILE ARGS": the batch file is found by the DOS path rules (drive
// letters through DOOR_DRIVE_x, names matched without regard to case) and run
// as a shell script with the arguments as they came, each one whole. A name
// that is not a batch file is run as a program. The folder doscmd is in comes
// first on the batch file's PATH: the batch files' own tools (dospath) are
// installed there, out of the system's bin folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/terminal/program_info.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kNotFound = 127;

bool EndsWithBat(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".bat";
}

constexpr std::string_view kHelp =
    "usage: doscmd /C BATCHFILE [ARGUMENT...]\n"
    "\n"
    "The command interpreter the doors run their batch files with (name it in\n"
    "COMSPEC). BATCHFILE is a DOS path (drive letters through DOOR_DRIVE_x, names\n"
    "matched without regard to case); a .Bat file is run by /bin/sh with each\n"
    "ARGUMENT whole, anything else as a program. The folder doscmd is in comes\n"
    "first on the batch file's PATH, so that it finds dospath beside it.\n"
    "\n"
    "Exit codes: the batch file's own; 2 bad usage, 127 no such batch file.\n";

// The batch file finds the tools beside doscmd before any other.
void PutOwnFolderOnPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const char* path = std::getenv("PATH");
    const std::string joined =
        self.parent_path().string() + (path != nullptr && *path != '\0' ? ":" + std::string(path) : "");
    ::setenv("PATH", joined.c_str(), 1);
}

int Usage() {
    std::fputs("usage: doscmd /C BATCHFILE [ARGUMENT...] (doscmd --help)\n", stderr);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "doscmd", kHelp)) return *answered;
    if (argc < 3 || (std::string_view(argv[1]) != "/C" && std::string_view(argv[1]) != "/c")) {
        return Usage();
    }
    pc::MachineConfig config;
    std::string error;
    if (!pc::ReadMachineConfig(config, error)) {
        std::fprintf(stderr, "doscmd: %s\n", error.c_str());
        return kUsageError;
    }
    config.screen = pc::ScreenMode::None;
    pc::ResetMachine(config);

    std::string hostPath;
    uint16_t attributes = 0;
    if (pc::ToHostPath(argv[2], hostPath) != pc::kDosOk ||
        pc::DosGetAttributes(argv[2], attributes) != pc::kDosOk || (attributes & pc::kAttrDirectory)) {
        std::fprintf(stderr, "doscmd: Bad command or file name: %s\n", argv[2]);
        return kNotFound;
    }

    std::vector<std::string> words;
    if (EndsWithBat(argv[2])) words.emplace_back("/bin/sh");
    words.push_back(hostPath);
    for (int i = 3; i < argc; ++i) words.emplace_back(argv[i]);

    PutOwnFolderOnPath();
    std::vector<char*> childArgv;
    for (std::string& word : words) childArgv.push_back(word.data());
    childArgv.push_back(nullptr);
    execv(childArgv[0], childArgv.data());
    std::perror("doscmd");
    return kNotFound;
}
