// Output files (snapshots, recordings, screenshots, renders), written so
// that a symlink or any other file already at the name is replaced, never
// written through: a new file beside it, renamed into place when complete.
// Output paths are checked before the machine starts.
#pragma once

#include <cstdio>
#include <limits.h>

struct OutputFile {
    FILE* file = nullptr;
    char temporary[PATH_MAX] = "";
    char path[PATH_MAX] = "";
};

// A new file in path's directory, readable as the umask allows; null with
// errno set when it cannot be made.
FILE* output_open(OutputFile* output, const char* path);
// Closes the file and puts it at its path: over whatever is there when
// replace is set, else only where nothing is (false with errno EEXIST).
// On any failure the new file is removed.
bool output_commit(OutputFile* output, bool replace);
// Closes and removes the new file.
void output_abandon(OutputFile* output);

// A file created at path itself, only when nothing is there (not even a
// symlink); null with errno set otherwise (EEXIST when taken).
FILE* output_create_exclusive(const char* path);

// Checks before the run: a file of this name can be written (its directory
// exists and takes new files, the name fits, and what is there already is a
// plain file or a symlink). False with a one-line reason in error.
bool output_check_file(const char* path, char* error, int error_size);
// The same for numbered files PREFIX + suffix, suffix the longest one used.
bool output_check_prefix(const char* prefix, const char* longest_suffix, char* error, int error_size);
// A directory that files can be made in, or one that can be made (its
// parent exists and takes new entries).
bool output_check_directory(const char* path, char* error, int error_size);
