// PNG files of the screen as a person sees it: --snapshot's numbered files
// (PREFIX-NNN.png and, in text modes, PREFIX-NNN.txt of its rows as UTF-8)
// and the window's screenshots.
#pragma once

#include <cstdint>

// --aspect: every PNG file scaled to the 4:3 shape of the monitor.
void png_output_configure(bool scaled_to_aspect);
bool png_output_scaled();

void snapshot_configure(const char* prefix);
// Writes the next numbered snapshot when a prefix is configured.
void snapshot_take();
// The window's screenshot key: kolvix-shot-NNN.png in the current
// directory, the first number whose name is free, taken exclusively. The
// outcome is reported on standard error.
void screenshot_take();
