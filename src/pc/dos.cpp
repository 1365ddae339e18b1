// The DOS services of the modelled PC on a Linux file system: the version,
// the console keyboard, find first / find next, opening files by their DOS
// names (dos_names.cpp gives and resolves those), standard output in code
// page 437, the break and the process exit.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "pc/dos_names.h"
#include "pc/host_text.h"
#include "pc/machine_internal.h"

constexpr int DOS_FIND_MAX_MATCHES = 4096;  // matches one search can step through
constexpr int DOS_MAX_OPEN_FILES = 20;      // FILES=20, as CONFIG.SYS gave most PCs
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;
constexpr uint16_t DOS_ERR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t DOS_ERR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t DOS_ERR_NO_MORE_FILES = 0x12;

struct DosFoundFile {
    char name[DOS_NAME_MAX + 1];
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
};

struct DosState {
    uint8_t version;
    bool gif89a;
    bool animation_loops;
    uint8_t colours;
    std::string host_place;
    std::string program_path;
    DosFindRecord default_dta;
    DosFindRecord* dta;
    int pending_scan;  // second byte of an extended key for the next AH=08h, or -1
    DosFoundFile found[DOS_FIND_MAX_MATCHES];
    int found_count;
    int found_next;
    bool stdout_raw;
    int stdout_error;    // errno of the first write to standard output that failed, or 0
    bool output_failed;  // a file the host was asked to write was not made
    bool shutdown_done;
    std::string last_opened;       // the name of the last file opened for reading
    std::string last_opened_host;  // and its path on the host
    void (*exit_hook)(int);
};
static DosState dos;

// The files the program has open, so that those a run left open (one
// ended by an exit or the break inside a file's use) are closed when it is
// over, as DOS closes a program's files when it ends. Kept across resets.
static FILE* open_files[DOS_MAX_OPEN_FILES];

static bool note_open_file(FILE* file) {
    for (FILE*& slot : open_files) {
        if (slot == nullptr) {
            slot = file;
            return true;
        }
    }
    return false;
}

static void forget_open_file(FILE* file) {
    for (FILE*& slot : open_files) {
        if (slot == file) slot = nullptr;
    }
}

void machine_close_files() {
    for (FILE*& slot : open_files) {
        if (slot != nullptr) fclose(slot);
        slot = nullptr;
    }
}

void dos_reset(const MachineConfig& config) {
    dos.version = config.dos_version;
    dos.gif89a = config.gif89a;
    dos.animation_loops = config.animation_loops;
    dos.colours = config.colours;
    dos.host_place = config.host_place ? config.host_place : "";
    dos.program_path = config.program_path ? config.program_path : "";
    memset(&dos.default_dta, 0, sizeof dos.default_dta);
    dos.dta = &dos.default_dta;
    dos.pending_scan = -1;
    dos.found_count = 0;
    dos.found_next = 0;
    dos.shutdown_done = false;
    dos.last_opened.clear();
    dos.last_opened_host.clear();
    dos.stdout_error = 0;
    dos.output_failed = false;
    dos_forget_aliases();
}

// ---- Files ----------------------------------------------------------------------

// A call that waited was cut short by a signal: delivers the break (which
// does not return). True when the call should be made again: some other
// signal cut it; false when a break is pending that no handler takes yet.
static bool break_cut_the_call() {
    machine_deliver_break();
    return !machine_break_pending();
}

// The host path a DOS name opens, into a plain buffer: the open below may
// end by the break, which leaves by a long jump where the host's tests and
// batches take it, so nothing with a destructor may be live there.
static bool host_path_of(const char* name, bool writing, char (&out)[PATH_MAX]) {
    std::string path;
    if (!resolve_path(name, &path, writing) || path.size() >= sizeof out) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

FILE* dos_fopen(const char* name, const char* mode) {
    machine_deliver_break();
    if (name == nullptr || mode == nullptr || name[0] == '\0') return nullptr;
    const bool writing = strpbrk(mode, "wa+") != nullptr;
    char path[PATH_MAX];
    if (!host_path_of(name, writing, path)) return nullptr;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;  // DOS opens files only
    // DOS's text mode ("t") is the host's only mode.
    char host_mode[8];
    size_t n = 0;
    for (const char* m = mode; *m && n + 1 < sizeof host_mode; ++m) {
        if (*m != 't') host_mode[n++] = *m;
    }
    host_mode[n] = '\0';
    // The break signals do not restart calls: an open that waits (a FIFO
    // without a writer) ends with EINTR, and the break is delivered here.
    for (;;) {
        FILE* file = fopen(path, host_mode);
        if (file != nullptr && !note_open_file(file)) {
            fclose(file);  // no handle left: DOS's "too many open files"
            errno = EMFILE;
            return nullptr;
        }
        if (file != nullptr && !writing) {
            dos.last_opened = name;
            dos.last_opened_host = path;
        }
        if (file != nullptr || errno != EINTR) return file;
        if (!break_cut_the_call()) return nullptr;
    }
}

const char* machine_last_opened_file() { return dos.last_opened.c_str(); }

const char* machine_last_opened_host_path() { return dos.last_opened_host.c_str(); }

size_t dos_fread(void* buffer, size_t bytes, FILE* file) {
    machine_deliver_break();
    if (file == nullptr) return 0;
    size_t total = 0;
    for (;;) {
        total += fread(static_cast<char*>(buffer) + total, 1, bytes - total, file);
        if (total == bytes || !ferror(file) || errno != EINTR) return total;
        clearerr(file);
        if (!break_cut_the_call()) return total;
    }
}

char* dos_fgets(char* buffer, int size, FILE* file) {
    machine_deliver_break();
    if (file == nullptr) return nullptr;
    for (;;) {
        char* line = fgets(buffer, size, file);
        if (line != nullptr || !ferror(file) || errno != EINTR) return line;
        clearerr(file);
        if (!break_cut_the_call()) return nullptr;
    }
}

int16_t dos_fseek(FILE* file, int32_t offset) {
    machine_deliver_break();
    if (file == nullptr || offset < 0) return -1;
    // A pipe or a terminal has no position to go back to; clearing the end
    // of file lets the reads that follow see the bytes again.
    if (fseek(file, offset, SEEK_SET) != 0) return -1;
    clearerr(file);
    return 0;
}

void dos_fclose(FILE* file) {
    machine_deliver_break();
    if (file == nullptr) return;
    forget_open_file(file);
    fclose(file);
}

// ---- Directory search ------------------------------------------------------------

static void dos_time(time_t when, uint16_t* time_out, uint16_t* date_out) {
    tm t;
    localtime_r(&when, &t);
    if (t.tm_year < 80) {
        *time_out = 0;
        *date_out = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    *time_out = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *date_out = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

static void fill_dta(const DosFoundFile& f) {
    uint8_t* r = dos.dta->bytes;
    memset(r, 0, DOS_FIND_RECORD_SIZE);
    r[0] = 3;  // drive C:
    r[21] = f.attribute;
    r[22] = static_cast<uint8_t>(f.time);
    r[23] = static_cast<uint8_t>(f.time >> 8);
    r[24] = static_cast<uint8_t>(f.date);
    r[25] = static_cast<uint8_t>(f.date >> 8);
    for (int i = 0; i < 4; ++i) r[26 + i] = static_cast<uint8_t>(f.size >> (8 * i));
    memcpy(r + DOS_FIND_NAME_OFFSET, f.name, strlen(f.name) + 1);
}

static void find_next(PcRegs* regs) {
    if (dos.found_next >= dos.found_count) {
        regs->carry = true;
        regs->ax = DOS_ERR_NO_MORE_FILES;
        return;
    }
    fill_dta(dos.found[dos.found_next++]);
    regs->carry = false;
    regs->ax = 0;
}

static void find_first(PcRegs* regs) {
    dos.found_count = 0;
    dos.found_next = 0;
    const char* text = static_cast<const char*>(regs->ds_dx);
    if (text == nullptr) {
        regs->carry = true;
        regs->ax = DOS_ERR_PATH_NOT_FOUND;
        return;
    }
    const std::string pattern_text = text;
    size_t cut = pattern_text.find_last_of("/\\");
    if (cut == std::string::npos && pattern_text.size() >= 2 && pattern_text[1] == ':') cut = 1;
    const std::string dir_part = cut == std::string::npos ? std::string() : pattern_text.substr(0, cut + 1);
    const std::string pattern = cut == std::string::npos ? pattern_text : pattern_text.substr(cut + 1);

    std::string dir = ".";
    struct stat st;
    if (!dir_part.empty() && !resolve_path(dir_part.c_str(), &dir, false)) dir = std::string();
    std::vector<DirEntry> entries;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !list_directory(dir, &entries)) {
        regs->carry = true;
        regs->ax = DOS_ERR_PATH_NOT_FOUND;
        return;
    }
    const uint16_t wanted = regs->cx;
    for (const DirEntry& e : entries) {
        if (dos.found_count >= DOS_FIND_MAX_MATCHES) break;
        if (!dos_name_matches(pattern, e.dos)) continue;
        if (stat(dos_join_path(dir, e.host).c_str(), &st) != 0) continue;
        const bool directory = S_ISDIR(st.st_mode);
        if (!directory && !S_ISREG(st.st_mode)) continue;  // no devices, pipes or sockets
        if (directory && !(wanted & DOS_ATTR_DIRECTORY)) continue;
        const bool hidden = e.host[0] == '.';
        if (hidden && !(wanted & DOS_ATTR_HIDDEN)) continue;
        DosFoundFile& f = dos.found[dos.found_count];
        if (!dos_copy_name(f.name, e.dos)) continue;  // no name DOS can hold
        dos.found_count++;
        f.attribute =
            static_cast<uint8_t>((directory ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE) | (hidden ? DOS_ATTR_HIDDEN : 0));
        f.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        dos_time(st.st_mtime, &f.time, &f.date);
    }
    if (dos.found_count == 0) {
        regs->carry = true;
        regs->ax = DOS_ERR_FILE_NOT_FOUND;
        return;
    }
    find_next(regs);
}

// ---- Console keyboard --------------------------------------------------------------

constexpr uint8_t CTRL_C = 0x03;

static void set_al(PcRegs* regs, uint8_t al) { regs->ax = static_cast<uint16_t>((regs->ax & 0xFF00) | al); }

static void console_status(PcRegs* regs) {
    if (machine_hooks.poll) machine_hooks.poll();
    machine_deliver_break();
    if (dos.pending_scan >= 0) {
        set_al(regs, 0xFF);
        return;
    }
    uint16_t key = 0;
    bool waiting = kbd_peek(&key);
    if (waiting && pc_lo(key) == CTRL_C) {
        // DOS checks the console for Ctrl-C: the key is taken and breaks.
        kbd_take(&key);
        machine_raise_break();
        machine_deliver_break();
        waiting = false;
    }
    set_al(regs, waiting ? 0xFF : 0x00);
}

static void console_read(PcRegs* regs) {
    if (dos.pending_scan >= 0) {
        set_al(regs, static_cast<uint8_t>(dos.pending_scan));
        dos.pending_scan = -1;
        return;
    }
    const uint16_t key = kbd_wait_key();
    const uint8_t ch = pc_lo(key), scan = pc_hi(key);
    if (ch == CTRL_C) {
        machine_raise_break();
        machine_deliver_break();
    }
    if (ch == 0 || (ch == 0xE0 && scan != 0)) {
        set_al(regs, 0);
        dos.pending_scan = scan;
        return;
    }
    set_al(regs, ch);
}

void dos_int(PcRegs* regs) {
    switch (pc_hi(regs->ax)) {
    case 0x08: console_read(regs); break;
    case 0x0B: console_status(regs); break;
    case 0x19: set_al(regs, 2); break;  // current drive C:
    case 0x1A:
        dos.dta = regs->ds_dx ? static_cast<DosFindRecord*>(const_cast<void*>(regs->ds_dx)) : &dos.default_dta;
        break;
    case 0x30:
        regs->ax = pc_word(0, dos.version);
        regs->bx = 0;
        regs->cx = 0;
        break;
    case 0x4C: dos_exit(pc_lo(regs->ax));
    case 0x4E: find_first(regs); break;
    case 0x4F: find_next(regs); break;
    default: break;
    }
}

// ---- Standard output and the process ------------------------------------------------

void machine_set_stdout_cp437(bool raw) { dos.stdout_raw = raw; }
void machine_set_exit_hook(void (*hook)(int code)) { dos.exit_hook = hook; }
void machine_note_output_failed() { dos.output_failed = true; }

// Standard output goes straight to descriptor 1, so that a write cut short
// by a signal is resumed and a write that fails is known at the exit.
static void stdout_write(const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (dos.stdout_error == 0) dos.stdout_error = errno;
            return;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
}

// Translated output, collected to be written in blocks.
struct StdoutBlock {
    char bytes[4096];
    size_t used;
};

static void block_flush(StdoutBlock* block) {
    stdout_write(block->bytes, block->used);
    block->used = 0;
}

static void block_put(StdoutBlock* block, const char* data, size_t n) {
    if (block->used + n > sizeof block->bytes) block_flush(block);
    memcpy(block->bytes + block->used, data, n);
    block->used += n;
}

void dos_write_stdout_host(const char* text, size_t bytes) {
    if (text == nullptr || bytes == 0) return;
    if (dos.stdout_raw) {
        stdout_write(text, bytes);
        return;
    }
    const std::string escaped = host_text_escaped(text, bytes);
    stdout_write(escaped.data(), escaped.size());
}

void dos_write_stdout(const char* text, size_t bytes) {
    if (text == nullptr) return;
    if (dos.stdout_raw) {
        stdout_write(text, bytes);
        return;
    }
    StdoutBlock out;
    out.used = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        char utf8[3];
        if (c < 0x80) {
            block_put(&out, text + i, 1);  // control characters act as on the console
        } else {
            block_put(&out, utf8, static_cast<size_t>(cp437_to_utf8(c, utf8)));
        }
    }
    block_flush(&out);
}

void dos_exit(int code) {
    fflush(stdout);
    // A notice that could not be written is no normal end (a closed pipe has
    // ended the process with SIGPIPE already).
    if (dos.stdout_error != 0 || ferror(stdout)) {
        fprintf(stderr, "kolvix: cannot write standard output: %s\n",
                strerror(dos.stdout_error != 0 ? dos.stdout_error : EIO));
        code = 1;
    }
    if (!dos.shutdown_done) {
        dos.shutdown_done = true;
        if (machine_hooks.shutdown) machine_hooks.shutdown();
    }
    // The picture was shown, but a file asked for was not made (the
    // recording is written by the shutdown hook).
    if (dos.output_failed && code == 0) code = 1;
    if (dos.exit_hook != nullptr) dos.exit_hook(code);
    exit(code);
}

bool dos_argument_is_path(const char* argument) {
    if (argument == nullptr || argument[0] == '\0') return false;
    const char* first = strchr(argument, '/');
    if (first != nullptr && strchr(first + 1, '/') != nullptr) return true;
    struct stat st;
    return stat(argument, &st) == 0;
}

const char* dos_program_path() { return dos.program_path.c_str(); }

bool dos_gif89a_enabled() { return dos.gif89a; }

bool dos_animation_loops_enabled() { return dos.animation_loops; }

uint8_t dos_colour_choice() { return dos.colours; }

const char* dos_host_place() { return dos.host_place.c_str(); }

void dos_write_stderr_line(const char* text) {
    if (text == nullptr) return;
    std::string line = host_text_escaped(text, strlen(text));
    line += '\n';
    fflush(stdout);
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}
