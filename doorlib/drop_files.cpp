// Drop-file records: field-by-field decoding and encoding at the layout's
// offsets, and the file access with the run-time I/O check.
#include "doorlib/drop_files.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "doorlib/drop_file_fields.h"
#include "doorlib/text_helpers.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"
#include "pc/dos/typed_file.h"

namespace doorlib {

static_assert(std::numeric_limits<double>::is_iec559, "the records hold IEEE doubles");

namespace {

// Open-mode bytes: read/write with deny-none sharing, and read/write in
// compatibility mode (the process default).
constexpr uint8_t kOpenShared = 0x42;
constexpr uint8_t kOpenDefault = 2;

template <size_t N>
uint64_t ReadLittle(const std::array<uint8_t, N>& image, size_t offset, size_t width) {
    uint64_t bits = 0;
    for (size_t i = 0; i < width; ++i) bits |= static_cast<uint64_t>(image[offset + i]) << (8 * i);
    return bits;
}

template <size_t N>
void WriteLittle(std::array<uint8_t, N>& image, size_t offset, size_t width, uint64_t bits) {
    for (size_t i = 0; i < width; ++i) image[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// A length byte beyond the field's room is cut to the room, so nothing past
// the field is read.
template <size_t N>
std::string ReadShortString(const std::array<uint8_t, N>& image, size_t offset, uint8_t capacity) {
    const size_t length = std::min<size_t>(image[offset], capacity);
    return std::string(reinterpret_cast<const char*>(image.data() + offset + 1), length);
}

// Writes the length byte and the text's characters; the bytes after them
// stay as they were. A text that decodes from the image as it stands is left
// alone, so an untouched field goes back byte for byte.
template <size_t N>
void WriteShortString(std::array<uint8_t, N>& image, size_t offset, uint8_t capacity,
                      std::string_view text) {
    if (ReadShortString(image, offset, capacity) == text) return;
    const size_t length = std::min<size_t>(text.size(), capacity);
    image[offset] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, image.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

template <typename Record, size_t N>
void DecodeFields(Record& record, const std::array<DropField<Record>, N>& fields) {
    const auto& image = record.image;
    for (const DropField<Record>& f : fields) {
        switch (f.kind) {
            case FieldKind::Text: TextOf(f, record) = ReadShortString(image, f.offset, f.capacity); break;
            case FieldKind::Byte: record.*(f.byte) = image[f.offset]; break;
            case FieldKind::Int32:
                record.*(f.int32) = static_cast<int32_t>(static_cast<uint32_t>(ReadLittle(image, f.offset, 4)));
                break;
            case FieldKind::Real: record.*(f.real) = std::bit_cast<double>(ReadLittle(image, f.offset, 8)); break;
        }
    }
}

template <typename Record, size_t N>
void EncodeFields(Record& record, const std::array<DropField<Record>, N>& fields) {
    auto& image = record.image;
    for (const DropField<Record>& f : fields) {
        switch (f.kind) {
            case FieldKind::Text: WriteShortString(image, f.offset, f.capacity, TextOf(f, record)); break;
            case FieldKind::Byte: image[f.offset] = record.*(f.byte); break;
            case FieldKind::Int32: WriteLittle(image, f.offset, 4, static_cast<uint32_t>(record.*(f.int32))); break;
            case FieldKind::Real: WriteLittle(image, f.offset, 8, std::bit_cast<uint64_t>(record.*(f.real))); break;
        }
    }
}

std::string What(std::string_view action, std::string_view path) {
    std::string what(action);
    what += ' ';
    what += path;
    return what;
}

// Opens `path` as a file of `size`-byte records with `openMode`, reads the
// first record into `image` and closes it; FileOpenMode is 2 afterwards.
void ReadFirstRecord(std::string_view path, uint16_t size, uint8_t openMode, void* image) {
    pc::TypedFile file;
    pc::AssignTyped(file, path, size);
    pc::FileOpenMode = openMode;
    const uint16_t openError = pc::ResetTyped(file);
    pc::FileOpenMode = kOpenDefault;
    pc::IoCheck(openError, What("open", path));
    pc::IoCheck(pc::ReadRecord(file, image), What("read", path));
    pc::IoCheck(pc::CloseTyped(file), What("close", path));
}

}  // namespace

void DecodeNodeConfig(NodeConfig& config) { DecodeFields(config, kNodeConfigFields); }
void EncodeNodeConfig(NodeConfig& config) { EncodeFields(config, kNodeConfigFields); }
void DecodeCallerRecord(CallerRecord& caller) { DecodeFields(caller, kCallerFields); }
void EncodeCallerRecord(CallerRecord& caller) { EncodeFields(caller, kCallerFields); }

void ReadNodeConfig(std::string_view path, NodeConfig& config) {
    config.image.fill(0);
    ReadFirstRecord(path, kNodeConfigSize, kOpenShared, config.image.data());
    DecodeNodeConfig(config);
}

void ReadCallerRecord(std::string_view path, CallerRecord& caller) {
    ReadFirstRecord(path, kCallerRecordSize, kOpenDefault, caller.image.data());
    DecodeCallerRecord(caller);
}

void WriteCallerRecord(std::string_view path, CallerRecord& caller) {
    EncodeCallerRecord(caller);
    ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(caller.image.data()), caller.image.size()));
}

namespace {

std::string NodeFileName(std::string_view dir, std::string_view stem, uint8_t node, std::string_view suffix) {
    std::string name(dir);
    name += stem;
    name += std::to_string(node);
    name += suffix;
    return name;
}

}  // namespace

std::string ConfigFileName(std::string_view bbsDir, uint8_t node) {
    return NodeFileName(bbsDir, "\\CONFIG.", node, "");
}

std::string CallerFileName(std::string_view dropFileDir, uint8_t node) {
    return NodeFileName(dropFileDir, "\\NVDOOR.", node, "");
}

std::string CaptureFileName(std::string_view captureDir, uint8_t node) {
    return NodeFileName(captureDir, "\\NVCAP", node, ".CAP");
}

}  // namespace doorlib
