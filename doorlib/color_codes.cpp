#include "doorlib/color_codes.h"

#include <algorithm>
#include <string>

#include "doorlib/door_session.h"
#include "doorlib/output.h"
#include "doorlib/prompts.h"
#include "doorlib/text_helpers.h"
#include "pc/board/video.h"
#include "pc/dos/console.h"

namespace doorlib {

namespace {

constexpr char kPause = 1;

// The value of a foreground digit (upper case only), or -1.
int ForegroundValue(char f) {
    if (f >= '0' && f <= '9') return f - '0';
    if (f >= 'A' && f <= 'F') return f - 'A' + 10;
    return -1;
}

void ApplyColorCode(char b, char f) {
    if (Output.LastBackground != std::string_view(&b, 1) && b >= '0' && b <= '7') {
        const BackgroundCode& code = kBackgroundCodes[static_cast<std::size_t>(b - '0')];
        Output.LastBackground.assign(1, b);
        SendRemote(code.sent);
        pc::TextAttr = static_cast<uint8_t>((pc::TextAttr & 0x8F) | code.local << 4);
    }
    int value = ForegroundValue(f);
    if (value < 0) return;
    const ForegroundCode& code = kForegroundCodes[static_cast<std::size_t>(value)];
    if (code.clearsLastBackground) Output.LastBackground.assign(1, ' ');
    pc::TextAttr = static_cast<uint8_t>((pc::TextAttr & 0x70) | code.local);
    SendRemote(code.sent);
}

// A lead-in that starts no colour code: the piece up to and including the
// next lead-in or space (or the end of the text), upper-cased. Returns the
// index of its last character.
std::size_t WriteCodeWord(std::string_view text, std::size_t i) {
    std::size_t end = i;
    do {
        ++end;
    } while (text[end] != kLeadIn && text[end] != ' ' && end + 1 < text.size());
    std::string token = UpperCase(text.substr(i, end - i + 1));

    // A ":A" or ":B" suffix and the closing lead-in become one lead-in.
    if (token.find(":A") != std::string::npos || token.find(":B") != std::string::npos) {
        token.erase(token.find(':'));
        token.push_back(kLeadIn);
    }
    if (token == "@CLS@") {
        ClearLocalScreen();
        SendRemote("\x1b[2J");
    } else {
        CountVisible(token.size());
        WriteDirect(token);
    }
    return end;
}

// Not the start of a colour code or a pause: a lead-in that ends the text
// is shown as it stands.
bool IsPlain(std::string_view text, std::size_t i) {
    return text[i] != kPause && (text[i] != kLeadIn || i + 1 == text.size());
}

// The end of the run of plain characters that starts at the plain character
// `i`: the next pause or lead-in, each looked for once in the text rather
// than both tested at every character. A lead-in that ends the text is
// plain, so the run goes on to the end.
std::size_t PlainRunEnd(std::string_view text, std::size_t i) {
    std::size_t leadIn = text.find(kLeadIn, i + 1);
    if (leadIn >= text.size() - 1) leadIn = text.size();
    return std::min(leadIn, text.substr(0, leadIn).find(kPause, i + 1));
}

void WritePlain(std::string_view piece) {
    CountVisible(piece.size());
    WriteDirect(piece);
}

}  // namespace

void WriteColor(std::string_view text) {
    text = text.substr(0, kMaxText);
    CursorOff();
    ResetVisibleCount();
    // The emulation is read once a text rather than once a code, and again
    // after a pause, whose keys may change it (the sysop's Alt-A).
    bool ansi = Door.Emulation == "ANS";
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsPlain(text, i)) {
            // The run of plain characters up to the next code goes as one.
            const std::size_t end = PlainRunEnd(text, i);
            WritePlain(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (text[i] == kPause) {
            CursorOn();
            PausePrompt();
            CursorOff();
            ansi = Door.Emulation == "ANS";
        } else if (text[i + 1] == 'X' || text[i + 1] == 'x') {
            if (i + 3 >= text.size()) {
                // Cut short by the end of the text: shown as it stands.
                WritePlain(text.substr(i));
                break;
            }
            if (ansi) ApplyColorCode(text[i + 2], text[i + 3]);
            i += 3;
        } else {
            i = WriteCodeWord(text, i);
        }
        ++i;
    }
    ShowCursorAtOutput();
}

void WriteColorLine(std::string_view text) { WriteColor(WithLineEnd(text)); }

}  // namespace doorlib
