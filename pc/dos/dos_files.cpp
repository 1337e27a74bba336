// DOS file services over host files: a handle table like the one DOS keeps
// for a process, the open-mode byte, and DOS error numbers for every failure.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "pc/dos/dos.h"
#include "pc/base/dos_host.h"

namespace pc {

namespace {

// DOS gives a process 20 handles and keeps 0-4 for the standard devices.
constexpr DosHandle kFirstFileHandle = 5;
constexpr std::size_t kMaxOpenFiles = 15;

constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessReadWrite = 2;

// A file written beside the one it is to replace. Where the host allows it
// the file has no name until it is complete, so a door killed while writing
// leaves nothing behind; otherwise its temporary name goes away with its
// owner unless the replacement was made.
class Replacement {
public:
    Replacement() = default;
    Replacement(std::string target, std::string temporary)
        : target_(std::move(target)), temporary_(std::move(temporary)) {}
    ~Replacement() { Abandon(); }
    Replacement(Replacement&& other) noexcept { *this = std::move(other); }
    Replacement& operator=(Replacement&& other) noexcept {
        if (this != &other) {
            Abandon();
            target_ = std::exchange(other.target_, {});
            temporary_ = std::exchange(other.temporary_, {});
            failed_ = std::exchange(other.failed_, false);
        }
        return *this;
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool Pending() const { return !target_.empty(); }
    // A write that failed or came up short: the old file must stay.
    void MarkFailed() { failed_ = Pending(); }
    bool Failed() const { return failed_; }
    bool Named() const { return !temporary_.empty(); }
    void Name(std::string temporary) { temporary_ = std::move(temporary); }
    const std::string& Temporary() const { return temporary_; }
    const std::string& Target() const { return target_; }
    void Made() {
        target_.clear();
        temporary_.clear();
    }
    void Abandon() {
        if (Named()) ::unlink(temporary_.c_str());
        Made();
        failed_ = false;
    }

private:
    std::string target_;
    std::string temporary_;  // empty while the file has no name
    bool failed_ = false;
};

struct OpenFile {
    HostFd fd;
    uint8_t openMode = 0;  // as asked; the sharing bits have no host meaning
    std::string hostPath;  // the file opened, at the end of any links
    std::string undoRecord;  // while a change in place is under way
    Replacement replacement;  // declared last: goes before the descriptor closes
};

struct DosState {
    std::array<OpenFile, kMaxOpenFiles> files{};
};

DosState Dos;

OpenFile* FindFile(DosHandle handle) {
    if (handle < kFirstFileHandle || handle >= kFirstFileHandle + kMaxOpenFiles) return nullptr;
    OpenFile& file = Dos.files[handle - kFirstFileHandle];
    return file.fd.Valid() ? &file : nullptr;
}

// Failures of reads, writes and seeks on an open handle. The handle is known
// to be good, so a host EBADF means the access mode forbids the operation.
uint16_t DosErrorForHandle(int hostErrno, uint16_t ioFault) {
    return hostErrno == EIO ? ioFault : kDosAccessDenied;
}

// Puts an opened descriptor into a free slot of the table.
uint16_t StoreFile(HostFd fd, uint8_t openMode, std::string hostPath, DosHandle& handle,
                   Replacement replacement = {}, std::string undoRecord = {}) {
    for (std::size_t i = 0; i < Dos.files.size(); ++i) {
        if (Dos.files[i].fd.Valid()) continue;
        Dos.files[i].fd = std::move(fd);
        Dos.files[i].openMode = openMode;
        Dos.files[i].hostPath = std::move(hostPath);
        Dos.files[i].undoRecord = std::move(undoRecord);
        Dos.files[i].replacement = std::move(replacement);
        handle = static_cast<DosHandle>(kFirstFileHandle + i);
        return kDosOk;
    }
    return kDosTooManyFiles;
}

bool TableFull() {
    for (const OpenFile& file : Dos.files) {
        if (!file.fd.Valid()) return false;
    }
    return true;
}

// DOS read-only: no write permission bit is set, or the host refuses writes.
// The bits count even for a superuser, as the attribute does on DOS.
bool ReadOnlyOnHost(const std::string& hostPath, const struct stat& info) {
    return (info.st_mode & 0222) == 0 || ::access(hostPath.c_str(), W_OK) != 0;
}

// What DOS knows: files and devices (NUL, a printer: a host character or
// block device). A pipe or a socket has no DOS counterpart.
bool IsDosFileOrDevice(const struct stat& info) {
    return S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

bool WantsWrite(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

std::string DirectoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
}

// A symbolic link this program did not make is followed only where the
// sysop plainly made it: the link belongs to this program's user or to root,
// and nobody else may write the folder that holds it (a folder of another
// user, or one with group or other write permission, could hold a link
// planted by someone else).
bool LinkTrusted(const std::string& linkPath, const struct stat& link) {
    const uid_t self = ::geteuid();
    if (link.st_uid != self && link.st_uid != 0) return false;
    struct stat folder {};
    if (::stat(DirectoryOf(linkPath).c_str(), &folder) != 0) return false;
    return (folder.st_uid == self || folder.st_uid == 0) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file `hostPath` names: the end of its chain of symbolic links, each
// of them trusted (a missing end is where a create makes the file). False
// when a link is not trusted, or the chain does not end.
bool FollowTrustedLinks(const std::string& hostPath, std::string& target) {
    constexpr int kMaxLinks = 40;  // as the host's own limit
    target = hostPath;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (!LinkTrusted(target, info)) return false;
        std::array<char, PATH_MAX> text{};
        const ssize_t length = ::readlink(target.c_str(), text.data(), text.size() - 1);
        if (length <= 0) return false;
        const std::string next(text.data(), static_cast<std::size_t>(length));
        target = next.front() == '/' ? next : DirectoryOf(target) + "/" + next;
    }
    return false;
}

// Whether a leftover hidden file beside `target` (".NAME.PID.rest") is a
// dead program's.
bool DeadProgramsLeftover(std::string_view entry, std::string_view prefix) {
    if (!entry.starts_with(prefix)) return false;
    entry.remove_prefix(prefix.size());
    const std::size_t dot = entry.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    int64_t pid = 0;
    for (char c : entry.substr(0, dot)) {
        if (c < '0' || c > '9' || pid > INT32_MAX) return false;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that programs killed while replacing
// `target` left beside it. A live program's are left alone.
void RemoveDeadLeftovers(const std::string& target) {
    const std::string dir = DirectoryOf(target);
    const std::size_t slash = target.find_last_of('/');
    const std::string prefix = "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    ForEachEntryOf(dir.c_str(), [&](int folder, const char* name) {
        if (DeadProgramsLeftover(name, prefix)) ::unlinkat(folder, name, 0);
    });
}

// Opens the host file `hostPath` (links already followed: a link put there
// meanwhile is refused) and puts it in the table.
uint16_t OpenTarget(const std::string& hostPath, int flags, uint8_t openMode, DosHandle& handle) {
    // A pipe or socket is no DOS file: not found, and nothing to create over.
    const uint16_t noFile = (flags & O_CREAT) != 0 ? kDosAccessDenied : kDosFileNotFound;
    struct stat existing {};
    if (::stat(hostPath.c_str(), &existing) == 0) {
        if (!S_ISDIR(existing.st_mode) && !IsDosFileOrDevice(existing)) return noFile;
        if (WantsWrite(flags) && S_ISREG(existing.st_mode) && ReadOnlyOnHost(hostPath, existing)) {
            return kDosAccessDenied;
        }
    }
    // Opened without waiting, in case a named pipe took the name meanwhile
    // (one nobody writes to would hold the open for ever), then looked at.
    HostFd fd(::open(hostPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666));
    if (!fd.Valid()) return errno == ELOOP ? kDosAccessDenied : DosErrorForPath(errno, hostPath);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode)) return kDosAccessDenied;
    if (!IsDosFileOrDevice(info)) return noFile;
    // The open file is new and ours alone, so its status flags are the ones
    // asked for: waiting comes back by setting them without O_NONBLOCK.
    if (::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return kDosAccessDenied;
    if (S_ISREG(info.st_mode)) {
        RepairFromRecord(fd.Get(), hostPath, info);
        RemoveDeadLeftovers(hostPath);
    }
    return StoreFile(std::move(fd), openMode, hostPath, handle);
}

// The host file a DOS path names, through trusted links only.
uint16_t HostTarget(std::string_view path, std::string& target) {
    std::string hostPath;
    if (uint16_t error = ToHostPath(path, hostPath)) return error;
    if (TableFull()) return kDosTooManyFiles;
    return FollowTrustedLinks(hostPath, target) ? kDosOk : kDosAccessDenied;
}

uint16_t OpenHost(std::string_view path, int flags, uint8_t openMode, DosHandle& handle) {
    std::string target;
    if (uint16_t error = HostTarget(path, target)) return error;
    return OpenTarget(target, flags, openMode, handle);
}


mode_t ModeOfANewFile() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where a finished unnamed file gets its name: through its descriptor's
// entry in /proc.
constexpr const char* kOwnDescriptors = "/proc/self/fd";

std::string HiddenNameBeside(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    return DirectoryOf(target) + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A file in `dir` with no name yet, or with a fresh hidden name where the host
// cannot make unnamed files (then `temporary` holds the name).
HostFd NewFileIn(const std::string& dir, const std::string& target, std::string& temporary) {
    temporary.clear();
    if (::access(kOwnDescriptors, X_OK) == 0) {
        HostFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.Valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    temporary = HiddenNameBeside(target) + "." + std::to_string(::getpid()) + ".XXXXXX";
    return HostFd(::mkostemp(temporary.data(), O_CLOEXEC));
}

// Gives the written unnamed file of `fd` a fresh hidden name beside its
// target. False when the host refuses.
bool NameWrittenFile(int fd, Replacement& replacement) {
    const std::string procPath = std::string(kOwnDescriptors) + "/" + std::to_string(fd);
    const std::string base = HiddenNameBeside(replacement.Target()) + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base + std::to_string(attempt);
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            replacement.Name(std::move(name));
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A temporary file beside `target`, with the mode, owner and group the file
// has now (or a new file's mode). Invalid when the host does not allow it:
// the folder may not be written, or the owner cannot be given away.
HostFd TemporaryBeside(const std::string& target, const struct stat* existing, std::string& temporary) {
    const std::string dir = DirectoryOf(target);
    if (::access(dir.c_str(), W_OK) != 0) return HostFd();
    HostFd fd = NewFileIn(dir, target, temporary);
    if (!fd.Valid()) return HostFd();
    bool kept = true;
    if (existing != nullptr) {
        struct stat made {};
        kept = ::fstat(fd.Get(), &made) == 0 &&
               ((made.st_uid == existing->st_uid && made.st_gid == existing->st_gid) ||
                ::fchown(fd.Get(), existing->st_uid, existing->st_gid) == 0);
    }
    // After the owner, which may clear set-id bits.
    kept = kept && ::fchmod(fd.Get(), existing != nullptr ? existing->st_mode & 07777 : ModeOfANewFile()) == 0;
    if (!kept) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        return HostFd();
    }
    return fd;
}

// Makes a written temporary file the target: its data on the disk first,
// then the rename, then the folder's entry on the disk.
uint16_t MakeReplacement(OpenFile& file) {
    Replacement& replacement = file.replacement;
    const bool synced = !replacement.Failed() && ::fsync(file.fd.Get()) == 0;
    const bool named = synced && (replacement.Named() || NameWrittenFile(file.fd.Get(), replacement));
    if (file.fd.Reset() != 0 || !named) {
        replacement.Abandon();
        return kDosWriteFault;
    }
    if (::rename(replacement.Temporary().c_str(), replacement.Target().c_str()) != 0) {
        const uint16_t error = DosErrorForPath(errno, replacement.Target());
        replacement.Abandon();
        return error;
    }
    replacement.Made();
    HostFd dir(::open(DirectoryOf(replacement.Target()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid() && ::fsync(dir.Get()) != 0 && errno == EIO) return kDosWriteFault;
    return kDosOk;
}

}  // namespace

uint16_t NotFoundError(const std::string& hostPath) {
    struct stat info {};
    const std::string dir = DirectoryOf(hostPath);
    return (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ? kDosFileNotFound : kDosPathNotFound;
}

uint16_t DosErrorForPath(int hostErrno, const std::string& hostPath) {
    switch (hostErrno) {
        case ENOENT:
            return NotFoundError(hostPath);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return kDosTooManyFiles;
        case EXDEV:
            return kDosNotSameDevice;
        default:  // EACCES, EPERM, EROFS, EISDIR and the like
            return kDosAccessDenied;
    }
}

uint16_t DosOpen(std::string_view path, uint8_t openMode, DosHandle& handle) {
    int flags = 0;
    switch (openMode & kAccessMask) {
        case kAccessRead: flags = O_RDONLY; break;
        case kAccessWrite: flags = O_WRONLY; break;
        case kAccessReadWrite: flags = O_RDWR; break;
        default: return kDosInvalidAccess;
    }
    return OpenHost(path, flags, openMode, handle);
}

uint16_t DosCreate(std::string_view path, DosHandle& handle) {
    return OpenHost(path, O_RDWR | O_CREAT | O_TRUNC, kAccessReadWrite, handle);
}

uint16_t DosCreateWhole(std::string_view path, DosHandle& handle) {
    std::string target;  // a link stays, and the file at its end is replaced
    if (uint16_t error = HostTarget(path, target)) return error;
    RemoveDeadLeftovers(target);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // Only a plain file with one name can be swapped for a new one; anything
    // else is written in place.
    if (!exists || (S_ISREG(existing.st_mode) && existing.st_nlink == 1 && !ReadOnlyOnHost(target, existing))) {
        std::string temporary;
        HostFd fd = TemporaryBeside(target, exists ? &existing : nullptr, temporary);
        if (fd.Valid()) {
            return StoreFile(std::move(fd), kAccessReadWrite, target, handle, Replacement(target, temporary));
        }
    }
    if (!exists || !S_ISREG(existing.st_mode)) return OpenTarget(target, O_RDWR | O_CREAT | O_TRUNC, kAccessReadWrite, handle);
    // In place: the old content is kept in an undo record until the new one
    // is on the disk, and the file is locked meanwhile.
    if (uint16_t error = OpenTarget(target, O_RDWR, kAccessReadWrite, handle)) return error;
    if (uint16_t error = DosLockExclusive(handle)) {
        DosClose(handle);
        return error;
    }
    OpenFile& file = *FindFile(handle);
    file.undoRecord = KeepForUndo(file.fd.Get(), target, 0);
    if (::ftruncate(file.fd.Get(), 0) != 0) {
        const uint16_t error = DosErrorForHandle(errno, kDosWriteFault);
        DosClose(handle);
        return error;
    }
    return kDosOk;
}

uint16_t DosOpenOrCreate(std::string_view path, DosHandle& handle) {
    return OpenHost(path, O_RDWR | O_CREAT, kAccessReadWrite, handle);
}

uint16_t DosRead(DosHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return kDosInvalidHandle;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t got = ::read(file->fd.Get(), bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return DosErrorForHandle(errno, kDosReadFault);
        if (got == 0) break;
        done = static_cast<uint16_t>(done + got);
    }
    return kDosOk;
}

uint16_t DosWrite(DosHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    done = 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return kDosInvalidHandle;
    int fd = file->fd.Get();
    if (count == 0) {
        // Cuts a disk file at the current position; on a device it does nothing.
        struct stat info {};
        if (::fstat(fd, &info) != 0) return DosErrorForHandle(errno, kDosWriteFault);
        if (!S_ISREG(info.st_mode)) return kDosOk;
        off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(fd, position) != 0) return DosErrorForHandle(errno, kDosWriteFault);
        return kDosOk;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        // A full disk ends the write short; the caller sees it in `done`.
        if (put < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
        if (put < 0) {
            file->replacement.MarkFailed();
            return DosErrorForHandle(errno, kDosWriteFault);
        }
        if (put == 0) break;
        done = static_cast<uint16_t>(done + put);
    }
    if (done < count) file->replacement.MarkFailed();
    return kDosOk;
}

uint16_t DosSeek(DosHandle handle, int32_t offset, SeekFrom from, uint32_t& position) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return kDosInvalidHandle;
    off_t target = 0;
    int whence = SEEK_SET;
    switch (from) {
        // From the start DOS takes the offset as an unsigned 32-bit position.
        case SeekFrom::Start: target = static_cast<off_t>(static_cast<uint32_t>(offset)); break;
        case SeekFrom::Current: target = offset; whence = SEEK_CUR; break;
        case SeekFrom::End: target = offset; whence = SEEK_END; break;
        default: return kDosSeekError;
    }
    off_t result = ::lseek(file->fd.Get(), target, whence);
    if (result < 0) return kDosSeekError;
    position = static_cast<uint32_t>(result);
    return kDosOk;
}

uint16_t DosClose(DosHandle handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return kDosInvalidHandle;
    if (file->replacement.Pending()) return MakeReplacement(*file);
    if (!file->undoRecord.empty()) {
        // The change is kept only once it is on the disk; until then the
        // record stays, for the next program to undo it.
        const bool onDisk = ::fsync(file->fd.Get()) == 0;
        if (onDisk) ::unlink(file->undoRecord.c_str());
        file->undoRecord.clear();
        if (file->fd.Reset() != 0 || !onDisk) return kDosWriteFault;
        return kDosOk;
    }
    // The descriptor is released either way; a late write failure that the
    // host reports only now still tells the caller the data did not land.
    if (file->fd.Reset() != 0 && errno != EINTR) return kDosWriteFault;
    return kDosOk;
}

uint16_t DosDelete(std::string_view path) {
    std::string hostPath;
    if (uint16_t error = ToHostPath(path, hostPath)) return error;
    if (::unlink(hostPath.c_str()) != 0) return DosErrorForPath(errno, hostPath);
    return kDosOk;
}

uint16_t DosGetAttributes(std::string_view path, uint16_t& attributes) {
    std::string hostPath;
    if (uint16_t error = ToHostPath(path, hostPath)) return error;
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0) return DosErrorForPath(errno, hostPath);
    // Only files and folders are found by a file search; a device, pipe or
    // socket under a file's name counts as no file at all, so nobody opens
    // it expecting a file (an endless device, a pipe that never ends).
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return kDosFileNotFound;
    const bool writable = !ReadOnlyOnHost(hostPath, info);
    if (S_ISDIR(info.st_mode)) {
        attributes = writable ? kAttrDirectory : kAttrDirectory | kAttrReadOnly;
    } else {
        attributes = writable ? kAttrArchive : kAttrReadOnly;
    }
    return kDosOk;
}

uint16_t DosLockExclusive(DosHandle handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return kDosInvalidHandle;
    while (::flock(file->fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return kDosAccessDenied;
    }
    return kDosOk;
}

uint16_t DosLockForAppend(DosHandle handle, uint16_t tail) {
    if (uint16_t error = DosLockExclusive(handle)) return error;
    OpenFile& file = *FindFile(handle);
    struct stat info {};
    if ((file.openMode & kAccessMask) == kAccessReadWrite && ::fstat(file.fd.Get(), &info) == 0 &&
        S_ISREG(info.st_mode) && file.undoRecord.empty()) {
        file.undoRecord = KeepForUndo(file.fd.Get(), file.hostPath, info.st_size - tail);
    }
    return kDosOk;
}

uint16_t DosOpenForeign(std::string_view path, DosHandle& handle) {
    std::string hostPath;
    if (uint16_t error = ToHostPath(path, hostPath)) return error;
    if (TableFull()) return kDosTooManyFiles;
    struct stat info {};
    if (::lstat(hostPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return kDosAccessDenied;
    // A link put there meanwhile is refused by the open, anything but a
    // plain file by the look at what was opened.
    if (uint16_t error = OpenTarget(hostPath, O_RDONLY, kAccessRead, handle)) return error;
    if (::fstat(FindFile(handle)->fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        DosClose(handle);
        return kDosAccessDenied;
    }
    return kDosOk;
}

void ResetDos() { Dos = DosState{}; }

}  // namespace pc
