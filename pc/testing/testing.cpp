// Test support: a fresh substitute PC per test, program runs that end in an
// observed exit code, screen read-back and scratch folders.
#include "pc/testing/testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc/base/dos_host.h"
#include "pc/board/clock.h"
#include "pc/board/video.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"

namespace pc::testing {

namespace {

constexpr uint32_t kTestHeapLimit = 128000;
constexpr std::size_t kBytesPerCell = 2;

// The cell at a 1-based position of the visible page; nullptr outside it.
const uint8_t* Cell(uint8_t row, uint8_t col) {
    const VideoView view = CurrentVideoView();
    if (row < 1 || row > view.rows || col < 1 || col > kScreenColumns) return nullptr;
    return view.cells + ((row - 1) * std::size_t{kScreenColumns} + (col - 1)) * kBytesPerCell;
}

[[noreturn]] void FailSetUp(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

TestMachine::TestMachine(MachineConfig config, uint32_t startTicks) {
    config.screen = ScreenMode::None;
    ResetMachine(config);
    UseManualClock(startTicks);
    HeapInit(kTestHeapLimit);
}

TestMachine::~TestMachine() {
    ResetMachine(MachineConfig{});  // closes files, frees the heap's blocks
    UseHostClock();
}

int RunTestProgram(const std::vector<std::string>& args, void (*body)()) { return RunProgram(args, body); }

namespace {

// The state letter of /proc/PID/stat ('Z' for a zombie), 0 when the process
// is gone.
char ProcessState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = text.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= text.size() ? '\0' : text[nameEnd + 2];
}

}  // namespace

bool ProcessEnded(int pid, int waitMillis) {
    for (int waited = 0;; waited += 10) {
        const char state = ProcessState(pid);
        if (state == 0 || state == 'Z') return true;
        if (waited >= waitMillis) return false;
        ::usleep(10 * 1000);
    }
}

std::string ScreenRowText(uint8_t row) {
    std::string text;
    for (uint8_t col = 1; col <= kScreenColumns; ++col) {
        const uint8_t* cell = Cell(row, col);
        if (cell == nullptr) break;
        text += static_cast<char>(cell[0]);
    }
    return text;
}

uint8_t CellChar(uint8_t row, uint8_t col) {
    const uint8_t* cell = Cell(row, col);
    return cell != nullptr ? cell[0] : 0;
}

uint8_t CellAttr(uint8_t row, uint8_t col) {
    const uint8_t* cell = Cell(row, col);
    return cell != nullptr ? cell[1] : 0;
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pcscratch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) FailSetUp("ScratchDir: mkdtemp");
    path_ = pattern;
    std::error_code error;
    oldCwd_ = std::filesystem::current_path(error).string();
    if (error || ::chdir(path_.c_str()) != 0) FailSetUp("ScratchDir: chdir");
}

ScratchDir::~ScratchDir() {
    if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) std::perror("ScratchDir: chdir back");
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

// Through the system's calls rather than file streams: the fuzz targets
// write an input and read a result back at every run.
void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    const HostFd fd(::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Valid()) WriteWhole(fd.Get(), bytes.data(), bytes.size(), 0);
}

// The whole file; empty when there is none.
std::string ScratchDir::Read(const std::string& name) const {
    std::string bytes;
    const HostFd fd(::open((path_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Valid()) ReadWhole(fd.Get(), bytes);
    return bytes;
}

bool ScratchDir::Exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(path_ + "/" + name, error);
}

}  // namespace pc::testing
