// Loaded into a door (LD_PRELOAD) by the terminal tests: a terminal whose
// settings take a while to come back, as a slow serial console's do while
// its output drains. Each call that turns echo back on first writes the
// process id to the file named by SLOW_RESTORE_MARK, so that a test knows
// the door is putting the terminal back and can send it a signal then, and
// waits a second and a half before the real call.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using TcsetattrFunction = int (*)(int, int, const termios*);

// Written beside the mark and renamed, so the mark never holds half a line.
void Mark(const char* path) {
    char staged[4096];
    char text[24];
    if (std::snprintf(staged, sizeof staged, "%s.new", path) >= static_cast<int>(sizeof staged)) return;
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    const int fd = ::open(staged, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    if (written) ::rename(staged, path);
}

}  // namespace

extern "C" int tcsetattr(int fd, int actions, const termios* mode) {
    // Looked up at the first call (the door's start, never in a signal handler).
    static const auto real = reinterpret_cast<TcsetattrFunction>(::dlsym(RTLD_NEXT, "tcsetattr"));
    static const char* const mark = std::getenv("SLOW_RESTORE_MARK");
    if (mark != nullptr && mode != nullptr && (mode->c_lflag & ECHO) != 0) {
        Mark(mark);
        timespec pause{1, 500000000};
        while (::nanosleep(&pause, &pause) != 0) {
        }
    }
    return real(fd, actions, mode);
}
