// The terminal session: raw modes and the alternate screen, entered and
// left, and the program's standard output kept meanwhile.
//
// The program's standard output must not be lost in the alternate screen:
// it prints its closing notice before the machine calls the shutdown hook.
// So while the back-end is active, descriptor 1 (and 2, when they are the
// terminal) point at an anonymous memory file, and the screen is drawn on a
// descriptor of its own for the terminal. Leaving (shutdown, atexit, a
// fatal signal) puts the terminal back, then restores descriptors 1 and 2
// and copies what was written meanwhile to them, in the normal screen. All
// of that is done with async-signal-safe calls, so a crash does it too.
#include "host/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/machine.h"

TermSession term_session;

void term_write_all(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;  // the terminal is gone
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
}

namespace {

const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// ---- Entering and leaving (async-signal-safe) -------------------------------

// A process in a background group that changes the terminal's modes is
// stopped (SIGTTOU) until it is continued. Giving the terminal back must
// never stop: it is done with SIGTTOU blocked, which lets it through from
// the background too. Taking it is done only in the foreground.
struct TtouBlock {
    sigset_t saved;
};

void block_ttou(TtouBlock* block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    sigprocmask(SIG_BLOCK, &set, &block->saved);
}

void unblock_ttou(const TtouBlock* block) { sigprocmask(SIG_SETMASK, &block->saved, nullptr); }

// Whether this process's group has the terminal; with no job control
// (the terminal is not our controlling one) it always has.
bool in_foreground() {
    const pid_t group = tcgetpgrp(term_session.in_fd);
    return group < 0 || group == getpgrp();
}

// TCSADRAIN waits for output to drain, which a signal may cut short.
void set_modes(const termios* modes) {
    while (tcsetattr(term_session.in_fd, TCSADRAIN, modes) != 0 && errno == EINTR) {
    }
}

void write_enter_sequence() {
    term_write_all(term_session.out_fd, ENTER_SEQUENCE, sizeof ENTER_SEQUENCE - 1);
    term_session.modes_active = 1;
    term_session.needs_redraw = 1;
}

// Outside handlers: raw modes and our screen. In the background the mode
// change stops the process as any job that takes the terminal is stopped,
// until the shell brings it to the foreground; a break that comes meanwhile
// (TERM from a timeout, with its CONT) ends the wait, and the terminal is
// left as it is.
void take_modes() {
    if (term_session.modes_active) return;
    while (tcsetattr(term_session.in_fd, TCSADRAIN, &term_session.raw_modes) != 0) {
        if (errno != EINTR || machine_break_pending()) return;
    }
    if (!term_session.modes_active) write_enter_sequence();  // the continue handler may have
}

// In a handler (a continue): our modes and screen again, when in the
// foreground; from the background the next continue in the foreground does it.
void retake_modes_in_handler() {
    TtouBlock block;
    block_ttou(&block);
    if (in_foreground()) {
        set_modes(&term_session.raw_modes);
        if (!term_session.modes_active) write_enter_sequence();
        term_session.needs_redraw = 1;
    }
    unblock_ttou(&block);
}

void leave_modes() {
    if (!term_session.modes_active) return;
    TtouBlock block;
    block_ttou(&block);
    term_session.modes_active = 0;
    term_write_all(term_session.out_fd, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    set_modes(&term_session.saved_modes);
    unblock_ttou(&block);
}

// Puts descriptor fd back and copies what was captured to it.
void release_capture(TermCapture* capture, int fd) {
    if (capture->saved_fd < 0) return;
    dup2(capture->saved_fd, fd);
    close(capture->saved_fd);
    capture->saved_fd = -1;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(capture->capture_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        term_write_all(fd, buffer, static_cast<size_t>(n));
        offset += n;
    }
    close(capture->capture_fd);
    capture->capture_fd = -1;
}

// ---- Signals -------------------------------------------------------------------

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

// A crash, a quit or any other signal that ends the process: put the
// terminal back, then end as the signal would.
void on_fatal_signal(int signal_number) {
    term_session_end();
    install(signal_number, SIG_DFL, 0);
    raise(signal_number);
}

// A signal the parent set to be ignored (nohup, a pipeline that wants
// EPIPE) stays ignored.
void install_fatal(int signal_number) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    install(signal_number, on_fatal_signal, SA_RESETHAND);
}

void on_suspend(int) {
    const int saved_errno = errno;
    leave_modes();
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until continued
    install(SIGTSTP, on_suspend, SA_RESTART);
    if (term_session.active) retake_modes_in_handler();
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    // Stopped by someone else's SIGSTOP: the shell may have reset the modes;
    // or continued in the foreground after a stop in the background.
    if (term_session.active) retake_modes_in_handler();
    errno = saved_errno;
}

void on_resize(int) { term_session.resized = 1; }

void install_signal_handlers() {
    // Every signal whose default ends the process, but for the break's own
    // (INT, TERM, HUP), which end the program its own way. A crash comes
    // whatever the parent ignored.
    const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
    for (int signal_number : crashes) install(signal_number, on_fatal_signal, SA_RESETHAND);
    const int fatal[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                         SIGXCPU, SIGXFSZ, SIGPIPE, SIGIO,   SIGPWR};
    for (int signal_number : fatal) install_fatal(signal_number);
#ifdef SIGSTKFLT
    install_fatal(SIGSTKFLT);
#endif
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) install_fatal(signal_number);
    install(SIGTSTP, on_suspend, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    install(SIGWINCH, on_resize, SA_RESTART);
    std::atexit(term_session_end);
}

int new_memory_file() {
    int fd = memfd_create("kolvix-output", MFD_CLOEXEC);
    if (fd >= 0) return fd;
    char path[] = "/tmp/kolvix-output-XXXXXX";
    fd = mkstemp(path);
    if (fd >= 0) unlink(path);
    return fd;
}

// Points fd at a memory file while the terminal shows our screen.
void capture(TermCapture* capture, int fd) {
    if (!isatty(fd)) return;  // going elsewhere: nothing to hide it from
    const int memory = new_memory_file();
    if (memory < 0) return;
    const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        close(memory);
        return;
    }
    capture->saved_fd = saved;
    capture->capture_fd = memory;
    dup2(memory, fd);
}

bool open_tty() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        term_session.in_fd = tty;
        term_session.out_fd = tty;
        return true;
    }
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        term_session.in_fd = STDIN_FILENO;
        term_session.out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        return term_session.out_fd >= 0;
    }
    return false;
}

}  // namespace

void term_session_end() {
    if (!term_session.active) return;
    term_session.active = 0;
    // What was written meanwhile reaches the terminal from the background too.
    TtouBlock block;
    block_ttou(&block);
    leave_modes();
    release_capture(&term_session.captures[0], STDOUT_FILENO);
    release_capture(&term_session.captures[1], STDERR_FILENO);
    unblock_ttou(&block);
}

bool term_session_open() {
    TermSession& t = term_session;
    if (!open_tty() || tcgetattr(t.in_fd, &t.saved_modes) != 0) {
        if (t.in_fd > STDERR_FILENO) close(t.in_fd);
        t.in_fd = -1;
        t.out_fd = -1;
        return false;
    }
    t.raw_modes = t.saved_modes;
    t.raw_modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.raw_modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.raw_modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.raw_modes.c_cflag |= CS8;
    t.raw_modes.c_cc[VMIN] = 0;  // reads never wait; poll() does the waiting
    t.raw_modes.c_cc[VTIME] = 0;
    return true;
}

void term_session_start() {
    std::fflush(stdout);
    std::fflush(stderr);
    capture(&term_session.captures[0], STDOUT_FILENO);
    capture(&term_session.captures[1], STDERR_FILENO);
    term_session.active = 1;
    install_signal_handlers();
    take_modes();
}

void term_session_suspend_group() {
    leave_modes();
    install(SIGTSTP, SIG_DFL, 0);
    kill(0, SIGTSTP);  // stops here, with the group, until continued
    install(SIGTSTP, on_suspend, SA_RESTART);
    if (term_session.active) take_modes();
}

void term_session_close() {
    TermSession& t = term_session;
    if (t.out_fd >= 0 && t.out_fd != t.in_fd) close(t.out_fd);
    if (t.in_fd > STDERR_FILENO) close(t.in_fd);
    t.in_fd = -1;
    t.out_fd = -1;
}
