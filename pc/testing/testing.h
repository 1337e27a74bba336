// Test support: a whole substitute PC built for one test, with a manual
// clock, a headless screen and a scripted keyboard, and program runs whose
// end is observed instead of ending the test process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc::testing {

// Builds a fresh machine (manual clock at `startTicks`, headless screen) and
// tears it down at the end of the test.
class TestMachine {
public:
    explicit TestMachine(MachineConfig config = {}, uint32_t startTicks = 0);
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;
};

// Runs `body` as a program with `args` (args[0] is the program name) and
// returns its exit code: a Halt, a run-time error or a normal return.
int RunTestProgram(const std::vector<std::string>& args, void (*body)());

// Reads back the screen (1-based row and column).
std::string ScreenRowText(uint8_t row);      // 80 characters as stored

// True once process `pid` has ended (gone, or a zombie its new parent has yet
// to reap), waiting up to `waitMillis` for it.
bool ProcessEnded(int pid, int waitMillis);
uint8_t CellChar(uint8_t row, uint8_t col);
uint8_t CellAttr(uint8_t row, uint8_t col);

// A fresh folder under the system's temporary directory, removed with its
// contents at the end; the current directory is set there while it lives.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes or reads a file relative to the folder.
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string path_;
    std::string oldCwd_;
};

}  // namespace pc::testing
