// Output files: a new file (mkostemp, so never through a link) beside the
// final name, written through a stream of our own over its descriptor,
// renamed or linked into place once complete and on the disk.
#include "host/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/host_text.h"
#include "pc/machine.h"

namespace {

constexpr char TEMPORARY_PREFIX[] = ".kolvix-";
constexpr char TEMPORARY_RANDOM[] = "XXXXXX";
constexpr size_t HOST_NAME_CHARS = 32;
constexpr double FOREIGN_STALE_S = 24 * 3600.0;  // no write of another host's lasts a day

// The permissions a newly created file gets: 0666 less the umask (which
// can only be read by setting it; no other thread makes files meanwhile).
mode_t new_file_mode() {
    const mode_t mask = umask(077);
    umask(mask);
    return 0666 & ~mask;
}

// The directory part of path ("." for a bare name), false when too long.
bool directory_of(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return std::snprintf(out, size, ".") < static_cast<int>(size);
    if (slash == path) return std::snprintf(out, size, "/") < static_cast<int>(size);
    const size_t length = static_cast<size_t>(slash - path);
    if (length >= size) return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

const char* base_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void say(char* error, int size, const char* format, const char* a, const char* b = "") {
    std::snprintf(error, static_cast<size_t>(size), format, a, b);
}

// This host's name as it goes into temporary names: letters, digits, "."
// and "_" (others become "_"), cut to HOST_NAME_CHARS.
void host_name(char (&out)[HOST_NAME_CHARS + 1]) {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "host");
    size_t n = 0;
    for (; name[n] != '\0' && n < HOST_NAME_CHARS; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        out[n] = std::isalnum(c) || c == '.' ? static_cast<char>(c) : '_';
    }
    out[n] = '\0';
}

// DIRECTORY/.kolvix-HOST-PID-XXXXXX, the template mkostemp fills in.
bool temporary_template(const char* directory, char* out, size_t size) {
    char host[HOST_NAME_CHARS + 1];
    host_name(host);
    const int n = std::snprintf(out, size, "%s/%s%s-%ld-%s", directory, TEMPORARY_PREFIX, host,
                                static_cast<long>(getpid()), TEMPORARY_RANDOM);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The host and process a temporary file of this naming belongs to; false
// for any other name.
bool temporary_owner(const char* name, char (&host)[HOST_NAME_CHARS + 1], pid_t* pid) {
    const size_t prefix = sizeof TEMPORARY_PREFIX - 1, random = sizeof TEMPORARY_RANDOM - 1;
    const size_t length = std::strlen(name);
    if (length < prefix + random + 4 || std::strncmp(name, TEMPORARY_PREFIX, prefix) != 0) return false;
    const char* end = name + length - random - 1;  // the "-" before the random part
    if (*end != '-') return false;
    const char* digits = end;
    while (digits > name + prefix && std::isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
    if (digits == end || digits - 1 <= name + prefix || digits[-1] != '-') return false;
    const size_t host_length = static_cast<size_t>(digits - 1 - (name + prefix));
    if (host_length > HOST_NAME_CHARS || end - digits > 9) return false;
    std::memcpy(host, name + prefix, host_length);
    host[host_length] = '\0';
    *pid = static_cast<pid_t>(std::strtol(digits, nullptr, 10));
    return *pid > 0;
}

// Whether a new file can be made in directory: tried for real, since
// permission bits do not tell (root, read-only mounts, /proc).
bool directory_takes_files(const char* directory) {
    char probe[PATH_MAX];
    if (!temporary_template(directory, probe, sizeof probe)) return false;
    const int fd = mkostemp(probe, O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    unlink(probe);
    return true;
}

// Moves from to to only when nothing is at to: atomically where the file
// system can (a rename that does not replace, or a hard link), else after
// a look.
bool place_if_free(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat info;
    if (lstat(to, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// The stream's writes, each to the descriptor itself (so that each is seen
// to succeed or fail, whatever the stream's buffering does with a failure).
ssize_t write_output(void* cookie, const char* data, size_t bytes) {
    OutputFile* output = static_cast<OutputFile*>(cookie);
    const size_t total = bytes;
    while (bytes > 0) {
        const ssize_t n = write(output->fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (output->error == 0) output->error = n < 0 ? errno : EIO;
            errno = output->error;
            return -1;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

int close_output(void* cookie) {
    OutputFile* output = static_cast<OutputFile*>(cookie);
    const int fd = output->fd;
    output->fd = -1;
    if (close(fd) == 0) return 0;
    // Some file systems (NFS) report a failed write only here.
    if (output->error == 0) output->error = errno;
    return -1;
}

// The stream over the new descriptor; false (the descriptor closed, errno
// set) when it cannot be made.
bool open_stream(OutputFile* output, int fd) {
    output->fd = fd;
    output->error = 0;
    const cookie_io_functions_t functions = {nullptr, write_output, nullptr, close_output};
    output->file = fopencookie(output, "wb", functions);
    if (output->file) return true;
    const int saved = errno;
    close(fd);
    output->fd = -1;
    errno = saved;
    return false;
}

// The file at its path after a commit or an abandon's close: removed.
void remove_new_file(const OutputFile* output) { unlink(output->in_place ? output->path : output->temporary); }

}  // namespace

FILE* output_open(OutputFile* output, const char* path) {
    *output = OutputFile();
    char directory[PATH_MAX];
    if (std::snprintf(output->path, sizeof output->path, "%s", path) >= static_cast<int>(sizeof output->path) ||
        !directory_of(path, directory, sizeof directory)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!temporary_template(directory, output->temporary, sizeof output->temporary)) return nullptr;
    const int fd = mkostemp(output->temporary, O_CLOEXEC);
    if (fd < 0) return nullptr;
    fchmod(fd, new_file_mode());
    if (!open_stream(output, fd)) {
        const int saved = errno;
        unlink(output->temporary);
        errno = saved;
    }
    return output->file;
}

FILE* output_open_exclusive(OutputFile* output, const char* path) {
    *output = OutputFile();
    output->in_place = true;
    if (std::snprintf(output->path, sizeof output->path, "%s", path) >= static_cast<int>(sizeof output->path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (!open_stream(output, fd)) {
        const int saved = errno;
        unlink(path);
        errno = saved;
    }
    return output->file;
}

bool output_commit(OutputFile* output, bool replace) {
    if (!output->file) return false;
    // Every write went through write_output, which kept the first failure.
    int failure = 0;
    if (std::fflush(output->file) != 0 || std::ferror(output->file)) failure = output->error ? output->error : EIO;
    // On the disk before it takes the old file's place, so that a crash
    // leaves one or the other whole.
    if (failure == 0 && output->sync && fsync(output->fd) != 0) failure = errno;
    if (std::fclose(output->file) != 0 && failure == 0) failure = output->error ? output->error : EIO;
    output->file = nullptr;
    if (failure == 0 && !output->in_place) {
        // rename replaces a symlink at the name instead of following it.
        const bool placed =
            replace ? rename(output->temporary, output->path) == 0 : place_if_free(output->temporary, output->path);
        if (!placed) failure = errno;
    }
    if (failure == 0) return true;
    remove_new_file(output);
    errno = failure;
    return false;
}

void output_abandon(OutputFile* output) {
    if (!output->file) return;
    std::fclose(output->file);
    output->file = nullptr;
    remove_new_file(output);
}

void output_report_failure(const char* path, int error) {
    const std::string name = host_text_escaped(path, std::strlen(path));
    std::fprintf(stderr, "kolvix: cannot write %s: %s\n", name.c_str(), std::strerror(error ? error : EIO));
    machine_note_output_failed();
}

namespace {

// Removes the temporary files of this naming in directory that are pid's on
// this host (pid > 0), or else those whose writer cannot be alive.
void remove_temporaries(const char* directory, pid_t pid, time_t since) {
    DIR* dir = opendir(directory);
    if (!dir) return;
    char here[HOST_NAME_CHARS + 1], host[HOST_NAME_CHARS + 1];
    host_name(here);
    pid_t owner = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat info;
        if (!temporary_owner(entry->d_name, host, &owner) ||
            fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const bool ours = std::strcmp(host, here) == 0;
        bool gone = ours && owner == pid;
        if (pid <= 0) {
            const double age_s = difftime(since, info.st_mtime);
            gone = ours ? age_s > 0 && kill(owner, 0) != 0 && errno == ESRCH : age_s > FOREIGN_STALE_S;
        }
        if (gone) unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

}  // namespace

void output_remove_temporaries_of(const char* directory, pid_t pid) {
    if (pid > 0) remove_temporaries(directory, pid, 0);
}

void output_remove_stale_temporaries(const char* directory, time_t since) { remove_temporaries(directory, 0, since); }

bool output_check_file(const char* path, char* error, int error_size) {
    if (path[0] == '\0') {
        say(error, error_size, "no file name given%s", "");
        return false;
    }
    const char* base = base_of(path);
    if (base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        say(error, error_size, "\"%s\" names a directory, not a file", path);
        return false;
    }
    char directory[PATH_MAX];
    if (std::strlen(path) >= PATH_MAX || !directory_of(path, directory, sizeof directory)) {
        say(error, error_size, "\"%.200s...\" is too long for a path", path);
        return false;
    }
    struct stat info;
    if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) {
        say(error, error_size, "\"%s\": no directory %s", path, directory);
        return false;
    }
    const long name_max = pathconf(directory, _PC_NAME_MAX);
    if (std::strlen(base) > static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX)) {
        say(error, error_size, "\"%s\": the file name is too long", path);
        return false;
    }
    if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        say(error, error_size, S_ISDIR(info.st_mode) ? "\"%s\" is a directory" : "\"%s\" is not a plain file", path);
        return false;
    }
    if (!directory_takes_files(directory)) {
        say(error, error_size, "\"%s\": %s", path, std::strerror(errno));
        return false;
    }
    return true;
}

bool output_check_prefix(const char* prefix, const char* longest_suffix, char* error, int error_size) {
    if (prefix[0] == '\0' || base_of(prefix)[0] == '\0') {
        say(error, error_size, "\"%s\" gives no file names", prefix);
        return false;
    }
    char first[PATH_MAX];
    if (std::snprintf(first, sizeof first, "%s%s", prefix, longest_suffix) >= static_cast<int>(sizeof first)) {
        say(error, error_size, "\"%.200s...\" is too long for a path", prefix);
        return false;
    }
    return output_check_file(first, error, error_size);
}

bool output_check_directory(const char* path, char* error, int error_size) {
    if (path[0] == '\0') {
        say(error, error_size, "no directory given%s", "");
        return false;
    }
    if (std::strlen(path) >= PATH_MAX - 300) {
        say(error, error_size, "\"%.200s...\" is too long for a path", path);
        return false;
    }
    struct stat info;
    if (stat(path, &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            say(error, error_size, "\"%s\" is not a directory", path);
            return false;
        }
        if (!directory_takes_files(path)) {
            say(error, error_size, "\"%s\": %s", path, std::strerror(errno));
            return false;
        }
        return true;
    }
    const int missing = errno;
    char trimmed[PATH_MAX];
    std::snprintf(trimmed, sizeof trimmed, "%s", path);
    size_t length = std::strlen(trimmed);
    while (length > 1 && trimmed[length - 1] == '/') trimmed[--length] = '\0';
    // A link to nothing cannot be made a directory: mkdir finds the link.
    if (missing != ENOENT || lstat(trimmed, &info) == 0) {
        say(error, error_size, missing == ENOENT ? "\"%s\" is a link to nothing%s" : "\"%s\": %s", path,
            missing == ENOENT ? "" : std::strerror(missing));
        return false;
    }
    // Missing: its parent must take it (it is made when the batch starts).
    char parent[PATH_MAX];
    if (!directory_of(trimmed, parent, sizeof parent) || stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) {
        say(error, error_size, "\"%s\": no such directory, nor its parent", path);
        return false;
    }
    if (!directory_takes_files(parent)) {
        say(error, error_size, "\"%s\" cannot be made: %s", path, std::strerror(errno));
        return false;
    }
    return true;
}
