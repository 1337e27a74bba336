// The BBS drop files: the node configuration CONFIG.<node> (10000 bytes) and
// the caller record NVDOOR.<node> (1453 bytes). Each record keeps the whole
// image as read, so reserved bytes and the bytes past a string's length go
// back to disk unchanged; the fields are decoded from, and encoded into,
// their documented offsets one by one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace doorlib {

inline constexpr uint16_t kNodeConfigSize = 10000;
inline constexpr uint16_t kCallerRecordSize = 1453;
inline constexpr int kSysopMacroCount = 20;

struct NodeConfig {
    std::array<uint8_t, kNodeConfigSize> image{};

    std::string DropFileDir;     // 174, ShortString[60]
    std::string HoldDir;         // 418, ShortString[60]
    std::string DizDir;          // 540, ShortString[60]
    std::string CaptureDir;      // 723, ShortString[60]
    uint8_t PortIrq = 0;         // 845
    std::string PortVectorText;  // 846, ShortString[3]
    std::string PortBaseText;    // 850, ShortString[6]
    uint8_t ComPort = 0;         // 857
    uint8_t StatusFore = 0;      // 1546
    uint8_t StatusBack = 0;      // 1547
    uint8_t StatusPageFore = 0;  // 1548
    uint8_t LocalAnsiNoColour = 0;  // 1553
    std::array<std::string, kSysopMacroCount> SysopMacros{};  // 2313 + 66k, ShortString[65]
};

struct CallerRecord {
    std::array<uint8_t, kCallerRecordSize> image{};

    std::string UserName;        // 0, ShortString[30]
    std::string InfoLine;        // 31, up to 170 characters
    std::string ConfAccess;      // 202, ShortString[7]
    uint8_t ScreenLines = 0;     // 210
    uint8_t SecurityLevel = 0;   // 214
    int32_t UploadCount = 0;     // 227
    int32_t DownloadCount = 0;   // 231
    double UploadVolume = 0;     // 235
    double DownloadVolume = 0;   // 243
    int32_t SecondsLeft = 0;     // 368
    std::string DescTagLine;     // 405, up to 255 characters
    uint8_t ChattedFlag = 0;     // 737
    uint8_t CarrierLostFlag = 0; // 740
    uint8_t FlagS = 0;           // 754
    uint8_t FlagC = 0;           // 755
    uint8_t StatusLineOn = 0;    // 756
    uint8_t CaptureOn = 0;       // 757
    uint8_t FlagF = 0;           // 758
    uint8_t ChatRequest = 0;     // 760
    std::string GraphicsMode;    // 761, ShortString[3]
    uint8_t LocalMode = 0;       // 765
    std::string UploadPath;      // 858, ShortString[255]
    int32_t BaudRate = 0;        // 1114
};

// Field-by-field decoding of an image into the fields, and encoding of the
// fields back into the image (only the fields' own bytes are touched).
void DecodeNodeConfig(NodeConfig& config);
void EncodeNodeConfig(NodeConfig& config);
void DecodeCallerRecord(CallerRecord& caller);
void EncodeCallerRecord(CallerRecord& caller);

// File access with the run-time I/O check: a failure ends the program with
// the run-time error (short file 100, access denied 5, ...).
// CONFIG is opened with FileOpenMode 0x42 (its image zeroed before the
// read), NVDOOR with 2.
void ReadNodeConfig(std::string_view path, NodeConfig& config);
void ReadCallerRecord(std::string_view path, CallerRecord& caller);
// Replaces the file whole with the encoded record (exactly 1453 bytes);
// the BBS sees the old record or the whole new one (ReplaceFileWhole).
void WriteCallerRecord(std::string_view path, CallerRecord& caller);

// The runtime's names: "<dir>\CONFIG.<n>", "<dir>\NVDOOR.<n>",
// "<dir>\NVCAP<n>.CAP" with n in decimal.
std::string ConfigFileName(std::string_view bbsDir, uint8_t node);
std::string CallerFileName(std::string_view dropFileDir, uint8_t node);
std::string CaptureFileName(std::string_view captureDir, uint8_t node);

}  // namespace doorlib
