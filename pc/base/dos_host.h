// Host side of the DOS services, shared by the file and program-execution
// code: an owned descriptor and the translation of host failures into DOS
// error numbers. Not for use outside pc/.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// A host file descriptor that is closed when its owner goes.
class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    ~HostFd() { Reset(); }
    HostFd(HostFd&& other) noexcept : fd_(other.Release()) {}
    HostFd& operator=(HostFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor; returns close()'s result (0 when none was open).
    int Reset() {
        int result = 0;
        if (fd_ >= 0) result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

// Everything from `fd`'s position to its end into `bytes`; false on a read
// error (what was read till then is there).
inline bool ReadWhole(int fd, std::string& bytes) {
    bytes.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// `count` bytes at offset `at` of `fd`, whole; false when the host took
// them only in part.
inline bool WriteWhole(int fd, const char* bytes, std::size_t count, off_t at) {
    while (count > 0) {
        const ssize_t put = ::pwrite(fd, bytes, count, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

// Calls `take(dir, name)` for every entry of the folder `path` ("." and ".."
// among them), `dir` being the folder's descriptor; false when the folder
// cannot be opened. The entries are read straight into a buffer on the
// stack: a directory stream allocates one at every listing, and the DOS
// calls list a folder at every file they open.
template <typename Take>
bool ForEachEntryOf(const char* path, Take take) {
    const HostFd dir(::open(path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return false;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t got = ::getdents64(dir.Get(), entries, sizeof entries);
        if (got <= 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            take(dir.Get(), static_cast<const char*>(entry->d_name));
            at += entry->d_reclen;
        }
    }
}

// DOS upper-cases names in ASCII only.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// DOS names and variable names compare equal without regard to (ASCII) case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// A missing host path: 2 when its directory exists, else 3 (a directory on
// the way is missing), as DOS tells the two apart.
uint16_t NotFoundError(const std::string& hostPath);

// The DOS error for a failed host call on `hostPath` (open, stat, unlink...).
uint16_t DosErrorForPath(int hostErrno, const std::string& hostPath);

// Undo records of files written in place (pc/dos/undo_record.cpp). A change to
// the open file `fd` (at `hostPath`, opened for reading and writing, locked
// exclusively) from byte `from` on is made safe against the program's death
// by KeepForUndo, which first puts back what a dead program's record kept,
// then keeps the bytes from `from` to the end and returns the record's name
// (empty when none could be made); once the change is on the disk the record
// is unlinked. RepairFromRecord puts back a dead program's record on any open
// of a regular file; `info` is what fstat(2) told of `fd` (its device and
// inode, which an open descriptor keeps).
std::string KeepForUndo(int fd, const std::string& hostPath, off_t from);
void RepairFromRecord(int fd, const std::string& hostPath, const struct stat& info);

}  // namespace pc
