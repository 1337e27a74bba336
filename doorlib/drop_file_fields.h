// The layout of the two drop files as tables: each field's name, offset,
// kind and capacity, and the record member it is decoded into. The runtime's
// decoder and encoder and the sysop's dropfile tool share these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "doorlib/drop_files.h"

namespace doorlib {

enum class FieldKind : uint8_t {
    Text,   // ShortString: length byte, then up to `capacity` characters
    Byte,   // byte or flag
    Int32,  // signed, little-endian
    Real,   // IEEE double, little-endian
};

template <typename Record>
struct DropField {
    std::string_view name;
    uint16_t offset = 0;
    FieldKind kind = FieldKind::Byte;
    uint8_t capacity = 0;  // characters a Text field holds
    std::string Record::*text = nullptr;
    uint8_t Record::*byte = nullptr;
    int32_t Record::*int32 = nullptr;
    double Record::*real = nullptr;
    // Text fields that are entries of the sysop macro array: index, else -1.
    int8_t macro = -1;
};

template <typename R>
constexpr DropField<R> Field(std::string_view name, uint16_t offset, std::string R::*m, uint8_t capacity) {
    return {.name = name, .offset = offset, .kind = FieldKind::Text, .capacity = capacity, .text = m};
}
template <typename R>
constexpr DropField<R> Field(std::string_view name, uint16_t offset, uint8_t R::*m) {
    return {.name = name, .offset = offset, .kind = FieldKind::Byte, .byte = m};
}
template <typename R>
constexpr DropField<R> Field(std::string_view name, uint16_t offset, int32_t R::*m) {
    return {.name = name, .offset = offset, .kind = FieldKind::Int32, .int32 = m};
}
template <typename R>
constexpr DropField<R> Field(std::string_view name, uint16_t offset, double R::*m) {
    return {.name = name, .offset = offset, .kind = FieldKind::Real, .real = m};
}

inline constexpr uint16_t kSysopMacroOffset = 2313;
inline constexpr uint16_t kSysopMacroStride = 66;
inline constexpr uint8_t kSysopMacroCapacity = 65;
inline constexpr std::array<std::string_view, kSysopMacroCount> kSysopMacroNames = {
    "SysopMacro1",  "SysopMacro2",  "SysopMacro3",  "SysopMacro4",  "SysopMacro5",
    "SysopMacro6",  "SysopMacro7",  "SysopMacro8",  "SysopMacro9",  "SysopMacro10",
    "SysopMacro11", "SysopMacro12", "SysopMacro13", "SysopMacro14", "SysopMacro15",
    "SysopMacro16", "SysopMacro17", "SysopMacro18", "SysopMacro19", "SysopMacro20",
};

inline constexpr int kNodeConfigFieldCount = 12 + kSysopMacroCount;

constexpr std::array<DropField<NodeConfig>, kNodeConfigFieldCount> MakeNodeConfigFields() {
    using C = NodeConfig;
    std::array<DropField<C>, kNodeConfigFieldCount> fields = {{
        Field("DropFileDir", 174, &C::DropFileDir, 60),
        Field("HoldDir", 418, &C::HoldDir, 60),
        Field("DizDir", 540, &C::DizDir, 60),
        Field("CaptureDir", 723, &C::CaptureDir, 60),
        Field("PortIrq", 845, &C::PortIrq),
        Field("PortVectorText", 846, &C::PortVectorText, 3),
        Field("PortBaseText", 850, &C::PortBaseText, 6),
        Field("ComPort", 857, &C::ComPort),
        Field("StatusFore", 1546, &C::StatusFore),
        Field("StatusBack", 1547, &C::StatusBack),
        Field("StatusPageFore", 1548, &C::StatusPageFore),
        Field("LocalAnsiNoColour", 1553, &C::LocalAnsiNoColour),
    }};
    for (int k = 0; k < kSysopMacroCount; ++k) {
        DropField<C>& f = fields[12 + k];
        f.name = kSysopMacroNames[k];
        f.offset = static_cast<uint16_t>(kSysopMacroOffset + kSysopMacroStride * k);
        f.kind = FieldKind::Text;
        f.capacity = kSysopMacroCapacity;
        f.macro = static_cast<int8_t>(k);
    }
    return fields;
}

inline constexpr auto kNodeConfigFields = MakeNodeConfigFields();

// InfoLine has 171 bytes of room (170 characters); DescTagLine has 332 bytes,
// more than a ShortString can use, so it holds up to 255 characters.
inline constexpr auto kCallerFields = [] {
    using R = CallerRecord;
    return std::array<DropField<R>, 23>{{
        Field("UserName", 0, &R::UserName, 30),
        Field("InfoLine", 31, &R::InfoLine, 170),
        Field("ConfAccess", 202, &R::ConfAccess, 7),
        Field("ScreenLines", 210, &R::ScreenLines),
        Field("SecurityLevel", 214, &R::SecurityLevel),
        Field("UploadCount", 227, &R::UploadCount),
        Field("DownloadCount", 231, &R::DownloadCount),
        Field("UploadVolume", 235, &R::UploadVolume),
        Field("DownloadVolume", 243, &R::DownloadVolume),
        Field("SecondsLeft", 368, &R::SecondsLeft),
        Field("DescTagLine", 405, &R::DescTagLine, 255),
        Field("ChattedFlag", 737, &R::ChattedFlag),
        Field("CarrierLostFlag", 740, &R::CarrierLostFlag),
        Field("FlagS", 754, &R::FlagS),
        Field("FlagC", 755, &R::FlagC),
        Field("StatusLineOn", 756, &R::StatusLineOn),
        Field("CaptureOn", 757, &R::CaptureOn),
        Field("FlagF", 758, &R::FlagF),
        Field("ChatRequest", 760, &R::ChatRequest),
        Field("GraphicsMode", 761, &R::GraphicsMode, 3),
        Field("LocalMode", 765, &R::LocalMode),
        Field("UploadPath", 858, &R::UploadPath, 255),
        Field("BaudRate", 1114, &R::BaudRate),
    }};
}();

// The bytes a field occupies in its image.
template <typename R>
constexpr uint16_t FieldWidth(const DropField<R>& f) {
    switch (f.kind) {
        case FieldKind::Text: return static_cast<uint16_t>(f.capacity + 1);
        case FieldKind::Byte: return 1;
        case FieldKind::Int32: return 4;
        case FieldKind::Real: return 8;
    }
    return 0;
}

// The fields come in offset order, none overlaps the next, and all lie
// inside the image.
template <typename R, size_t N>
constexpr bool FieldsFit(const std::array<DropField<R>, N>& fields, size_t imageSize) {
    size_t end = 0;
    for (const DropField<R>& f : fields) {
        if (f.offset < end) return false;
        end = f.offset + FieldWidth(f);
    }
    return end <= imageSize;
}
static_assert(FieldsFit(kNodeConfigFields, kNodeConfigSize));
static_assert(FieldsFit(kCallerFields, kCallerRecordSize));

// The text member a Text field is decoded into.
inline std::string& TextOf(const DropField<NodeConfig>& f, NodeConfig& c) {
    return f.macro >= 0 ? c.SysopMacros[static_cast<uint8_t>(f.macro)] : c.*(f.text);
}
inline std::string& TextOf(const DropField<CallerRecord>& f, CallerRecord& r) { return r.*(f.text); }

}  // namespace doorlib
