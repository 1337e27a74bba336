#include "tools/droplib/call_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "tools/droplib/field_text.h"

namespace droplib {
namespace {

namespace fs = std::filesystem;

bool SameNameAnyCase(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Removes every file in `folder` named `name` in any case (the doors' DOS
// names reach the host in whatever case they were written).
std::optional<std::string> RemoveAnyCase(const fs::path& folder, std::string_view name) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!SameNameAnyCase(entry.path().filename().string(), name)) continue;
        if (!fs::remove(entry.path(), error) || error) return entry.path().string() + ": cannot be removed";
    }
    return std::nullopt;
}

constexpr std::string_view kDescriptionName = "file_id.diz";

// The description files as they are: each one's name, inode, size and time.
std::string DescriptionState(const fs::path& workDir, const fs::path& dizDir) {
    std::string state;
    for (const fs::path& folder : {dizDir, workDir}) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            if (!SameNameAnyCase(entry.path().filename().string(), kDescriptionName)) continue;
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) != 0) continue;
            state += entry.path().string() + ":" + std::to_string(status.st_ino) + ":" +
                     std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
                     std::to_string(status.st_mtim.tv_nsec) + "\n";
        }
    }
    return state;
}

std::string Recorded(const fs::path& path) {
    std::string text;
    return ReadWhole(path, text) ? std::string() : text;
}

// Writes a small note of the bridge's own, readable by the node's user only.
void WriteNote(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool whole = WriteWhole(fd, text);
    ::close(fd);
    if (!whole) ::unlink(path.c_str());
}

bool WriteAllTo(int fd, const std::string& bytes) { return WriteWhole(fd, bytes) && ::fsync(fd) == 0; }

std::optional<std::string> RewriteInPlace(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    const bool whole = WriteAllTo(fd, bytes);
    return ::close(fd) == 0 && whole ? std::nullopt : std::optional<std::string>("a short write");
}

}  // namespace

std::optional<fs::path> FindAnyCase(const fs::path& folder, std::string_view name) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (SameNameAnyCase(entry.path().filename().string(), name)) return entry.path();
    }
    return std::nullopt;
}

bool WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

std::string UploadIdentity(const fs::path& upload) {
    struct stat status {};
    if (::stat(upload.c_str(), &status) != 0) return upload.string();
    return upload.string() + "\n" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec) + "\n";
}

std::optional<std::string> ForgetOtherUploadsDescription(const fs::path& workDir, const fs::path& dizDir,
                                                         const std::string& node, const std::string& identity) {
    const std::string note = Recorded(workDir / ("dizupload." + node));
    const size_t split = note.find('\0');
    if (split == std::string::npos || note.substr(0, split) == identity) return std::nullopt;
    if (note.substr(split + 1) != DescriptionState(workDir, dizDir)) return std::nullopt;
    for (const fs::path& folder : {dizDir, workDir}) {
        if (auto failure = RemoveAnyCase(folder, kDescriptionName)) return failure;
    }
    return std::nullopt;
}

void NoteDescriptionOfUpload(const fs::path& workDir, const fs::path& dizDir, const std::string& node,
                             const std::string& identity) {
    WriteNote(workDir / ("dizupload." + node), identity + '\0' + DescriptionState(workDir, dizDir));
}

std::optional<std::string> ForgetOtherCallersAll(const fs::path& workDir, const std::string& node,
                                                 const std::string& caller) {
    const fs::path owner = workDir / ("allupmrk." + node + ".call");
    if (Recorded(owner) == caller) return std::nullopt;
    if (auto failure = RemoveAnyCase(workDir, "allupmrk." + node)) return failure;
    std::error_code error;
    fs::remove(owner, error);
    return std::nullopt;
}

void NoteAllOfThisCall(const fs::path& workDir, const std::string& node, const std::string& caller) {
    const fs::path owner = workDir / ("allupmrk." + node + ".call");
    std::error_code error;
    if (FindAnyCase(workDir, "allupmrk." + node) && !fs::exists(owner, error)) WriteNote(owner, caller);
}

std::optional<std::string> RewriteKeepingOwner(const fs::path& path, const std::string& bytes) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::string(std::strerror(errno));
    const fs::path temporary = path.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return RewriteInPlace(path, bytes);
    const bool kept = ::fchown(fd, status.st_uid, status.st_gid) == 0 && ::fchmod(fd, status.st_mode & 07777) == 0;
    const bool whole = kept && WriteAllTo(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (kept && whole && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return std::nullopt;
    ::unlink(temporary.c_str());
    // Another user's file, or a folder the bridge may not write: the file
    // itself, as it is.
    return RewriteInPlace(path, bytes);
}

}  // namespace droplib
