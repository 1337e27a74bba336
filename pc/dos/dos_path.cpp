// DOS paths to host paths: drive letters through the machine's drive table,
// both separators, names in code page 437 turned into the host's UTF-8, and
// names matched without regard to case, since on DOS "File_Id.Diz" and
// "FILE_ID.DIZ" are one file.
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "pc/base/cp437.h"
#include "pc/base/dos_host.h"
#include "pc/dos/dos.h"

namespace pc {

namespace {

std::array<std::string, 26> DriveRoots;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EntryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `dir` whose name, taken as code page 437, matches the DOS
// name `name` without regard to case; the first in sorted order when several
// do, so the answer never depends on the order the host lists them in.
std::optional<std::string> FindIgnoringCase(const std::string& dir, std::string_view name) {
    std::optional<std::string> best;
    std::string dosForm;
    ForEachEntryOf(dir.empty() ? "." : dir.c_str(), [&](int, const char* entry) {
        std::string_view candidate(entry);
        if (!Utf8NameToCp437(candidate, dosForm) || !SameCp437IgnoringCase(dosForm, name)) return;
        if (!best || candidate < *best) best = std::string(candidate);
    });
    return best;
}

// A name beyond ASCII that is well-formed UTF-8 came from the host (a host
// path the BBS wrote, handed on whole): a code page 437 name almost never
// is one, since its bytes above 127 would have to pair up as UTF-8 does.
bool IsHostUtf8(std::string_view name) {
    bool beyondAscii = false;
    while (!name.empty()) {
        const Utf8Char ch = DecodeUtf8(name);
        if (ch.status != Utf8Char::Status::Complete) return false;
        beyondAscii = beyondAscii || ch.codePoint > 0x7F;
        name.remove_prefix(ch.length);
    }
    return beyondAscii;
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
        const std::string& root = DriveRoots[static_cast<std::size_t>(drive - 'A')];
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
        // The host's name of the DOS name, then the bytes as they stand (a
        // host path written in UTF-8, a name an older tool made), then any
        // case; a new file gets the host's name, or keeps a UTF-8 name whole.
        const std::string hostName = Cp437NameToUtf8(component);
        std::optional<std::string> found;
        const bool plain = hostName == component;  // nothing above 127: one name to try
        for (std::string_view name : {std::string_view(hostName), component}) {
            if (plain && name.data() != hostName.data()) break;
            std::string exact = result;
            AppendComponent(exact, name);
            if (EntryExists(exact)) {
                found = std::string(name);
                break;
            }
        }
        if (!found) found = FindIgnoringCase(result, component);
        if (!found && IsHostUtf8(component)) found = std::string(component);
        AppendComponent(result, found ? std::string_view(*found) : std::string_view(hostName));
    }
    if (result.empty() && !dosPath.empty()) result.push_back('.');  // a relative path back at its start
    hostPath = std::move(result);
    return kDosOk;
}

void ResetDrives(const std::array<std::string, 26>& roots) { DriveRoots = roots; }

}  // namespace pc
