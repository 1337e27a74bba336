#include "doorlib/shared_text_driver.h"

#include <string_view>

#include "pc/base/ascii.h"
#include "pc/dos/dos.h"
#include "pc/dos/runtime.h"

namespace doorlib {

SharedTextRoutines SharedTextDriver;

void InstallSharedTextDriver() {
    SharedTextDriver = {TextReadBlock, TextWriteBlock, TextAppendSeek, TextFlush, TextClose};
}

void ResetSharedTextDriver() { SharedTextDriver = {}; }

namespace {

using pc::kCtrlZ;
constexpr uint32_t kAppendLookBack = 128;

std::string_view FileName(const pc::TextFileRecord& file) { return file.name.data(); }

// An append-open keeps what the file holds (a missing file is created, never
// an existing one truncated) and locks the file until it is closed, before
// the end is looked for, so appends of several nodes follow each other whole.
uint16_t OpenHandle(pc::TextFileRecord& file) {
    if (file.mode == pc::kTextOutput) {
        return pc::DosCreate(FileName(file), file.handle);
    }
    if (file.mode == pc::kTextInOut) {
        return pc::DosOpenOrCreate(FileName(file), file.handle);
    }
    return pc::DosOpen(FileName(file), pc::FileOpenMode, file.handle);
}

void NoteLookBackPosition(pc::TextFileRecord& file, uint32_t position) {
    for (int i = 0; i < 4; ++i) {
        file.userData[i] = static_cast<uint8_t>(position >> (8 * i));
    }
}

}  // namespace

uint16_t TextOpen(pc::TextFileRecord& file) {
    uint16_t error = OpenHandle(file);
    if (error != pc::kDosOk) {
        return error;
    }
    file.closeRoutine = SharedTextDriver.Close;
    if (file.mode == pc::kTextInOut) {
        error = pc::DosLockExclusive(file.handle);
        if (error == pc::kDosOk) error = SharedTextDriver.AppendSeek(file);
        if (error != pc::kDosOk) {
            pc::DosClose(file.handle);  // the open fails as a whole: no handle left behind
            return error;
        }
        file.mode = pc::kTextOutput;
    }
    file.bufferPos = 0;
    file.bufferEnd = 0;
    file.inOutRoutine = file.mode == pc::kTextInput ? SharedTextDriver.ReadBlock : SharedTextDriver.WriteBlock;
    file.flushRoutine = SharedTextDriver.Flush;
    return pc::kDosOk;
}

uint16_t TextReadBlock(pc::TextFileRecord& file) {
    uint16_t done = 0;
    const uint16_t error = pc::DosRead(file.handle, file.buffer, file.bufferSize, done);
    if (error != pc::kDosOk) {
        return error;
    }
    file.bufferPos = 0;
    file.bufferEnd = done;
    return pc::kDosOk;
}

uint16_t TextWriteBlock(pc::TextFileRecord& file) {
    uint16_t done = 0;
    const uint16_t error = pc::DosWrite(file.handle, file.buffer, file.bufferPos, done);
    if (error != pc::kDosOk) {
        return error;
    }
    if (done < file.bufferPos) {
        return pc::kErrDiskWrite;
    }
    file.bufferPos = 0;
    file.bufferEnd = 0;
    return pc::kDosOk;
}

uint16_t TextFlush(pc::TextFileRecord&) { return pc::kDosOk; }

uint16_t TextClose(pc::TextFileRecord& file) {
    const uint16_t error = pc::DosClose(file.handle);
    if (error != pc::kDosOk) {
        return error;
    }
    file.bufferPos = 0;
    file.bufferEnd = 0;
    file.mode = pc::kTextClosed;
    return pc::kDosOk;
}

uint16_t TextAppendSeek(pc::TextFileRecord& file) {
    uint32_t size = 0;
    uint16_t error = pc::DosSeek(file.handle, 0, pc::SeekFrom::End, size);
    if (error != pc::kDosOk) {
        return error;
    }
    const uint32_t lookBack = size > kAppendLookBack ? size - kAppendLookBack : 0;
    NoteLookBackPosition(file, lookBack);
    uint32_t position = 0;
    error = pc::DosSeek(file.handle, static_cast<int32_t>(lookBack), pc::SeekFrom::Start, position);
    if (error != pc::kDosOk) {
        return error;
    }
    error = SharedTextDriver.ReadBlock(file);
    if (error != pc::kDosOk) {
        return error;
    }
    for (uint16_t k = file.bufferEnd; k-- > 0;) {
        if (file.buffer[k] != kCtrlZ) {
            continue;
        }
        error = pc::DosSeek(file.handle, static_cast<int32_t>(lookBack + k), pc::SeekFrom::Start, position);
        if (error != pc::kDosOk) {
            return error;
        }
        file.bufferPos = 0;
        return SharedTextDriver.WriteBlock(file);  // a write of 0 bytes cuts the file here
    }
    return pc::kDosOk;
}

}  // namespace doorlib
