// dropfile: the sysop's tool for the BBS drop files. It writes a node's
// CONFIG.<node> and NVDOOR.<node> from Field=value settings, and shows the
// fields of existing drop files as Field=value lines. A host program: plain
// file I/O, no substitute PC.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/drop_file_fields.h"
#include "doorlib/drop_files.h"
#include "pc/terminal/program_info.h"
#include "tools/droplib/field_text.h"

namespace {

using doorlib::CallerRecord;
using doorlib::DropField;
using doorlib::NodeConfig;

constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kHelp =
    "usage: dropfile write DIR NODE [--from-config FILE] [--from-caller FILE]\n"
    "                      [--nvdoor-dir D] Field=value ...\n"
    "       dropfile show FILE...\n"
    "\n"
    "write   writes DIR/CONFIG.<NODE> (10000 bytes) and DIR/NVDOOR.<NODE> (1453\n"
    "        bytes), NODE exactly as given; --nvdoor-dir puts NVDOOR.<NODE> into D.\n"
    "        A byte no field sets is zero, or the --from file's (its first record).\n"
    "show    prints each CONFIG.* or NVDOOR.* file's fields as Field=value lines\n"
    "        (a file named neither is told by its size: 10000 bytes or more is a\n"
    "        CONFIG); with several files each dump starts with a line \"# FILE\".\n"
    "\n"
    "Values: texts are bytes (code page 437), \\xHH the byte HH, \\\\ a backslash; show\n"
    "writes bytes outside 0x20..0x7E as \\xHH. Numbers are decimal; flags are bytes.\n"
    "\n"
    "CONFIG fields: DropFileDir HoldDir DizDir CaptureDir PortIrq PortVectorText\n"
    "  PortBaseText ComPort StatusFore StatusBack StatusPageFore LocalAnsiNoColour\n"
    "  SysopMacro1 .. SysopMacro20 (1-10 Shift-F1..F10, 11-20 Ctrl-F1..F10)\n"
    "NVDOOR fields: UserName InfoLine ConfAccess ScreenLines SecurityLevel\n"
    "  UploadCount DownloadCount UploadVolume DownloadVolume SecondsLeft DescTagLine\n"
    "  ChattedFlag CarrierLostFlag FlagS FlagC StatusLineOn CaptureOn FlagF\n"
    "  ChatRequest GraphicsMode LocalMode UploadPath BaudRate (dropfile(1))\n"
    "\n"
    "Exit codes: 0 done, 1 a file could not be read or written, 2 bad usage, field\n"
    "name or value.\n";

// A failure: one line for stderr, and the exit code.
struct Failure {
    std::string message;
    int code = kExitUsage;
};

Failure FromText(const droplib::TextError& error) { return {error.message, error.io ? kExitIo : kExitUsage}; }

int Fail(const Failure& failure) {
    std::cerr << "dropfile: " << failure.message << '\n';
    return failure.code;
}

template <typename Record, size_t N>
void ShowFields(Record& record, const std::array<DropField<Record>, N>& fields) {
    for (const DropField<Record>& f : fields) std::cout << f.name << '=' << droplib::ShowField(record, f.name) << '\n';
}

struct WriteRequest {
    std::string dir;
    std::string node;
    std::string fromConfig;
    std::string fromCaller;
    std::string nvdoorDir;
    std::vector<std::string_view> settings;
};

std::optional<Failure> ParseWrite(const std::vector<std::string_view>& args, WriteRequest& request) {
    if (args.size() < 2) return Failure{"write needs DIR and NODE (dropfile --help)"};
    request.dir = args[0];
    request.node = args[1];
    if (request.node.empty() || request.node.find_first_of("/\\") != std::string::npos) {
        return Failure{"NODE \"" + request.node + "\" is not a file extension"};
    }
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg.starts_with("--")) {
            std::string* target = arg == "--from-config" ? &request.fromConfig
                                  : arg == "--from-caller" ? &request.fromCaller
                                  : arg == "--nvdoor-dir"  ? &request.nvdoorDir
                                                           : nullptr;
            if (target == nullptr) return Failure{"unknown option " + std::string(arg)};
            if (i + 1 == args.size()) return Failure{std::string(arg) + " needs a value"};
            *target = args[++i];
        } else if (arg.find('=') == std::string_view::npos) {
            return Failure{"\"" + std::string(arg) + "\" is not Field=value"};
        } else {
            request.settings.push_back(arg);
        }
    }
    return std::nullopt;
}

int Write(const std::vector<std::string_view>& args) {
    WriteRequest request;
    if (auto failure = ParseWrite(args, request)) return Fail(*failure);

    NodeConfig config;
    CallerRecord caller;
    if (!request.fromConfig.empty()) {
        if (auto failure = droplib::LoadImage(request.fromConfig, config.image, "CONFIG")) {
            return Fail(FromText(*failure));
        }
    }
    if (!request.fromCaller.empty()) {
        if (auto failure = droplib::LoadImage(request.fromCaller, caller.image, "NVDOOR")) {
            return Fail(FromText(*failure));
        }
    }
    doorlib::DecodeNodeConfig(config);
    doorlib::DecodeCallerRecord(caller);

    for (const std::string_view setting : request.settings) {
        const size_t equals = setting.find('=');
        const std::string_view name = setting.substr(0, equals);
        const std::string_view value = setting.substr(equals + 1);
        if (auto failure = droplib::SetField(config, caller, name, value)) return Fail(FromText(*failure));
    }
    doorlib::EncodeNodeConfig(config);
    doorlib::EncodeCallerRecord(caller);

    namespace fs = std::filesystem;
    const fs::path nvdoorDir = request.nvdoorDir.empty() ? fs::path(request.dir) : fs::path(request.nvdoorDir);
    if (auto failure = droplib::SaveImage(fs::path(request.dir) / ("CONFIG." + request.node), config.image)) {
        return Fail(FromText(*failure));
    }
    if (auto failure = droplib::SaveImage(nvdoorDir / ("NVDOOR." + request.node), caller.image)) {
        return Fail(FromText(*failure));
    }
    return 0;
}

std::string UpperName(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return name;
}

std::optional<Failure> ShowFile(const std::string& path) {
    std::string bytes;
    if (auto failure = droplib::ReadWhole(path, bytes)) return FromText(*failure);
    const std::string name = UpperName(path);
    const bool bySize = !name.starts_with("CONFIG.") && !name.starts_with("NVDOOR.");
    const bool isConfig = name.starts_with("CONFIG.") || (bySize && bytes.size() >= doorlib::kNodeConfigSize);
    if (isConfig) {
        NodeConfig config;
        if (auto failure = droplib::LoadImage(path, config.image, "CONFIG")) return FromText(*failure);
        doorlib::DecodeNodeConfig(config);
        ShowFields(config, doorlib::kNodeConfigFields);
    } else {
        CallerRecord caller;
        if (auto failure = droplib::LoadImage(path, caller.image, "NVDOOR")) return FromText(*failure);
        doorlib::DecodeCallerRecord(caller);
        ShowFields(caller, doorlib::kCallerFields);
    }
    return std::nullopt;
}

int Show(const std::vector<std::string_view>& files) {
    if (files.empty()) return Fail({"show needs at least one FILE (dropfile --help)"});
    for (const std::string_view file : files) {
        if (files.size() > 1) std::cout << "# " << file << '\n';
        if (auto failure = ShowFile(std::string(file))) return Fail(*failure);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = pc::AnswerInfoOption(argc, argv, "dropfile", kHelp)) return *answered;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return Fail({"no command (dropfile --help)"});
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (args[0] == "write") return Write(rest);
    if (args[0] == "show") return Show(rest);
    return Fail({"unknown command \"" + std::string(args[0]) + "\" (dropfile --help)"});
}
