#include "doorlib/sysop_chat.h"

#include <string>

#include "doorlib/color_codes.h"
#include "doorlib/console_status.h"
#include "doorlib/door_session.h"
#include "doorlib/key_input.h"
#include "doorlib/line_input.h"
#include "doorlib/output.h"
#include "doorlib/status_line.h"
#include "doorlib/text_helpers.h"
#include "pc/base/ascii.h"

namespace doorlib {

namespace {

using pc::kCr;
using pc::kTab;
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kFirstPrintable = 32;
constexpr size_t kTabLimit = 79;
constexpr size_t kTabWidth = 8;

// The chat of one call: the shared line and the side whose colour is shown.
struct ChatSession {
    std::string line;
    bool localShown = true;
};

void SendSideColour(std::string_view colour) {
    if (Door.Emulation == "ANS") {
        WriteColor(colour);
    }
}

void FollowSide(ChatSession& chat) {
    if (Input.LastKeyLocal && !chat.localShown) {
        SendSideColour(kSysopColour);
        chat.localShown = true;
    } else if (!Input.LastKeyLocal && chat.localShown) {
        SendSideColour(kCallerColour);
        chat.localShown = false;
    }
}

void TypeChar(ChatSession& chat, uint8_t key) {
    chat.line.push_back(static_cast<char>(key));
    if (WrapWord(chat.line)) {
        WriteText("\r\n" + chat.line);
    } else {
        WriteText(std::string(1, static_cast<char>(key)));
    }
}

// Spaces to the next multiple of 8, each typed as a space is: a tab that
// fills the line to 80 ends it there, as the screens' own line end does, so
// both screens go on at the start of the next row.
void Tab(ChatSession& chat) {
    if (chat.line.size() >= kTabLimit) {
        return;
    }
    const size_t spaces = kTabWidth - chat.line.size() % kTabWidth;
    for (size_t i = 0; i < spaces; ++i) {
        TypeChar(chat, ' ');
    }
}

void EndLine(ChatSession& chat) {
    WriteLine("");
    if (UpperCase(chat.line) == "EXIT") {
        EndChat();
        WriteColor(kChatExitClosing);
    }
    chat.line.clear();
}

void ApplyKey(ChatSession& chat, uint8_t key) {
    if (IsBackspaceKey(key)) {
        EraseChars(1);
        if (!chat.line.empty()) {
            chat.line.pop_back();
        }
    } else if (key == kTab) {
        Tab(chat);
    } else if (key == kCr) {
        EndLine(chat);
    } else if (key == kCtrlX) {
        EraseChars(static_cast<uint8_t>(chat.line.size()));
        chat.line.clear();
    } else if (key >= kFirstPrintable) {
        TypeChar(chat, key);
    }
}

void OpenChat() {
    WriteColor(kChatOpening);
    NoteChatHeld();
    if (!Door.Caller.UserName.empty() && Door.Caller.StatusLineOn) {
        StatusLine(StatusMode::Full);  // the name stops blinking
    }
    SendSideColour(kSysopColour);
}

}  // namespace

void SysopChat() {
    if (!Input.ChatActive) {
        WriteColor(kChatKeyClosing);
        return;
    }
    const WaitingFor waiting("chat");
    OpenChat();
    ChatSession chat;
    while (Input.ChatActive) {
        NoteKeyNow();  // no idle time-out in a chat
        const uint8_t key = PollKey();
        FollowSide(chat);
        ApplyKey(chat, key);
    }
}

}  // namespace doorlib
