// The runtime's own driver for text files on disk. It works like the run
// time's default driver, except that an existing file is opened with the
// process-wide open-mode byte pc::FileOpenMode, so the runtime can read
// files that the BBS or other nodes hold open (mode 0x42: read/write,
// deny-none). Every routine returns 0 or the DOS error number.
#pragma once

#include <cstdint>

#include "pc/dos/text_file.h"

namespace doorlib {

// The process-wide routine table; TextOpen copies from it into a record.
struct SharedTextRoutines {
    pc::TextRoutine ReadBlock = nullptr;
    pc::TextRoutine WriteBlock = nullptr;
    pc::TextRoutine AppendSeek = nullptr;
    pc::TextRoutine Flush = nullptr;
    pc::TextRoutine Close = nullptr;
};

extern SharedTextRoutines SharedTextDriver;

// Fills SharedTextDriver (first step of the runtime's start-up).
void InstallSharedTextDriver();
// Empties the table again (the state at program start).
void ResetSharedTextDriver();

uint16_t TextOpen(pc::TextFileRecord& file);
uint16_t TextReadBlock(pc::TextFileRecord& file);
// A write that the disk completes with fewer bytes than asked is disk
// write error 101: the missing bytes would otherwise be lost unnoticed.
uint16_t TextWriteBlock(pc::TextFileRecord& file);
uint16_t TextFlush(pc::TextFileRecord& file);
uint16_t TextClose(pc::TextFileRecord& file);
// Positions an append-open at the end, cutting the file at the last Ctrl-Z
// of its final 128 bytes (the position looked at is kept in user data 0-3).
uint16_t TextAppendSeek(pc::TextFileRecord& file);

}  // namespace doorlib
