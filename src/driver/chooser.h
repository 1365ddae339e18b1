// The picture chooser: the directory's ".gif" files on a text screen.
#pragma once

constexpr int CHOOSER_MAX_NAMES = 100;
constexpr int CHOOSER_SLOT_SIZE = 15;

// directory: the argument as typed (ending in "/", "\" or ":"), or null
// for the current directory. Never returns.
[[noreturn]] void run_chooser(const char* directory);
