// Drop-file images for tests, built byte by byte at the documented offsets
// of CONFIG.<node> and NVDOOR.<node> (never through the runtime's own
// encoder, so a wrong offset there shows). Reserved bytes carry a pattern,
// so a test can see that they come back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fixture {

inline constexpr size_t kConfigSize = 10000;
inline constexpr size_t kCallerSize = 1453;

// Documented offsets.
namespace config_at {
inline constexpr size_t DropFileDir = 174, HoldDir = 418, DizDir = 540, CaptureDir = 723;
inline constexpr size_t PortIrq = 845, PortVectorText = 846, PortBaseText = 850, ComPort = 857;
inline constexpr size_t StatusFore = 1546, StatusBack = 1547, StatusPageFore = 1548;
inline constexpr size_t LocalAnsiNoColour = 1553, SysopMacros = 2313;
}  // namespace config_at
namespace caller_at {
inline constexpr size_t UserName = 0, InfoLine = 31, ConfAccess = 202, ScreenLines = 210;
inline constexpr size_t SecurityLevel = 214, UploadCount = 227, DownloadCount = 231;
inline constexpr size_t UploadVolume = 235, DownloadVolume = 243, SecondsLeft = 368;
inline constexpr size_t DescTagLine = 405, ChattedFlag = 737, CarrierLostFlag = 740;
inline constexpr size_t FlagS = 754, FlagC = 755, StatusLineOn = 756, CaptureOn = 757;
inline constexpr size_t FlagF = 758, ChatRequest = 760, GraphicsMode = 761, LocalMode = 765;
inline constexpr size_t UploadPath = 858, BaudRate = 1114;
}  // namespace caller_at

inline void PokeByte(std::string& image, size_t offset, uint8_t value) {
    image[offset] = static_cast<char>(value);
}

inline void PokeInt32(std::string& image, size_t offset, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) PokeByte(image, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
}

inline int32_t PeekInt32(const std::string& image, size_t offset) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(image[offset + i])) << (8 * i);
    return static_cast<int32_t>(bits);
}

inline void PokeDouble(std::string& image, size_t offset, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (size_t i = 0; i < 8; ++i) PokeByte(image, offset + i, static_cast<uint8_t>(bits >> (8 * i)));
}

// Length byte, then the characters; the bytes after them keep the pattern.
inline void PokeShortString(std::string& image, size_t offset, std::string_view text) {
    PokeByte(image, offset, static_cast<uint8_t>(text.size()));
    image.replace(offset + 1, text.size(), text);
}

inline std::string PatternImage(size_t size) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7 + 0x5A) & 0xFF);
    return image;
}

struct NodeConfigFields {
    std::string DropFileDir;
    std::string HoldDir;
    std::string DizDir;
    std::string CaptureDir;
    uint8_t PortIrq = 0;
    std::string PortVectorText;
    std::string PortBaseText;
    uint8_t ComPort = 1;
    uint8_t StatusFore = 15;
    uint8_t StatusBack = 1;
    uint8_t StatusPageFore = 14;
    uint8_t LocalAnsiNoColour = 0;
    std::array<std::string, 20> SysopMacros{};  // Shift-F1.. then Ctrl-F1..
};

inline std::string NodeConfigImage(const NodeConfigFields& f) {
    std::string image = PatternImage(kConfigSize);
    PokeShortString(image, config_at::DropFileDir, f.DropFileDir);
    PokeShortString(image, config_at::HoldDir, f.HoldDir);
    PokeShortString(image, config_at::DizDir, f.DizDir);
    PokeShortString(image, config_at::CaptureDir, f.CaptureDir);
    PokeByte(image, config_at::PortIrq, f.PortIrq);
    PokeShortString(image, config_at::PortVectorText, f.PortVectorText);
    PokeShortString(image, config_at::PortBaseText, f.PortBaseText);
    PokeByte(image, config_at::ComPort, f.ComPort);
    PokeByte(image, config_at::StatusFore, f.StatusFore);
    PokeByte(image, config_at::StatusBack, f.StatusBack);
    PokeByte(image, config_at::StatusPageFore, f.StatusPageFore);
    PokeByte(image, config_at::LocalAnsiNoColour, f.LocalAnsiNoColour);
    for (size_t k = 0; k < 20; ++k) PokeShortString(image, config_at::SysopMacros + 66 * k, f.SysopMacros[k]);
    return image;
}

struct CallerFields {
    std::string UserName = "Ada Quill";
    std::string InfoLine = "Harbour Town";
    std::string ConfAccess = "abc";
    uint8_t ScreenLines = 24;
    uint8_t SecurityLevel = 10;
    int32_t UploadCount = 0;
    int32_t DownloadCount = 0;
    double UploadVolume = 0;
    double DownloadVolume = 0;
    int32_t SecondsLeft = 3600;
    std::string DescTagLine;
    uint8_t ChattedFlag = 0;
    uint8_t CarrierLostFlag = 0;
    uint8_t FlagS = 0;
    uint8_t FlagC = 0;
    uint8_t StatusLineOn = 0;
    uint8_t CaptureOn = 0;
    uint8_t FlagF = 0;
    uint8_t ChatRequest = 0;
    std::string GraphicsMode = "ANS";
    uint8_t LocalMode = 1;
    std::string UploadPath;
    int32_t BaudRate = 38400;
};

inline std::string CallerImage(const CallerFields& f) {
    std::string image = PatternImage(kCallerSize);
    PokeShortString(image, caller_at::UserName, f.UserName);
    PokeShortString(image, caller_at::InfoLine, f.InfoLine);
    PokeShortString(image, caller_at::ConfAccess, f.ConfAccess);
    PokeByte(image, caller_at::ScreenLines, f.ScreenLines);
    PokeByte(image, caller_at::SecurityLevel, f.SecurityLevel);
    PokeInt32(image, caller_at::UploadCount, f.UploadCount);
    PokeInt32(image, caller_at::DownloadCount, f.DownloadCount);
    PokeDouble(image, caller_at::UploadVolume, f.UploadVolume);
    PokeDouble(image, caller_at::DownloadVolume, f.DownloadVolume);
    PokeInt32(image, caller_at::SecondsLeft, f.SecondsLeft);
    PokeShortString(image, caller_at::DescTagLine, f.DescTagLine);
    PokeByte(image, caller_at::ChattedFlag, f.ChattedFlag);
    PokeByte(image, caller_at::CarrierLostFlag, f.CarrierLostFlag);
    PokeByte(image, caller_at::FlagS, f.FlagS);
    PokeByte(image, caller_at::FlagC, f.FlagC);
    PokeByte(image, caller_at::StatusLineOn, f.StatusLineOn);
    PokeByte(image, caller_at::CaptureOn, f.CaptureOn);
    PokeByte(image, caller_at::FlagF, f.FlagF);
    PokeByte(image, caller_at::ChatRequest, f.ChatRequest);
    PokeShortString(image, caller_at::GraphicsMode, f.GraphicsMode);
    PokeByte(image, caller_at::LocalMode, f.LocalMode);
    PokeShortString(image, caller_at::UploadPath, f.UploadPath);
    PokeInt32(image, caller_at::BaudRate, f.BaudRate);
    return image;
}

}  // namespace fixture
