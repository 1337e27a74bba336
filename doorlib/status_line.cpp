#include "doorlib/status_line.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "doorlib/door_session.h"
#include "doorlib/text_helpers.h"
#include "doorlib/time_accounting.h"
#include "pc/dos/heap.h"
#include "pc/board/video.h"

namespace doorlib {

namespace {

constexpr uint8_t kBlinkBit = 128;

void Plain(uint8_t col, uint8_t row, std::string_view text) {
    StatusWrite(col, row, text, Door.Config.StatusFore, Door.Config.StatusBack);
}

void FillRows(uint8_t fore, uint8_t back) {
    const std::string spaces(pc::kScreenColumns, ' ');
    StatusWrite(1, 1, spaces, fore, back);
    StatusWrite(1, 2, spaces, fore, back);
}

std::string Rounded(double volume) {
    double r = std::isnan(volume) ? 0.0 : std::round(volume);
    r = std::clamp(r, double{std::numeric_limits<int32_t>::min()},
                   double{std::numeric_limits<int32_t>::max()});
    return IntToText(static_cast<int32_t>(r));
}

std::string Totals(std::string_view label, double volume, int32_t count) {
    return std::string(label) + PadRight(Rounded(volume) + "(" + IntToText(count) + ")", 16);
}

char FlagLetter(bool on, char upper) { return on ? upper : static_cast<char>(upper + 32); }

void DrawNameAndInfo() {
    const CallerRecord& caller = Door.Caller;
    uint8_t nameFore = caller.ChatRequest
                           ? static_cast<uint8_t>(Door.Config.StatusPageFore + kBlinkBit)
                           : Door.Config.StatusFore;
    StatusWrite(1, 1, PadRight(caller.UserName, 28), nameFore, Door.Config.StatusBack);
    Plain(1, 2, PadRight(caller.InfoLine, 28));
}

void DrawTimeLeft() { Plain(43, 1, "Left: " + PadRight(IntToText(TimeLeft() / 60), 11)); }

void DrawFlags() {
    const CallerRecord& caller = Door.Caller;
    std::string letters{FlagLetter(Door.Emulation == "ANS", 'A'), FlagLetter(caller.FlagS, 'S'),
                        FlagLetter(caller.FlagC, 'C'), FlagLetter(caller.CaptureOn, 'Q'),
                        FlagLetter(caller.FlagF, 'F')};
    Plain(61, 1, "Flags:[" + letters + "-]");
}

void DrawMemory() {
    Plain(76, 1, PadLeft(IntToText(static_cast<int32_t>(pc::HeapFreeTotal() / 1000)) + "kb", 5));
}

void DrawFull() {
    const CallerRecord& caller = Door.Caller;
    DrawNameAndInfo();
    DrawTimeLeft();
    DrawFlags();
    Plain(30, 1, "SecLvl:[" + PadRight(IntToText(caller.SecurityLevel), 3) + "]");
    Plain(43, 2, Totals("UL:", caller.UploadVolume, caller.UploadCount));
    Plain(62, 2, Totals("DL:", caller.DownloadVolume, caller.DownloadCount));
    Plain(30, 2, "CnfAxs:[" + PadRight(UpperCase(caller.ConfAccess), 3) + "]");
    DrawMemory();
}

}  // namespace

void StatusWrite(uint8_t col, uint8_t row, std::string_view text, uint8_t fore, uint8_t back) {
    auto attr = static_cast<uint8_t>(back * 16 + fore);
    auto offset = static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2);
    for (char ch : text) {
        pc::PokeByte(pc::kColorTextSegment, static_cast<uint16_t>(offset + 1), attr);
        pc::PokeByte(pc::kColorTextSegment, offset, static_cast<uint8_t>(ch));
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void StatusLine(StatusMode mode) {
    switch (mode) {
        case StatusMode::Full: DrawFull(); break;
        case StatusMode::Time:
            if (!Door.Caller.UserName.empty()) DrawTimeLeft();
            DrawMemory();
            break;
        case StatusMode::Clear: FillRows(Door.Config.StatusFore, Door.Config.StatusBack); break;
        case StatusMode::Flags: DrawFlags(); break;
        case StatusMode::Blank: FillRows(0, 0); break;
    }
}

}  // namespace doorlib
