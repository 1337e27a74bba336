#include "doorlib/text_helpers.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/board/video.h"

namespace doorlib {
namespace {

// Widths are capped so that a padded field always fits the status line.
constexpr int kMaxPadWidth = 50;

int FitWidth(int8_t width) { return std::clamp<int>(width, 0, kMaxPadWidth); }

int DigitValue(char ch, bool hex) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (!hex) return -1;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    pc::BiosRegs regs;
    regs.ax = 0x0100;
    regs.cx = static_cast<uint16_t>(startLine << 8 | endLine);
    pc::BiosVideo(regs);
}

}  // namespace

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& ch : result) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return result;
}

bool FileExists(std::string_view path) {
    if (path.empty()) return false;
    uint16_t attributes = 0;
    if (pc::DosGetAttributes(path, attributes) != pc::kDosOk) return false;
    return (attributes & (pc::kAttrDirectory | pc::kAttrVolume)) == 0;
}

uint16_t WriteAll(uint16_t handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto count = static_cast<uint16_t>(std::min<size_t>(bytes.size(), UINT16_MAX));
        uint16_t done = 0;
        if (uint16_t error = pc::DosWrite(handle, bytes.data(), count, done)) return error;
        if (done < count) return pc::kErrDiskWrite;
        bytes.remove_prefix(count);
    }
    return pc::kDosOk;
}

void ReplaceFileWhole(std::string_view path, std::string_view bytes) {
    const std::string name(path);
    pc::DosHandle handle = 0;
    pc::IoCheck(pc::DosCreateWhole(name, handle), "creating " + name);
    if (uint16_t error = WriteAll(handle, bytes)) {
        pc::DosClose(handle);  // after a failed write this keeps the old file
        pc::IoCheck(error, "writing " + name);
    }
    pc::IoCheck(pc::DosClose(handle), "closing " + name);
}

std::string IntToText(int32_t value) { return std::to_string(value); }

bool TextToIntStrict(std::string_view text, int32_t& value) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) return false;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    const bool hex = at < text.size() && text[at] == '$';
    if (hex) ++at;
    if (at == text.size()) return false;

    // The magnitude may reach 2^31 only for a negative number.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    const int base = hex ? 16 : 10;
    int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at], hex);
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

int32_t TextToInt(std::string_view text) {
    int32_t value = 0;
    return TextToIntStrict(text, value) ? value : 0;
}

std::string PadRight(std::string_view text, int8_t width) {
    const size_t fitted = static_cast<size_t>(FitWidth(width));
    std::string result(text.substr(0, fitted));
    result.resize(fitted, ' ');
    return result;
}

std::string PadLeft(std::string_view text, int8_t width) {
    const size_t fitted = static_cast<size_t>(FitWidth(width));
    if (text.size() >= fitted) return std::string(text.substr(0, fitted));
    return std::string(fitted - text.size(), ' ') + std::string(text);
}

void CursorOff() { SetCursorShape(0x20, 0); }

void CursorOn() { SetCursorShape(6, 7); }

void ToggleFlag(uint8_t& flag) { flag = flag == 0 ? 1 : 0; }

}  // namespace doorlib
