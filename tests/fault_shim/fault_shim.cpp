// Fault injection for the tests of the output writers, preloaded into the
// built program (LD_PRELOAD): the nth of the operations that make an output
// file (a write, fsync or close of a descriptor mkostemp gave, a rename or
// link of a ".kolvix-" temporary) fails as on a full or failing disk.
//   KOLVIX_FAULT_AT=N     the operation to fail, counted from 1 (none: count only)
//   KOLVIX_FAULT_LOG=FILE gets a line for each operation failed: its name,
//                         its number, and "probe" for the close of a file
//                         nothing was written to (the check that a
//                         directory takes files), "output" otherwise
// A forked process counts on from where its parent stood.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int TRACKED_FDS = 4096;
bool output_fd[TRACKED_FDS];
bool written[TRACKED_FDS];  // a write was made on it
long counted = 0;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool tracked(int fd) { return fd >= 0 && fd < TRACKED_FDS && output_fd[fd]; }

bool is_temporary(const char* path) {
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* base = slash ? slash + 1 : path;
    return base && std::strncmp(base, ".kolvix-", 8) == 0;
}

// Counts one operation; true (with a line in the log) when it is the one to fail.
bool fail_now(const char* what, bool probe = false) {
    const char* at = std::getenv("KOLVIX_FAULT_AT");
    if (++counted != (at ? std::atol(at) : -1)) return false;
    if (const char* log = std::getenv("KOLVIX_FAULT_LOG")) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%s %ld %s\n", what, counted, probe ? "probe" : "output");
        const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND, 0644));
        if (fd >= 0) {
            if (syscall(SYS_write, fd, line, static_cast<size_t>(n)) < 0) {
            }
            syscall(SYS_close, fd);
        }
    }
    return true;
}

}  // namespace

extern "C" {

int mkostemp(char* pattern, int flags) {
    static const auto real = next<int (*)(char*, int)>("mkostemp");
    const int fd = real(pattern, flags);
    if (fd >= 0 && fd < TRACKED_FDS && is_temporary(pattern)) {
        output_fd[fd] = true;
        written[fd] = false;
    }
    return fd;
}

ssize_t write(int fd, const void* data, size_t bytes) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (!tracked(fd)) return real(fd, data, bytes);
    written[fd] = true;
    if (fail_now("write")) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, bytes);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (tracked(fd) && fail_now("fsync")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// As Linux does, a close that fails has closed the descriptor all the same.
int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const bool counted_close = tracked(fd);
    const bool probe = counted_close && !written[fd];
    if (counted_close) output_fd[fd] = false;
    const int result = real(fd);
    if (counted_close && fail_now("close", probe)) {
        errno = EIO;
        return -1;
    }
    return result;
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (is_temporary(from) && fail_now("rename")) {
        errno = ENOSPC;
        return -1;
    }
    return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (is_temporary(from) && fail_now("renameat2")) {
        errno = ENOSPC;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    if (is_temporary(from) && fail_now("link")) {
        errno = ENOSPC;
        return -1;
    }
    return real(from, to);
}

}  // extern "C"
