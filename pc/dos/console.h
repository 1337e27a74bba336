// The local console of the substitute PC: a text window with a current
// attribute, written into video memory, and the keyboard's key pressed and
// read key. Positions are 1-based and relative to the window.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// The console's current text attribute.
extern uint8_t TextAttr;

void ConsoleWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// Writes one character: BEL beeps, BS moves left (not past the window's left
// edge, nothing erased), CR to the left edge, LF down (scrolling at the
// window's bottom); others are written with TextAttr and wrap at the right.
void ConsoleWrite(uint8_t ch);
void ConsoleWrite(std::string_view text);
void ClrScr();
void ClrEol();
void GotoXY(uint8_t col, uint8_t row);  // ignored outside the window
uint8_t WhereX();
uint8_t WhereY();
uint8_t WindowTop();
uint8_t WindowBottom();

// Key pressed is a poll point. ReadKey waits for a key; an extended key
// gives 0 first and its scan code on the next call.
bool KeyPressed();
uint8_t ReadKey();

// Beeps sounded by BEL since the console was reset.
uint32_t BeepCount();

void ResetConsole();

}  // namespace pc
