// The page writes no files of its own: what it gives the person (the
// screen as PNG) is a download. Host options that name output files are
// refused with the reason.
#include <cstdio>

#include "host/output_file.h"

static bool refuse(const char* path, char* error, int error_size) {
    std::snprintf(error, static_cast<size_t>(error_size), "%.200s: the web page writes no files", path);
    return false;
}

bool output_check_file(const char* path, char* error, int error_size) { return refuse(path, error, error_size); }

bool output_check_prefix(const char* prefix, const char*, char* error, int error_size) {
    return refuse(prefix, error, error_size);
}

bool output_check_directory(const char* path, char* error, int error_size) { return refuse(path, error, error_size); }
