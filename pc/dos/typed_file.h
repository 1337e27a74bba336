// Typed files of fixed-size records, as the language run time offers them.
// Every call returns a DOS or run-time error number, 0 on success; callers
// pass it to IoCheck unless they handle it themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/dos.h"
#include "pc/dos/file_errors.h"

namespace pc {

struct TypedFile {
    std::string name;
    uint16_t recordSize = 0;
    DosHandle handle = 0xFFFF;
    bool open = false;
};

void AssignTyped(TypedFile& file, std::string_view name, uint16_t recordSize);

// Opens the existing file with FileOpenMode.
uint16_t ResetTyped(TypedFile& file);
// Creates or truncates the file.
uint16_t RewriteTyped(TypedFile& file);
// Reads one record; a short record is error 100.
uint16_t ReadRecord(TypedFile& file, void* record);
// Writes one record; a record the disk could not take whole is error 101.
uint16_t WriteRecord(TypedFile& file, const void* record);
uint16_t CloseTyped(TypedFile& file);

}  // namespace pc
