// The modelled PC as the host back-ends (and tests) see it: start-up,
// the keyboard buffer they fill, the break they raise, the hooks through
// which the machine asks them to present and to wait, and the one scan-out
// that gives "the screen as a person sees it now".
#pragma once

#include <cstddef>
#include <cstdint>

struct MachineConfig {
    uint8_t start_mode = 3;         // 3 (colour text), 7 (monochrome text), or any mode the board has (else 3)
    uint8_t dos_version = 5;        // major version reported by INT 21h AH=30h
    const char* program_path = "";  // argument 0 for DOS 3 and later
    bool gif89a = false;            // the host's --gif89a: GIF89a pictures are shown too
    // A person watches the screen as it goes (a window, a terminal, a web
    // page, with no script of keys or snapshots): GIF89a animations loop as
    // their files say. Elsewhere they play once, so that every run ends.
    bool animation_loops = false;
    uint8_t colours = 0;  // the host's --colours: 0 plain, 1 nearest, 2 dither
    // Where the modelled PC runs, as the closing notice says it ("here on Linux").
    const char* host_place = "on Linux";
};

// Back to power-on state: memory cleared, BIOS data area set up, the start
// mode set, keyboard empty, speaker off, no break pending, hooks kept.
void machine_reset(const MachineConfig& config);
// The same state as machine_reset, for running many short programs in
// turn (the fuzzer): memory outside the planes is cleared only where it
// can have been written since the last reset.
void machine_reset_quick(const MachineConfig& config);

// ---- Keyboard -------------------------------------------------------------
constexpr int KBD_BUFFER_KEYS = 15;  // the BIOS ring buffer holds 15 keys
// Adds a keystroke to the BIOS buffer; false when it is full.
bool kbd_push(uint8_t scan_code, uint8_t char_code);
int kbd_count();

// ---- Break ------------------------------------------------------------------
// Async-signal-safe: only records the break. It is delivered to the installed
// handler at the next keyboard, clock or DOS service (files included), and at
// once inside a wait for a key or a tick; the video BIOS does not act on it.
// Before a handler is installed it stays pending.
void machine_raise_break();
bool machine_break_pending();
// Tests: the break is raised at the checks-th point from now where a service
// looks for one (0: never), so that a run can be ended at each such point
// in turn; what is left of the count (0 once raised). Cleared by machine_reset.
void machine_set_break_countdown(int checks);
int machine_break_countdown();

// ---- Host hooks ---------------------------------------------------------------
// Plain function pointers, set once by the back-end; any may be null.
struct HostHooks {
    // A read that waits for a key found the buffer empty. The back-end
    // presents the screen and returns once it has pushed a key or raised the
    // break; it may also return with neither, and is then called again.
    void (*key_wait)();
    // A key was taken from the BIOS buffer (typed-ahead script keys follow).
    void (*key_taken)();
    // A non-waiting key test, or a clock read: a chance to present a frame
    // (at most ~60 a second) and to pump host events. Must be cheap.
    void (*poll)();
    // The speaker changed: on or off, and its frequency while on.
    void (*speaker)(bool on, double frequency_hz);
    // The process is about to end: restore the terminal, write files.
    void (*shutdown)();
    // The program waits for time alone (the BIOS's wait, as an animation
    // waits for its next image), at most this long: the back-end presents
    // what changed, pumps events and sleeps; it may return early, and is
    // then called again for the rest. Null: the machine sleeps.
    void (*idle)(double seconds);
};
void machine_set_hooks(const HostHooks& hooks);

// ---- Scan-out -----------------------------------------------------------------
constexpr int SCAN_MAX_WIDTH = 1024;
constexpr int SCAN_MAX_HEIGHT = 1024;
constexpr int TEXT_CELL_WIDTH = 8;
constexpr int TEXT_CELL_HEIGHT = 14;

struct ScanFrame {
    int width = 0;   // visible pixels per row, from the CRT controller
    int height = 0;  // visible rows
    bool text = false;
    // Text modes: the character cells shown (character, attribute) and the cursor.
    int text_columns = 0;
    int text_rows = 0;
    int cursor_column = 0;
    int cursor_row = 0;
    bool cursor_visible = false;
    bool monochrome = false;
    // Where the screen starts in video memory (the CRT controller's start
    // address) and the bytes from one row of memory to the next.
    uint16_t display_start = 0;
    int row_bytes = 0;
    int lines_per_row = 1;  // display lines each row of memory is shown on
};

// Fills frame and, when rgb is not null, width x height pixels as 0xRRGGBB
// (rgb must hold SCAN_MAX_WIDTH * SCAN_MAX_HEIGHT entries). Text modes are
// drawn with the 8 x 14 font; cursor_on says whether the blinking cursor is
// in its visible phase.
void scanout(ScanFrame* frame, uint32_t* rgb, bool cursor_on);

// Graphics modes: rows rows of video memory from byte address start, as the
// screen would show them with that display start on a display that many
// rows high (a picture taller than the screen, whole). Fills frame as
// scanout does (with height = rows) and width x rows pixels of rgb. False,
// with nothing written, in text modes or for rows outside 1..
// SCAN_MAX_TALL_ROWS.
constexpr int SCAN_MAX_TALL_ROWS = 8192;
bool scanout_rows(ScanFrame* frame, uint32_t* rgb, uint16_t start, int rows);
// The same, each pixel as its colour number 0-15 (width x rows bytes of
// numbers) and colours[16] the 0xRRGGBB each number shows as: the same
// screen in a quarter of the memory, for writing indexed images.
bool scanout_rows_indexed(ScanFrame* frame, uint8_t* numbers, uint32_t* colours, uint16_t start, int rows);

// Whether the screen may show something else than at the last call: a
// cheap look (the registers the scan-out reads and the plane bytes it
// shows) for a back-end that would otherwise scan out an unchanged screen
// again. True at the first call and always in text modes (their cursor
// blinks); one record per process.
bool scanout_changed();

// Text modes: the cell (character, attribute) at column, row as shown.
uint16_t scanout_text_cell(int column, int row);

// Text modes: the visible rows as UTF-8 (code page 437 translated, with the
// graphic forms of 0x01-0x1F and 0x7F; cells holding 0x00, 0x20 or 0xFF give
// a space), each row ended by "\n", zero-terminated. Returns the bytes
// written without the terminator; 0 in a graphics mode.
int scanout_text_utf8(char* out, int size);

// Text as UTF-8 for back-ends: cp437_to_utf8 in pc/cp437.h.

// ---- What the screen shows ----------------------------------------------------
// The BIOS's current video mode (0040:0049), and the name the program last
// opened a file for reading by, as it gave it ("" before any): so that a
// back-end can name what is shown without knowing the program.
uint8_t machine_video_mode();
const char* machine_last_opened_file();
// The host's path of that file (the alias of a long name resolved), "" before any.
const char* machine_last_opened_host_path();

// ---- Process ----------------------------------------------------------------
// Standard output as raw code page 437 (--cp437) instead of UTF-8.
void machine_set_stdout_cp437(bool raw);
// An output the host was asked for (a snapshot, the recording, a
// screenshot) could not be written: the run's exit code becomes 1, however
// it ends. Cleared by machine_reset.
void machine_note_output_failed();
// Tests, the fuzzer and batches, once a run that ended without ending the
// process is over and the program is reset: closes the files the program
// still has open through DOS (a run ended inside a file's use), as DOS
// closes a program's files when it ends.
void machine_close_files();
// Tests and the fuzzer: called by dos_exit instead of ending the process
// (after the shutdown hook); it must not return (longjmp out).
void machine_set_exit_hook(void (*hook)(int code));

// ---- Speaker and clock -------------------------------------------------------
bool speaker_sounding();
double speaker_frequency_hz();
// Seconds since machine_reset, from the host's monotonic clock. The time a
// back-end spends in its speaker hook is left out (a port write takes no
// time on the PC): the clock stands still while the hook runs.
double machine_seconds();
// Tests and the fuzzer: the clock reads seconds from source instead of the
// host (null gives the host clock back), so that tones and waits on ticks
// pass without real time going by; the BIOS's waits are added to it. Its
// seconds count from midnight, whatever the hour.
void machine_set_clock_source(double (*source)());
// Headless runs: the clock keeps the host's pace while the program works,
// but a wait on it (a read that finds the tick of the read before, or the
// BIOS's wait of INT 15h AH=86h) moves it on at once, to the next tick or by
// the time asked, instead of sleeping. Whatever the program
// times in ticks (the tone) lasts as long on the modelled clock as in real
// time, and costs no real time. Kept by machine_reset.
void machine_set_virtual_time(bool on);
