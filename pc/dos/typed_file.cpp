// Typed files: whole records read and written through the DOS file services.
#include "pc/dos/typed_file.h"

#include "pc/dos/runtime.h"

namespace pc {

void AssignTyped(TypedFile& file, std::string_view name, uint16_t recordSize) {
    file.name = std::string(name);
    file.recordSize = recordSize;
    file.handle = 0xFFFF;
    file.open = false;
}

namespace {

// Opening a file that is open closes it first, as the run time does.
void CloseIfOpen(TypedFile& file) {
    if (file.open) CloseTyped(file);
}

uint16_t Opened(TypedFile& file, DosHandle handle) {
    file.handle = handle;
    file.open = true;
    return kDosOk;
}

}  // namespace

uint16_t ResetTyped(TypedFile& file) {
    CloseIfOpen(file);
    DosHandle handle = 0;
    if (uint16_t error = DosOpen(file.name, FileOpenMode, handle)) return error;
    return Opened(file, handle);
}

uint16_t RewriteTyped(TypedFile& file) {
    CloseIfOpen(file);
    DosHandle handle = 0;
    if (uint16_t error = DosCreate(file.name, handle)) return error;
    return Opened(file, handle);
}

uint16_t ReadRecord(TypedFile& file, void* record) {
    if (!file.open) return kErrFileNotOpen;
    uint16_t done = 0;
    if (uint16_t error = DosRead(file.handle, record, file.recordSize, done)) return error;
    return done < file.recordSize ? kErrReadPastEnd : kDosOk;
}

uint16_t WriteRecord(TypedFile& file, const void* record) {
    if (!file.open) return kErrFileNotOpen;
    if (file.recordSize == 0) return kDosOk;  // a DOS write of 0 bytes would cut the file
    uint16_t done = 0;
    if (uint16_t error = DosWrite(file.handle, record, file.recordSize, done)) return error;
    return done < file.recordSize ? kErrDiskWrite : kDosOk;
}

uint16_t CloseTyped(TypedFile& file) {
    if (!file.open) return kErrFileNotOpen;
    uint16_t error = DosClose(file.handle);
    file.handle = 0xFFFF;
    file.open = false;
    return error;
}

}  // namespace pc
