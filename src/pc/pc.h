// The modelled PC as the program sees it: software interrupts, a far call,
// I/O ports, real-mode memory, and the few C-library services that DOS
// provides differently from Linux (file names, the break, the exit).
//
// Only this interface reaches the machine. Everything behind it lives in
// src/pc/ and knows nothing of windows, terminals or PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Register file of a software interrupt or far call. The two pointer fields
// stand for the far pointers DS:DX and ES:DI, which on a real PC would point
// into the caller's data segment.
struct PcRegs {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;
    uint16_t di = 0;
    bool carry = false;
    const void* ds_dx = nullptr;  // DOS: pattern of find-first, record of set-DTA
    const void* es_di = nullptr;  // ROM loader: the 64-byte parameter table
};

inline uint8_t pc_hi(uint16_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint8_t pc_lo(uint16_t r) { return static_cast<uint8_t>(r & 0xFF); }
inline uint16_t pc_word(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

// INT 10h (video BIOS), 15h (the AT BIOS's wait, AH=86h: CX:DX
// microseconds), 16h (keyboard BIOS), 1Ah (clock) and 21h (DOS).
// Flags other than carry have no place here: INT 16h AH=01h (key waiting?)
// reports ZF through carry, carry set (AX = 0) when no key is waiting,
// carry clear with AX = the key (left in the buffer) when one is.
// INT 21h reports errors as DOS does: carry set, AX = the error code.
void pc_int(uint8_t number, PcRegs* regs);

// A far call into ROM; the extended board's register loader lives at
// C000:(word at C000:0028). Calling an address with no routine does nothing.
void pc_far_call(uint16_t segment, uint16_t offset, PcRegs* regs);

uint8_t pc_in8(uint16_t port);

// Port output.
void pc_out8(uint16_t port, uint8_t value);

// Real-mode memory by segment and offset (offsets wrap within the segment).
// Segment A000h is the EGA's planes: a read loads the four latches, a write
// goes through the write mode, the bit mask and the map mask.
uint8_t pc_peek8(uint16_t segment, uint16_t offset);
void pc_poke8(uint16_t segment, uint16_t offset, uint8_t value);
// A colour into set/reset for all four planes, as OUT 3CEh,0; OUT 3CFh,
// colour; OUT 3CEh,1; OUT 3CFh,0FFh leave it (the index at enable set/reset).
void pc_load_set_reset(uint8_t colour);
uint16_t pc_peek16(uint16_t segment, uint16_t offset);
void pc_poke16(uint16_t segment, uint16_t offset, uint16_t value);
// Far block copy (REP MOVSB) from program memory into the machine.
void pc_copy_to(uint16_t segment, uint16_t offset, const void* source, uint16_t bytes);
// REP STOSW: count words of value from segment:offset upward.
void pc_fill16(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count);

// Pixel strings: many of the EGA's one-pixel writes at once. A program
// writes one pixel in a colour by loading set/reset with it (index 0 at
// 3CEh, enable set/reset 0Fh), selecting the pixel's bit in the bit mask
// (index 8), reading its byte in segment A000h, which loads the latches,
// and writing the byte back: in write mode 0 the selected bit takes the
// set/reset colour in every plane the map mask enables, the seven others
// keep what the latches hold. pc_write_pixel_string makes the writes of
// `pixels` such pixels, pixel i the bit 0x80 >> (i mod 8) of the byte at
// offset + i / 8 in colour colours[i] (0-15; PC_PIXEL_SKIPPED: no write),
// each in `rows` scan lines `stride` bytes apart from the top one down,
// pixel by pixel from the left, and leaves memory, the latches, the bit
// mask and the graphics index register (at the bit mask) as those writes
// would; set/reset and its enable keep what they held, so the caller loads
// the last pixel's colour where that must show. Returns the last written
// pixel's i, or -1 where none is written.
//
// It takes pixel strings only while pc_pixel_strings_ready(loaded) holds:
// write mode 0, no rotation, no logical function, and set/reset enabled in
// all four planes holding `loaded` (or `loaded` -1: the first write loads
// a colour). The caller keeps the writes apart (rows * stride at most
// 65536, a string's bytes within one stride), gives at most
// PC_PIXEL_STRING_MAX pixels, whose colours have no bits outside
// colour_bits (0x0F where that is not known), and lets colours[] be
// overwritten up to the next multiple of PC_PIXEL_STRING_GROUP.
constexpr uint8_t PC_PIXEL_SKIPPED = 0x80;
constexpr int32_t PC_PLANE_BYTES = 65536;  // each EGA plane in segment A000h
constexpr int PC_PIXEL_STRING_MAX = 1024;
constexpr int PC_PIXEL_STRING_GROUP = 128;
bool pc_pixel_strings_ready(int16_t loaded);
int pc_write_pixel_string(uint8_t* colours, int pixels, uint8_t colour_bits, uint16_t offset, uint16_t stride,
                          int rows);

// The same writes for a string made of blocks: `count` blocks side by side,
// each `width` pixels (at least 8) of one colour (PC_PIXEL_SKIPPED: not
// written), the first beginning `first` pixels (0 to 7) into the byte at
// `offset`; pixels from `pixels` on (the right edge) are not written. As
// pc_write_pixel_string would write that string of pixels, without the
// pixels themselves; the same conditions hold. Returns the last written
// pixel's place in the string, or -1.
int pc_write_pixel_blocks(const uint8_t* colours, int count, int first, int width, int pixels, uint16_t offset,
                          uint16_t stride, int rows);

// The host instructions the pixel strings use, and the program's own steps
// beside them: the best the host has, or a lower level where a test asks,
// to compare them (every level leaves the same machine). A level above the
// host's is not taken.
constexpr int PC_FAST_PORTABLE = 0;  // plain C++
constexpr int PC_FAST_SSE2 = 1;
constexpr int PC_FAST_WITH_AVX2 = 2;
// Inline, as placement asks it for every row.
extern int pc_fast_level_in_force;
inline int pc_fast_level() { return pc_fast_level_in_force; }
void pc_set_fast_level(int level);

// DOS find record filled by find-first / find-next (the disk transfer area).
constexpr int DOS_FIND_RECORD_SIZE = 43;
constexpr int DOS_FIND_NAME_OFFSET = 30;
struct DosFindRecord {
    uint8_t bytes[DOS_FIND_RECORD_SIZE];
};

// C library services as DOS gives them: names open case-insensitively and
// "\" separates directories; the break is raised by Ctrl-C or Ctrl-Break.
FILE* dos_fopen(const char* name, const char* mode);
size_t dos_fread(void* buffer, size_t bytes, FILE* file);
char* dos_fgets(char* buffer, int size, FILE* file);
void dos_fclose(FILE* file);
// fseek from the start of the file, which the C library gives through DOS's
// LSEEK (INT 21h AH=42h AL=0): 0, or -1 where the file cannot seek (a pipe).
int16_t dos_fseek(FILE* file, int32_t offset);

// Standard output. Program texts are code page 437 and are translated for
// the host terminal. Host text (messages that hold file names as their own
// bytes) keeps its UTF-8 as it is, but each control character and each byte
// that is not UTF-8 is written as \xNN (a backslash that would read as one,
// as \x5C), so that no name acts on the terminal. With --cp437 both are
// written as the bytes they are. A write that fails makes dos_exit report
// it on standard error and end with exit code 1.
void dos_write_stdout(const char* text, size_t bytes);
void dos_write_stdout_host(const char* text, size_t bytes);

// signal(SIGINT, handler) and signal(SIGINT, SIG_IGN). The handler runs at
// the next DOS, keyboard or clock service (a video BIOS call does not act on
// it) after a break is raised, never inside a signal handler, and must not
// return. A file open or read that waits (a FIFO) is cut short by the break
// and delivers it at once. A break raised before any handler is installed
// stays pending until one is; meanwhile a read that waits for a key gives 0.
void dos_install_break(void (*handler)());
void dos_ignore_break();

// exit(): flushes, lets the host back-end restore its terminal or window,
// and ends the process with the code.
[[noreturn]] void dos_exit(int code);

// Linux path rule for arguments that begin with "/": such an argument is a
// path, not an option, when it holds a second "/" or names something that
// exists.
bool dos_argument_is_path(const char* argument);

// Argument 0 as DOS 3 and later give it: the full path of the program file.
const char* dos_program_path();

// The machine's GIF89a setting (the host's --gif89a), fixed at start-up.
bool dos_gif89a_enabled();
// The machine's animation setting: whether a person watches, so that
// animations may loop (MachineConfig::animation_loops), fixed at start-up.
bool dos_animation_loops_enabled();

// The machine's colours setting (the host's --colours), fixed at start-up:
// 0 plain, 1 nearest, 2 dither.
uint8_t dos_colour_choice();
// Where the machine runs, for the closing notice: "on Linux", "in a web page".
const char* dos_host_place();

// One line on standard error (a line end is added). Control characters and
// bytes that are not UTF-8 show as \xNN, so a file name in it can neither
// steer the terminal nor split the line.
void dos_write_stderr_line(const char* text);
