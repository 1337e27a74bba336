// Test support for key input, prompts, line input and chat: a door set up
// in memory (no start-up run) on a scratch drive C, and a caller's line
// whose bytes arrive from a queue at given ticks, with a carrier that can
// drop and a record of everything sent to the caller.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorlib/door_state.h"
#include "doorlib/drop_files.h"
#include "doorlib/shared_text_driver.h"
#include "doorlib/tests/whole_machine.h"
#include "pc/board/clock.h"
#include "pc/board/keyboard.h"
#include "pc/machine.h"
#include "pc/testing/testing.h"
#include "serial/port_record.h"
#include "serial/testing/fake_port_line.h"

namespace inputtest {

inline constexpr uint32_t kStartTicks = 1000;
inline constexpr uint8_t kNode = 1;

// The fewest ticks that make `seconds` whole seconds at 18.2 ticks a second.
constexpr uint32_t TicksFor(uint32_t seconds) { return (seconds * 182 + 9) / 10; }

// The fake line with a caller who answers the More prompt: each time "More"
// has been sent again, the next answer (or a lone CR) arrives on the line.
struct FakeLine : serial::testing::FakePortLine {
    bool answerMore = false;
    std::vector<std::string> moreAnswers;
    size_t scannedUpTo = 0;
    std::vector<size_t> linesAtPrompt;  // CR LFs sent before each prompt
};
inline FakeLine Line;

inline size_t Count(std::string_view text, std::string_view piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// What the port gets for a text: each BS goes out as BS SP BS.
inline std::string OnTheLine(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += c == '\b' ? std::string("\b \b") : std::string(1, c);
    return bytes;
}

inline void Send(std::string_view text, uint32_t at = 0) { serial::testing::Arrive(Line, text, at); }

inline void AnswerPendingPrompt() {
    const size_t found = Line.sent.find("More", Line.scannedUpTo);
    if (found == std::string::npos) return;
    Line.scannedUpTo = found + 4;
    Line.linesAtPrompt.push_back(Count(std::string_view(Line.sent).substr(0, found), "\r\n"));
    const size_t index = Line.linesAtPrompt.size() - 1;
    Send(index < Line.moreAnswers.size() ? Line.moreAnswers[index] : "\r");
}

inline void InstallFakeLine() {
    Line = FakeLine{};
    serial::testing::InstallFakePortLine(Line);
    Line.beforeCharReady = [] {
        if (Line.answerMore) AnswerPendingPrompt();
    };
}

// A remote call of node 1 that has just started: an hour left, ANSI, no
// status line, 24 lines a screen, drop and capture files on drive C.
class DoorSetup {
public:
    explicit DoorSetup(uint8_t rows = 25) {
        pc::MachineConfig config;
        config.drives['C' - 'A'] = scratch.path();
        config.rows = rows;
        machine = std::make_unique<fixture::WholeMachine>(config, kStartTicks);
        doorlib::InstallSharedTextDriver();
        serial::InstallDefaultOperations();
        InstallFakeLine();
        using doorlib::Door;
        doorlib::SetNode(kNode);
        Door.Config.DropFileDir = "C:";
        Door.Config.CaptureDir = "C:";
        doorlib::SetSecondsLeft(3600);
        Door.Caller.ScreenLines = 24;
        Door.Caller.UserName = "Ada Quill";
        Door.Emulation = "ANS";
        doorlib::SetScreenRows(rows);
        Door.Port = &Line.port;
        doorlib::Input.DoorStartTicks = static_cast<int32_t>(kStartTicks);
        doorlib::Input.LastKeyTicks = static_cast<int32_t>(kStartTicks);
        doorlib::Input.StatusRefreshTicks = static_cast<int32_t>(kStartTicks);
    }

    void GoLocal() {
        doorlib::Door.Caller.LocalMode = 1;
        doorlib::Door.Port = nullptr;
    }

    // The caller record as the shutdown wrote it back.
    doorlib::CallerRecord WrittenBack() const {
        doorlib::CallerRecord record;
        record.image.fill(0);
        const std::string bytes = scratch.Read("NVDOOR.1");
        EXPECT_EQ(bytes.size(), doorlib::kCallerRecordSize);
        std::copy_n(bytes.begin(), std::min(bytes.size(), record.image.size()), record.image.begin());
        doorlib::DecodeCallerRecord(record);
        return record;
    }

    pc::testing::ScratchDir scratch;
    std::unique_ptr<fixture::WholeMachine> machine;
};

// Local keys go through the keyboard script, which feeds the 16-key BIOS
// buffer as it empties, so long texts can be typed ahead.
inline void PushLocal(uint8_t ascii, uint8_t scan = 0) { pc::ScriptKey({ascii, scan}); }
inline void PushExtended(uint8_t scan) { pc::ScriptKey({0, scan}); }

inline void SetClock(uint32_t sinceStart) { pc::SetManualTicks(kStartTicks + sinceStart); }

}  // namespace inputtest
