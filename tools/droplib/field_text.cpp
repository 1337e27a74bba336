#include "tools/droplib/field_text.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "doorlib/drop_file_fields.h"
#include "doorlib/text_helpers.h"
#include "pc/dos/dos.h"

namespace droplib {
namespace {

using doorlib::DropField;
using doorlib::FieldKind;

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

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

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

template <typename Record, size_t N>
const DropField<Record>* FindField(const std::array<DropField<Record>, N>& fields, std::string_view name) {
    for (const DropField<Record>& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

template <typename Record>
std::optional<TextError> SetValue(const DropField<Record>& f, Record& record, std::string_view value) {
    const std::string name(f.name);
    switch (f.kind) {
        case FieldKind::Text: {
            std::string bytes = Unescape(value);
            if (bytes.size() > f.capacity) {
                return TextError{name + ": text of " + std::to_string(bytes.size()) + " bytes is too long (at most " +
                                 std::to_string(f.capacity) + ")"};
            }
            doorlib::TextOf(f, record) = std::move(bytes);
            return std::nullopt;
        }
        case FieldKind::Byte: {
            const auto number = ParseNumber<int32_t>(value);
            if (!number || *number < 0 || *number > 255) {
                return TextError{name + ": \"" + std::string(value) + "\" is not a number 0..255"};
            }
            record.*(f.byte) = static_cast<uint8_t>(*number);
            return std::nullopt;
        }
        case FieldKind::Int32: {
            const auto number = ParseNumber<int32_t>(value);
            if (!number) {
                return TextError{name + ": \"" + std::string(value) + "\" is not a number -2147483648..2147483647"};
            }
            record.*(f.int32) = *number;
            return std::nullopt;
        }
        case FieldKind::Real: {
            const auto number = ParseNumber<double>(value);
            if (!number || !std::isfinite(*number)) {
                return TextError{name + ": \"" + std::string(value) + "\" is not a finite number"};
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

}  // namespace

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

std::vector<std::string_view> TextLines(std::string_view text) {
    constexpr char kCtrlZ = '\x1A';
    text = text.substr(0, text.find(kCtrlZ));
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<TextError> SetField(doorlib::NodeConfig& config, doorlib::CallerRecord& caller, std::string_view name,
                                  std::string_view value) {
    if (const auto* f = FindField(doorlib::kNodeConfigFields, name)) return SetValue(*f, config, value);
    if (const auto* g = FindField(doorlib::kCallerFields, name)) return SetValue(*g, caller, value);
    return TextError{"unknown field \"" + std::string(name) + "\" (dropfile --help lists them)"};
}

std::string ShowField(doorlib::NodeConfig& config, std::string_view name) {
    const auto* f = FindField(doorlib::kNodeConfigFields, name);
    return f != nullptr ? ShowValue(*f, config) : std::string();
}

std::string ShowField(doorlib::CallerRecord& caller, std::string_view name) {
    const auto* f = FindField(doorlib::kCallerFields, name);
    return f != nullptr ? ShowValue(*f, caller) : std::string();
}

std::optional<TextError> ReadWhole(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return TextError{path.string() + ": cannot be read", true};
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return TextError{path.string() + ": cannot be read", true};
    return std::nullopt;
}

std::optional<TextError> LoadImage(const std::filesystem::path& path, uint8_t* image, size_t size,
                                   std::string_view kind) {
    std::string bytes;
    if (auto failure = ReadWhole(path, bytes)) return failure;
    if (bytes.size() < size) {
        return TextError{path.string() + ": " + std::to_string(bytes.size()) + " bytes, a " + std::string(kind) +
                         " record has " + std::to_string(size)};
    }
    std::copy_n(bytes.begin(), size, image);
    return std::nullopt;
}

// Written as the doors write their files: whole or not at all, and through a
// symbolic link only where the sysop plainly made it.
std::optional<TextError> SaveWhole(const std::filesystem::path& path, std::string_view bytes) {
    pc::DosHandle handle = 0;
    uint16_t error = pc::DosCreateWhole(path.string(), handle);
    if (error == pc::kDosOk) {
        error = doorlib::WriteAll(handle, bytes);
        const uint16_t closed = pc::DosClose(handle);
        if (error == pc::kDosOk) error = closed;
    }
    if (error != pc::kDosOk) {
        return TextError{path.string() + ": cannot be written (DOS error " + std::to_string(error) + ")", true};
    }
    return std::nullopt;
}

}  // namespace droplib
