// --snapshot: PREFIX-NNN.png of the visible screen at the mode's resolution
// and, in text modes, PREFIX-NNN.txt of its rows as UTF-8.
#pragma once

#include <cstdint>

void snapshot_configure(const char* prefix);
// Writes the next numbered snapshot when a prefix is configured.
void snapshot_take();
// Writes the current screen as a PNG file (used by the window's screenshot key too).
bool write_screen_png(const char* path);
