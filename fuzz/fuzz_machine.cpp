#include "fuzz/fuzz_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "doorlib/door_state.h"
#include "doorlib/shared_text_driver.h"
#include "doorlib/video_writer.h"
#include "pc/dos/console.h"
#include "pc/board/clock.h"
#include "pc/board/host_events.h"
#include "pc/machine.h"
#include "serial/testing/fake_port_line.h"

namespace fuzz {

namespace {

constexpr uint32_t kStartTicks = 1000;
constexpr uint32_t kPastIdleLimit = 6000;  // more than 300 seconds of ticks

// One scratch folder for the whole run of the fuzzer: creating a folder per
// input would cost more than most inputs.
pc::testing::ScratchDir& Scratch() {
    static pc::testing::ScratchDir scratch;
    return scratch;
}

// Removes everything in the folder that `listing` lists, read from its
// start, by the system's calls on the open folder, at every input: cheaper
// than the file system library's path objects and folder iterators. The
// names are read first, so no removal can make the listing skip one; a
// folder the listing names as one is emptied and removed straight away, any
// other name is unlinked first.
void EmptyFolder(DIR* listing) {
    ::rewinddir(listing);
    const int dir = ::dirfd(listing);
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type == DT_DIR});
    }
    for (const Entry& entry : entries) {
        const char* name = entry.name.c_str();
        if (!entry.folder && (::unlinkat(dir, name, 0) == 0 || (errno != EISDIR && errno != EPERM))) continue;
        const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR* innerListing = inner >= 0 ? ::fdopendir(inner) : nullptr) {
            EmptyFolder(innerListing);
            ::closedir(innerListing);
        } else if (inner >= 0) {
            ::close(inner);
        }
        ::unlinkat(dir, name, AT_REMOVEDIR);
    }
}

// The scratch folder's listing stays open for the whole run and is read
// again from its start at every input: a listing opened anew allocates its
// buffer anew.
void EmptyScratch() {
    static DIR* const listing = ::opendir(Scratch().path().c_str());
    if (listing != nullptr) EmptyFolder(listing);
}

bool ScriptTaken() { return Line.incoming.empty() && Line.localKeys.empty() && !pc::KeyWaiting(); }

// The host events of the scripted line, taken at every poll point.
bool PumpScript() {
    pc::AdvanceTicks(1);
    if (!Line.localKeys.empty() && !pc::KeyWaiting()) {
        pc::PushKey(Line.localKeys.front());
        Line.localKeys.pop_front();
        return true;
    }
    if (ScriptTaken()) {
        if (doorlib::Door.Caller.LocalMode) {
            pc::AdvanceTicks(kPastIdleLimit);
        } else {
            Line.carrier = false;
        }
    }
    return false;
}

}  // namespace

ScriptedLine Line;

std::string_view Input::Take(size_t count) {
    const size_t available = size_ - at_;
    if (count > available) count = available;
    const std::string_view piece(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return piece;
}

std::vector<std::string> DosTextLines(std::string_view bytes) {
    constexpr size_t kMaxLine = 255;
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
        lines.emplace_back(bytes.substr(0, std::min(end, kMaxLine)));
        size_t next = end;
        if (next < bytes.size() && bytes[next] == '\r') ++next;
        if (next < bytes.size() && bytes[next] == '\n') ++next;  // a lone LF, or the one after a CR
        bytes.remove_prefix(next);
    }
    return lines;
}

void Check(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken rule: %s\n", rule);
    std::abort();
}

FreshMachine::FreshMachine() {
    EmptyScratch();
    pc::MachineConfig config;
    config.drives['C' - 'A'] = Scratch().path();
    machine_ = std::make_unique<fixture::WholeMachine>(config, kStartTicks);
    Line = ScriptedLine{};
}

FreshMachine::~FreshMachine() = default;

void FreshMachine::Write(const std::string& name, std::string_view bytes) const {
    Scratch().Write(name, std::string(bytes));
}

std::string FreshMachine::Read(const std::string& name) const { return Scratch().Read(name); }

const std::string& FreshMachine::Folder() const { return Scratch().path(); }

void SetUpDoor(bool local) {
    using doorlib::Door;
    doorlib::InstallSharedTextDriver();
    serial::InstallDefaultOperations();
    serial::testing::InstallFakePortLine(Line);
    doorlib::SetNode(1);
    Door.Config.DropFileDir = "C:";
    Door.Config.CaptureDir = "C:";
    doorlib::SetSecondsLeft(3600);
    Door.Caller.ScreenLines = 24;
    Door.Caller.UserName = "Ada Quill";
    Door.Caller.LocalMode = local ? 1 : 0;
    Door.Emulation = "ANS";
    doorlib::SetScreenRows(25);
    Door.Port = local ? nullptr : &Line.port;
    doorlib::Input.DoorStartTicks = static_cast<int32_t>(kStartTicks);
    doorlib::Input.LastKeyTicks = static_cast<int32_t>(kStartTicks);
    doorlib::Input.StatusRefreshTicks = static_cast<int32_t>(kStartTicks);
    doorlib::VideoInit();
    pc::ConsoleWindow(1, 1, 80, 25);
    pc::TextAttr = 0x07;
    pc::AddHostEventSource({-1, PumpScript});
}

}  // namespace fuzz
