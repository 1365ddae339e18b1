// Output files: a new file (mkostemp, so never through a link) beside the
// final name, renamed or linked into place once complete.
#include "platform/host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// mkostemp replaces the six X to make a unique name, so they must stay at the end.
constexpr char TEMPORARY_NAME[] = ".kolvix-XXXXXX";

// The permissions a newly created file gets: 0666 less the umask (which
// can only be read by setting it; no other thread makes files meanwhile).
mode_t new_file_mode() {
    const mode_t mask = umask(077);
    umask(mask);
    // With a umask of 022 this gives 0644.
    return 0666 & ~mask;
}

// The directory part of path ("." for a bare name), false when too long.
bool directory_of(const char* path, char* out, size_t size) {
    // "a/b.png" gives "a". A slash at the very start is handled apart, since cutting there would
    // leave an empty name instead of the root.
    const char* slash = std::strrchr(path, '/');
    if (!slash) return std::snprintf(out, size, ".") < static_cast<int>(size);
    if (slash == path) return std::snprintf(out, size, "/") < static_cast<int>(size);
    const size_t length = static_cast<size_t>(slash - path);
    if (length >= size) return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

// Points into path. A trailing slash gives an empty string, which the checks below refuse.
const char* base_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The format may use one or both strings; an unused b is ignored.
void say(char* error, int size, const char* format, const char* a, const char* b = "") {
    std::snprintf(error, static_cast<size_t>(size), format, a, b);
}

// Whether a new file can be made in directory: tried for real, since
// permission bits do not tell (root, read-only mounts, /proc).
bool directory_takes_files(const char* directory) {
    char probe[PATH_MAX];
    if (std::snprintf(probe, sizeof probe, "%s/%s", directory, TEMPORARY_NAME) >= static_cast<int>(sizeof probe)) {
        // Callers print strerror(errno), so a failure found without a system call must set it too.
        errno = ENAMETOOLONG;
        return false;
    }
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
    // Only these errors mean that this kind of rename is not supported here. Others, such as
    // EEXIST, are the real answer and stay in errno.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // link fails when the name exists, so it replaces nothing either; removing the old name
    // completes the move.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat info;
    // lstat also sees a symlink that leads nowhere, so such a name counts as taken.
    if (lstat(to, &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

}  // namespace

// The temporary file lies in the directory of the final name, so that the later rename stays
// within one file system. The caller writes to the returned file and ends with output_commit or
// output_abandon. On failure the result is null and errno tells why.
FILE* output_open(OutputFile* output, const char* path) {
    *output = OutputFile();
    char directory[PATH_MAX];
    if (std::snprintf(output->path, sizeof output->path, "%s", path) >= static_cast<int>(sizeof output->path) ||
        !directory_of(path, directory, sizeof directory) ||
        std::snprintf(output->temporary, sizeof output->temporary, "%s/%s", directory, TEMPORARY_NAME) >=
            static_cast<int>(sizeof output->temporary)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = mkostemp(output->temporary, O_CLOEXEC);
    if (fd < 0) return nullptr;
    // mkostemp creates the file for its owner alone, so it is given the permissions of an ordinary
    // new file.
    fchmod(fd, new_file_mode());
    output->file = fdopen(fd, "wb");
    if (!output->file) {
        // close and unlink may change errno, which the caller needs from fdopen.
        const int saved = errno;
        close(fd);
        unlink(output->temporary);
        errno = saved;
    }
    return output->file;
}

// Until the rename an existing file at the path is untouched, and any failure removes the
// temporary one. Without replace, an existing name gives false with EEXIST. The file pointer is
// cleared, so a second commit returns false and a later output_abandon does nothing.
bool output_commit(OutputFile* output, bool replace) {
    if (!output->file) return false;
    // fclose writes out what is still buffered, so a full disk may show only here.
    const bool written = std::fclose(output->file) == 0;
    output->file = nullptr;
    int saved = errno;
    bool placed = false;
    if (written) {
        // rename replaces a symlink at the name instead of following it.
        placed =
            replace ? rename(output->temporary, output->path) == 0 : place_if_free(output->temporary, output->path);
        saved = errno;
    }
    if (!placed) unlink(output->temporary);
    errno = saved;
    return placed;
}

void output_abandon(OutputFile* output) {
    if (!output->file) return;
    std::fclose(output->file);
    output->file = nullptr;
    unlink(output->temporary);
}

// Creates the file under its final name, without a temporary one. An existing name, even a
// symlink, fails with EEXIST.
FILE* output_create_exclusive(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
    }
    return file;
}

// Stops at the first failed test and writes its message. A file already at path is left as it is,
// since the trial file gets a name of its own.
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
    // pathconf gives -1 when it has no limit to report, and NAME_MAX then serves.
    const long name_max = pathconf(directory, _PC_NAME_MAX);
    if (std::strlen(base) > static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX)) {
        say(error, error_size, "\"%s\": the file name is too long", path);
        return false;
    }
    // A missing path passes, and so does a symlink, which output_commit replaces by rename. A
    // directory or a device is refused.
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
    // "shots/" is refused, as nothing follows its last slash.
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
