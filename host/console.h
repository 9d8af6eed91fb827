// Text for a person: UTF-16 to a console, UTF-8 with plain line ends to a file or a
// pipe (the launcher's output is read by Linux terminals and tools).
#ifndef SARVEL_HOST_CONSOLE_H
#define SARVEL_HOST_CONSOLE_H

#include <windows.h>

#include <string>

enum class Stream { kOut, kErr };

// True when the stream is a console (a terminal), not a file or a pipe.
bool IsConsole(Stream s);

void Write(Stream s, const std::wstring &text);
void Print(Stream s, const wchar_t *fmt, ...);

#endif
