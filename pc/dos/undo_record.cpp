// Undo records for files written in place: before a program changes a file
// it cannot replace whole (a file of several names, one in a folder it may
// not write) or appends to one, the bytes it is about to change are put
// aside in a record beside the file, or in the current folder when the
// file's folder cannot be written. The record goes once the change is on the
// disk. A program killed in between leaves the record, and the next program
// that opens the file puts the old bytes back first: the file holds its old
// or its new content, whole. Changes are made under an exclusive lock on
// the file, so a record is only ever put back by one program, and never
// while its owner still lives.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pc/base/dos_host.h"

namespace pc {

namespace {

constexpr char kMagic[8] = {'D', 'O', 'S', 'U', 'N', 'D', 'O', '1'};

struct RecordHeader {
    char magic[8];
    int64_t pid;
    int64_t offset;  // where the kept bytes belong; the file ended after them
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The two places a record of the file `info` at `path` may be: beside it,
// or in the current folder; named by the file's device and inode number, so
// that any of its names finds it.
std::string RecordName(const struct stat& info) {
    return ".undo." + std::to_string(info.st_dev) + "." + std::to_string(info.st_ino);
}

std::string RecordBeside(const std::string& path, const struct stat& info) {
    return FolderOf(path) + "/" + RecordName(info);
}

std::string RecordHere(const struct stat& info) { return "./" + RecordName(info); }

bool OwnerGone(int64_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Puts back what the record at `record` kept, when its owner is gone. The
// caller holds the file's lock.
void PutBack(int fd, const std::string& record) {
    HostFd in(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.Valid()) return;
    std::string bytes;
    RecordHeader header{};
    if (!ReadWhole(in.Get(), bytes) || bytes.size() < sizeof header) return;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || !OwnerGone(header.pid) || header.offset < 0) return;
    const std::size_t kept = bytes.size() - sizeof header;
    if (!WriteWhole(fd, bytes.data() + sizeof header, kept, header.offset) ||
        ::ftruncate(fd, header.offset + static_cast<off_t>(kept)) != 0 || ::fsync(fd) != 0) {
        return;
    }
    ::unlink(record.c_str());
}

// Writes a record with no name until it is whole, then names it `name`, so
// that a record is whole or not there. Where the host cannot make unnamed
// files there is no record.
bool NameRecord(const std::string& name, const std::string& bytes) {
    const std::string folder = FolderOf(name);
    if (::access(folder.c_str(), W_OK) != 0) return false;
    HostFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.Valid()) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.Get());
    const bool made = WriteWhole(fd.Get(), bytes.data(), bytes.size(), 0) && ::fsync(fd.Get()) == 0 &&
                      ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (made) {
        HostFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid()) ::fsync(dir.Get());
    }
    return made;
}

}  // namespace

void RepairFromRecord(int fd, const std::string& hostPath, const struct stat& info) {
    const std::string beside = RecordBeside(hostPath, info);
    const std::string here = RecordHere(info);
    struct stat record {};
    if (::lstat(beside.c_str(), &record) != 0 && ::lstat(here.c_str(), &record) != 0) return;
    // Put back through a descriptor of its own that may write, under the
    // lock: someone else's change may be under way; it is waited for, and
    // then the record is looked at again.
    HostFd writer(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC));
    if (!writer.Valid()) return;
    while (::flock(writer.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return;
    }
    PutBack(writer.Get(), beside);
    PutBack(writer.Get(), here);
}

std::string KeepForUndo(int fd, const std::string& hostPath, off_t from) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    PutBack(fd, RecordBeside(hostPath, info));
    PutBack(fd, RecordHere(info));
    if (::fstat(fd, &info) != 0) return {};
    from = std::min<off_t>(std::max<off_t>(from, 0), info.st_size);
    RecordHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.pid = ::getpid();
    header.offset = from;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    std::string old;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::lseek(fd, from, SEEK_SET) < 0 || !ReadWhole(fd, old) || ::lseek(fd, position, SEEK_SET) < 0) {
        return {};
    }
    bytes += old;
    for (const std::string& name : {RecordBeside(hostPath, info), RecordHere(info)}) {
        if (NameRecord(name, bytes)) return name;
    }
    return {};
}

}  // namespace pc
