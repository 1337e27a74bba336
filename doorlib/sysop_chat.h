// The sysop's chat with the caller: both sides type into one shared line,
// every key is echoed to both screens (each side in its own colour on ANSI
// terminals), lines wrap at word boundaries, and a line "EXIT" ends it.
#pragma once

#include <string_view>

namespace doorlib {

inline constexpr std::string_view kChatOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
inline constexpr std::string_view kChatExitClosing = "\r\n\n@X07Ending Chat.\r\n";
inline constexpr std::string_view kChatKeyClosing = "\r\n\nEnding Chat.\r\n";
inline constexpr std::string_view kSysopColour = "@X02";
inline constexpr std::string_view kCallerColour = "@X05";

// With Input.ChatActive set: runs the chat until it ends. With it clear
// (the sysop's F1 or ESC inside the chat): only the closing text.
void SysopChat();

}  // namespace doorlib
