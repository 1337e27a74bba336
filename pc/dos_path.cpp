// DOS paths to host paths: drive letters through the machine's drive table,
// both separators, and names matched without regard to case, since on DOS
// "File_Id.Diz" and "FILE_ID.DIZ" are one file.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_host.h"
#include "pc/machine.h"

namespace pc {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Closes a directory stream when the scan ends.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry of `dir` whose name matches `name` without regard to case; the
// first in sorted order when several do, so the answer never depends on the
// order the host lists them in.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
    std::unique_ptr<DIR, DirCloser> stream(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!stream) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(stream.get())) {
        std::string_view candidate(entry->d_name);
        if (!SameNameIgnoringCase(candidate, name)) continue;
        if (!best || candidate < *best) best = std::string(candidate);
    }
    return best;
}

void AppendComponent(std::string& path, std::string_view component) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += component;
}

}  // namespace

uint16_t ToHostPath(std::string_view dosPath, std::string& hostPath) {
    std::string result;
    std::string_view rest = dosPath;
    bool relative = false;
    if (rest.size() >= 2 && rest[1] == ':') {
        char drive = UpperAscii(rest[0]);
        if (drive < 'A' || drive > 'Z') return kDosPathNotFound;
        const std::string& root = Machine().drives[static_cast<std::size_t>(drive - 'A')];
        if (root.empty()) return kDosPathNotFound;
        result = root;
        rest.remove_prefix(2);
    } else if (!rest.empty() && IsSeparator(rest.front())) {
        result = "/";
    } else {
        relative = true;
    }

    // Where each component below the start begins, so that ".." takes it
    // off again; a root has no parent, as on DOS.
    std::vector<std::size_t> starts;
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && IsSeparator(rest[start])) ++start;
        rest.remove_prefix(start);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end);

        if (component == ".") continue;
        if (component == "..") {
            if (!starts.empty()) {
                result.resize(starts.back());
                starts.pop_back();
            } else if (relative) {
                AppendComponent(result, component);  // above the current folder: the host's to find
            }
            continue;
        }
        starts.push_back(result.size());
        std::string exact = result;
        AppendComponent(exact, component);
        if (EntryExists(exact)) {
            result = std::move(exact);
            continue;
        }
        std::optional<std::string> match = FindIgnoringCase(result, component);
        AppendComponent(result, match ? std::string_view(*match) : component);
    }
    if (result.empty() && !dosPath.empty()) result = ".";  // a relative path that came back to its start
    hostPath = std::move(result);
    return kDosOk;
}

}  // namespace pc
