// dropfile: the sysop's tool for the BBS drop files. It writes a node's
// CONFIG.<node> and NVDOOR.<node> from Field=value settings, and shows the
// fields of existing drop files as Field=value lines. A host program: plain
// file I/O, no substitute PC.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/drop_file_fields.h"
#include "doorlib/drop_files.h"

namespace {

using doorlib::CallerRecord;
using doorlib::DropField;
using doorlib::FieldKind;
using doorlib::NodeConfig;

constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kHelp =
    "usage: dropfile write DIR NODE [--from-config FILE] [--from-caller FILE]\n"
    "                      [--nvdoor-dir D] Field=value ...\n"
    "       dropfile show FILE...\n"
    "\n"
    "write   writes DIR/CONFIG.<NODE> (10000 bytes) and DIR/NVDOOR.<NODE> (1453 bytes),\n"
    "        NODE exactly as given (1 and 01 are different files). --nvdoor-dir puts\n"
    "        NVDOOR.<NODE> into D instead. Every byte not set by a field is zero, or\n"
    "        taken from the --from file (its first record).\n"
    "show    prints the fields of each CONFIG.* or NVDOOR.* file as Field=value lines\n"
    "        (a file whose name says neither is told by its size: 10000 bytes or more\n"
    "        is a CONFIG); with several files each dump starts with a line \"# FILE\".\n"
    "\n"
    "Values: texts are bytes (code page 437); \\xHH gives the byte HH, \\\\ a backslash,\n"
    "any other backslash stands for itself (C:\\BBS). show writes bytes outside\n"
    "0x20..0x7E as \\xHH. Numbers are decimal; flags are bytes, shown as stored.\n"
    "\n"
    "CONFIG fields: DropFileDir HoldDir DizDir CaptureDir (text, 60) PortIrq (byte)\n"
    "  PortVectorText (text, 3) PortBaseText (text, 6) ComPort StatusFore StatusBack\n"
    "  StatusPageFore LocalAnsiNoColour (byte) SysopMacro1 .. SysopMacro20 (text, 65;\n"
    "  1-10 Shift-F1..F10, 11-20 Ctrl-F1..F10)\n"
    "NVDOOR fields: UserName (text, 30) InfoLine (text, 170) ConfAccess (text, 7)\n"
    "  ScreenLines SecurityLevel (byte) UploadCount DownloadCount (int32)\n"
    "  UploadVolume DownloadVolume (double) SecondsLeft (int32) DescTagLine (text, 255)\n"
    "  ChattedFlag CarrierLostFlag FlagS FlagC StatusLineOn CaptureOn FlagF ChatRequest\n"
    "  (byte) GraphicsMode (text, 3) LocalMode (byte) UploadPath (text, 255)\n"
    "  BaudRate (int32)\n"
    "\n"
    "Exit codes: 0 done, 1 a file could not be read or written, 2 bad usage, field\n"
    "name or value.\n";

// Field names are unique across both records.
constexpr bool NamesUnique() {
    std::array<std::string_view, doorlib::kNodeConfigFields.size() + doorlib::kCallerFields.size()> names{};
    size_t n = 0;
    for (const auto& f : doorlib::kNodeConfigFields) names[n++] = f.name;
    for (const auto& f : doorlib::kCallerFields) names[n++] = f.name;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (names[i] == names[j]) return false;
        }
    }
    return true;
}
static_assert(NamesUnique());

// A failure: one line for stderr, and the exit code.
struct Failure {
    std::string message;
    int code = kExitUsage;
};

int Fail(const Failure& failure) {
    std::cerr << "dropfile: " << failure.message << '\n';
    return failure.code;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when `text` at `i` starts an escape: \xHH or \\.
bool EscapeAt(std::string_view text, size_t i) {
    if (i + 1 >= text.size() || text[i] != '\\') return false;
    if (text[i + 1] == '\\') return true;
    return text[i + 1] == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0;
}

std::string Unescape(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!EscapeAt(text, i)) {
            bytes += text[i];
        } else if (text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else {
            bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        }
    }
    return bytes;
}

// The inverse of Unescape: a backslash is doubled only where it would
// otherwise start an escape.
std::string Escape(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x20 || b > 0x7E) {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        } else if (b == '\\' && i + 1 < bytes.size() && (bytes[i + 1] == '\\' || bytes[i + 1] == 'x')) {
            // Doubled before a backslash or an x, which could otherwise be
            // read back as an escape.
            text += "\\\\";
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename Record>
std::optional<Failure> SetField(const DropField<Record>& f, Record& record, std::string_view value) {
    const std::string name(f.name);
    switch (f.kind) {
        case FieldKind::Text: {
            std::string bytes = Unescape(value);
            if (bytes.size() > f.capacity) {
                return Failure{name + ": text of " + std::to_string(bytes.size()) + " bytes is too long (at most " +
                               std::to_string(f.capacity) + ")"};
            }
            doorlib::TextOf(f, record) = std::move(bytes);
            return std::nullopt;
        }
        case FieldKind::Byte: {
            const auto number = ParseNumber<int32_t>(value);
            if (!number || *number < 0 || *number > 255) {
                return Failure{name + ": \"" + std::string(value) + "\" is not a number 0..255"};
            }
            record.*(f.byte) = static_cast<uint8_t>(*number);
            return std::nullopt;
        }
        case FieldKind::Int32: {
            const auto number = ParseNumber<int32_t>(value);
            if (!number) {
                return Failure{name + ": \"" + std::string(value) + "\" is not a number -2147483648..2147483647"};
            }
            record.*(f.int32) = *number;
            return std::nullopt;
        }
        case FieldKind::Real: {
            const auto number = ParseNumber<double>(value);
            if (!number || !std::isfinite(*number)) {
                return Failure{name + ": \"" + std::string(value) + "\" is not a finite number"};
            }
            record.*(f.real) = *number;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

template <typename Record>
std::string ShowValue(const DropField<Record>& f, Record& record) {
    switch (f.kind) {
        case FieldKind::Text: return Escape(doorlib::TextOf(f, record));
        case FieldKind::Byte: return std::to_string(record.*(f.byte));
        case FieldKind::Int32: return std::to_string(record.*(f.int32));
        case FieldKind::Real: {
            std::array<char, 64> buffer{};
            const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), record.*(f.real));
            return std::string(buffer.data(), result.ptr);
        }
    }
    return {};
}

template <typename Record, size_t N>
void ShowFields(Record& record, const std::array<DropField<Record>, N>& fields) {
    for (const DropField<Record>& f : fields) std::cout << f.name << '=' << ShowValue(f, record) << '\n';
}

std::optional<Failure> ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{path + ": cannot be read", kExitIo};
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Failure{path + ": cannot be read", kExitIo};
    return std::nullopt;
}

// Fills `image` with the first record of `path`.
template <size_t N>
std::optional<Failure> LoadImage(const std::string& path, std::array<uint8_t, N>& image, std::string_view kind) {
    std::string bytes;
    if (auto failure = ReadWhole(path, bytes)) return failure;
    if (bytes.size() < N) {
        return Failure{path + ": " + std::to_string(bytes.size()) + " bytes, a " + std::string(kind) + " record has " +
                       std::to_string(N)};
    }
    std::copy_n(bytes.begin(), N, image.begin());
    return std::nullopt;
}

template <size_t N>
std::optional<Failure> SaveImage(const std::filesystem::path& path, const std::array<uint8_t, N>& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) return Failure{path.string() + ": cannot be written", kExitIo};
    return std::nullopt;
}

template <typename Record, size_t N>
const DropField<Record>* FindField(const std::array<DropField<Record>, N>& fields, std::string_view name) {
    for (const DropField<Record>& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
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
        if (auto failure = LoadImage(request.fromConfig, config.image, "CONFIG")) return Fail(*failure);
    }
    if (!request.fromCaller.empty()) {
        if (auto failure = LoadImage(request.fromCaller, caller.image, "NVDOOR")) return Fail(*failure);
    }
    doorlib::DecodeNodeConfig(config);
    doorlib::DecodeCallerRecord(caller);

    for (const std::string_view setting : request.settings) {
        const size_t equals = setting.find('=');
        const std::string_view name = setting.substr(0, equals);
        const std::string_view value = setting.substr(equals + 1);
        std::optional<Failure> failure;
        if (const auto* f = FindField(doorlib::kNodeConfigFields, name)) {
            failure = SetField(*f, config, value);
        } else if (const auto* g = FindField(doorlib::kCallerFields, name)) {
            failure = SetField(*g, caller, value);
        } else {
            failure = Failure{"unknown field \"" + std::string(name) + "\" (dropfile --help lists them)"};
        }
        if (failure) return Fail(*failure);
    }
    doorlib::EncodeNodeConfig(config);
    doorlib::EncodeCallerRecord(caller);

    namespace fs = std::filesystem;
    const fs::path nvdoorDir = request.nvdoorDir.empty() ? fs::path(request.dir) : fs::path(request.nvdoorDir);
    if (auto failure = SaveImage(fs::path(request.dir) / ("CONFIG." + request.node), config.image)) {
        return Fail(*failure);
    }
    if (auto failure = SaveImage(nvdoorDir / ("NVDOOR." + request.node), caller.image)) return Fail(*failure);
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
    if (auto failure = ReadWhole(path, bytes)) return failure;
    const std::string name = UpperName(path);
    const bool bySize = !name.starts_with("CONFIG.") && !name.starts_with("NVDOOR.");
    const bool isConfig = name.starts_with("CONFIG.") || (bySize && bytes.size() >= doorlib::kNodeConfigSize);
    if (isConfig) {
        NodeConfig config;
        if (auto failure = LoadImage(path, config.image, "CONFIG")) return failure;
        doorlib::DecodeNodeConfig(config);
        ShowFields(config, doorlib::kNodeConfigFields);
    } else {
        CallerRecord caller;
        if (auto failure = LoadImage(path, caller.image, "NVDOOR")) return failure;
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
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return Fail({"no command (dropfile --help)"});
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (args[0] == "--help" || args[0] == "-h") {
        std::cout << kHelp;
        return 0;
    }
    if (args[0] == "write") return Write(rest);
    if (args[0] == "show") return Show(rest);
    return Fail({"unknown command \"" + std::string(args[0]) + "\" (dropfile --help)"});
}
