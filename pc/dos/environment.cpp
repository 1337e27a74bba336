// Environment look-up: DOS keeps variable names in upper case and programs
// ask in any case, so names are compared without regard to case.
#include <unistd.h>

#include "pc/base/dos_host.h"
#include "pc/dos/dos.h"

extern char** environ;

namespace pc {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

std::string GetEnv(std::string_view name) {
    if (name.empty() || environ == nullptr) return {};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (SameNameIgnoringCase(text.substr(0, equals), name)) return std::string(text.substr(equals + 1));
    }
    return {};
}

}  // namespace pc
