// The program's console socket: the local screen streamed to every sysop's
// console attached to it, drawn as the sysop's terminal is drawn, and the
// keys typed on an attached console fed to the local keyboard as the
// terminal's keys are. Only this user, root, or members of the group
// DOOR_CONSOLE_GROUP names may connect (checked on the socket's peer).
// A console that stops reading, stalls or sends garbage is dropped, never
// waited for. With no console attached the socket costs nothing per poll:
// it is looked at only when an idle wait finds a connection waiting.
// The protocol is described in pc/terminal/console_protocol.h.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// Allows the socket for this run (the host programs; tests leave it off);
// `program` prefixes the messages on standard error.
void EnableConsoleServer(std::string_view program);

// Opens the socket `name` ("node1") in the folder DOOR_CONSOLE gives, when
// allowed, with DOOR_CONSOLE_GROUP's members let in. A socket left by a
// program that is gone is replaced; one that another running program
// answers on is left alone. What prevents the console is told on standard
// error, and the program runs without it.
void StartConsoleServer(std::string_view name);

// Sends what the consoles have not yet been sent (as far as they take it
// at once), closes them and removes the socket. Safe to call more than once.
void StopConsoleServer();

// The text a status request is answered with, made when asked (nullptr: empty).
using ConsoleStatusHook = std::string (*)();
void SetConsoleStatusHook(ConsoleStatusHook hook);

// Path of the open socket, empty when there is none.
const std::string& ConsoleSocket();

// Closes everything and forgets the permission (a fresh machine).
void ResetConsoleServer();

}  // namespace pc
