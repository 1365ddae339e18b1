// Output files (snapshots, recordings, screenshots, renders), written so
// that a symlink or any other file already at the name is replaced, never
// written through: a new file beside it, renamed into place when complete
// and only then; a file that could not be written whole leaves nothing
// behind. Output paths are checked before the machine starts.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <limits.h>

// A file being written: a stream whose every write goes to the descriptor
// and is checked (the first failure is kept), then flushed, synced, closed
// and put in place only when all of that succeeded.
struct OutputFile {
    FILE* file = nullptr;
    int fd = -1;
    int error = 0;          // errno of the first write or close that failed
    bool in_place = false;  // made at its path itself, exclusively: no temporary
    // Synced to the disk before it is put in place. A batch of many files
    // clears it: a sync for each would take longer than making the file.
    bool sync = true;
    char temporary[PATH_MAX] = "";
    char path[PATH_MAX] = "";
};

// A new file in path's directory, readable as the umask allows, named
// .kolvix-HOST-PID-XXXXXX so that whoever finds it knows whose it is; null
// with errno set when it cannot be made.
FILE* output_open(OutputFile* output, const char* path);
// A file created at path itself, only when nothing is there (not even a
// symlink); null with errno set otherwise (EEXIST when taken).
FILE* output_open_exclusive(OutputFile* output, const char* path);
// Flushes, checks that every write succeeded, syncs (unless told not to)
// and closes the file,
// then puts it at its path: over whatever is there when replace is set,
// else only where nothing is (false with errno EEXIST). On any failure the
// new file is removed, what was at the path is left as it was, and errno
// tells why.
bool output_commit(OutputFile* output, bool replace);
// Closes and removes the new file.
void output_abandon(OutputFile* output);

// An output the run was asked for could not be made: one line on standard
// error ("cannot write PATH: REASON", the name shown as the machine shows
// names), and the run ends with exit code 1.
void output_report_failure(const char* path, int error);

// Temporary files of this naming in directory: those of process pid on
// this host (a worker that died), or every one whose writer cannot be
// alive: on this host, its process gone and the file older than since; of
// another host, a day older than since.
void output_remove_temporaries_of(const char* directory, pid_t pid);
void output_remove_stale_temporaries(const char* directory, time_t since);

// Checks before the run: a file of this name can be written (its directory
// exists and takes new files, the name fits, and what is there already is a
// plain file or a symlink). False with a one-line reason in error.
bool output_check_file(const char* path, char* error, int error_size);
// The same for numbered files PREFIX + suffix, suffix the longest one used.
bool output_check_prefix(const char* prefix, const char* longest_suffix, char* error, int error_size);
// A directory that files can be made in, or one that can be made (its
// parent exists and takes new entries).
bool output_check_directory(const char* path, char* error, int error_size);
