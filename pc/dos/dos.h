// DOS services of the substitute PC: environment, paths, files with the
// open-mode byte and DOS error numbers, attributes, program execution.
// Host facts (errno, descriptors) never leave this layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// DOS error numbers.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosNotEnoughMemory = 8;
inline constexpr uint16_t kDosBadFormat = 11;
inline constexpr uint16_t kDosInvalidAccess = 12;
inline constexpr uint16_t kDosNotSameDevice = 17;
inline constexpr uint16_t kDosSeekError = 25;
inline constexpr uint16_t kDosWriteFault = 29;
inline constexpr uint16_t kDosReadFault = 30;

// File attributes.
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrVolume = 0x08;
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrArchive = 0x20;

// Seek origins.
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };

using DosHandle = uint16_t;

// Environment look-up; the name is compared without regard to case.
// Empty when unset.
std::string GetEnv(std::string_view name);

// Turns a DOS path into a host path: both separators, repeated separators
// count once, drive letters through DOOR_DRIVE_x, each existing component
// matched without regard to case; a component that does not exist keeps the
// name as written. Returns kDosPathNotFound for an unknown drive.
uint16_t ToHostPath(std::string_view dosPath, std::string& hostPath);

// Files. Every call returns a DOS error number, 0 on success.
// Every open follows a symbolic link only where the sysop plainly made it:
// the link belongs to this program's user or to root, and no other user may
// write the folder that holds it. Any other link is refused (5).
uint16_t DosOpen(std::string_view path, uint8_t openMode, DosHandle& handle);
// Opens for reading a file from outside hands (what a caller's archive
// held): never through a symbolic link, and only a plain file (else 5).
uint16_t DosOpenForeign(std::string_view path, DosHandle& handle);
uint16_t DosCreate(std::string_view path, DosHandle& handle);  // create or truncate
// Create or truncate for a file that is written whole and then closed. Where
// the host allows it, the writes go to a temporary file beside the file (its
// mode, owner and group taken over) and the close puts it in the file's
// place at once, after the data is on the disk: a reader sees the old file
// or the whole new one, and a write that failed or came up short leaves the
// old file as it was. A symbolic link stays and its target is replaced.
// Where it cannot (the folder may not be written, a file of several names,
// an owner that cannot be given away) a plain file is written in place,
// locked, its old content kept in an undo record (beside it, else in the
// current folder, where the host can make one) until the close has the
// new one on the disk: a program killed meanwhile leaves a record that the
// next open of the file puts back. Anything else (a device) is truncated and
// written as by DosCreate. A read-only file is refused (5) and stays as it
// was. Temporary files that a killed program left beside the file are
// removed; those of a live program stay.
uint16_t DosCreateWhole(std::string_view path, DosHandle& handle);
// Opens a file for reading and writing, creating it when it is missing; an
// existing file keeps its content (the extended open of later DOS versions,
// "open if it exists, else create"). Two programs racing to create the same
// file both get the one file.
uint16_t DosOpenOrCreate(std::string_view path, DosHandle& handle);
uint16_t DosRead(DosHandle handle, void* buffer, uint16_t count, uint16_t& done);
// A write of 0 bytes cuts the file at the current position, as DOS does.
// Like DOS, a disk that fills midway is not an error of the call: `done`
// then tells fewer bytes than asked, and the callers (typed and text files)
// turn that shortfall into disk write error 101.
uint16_t DosWrite(DosHandle handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t DosSeek(DosHandle handle, int32_t offset, SeekFrom from, uint32_t& position);
uint16_t DosClose(DosHandle handle);
uint16_t DosDelete(std::string_view path);
// Attributes of a file or folder; anything else under the name (a device, a
// named pipe, a socket) is not found (2), as no file search would find it.
// Opens never wait on a named pipe: one is not found (2), or access denied
// (5) for a create.
uint16_t DosGetAttributes(std::string_view path, uint16_t& attributes);

// Holds an exclusive lock on the whole file while it is open through
// `handle` (for appends that several nodes make to one file).
uint16_t DosLockExclusive(DosHandle handle);
// The lock of DosLockExclusive for a short append to a handle open for
// reading and writing: the file's last `tail` bytes and its length are kept
// in an undo record (where one can be made) until the close, so a program
// killed while appending leaves the file as it was for the next opener.
uint16_t DosLockForAppend(DosHandle handle, uint16_t tail);

// Program execution: runs `program` (a DOS or host path) with `args` as its
// arguments, never through a shell, and waits for it. Returns the DOS error
// of the start (2 when the program cannot be found); `exitCode` is the
// program's exit code.
uint16_t DosExec(std::string_view program, const std::vector<std::string>& args,
                 uint16_t& exitCode);

void ResetDos();
// The host folders drives A..Z stand for (empty: no such drive).
void ResetDrives(const std::array<std::string, 26>& roots);
// A started program's time (0: no limit), and whether the local screen is
// drawn on the terminal (then standard error is not written).
void ResetProgramRuns(uint32_t batchSeconds, bool screenOnTty);

}  // namespace pc
