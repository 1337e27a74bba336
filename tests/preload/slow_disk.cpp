// Loaded into a door (LD_PRELOAD) by the fault runs: a slow disk, as on a
// busy host. Writes to plain files go down 512 bytes at a time with a pause
// after each piece, so a signal finds the door in the middle of a write as
// often as a slow disk would let it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr size_t kPiece = 512;
constexpr long kPauseNs = 100000;

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

bool PlainFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void Pause() {
    const timespec pause{0, kPauseNs};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

// Each piece is one real call; a short count ends the write as it would.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
    if (count <= kPiece || !PlainFile(fd)) return real(fd, bytes, count);
    size_t done = 0;
    while (done < count) {
        const size_t piece = count - done < kPiece ? count - done : kPiece;
        const ssize_t put = real(fd, static_cast<const char*>(bytes) + done, piece);
        if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : put;
        done += static_cast<size_t>(put);
        Pause();
    }
    return static_cast<ssize_t>(done);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
    static const auto real = reinterpret_cast<PwriteFunction>(::dlsym(RTLD_NEXT, "pwrite"));
    if (count <= kPiece || !PlainFile(fd)) return real(fd, bytes, count, at);
    size_t done = 0;
    while (done < count) {
        const size_t piece = count - done < kPiece ? count - done : kPiece;
        const ssize_t put = real(fd, static_cast<const char*>(bytes) + done, piece, at + static_cast<off_t>(done));
        if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : put;
        done += static_cast<size_t>(put);
        Pause();
    }
    return static_cast<ssize_t>(done);
}
