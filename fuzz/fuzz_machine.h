// What every fuzz target shares: the bytes of one input read as a stream, a
// fresh substitute PC per input (manual clock, headless screen, keyboard fed
// by the target) with drive C on a scratch folder emptied for every input, a
// door set up in memory on a caller's line that the target scripts, and the
// check that stops the fuzzer on a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/tests/whole_machine.h"
#include "pc/board/keyboard.h"
#include "pc/testing/testing.h"
#include "serial/testing/fake_port_line.h"

namespace fuzz {

// Reads the input from the front; past its end every read gives 0 / empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string_view Take(size_t count);
    std::string_view Rest() { return Take(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A broken rule: the message on stderr, then abort, which libFuzzer reports
// as a crash and keeps the input.
void Check(bool holds, const char* rule);

// A fresh machine with drive C on the process's scratch folder (emptied
// first) and the door runtime's state back at program start. The scratch
// folder is the current directory.
class FreshMachine {
public:
    FreshMachine();
    ~FreshMachine();
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;
    // Writes a file into the scratch folder.
    void Write(const std::string& name, std::string_view bytes) const;
    std::string Read(const std::string& name) const;
    const std::string& Folder() const;

private:
    std::unique_ptr<fixture::WholeMachine> machine_;
};

// The lines a DOS text file of these bytes holds, worked out on the bytes
// themselves as the model the readers are held to: a Ctrl-Z ends the file,
// CR ends a line and one LF right after it belongs to it, a lone LF ends a
// line too, and a line keeps its first 255 characters.
std::vector<std::string> DosTextLines(std::string_view bytes);

// A caller's line as the door's port operations see it (bytes queued with
// tick 0 are there at once), and keys for the local keyboard that wait in
// `localKeys` and go into the BIOS buffer one at a time as it empties.
// Every poll point moves the clock one tick; once everything scripted has
// been taken, the carrier drops (remote call) or the clock jumps past the
// idle limit (local call), so every run ends.
struct ScriptedLine : serial::testing::FakePortLine {
    std::deque<pc::PcKey> localKeys;
};
extern ScriptedLine Line;

// A call of node 1 that has just started on the scripted line: ANSI, an hour
// left, 24 lines a screen, drop and capture folders on C:. `local` makes it
// a local call (no port).
void SetUpDoor(bool local);

}  // namespace fuzz
