// One picture: its name and path buffers, its open stream, and the sequence
// that reads, draws and views it (shared by the command line and the
// chooser).
#pragma once

#include <cstdint>
#include <cstdio>

// Sized for the longest Linux path rather than DOS's 80 and 110 characters,
// so that any real file can be named (the DOS limits refused real files).
constexpr int NAME_BUFFER_SIZE = 4096 + 16;
constexpr int PATH_BUFFER_SIZE = 4096 + 64;

extern char name_buffer[NAME_BUFFER_SIZE];
extern char path_buffer[PATH_BUFFER_SIZE];
extern FILE* picture_stream;

// Works on picture_stream just opened; true when it carried "GIF87a" (or,
// with program_options.gif89a, "GIF89a"). Closes the stream when the
// signature was right.
bool show_picture();

// How the last picture's decoding ended (a DecodeResult: DR_OK when it was
// read to its trailer), for a host that keeps only whole pictures.
int16_t last_decode_result();

// After show_picture refused a picture: when its signature was "GIF89a",
// one line on standard error names the file and the host option that
// shows it. Standard output is left to the caller's own message.
void tell_of_gif89a(const char* name);

// After show_picture drew a picture with the plain colour mapping whose map
// had more EGA colours than registers: one line on standard error names the
// file and the host option that shows them all.
void tell_of_colours(const char* name);

// Closes a picture left open (a run ended by the break or an exit) and
// empties the input buffer.
void reset_picture();

// "A" to "Z" become "a" to "z"; nothing else changes.
void lower_case_ascii(char* text);
