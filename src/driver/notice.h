// The closing notice printed at every end, the error exit and the break.
#pragma once

#include <cstdint>

constexpr int NOTICE_LINES = 14;
constexpr int NOTICE_WIDTH = 76;
extern const char notice_lines[NOTICE_LINES][NOTICE_WIDTH + 1];

// The line that says where the modelled PC runs ("here on Linux"), as the
// machine's setting names the place (dos_host_place); printed in place of
// the table's line, which is the one on Linux.
constexpr int NOTICE_HOST_LINE = 12;
void form_notice_host_line(char line[NOTICE_WIDTH + 1]);

// Prints the notice, then "\nError exit message:\n\t%s\n\n" when message is
// not null, and ends the process with exit_code.
[[noreturn]] void exit_with_notice(int16_t exit_code, const char* message);

// Break handler: ignore further breaks, set the start-up mode, end with 0.
[[noreturn]] void on_break();
