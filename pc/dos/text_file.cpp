// Text files: the buffered line machinery over a record of routine pointers,
// and the default driver for ordinary text files on disk.
#include "pc/dos/text_file.h"

#include <algorithm>

#include "pc/base/ascii.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"

namespace pc {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr uint16_t kAppendTail = 128;  // bytes searched for a Ctrl-Z on append
constexpr uint8_t kAccessBits = 0x07;
constexpr uint8_t kAccessRead = 0;

// ---- default driver ----

uint16_t DefaultReadBlock(TextFileRecord& file) {
    uint16_t done = 0;
    if (uint16_t error = DosRead(file.handle, file.buffer, file.bufferSize, done)) return error;
    file.bufferPos = 0;
    file.bufferEnd = done;
    return kDosOk;
}

uint16_t DefaultWriteBlock(TextFileRecord& file) {
    uint16_t done = 0;
    if (uint16_t error = DosWrite(file.handle, file.buffer, file.bufferPos, done)) return error;
    if (done < file.bufferPos) return kErrDiskWrite;
    file.bufferPos = 0;
    file.bufferEnd = 0;
    return kDosOk;
}

uint16_t DefaultFlush(TextFileRecord&) { return kDosOk; }

uint16_t DefaultClose(TextFileRecord& file) {
    if (uint16_t error = DosClose(file.handle)) return error;
    file.bufferPos = 0;
    file.bufferEnd = 0;
    return kDosOk;
}

// Positions an append at the end, cutting off a Ctrl-Z (and what follows
// it) found in the last 128 bytes, so new text follows the old directly.
uint16_t SeekForAppend(TextFileRecord& file) {
    uint32_t size = 0;
    if (uint16_t error = DosSeek(file.handle, 0, SeekFrom::End, size)) return error;
    uint32_t tailStart = size > kAppendTail ? size - kAppendTail : 0;
    uint32_t position = 0;
    if (uint16_t error = DosSeek(file.handle, static_cast<int32_t>(tailStart), SeekFrom::Start, position)) {
        return error;
    }
    std::array<uint8_t, kAppendTail> tail{};
    uint16_t got = 0;
    if (uint16_t error = DosRead(file.handle, tail.data(), kAppendTail, got)) return error;
    for (uint16_t k = got; k-- > 0;) {
        if (tail[k] != kCtrlZ) continue;
        if (uint16_t error = DosSeek(file.handle, static_cast<int32_t>(tailStart + k), SeekFrom::Start, position)) {
            return error;
        }
        uint16_t done = 0;
        return DosWrite(file.handle, nullptr, 0, done);  // cuts the file here
    }
    return kDosOk;
}

// Opens the file of the default driver: Input reads an existing file,
// Output creates or truncates, InOut (append) opens read-write or creates.
// An append never truncates and holds the file locked until it is closed,
// the lock taken before the end is looked for: appends that several nodes
// make to one file at once follow each other whole.
uint16_t OpenDefault(TextFileRecord& file, std::string_view name) {
    uint8_t sharing = static_cast<uint8_t>(FileOpenMode & ~kAccessBits);
    DosHandle handle = 0;
    uint16_t error = kDosOk;
    if (file.mode == kTextOutput) {
        error = DosCreate(name, handle);
    } else if (file.mode == kTextInOut) {
        error = DosOpenOrCreate(name, handle);
    } else {
        error = DosOpen(name, static_cast<uint8_t>(sharing | kAccessRead), handle);
    }
    if (error != kDosOk) return error;
    file.handle = handle;
    file.closeRoutine = DefaultClose;
    if (file.mode == kTextInOut) {
        uint16_t seekError = DosLockExclusive(handle);
        if (seekError == kDosOk) seekError = SeekForAppend(file);
        if (seekError != kDosOk) {
            DosClose(handle);
            return seekError;
        }
        file.mode = kTextOutput;
    }
    return kDosOk;
}

// ---- machinery ----

bool IsOpenMode(uint16_t mode) { return mode == kTextInput || mode == kTextOutput; }

uint16_t NotForInput(const TextFileRecord& file) {
    return file.mode == kTextOutput ? kErrNotOpenForInput : kErrFileNotOpen;
}

uint16_t NotForOutput(const TextFileRecord& file) {
    return file.mode == kTextInput ? kErrNotOpenForOutput : kErrFileNotOpen;
}

uint16_t Open(TextFileRecord& file, uint16_t mode) {
    if (file.openRoutine == nullptr) return kErrFileNotAssigned;
    if (IsOpenMode(file.mode)) CloseText(file);
    file.mode = mode;
    file.bufferPos = 0;
    file.bufferEnd = 0;
    if (uint16_t error = file.openRoutine(file)) {
        file.mode = kTextClosed;
        return error;
    }
    // An append-open that the driver left as InOut writes from here on.
    if (file.mode == kTextInOut) file.mode = kTextOutput;
    return kDosOk;
}

// Makes sure a byte is in the buffer; false at the end of the file.
bool FillBuffer(TextFileRecord& file, uint16_t& error) {
    error = kDosOk;
    if (file.bufferPos < file.bufferEnd) return true;
    error = file.inOutRoutine(file);
    return error == kDosOk && file.bufferPos < file.bufferEnd;
}

// Hands a full buffer to the driver. A buffer still full afterwards (the
// driver failed or took nothing) is never written past.
uint16_t WriteOutIfFull(TextFileRecord& file) {
    if (file.bufferPos < file.bufferSize) return kDosOk;
    if (uint16_t error = file.inOutRoutine(file)) return error;
    return file.bufferPos < file.bufferSize ? kDosOk : kErrDiskWrite;
}

uint16_t PutBytes(TextFileRecord& file, std::string_view text) {
    for (char c : text) {
        if (uint16_t error = WriteOutIfFull(file)) return error;
        file.buffer[file.bufferPos++] = static_cast<uint8_t>(c);
        if (uint16_t error = WriteOutIfFull(file)) return error;
    }
    return kDosOk;
}

// One write statement: the text into the buffer, then the driver's flush.
uint16_t WriteStatement(TextFileRecord& file, std::string_view text, std::string_view lineEnd) {
    if (file.mode != kTextOutput) return NotForOutput(file);
    if (uint16_t error = PutBytes(file, text)) return error;
    if (uint16_t error = PutBytes(file, lineEnd)) return error;
    return file.flushRoutine != nullptr ? file.flushRoutine(file) : kDosOk;
}

}  // namespace

uint16_t DefaultTextOpen(TextFileRecord& file) {
    std::string_view name(file.name.data());
    if (uint16_t error = OpenDefault(file, name)) return error;
    file.bufferPos = 0;
    file.bufferEnd = 0;
    file.inOutRoutine = file.mode == kTextInput ? DefaultReadBlock : DefaultWriteBlock;
    file.flushRoutine = DefaultFlush;
    return kDosOk;
}

// The open routine of a file from outside hands: read only, as a plain
// file reached by no link.
uint16_t ForeignTextOpen(TextFileRecord& file) {
    if (file.mode != kTextInput) return kDosAccessDenied;
    DosHandle handle = 0;
    if (uint16_t error = DosOpenForeign(std::string_view(file.name.data()), handle)) return error;
    file.handle = handle;
    file.closeRoutine = DefaultClose;
    file.inOutRoutine = DefaultReadBlock;
    file.flushRoutine = DefaultFlush;
    return kDosOk;
}

void AssignForeignText(TextFileRecord& file, std::string_view name) {
    AssignText(file, name);
    file.openRoutine = ForeignTextOpen;
}

void AssignText(TextFileRecord& file, std::string_view name) {
    file.handle = 0xFFFF;
    file.mode = kTextClosed;
    file.bufferSize = static_cast<uint16_t>(file.ownBuffer.size());
    file.bufferPos = 0;
    file.bufferEnd = 0;
    file.buffer = file.ownBuffer.data();
    file.openRoutine = DefaultTextOpen;
    file.inOutRoutine = nullptr;
    file.flushRoutine = nullptr;
    file.closeRoutine = nullptr;
    // A name too long for the record is left empty rather than cut short, so
    // the open fails instead of reaching some other file.
    file.name.fill(0);
    if (name.size() < file.name.size()) std::copy(name.begin(), name.end(), file.name.begin());
}

void SetTextBuffer(TextFileRecord& file, uint8_t* buffer, uint16_t size) {
    file.buffer = buffer;
    file.bufferSize = size;
    file.bufferPos = 0;
    file.bufferEnd = 0;
}

uint16_t ResetText(TextFileRecord& file) { return Open(file, kTextInput); }
uint16_t RewriteText(TextFileRecord& file) { return Open(file, kTextOutput); }
uint16_t AppendText(TextFileRecord& file) { return Open(file, kTextInOut); }

uint16_t TextGetLine(TextFileRecord& file, std::string& line) {
    line.clear();
    if (file.mode != kTextInput) return NotForInput(file);
    uint16_t error = kDosOk;
    while (FillBuffer(file, error)) {
        uint8_t c = file.buffer[file.bufferPos];
        if (c == kCtrlZ) return kDosOk;  // stays unread: the file ends here
        ++file.bufferPos;
        if (c == kLf) return kDosOk;  // a Unix line end
        if (c == kCr) {
            if (FillBuffer(file, error) && file.buffer[file.bufferPos] == kLf) ++file.bufferPos;
            return error;
        }
        if (line.size() < kMaxLine) line += static_cast<char>(c);
    }
    return error;
}

bool TextEof(TextFileRecord& file, uint16_t& error) {
    error = kDosOk;
    if (file.mode != kTextInput) {
        error = NotForInput(file);
        return true;
    }
    if (!FillBuffer(file, error)) return true;
    return file.buffer[file.bufferPos] == kCtrlZ;
}

uint16_t TextPut(TextFileRecord& file, std::string_view text) { return WriteStatement(file, text, {}); }

uint16_t TextPutLine(TextFileRecord& file, std::string_view text) {
    return WriteStatement(file, text, "\r\n");
}

uint16_t CloseText(TextFileRecord& file) {
    if (!IsOpenMode(file.mode)) return kErrFileNotOpen;
    uint16_t error = file.mode == kTextOutput ? file.inOutRoutine(file) : kDosOk;
    uint16_t closeError = file.closeRoutine != nullptr ? file.closeRoutine(file) : kDosOk;
    file.mode = kTextClosed;
    return error != kDosOk ? error : closeError;
}

}  // namespace pc
