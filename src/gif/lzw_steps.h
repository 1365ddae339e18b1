// The LZW decoder's inside, shared by its driver (lzw.cpp) and its loops
// (lzw_loops.cpp): the state of one image's decoding, the 16-byte chunks
// strings are written out from, and the small steps every loop is made of
// (staging code bits, reading a code, defining an entry, writing a string
// out, handing on rows), inlined into each loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gif/gif_hooks.h"
#include "gif/lzw.h"

static constexpr int16_t LZW_MIN_CODE_SIZE = 2;
static constexpr int16_t LZW_MAX_CODE_SIZE = 9;
// place_row takes a signed 16-bit count, so very long rows go in pieces.
static constexpr int32_t ROW_PIECE = INT16_MAX;

static constexpr int32_t CHUNK_BYTES = LZW_CHUNK_BYTES;
// A chunk is one 16-byte vector (byte k of the vector is byte k in memory),
// loaded and stored whole; the bytes past its string's end are left over
// from its prefix and land in the output's spare room.
typedef uint8_t Chunk __attribute__((vector_size(CHUNK_BYTES), aligned(CHUNK_BYTES)));
// An entry's meta word: the string length in bits 0-15 (1 to 4091 while the
// chains are intact), and in bits 16-31 the entry holding the string but its
// last chunk (only for lengths above CHUNK_BYTES).
static inline int32_t meta_length(uint32_t meta) { return static_cast<int32_t>(meta & 0xFFFF); }
static inline int32_t meta_link(uint32_t meta) { return static_cast<int32_t>(meta >> 16); }
// Strings this long are copied from where they were output (history_at),
// when that is still in the buffer: for long runs that beats the chunk walk
// many times.
static constexpr int32_t LONG_STRING = 256;
// When the row buffer slides, the output kept before the current row: at
// least the old string, which a code equal to next free copies.
static constexpr int32_t LZW_KEPT = LZW_TABLE_SIZE;
// Room for output between slides, beyond the row and the kept output: each
// slide moves little against what it makes room for.
static constexpr int32_t LZW_ROOM = 32768;
static_assert(LONG_STRING <= LZW_KEPT, "a long string's source can be in the buffer");

static inline Chunk chunk_of(const LzwEntry& e) {
    Chunk chunk;
    std::memcpy(&chunk, e.chunk, CHUNK_BYTES);
    return chunk;
}

// chunk_masks.at[k] selects byte k.
struct ChunkMasks {
    alignas(CHUNK_BYTES) uint8_t at[CHUNK_BYTES][CHUNK_BYTES];
};
static constexpr ChunkMasks make_chunk_masks() {
    ChunkMasks m{};
    for (int32_t k = 0; k < CHUNK_BYTES; ++k) m.at[k][k] = 0xFF;
    return m;
}
static constexpr ChunkMasks chunk_masks = make_chunk_masks();

// The chunk with byte `at` (0 to 15) set to b.
static inline Chunk chunk_put(Chunk chunk, int32_t at, uint8_t b) {
    Chunk mask;
    std::memcpy(&mask, chunk_masks.at[at], CHUNK_BYTES);
    const Chunk value = Chunk{} + b;
    return (chunk & ~mask) | (value & mask);
}

static inline void chunk_store(uint8_t* out, Chunk chunk) { std::memcpy(out, &chunk, CHUNK_BYTES); }

// The state of one decode_lzw_image call, in one record that the decoding
// loops copy into a local of their own (see LoopState). Each field's range
// is stated here once; the table's fields start from LzwTables's.
struct LzwState {
    // The code reader: codes are taken from staged at bit offset bitpos, by
    // one 8-byte load while twelve bits or more are left.
    int32_t bitpos;         // bits of staged consumed, 0 to valid_bits
    int32_t valid_bits;     // bits of staged that hold data, 0 to 257 * 8
    int32_t fast_until;     // valid_bits - 12: beyond it the next sub-block may be needed
    int32_t block_bytes;    // the bytes of the last sub-block staged, 0 (none yet) to 255
    uint64_t block_output;  // the output position when it was staged
    // The table: clear_code, first_free, width (the code width) and
    // next_free range as LzwTables's fields do.
    int32_t clear_code;
    int32_t first_free;
    int32_t first_width;  // the width after a clear code: size + 1, 3 to 10
    int32_t width;
    uint32_t mask;      // 2^width - 1: next free beyond it widens the codes
    int32_t per_width;  // 65536 / width, rounded down: bits to codes without a division
    int32_t next_free;  // one below first free right after a clear (see start_after_clear)
    // The last data code, while the chains are intact: its code (0 to 4095),
    // its chunk, and the meta word of the entry its string and one more
    // character make (child_meta). Its string was output just before out.
    int32_t old_code;
    Chunk old_chunk;
    uint32_t child_meta;
    // The first character of the old string; while the chains are intact
    // it is read from the output instead.
    uint8_t first_char;
    // The row buffer (see decode_lzw_image).
    uint8_t* buffer;
    uint8_t* out;         // next free place
    uint8_t* row_end;     // end of the row being filled (w > 0)
    uint8_t* slide_at;    // past this, the longest string might not fit
    uint8_t* check_at;    // the nearer of row_end and slide_at + 1
    uint64_t base;        // output position of buffer[0]
    int32_t row_length;   // w: the image width, 0 to 65535
    int16_t sink_result;  // the row sink's negative result, or 0
    int32_t code;         // the code a decoding loop stopped at
};

#define LZW_INLINE static inline __attribute__((always_inline))

// What the decoding loops work on. Natively a copy in locals, which the
// compiler keeps in registers, where the byte stores into the buffer would
// otherwise make it reload every field. In the web page the caller's record
// itself: the browser's compiler would keep so many locals on the stack and
// reload them every code (measured 1.7 times slower).
#if defined(__EMSCRIPTEN__)
using LoopState = LzwState&;
#else
using LoopState = LzwState;
#endif

// A loop's state back into the caller's record (where it is not that
// record already).
LZW_INLINE void put_back(LzwState& state, const LzwState& s) {
    if (&s != &state) state = s;
}

LZW_INLINE uint64_t load_word(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Moves the kept bytes of staged (from `from` on, `kept` of them) to its
// start and reads the next sub-block straight after them; returns its
// count, or the negative result of the read. The bytes are moved first
// whatever the read gives, so that the caller's offsets stay true either
// way. Marked cold: the decoding loops then keep their state in registers
// instead of saving it around the call.
__attribute__((cold, noinline)) int32_t stage_sub_block(int32_t from, int32_t kept);

// decode_short_strings is tried only from this much output of an image on, and
// for rows of at least SHORT_LOOP_ROWS (or none).
static constexpr uint64_t SHORT_LOOP_AFTER = 4096;
static constexpr int32_t SHORT_LOOP_ROWS = 64;

// What stage_code_bits did.
enum LzwStaged : int32_t {
    STAGED_NONE,   // the bits were there
    STAGED_BLOCK,  // it read a sub-block
    STAGED_SHORT,  // it read one, and the codes of the one before gave under two bytes each
};

// Once fewer than twelve bits are left: reads sub-blocks (more than one
// when they are short) until the next code's bits are staged. A LzwStaged,
// or the reader's negative result when the data ends first.
LZW_INLINE int32_t stage_code_bits(LzwState& s) {
    int32_t staged_one = STAGED_NONE;
    while (s.valid_bits - s.bitpos < s.width) {
        // Kept: from the byte of the last bit consumed (the reader's
        // current byte) on.
        const int32_t from = s.bitpos > 0 ? (s.bitpos - 1) >> 3 : 0;
        const int32_t kept = (s.valid_bits >> 3) - from;
        const int32_t count = stage_sub_block(from, kept);
        s.bitpos -= 8 * from;
        s.valid_bits -= 8 * from;
        if (count < 0) {
            s.fast_until = s.valid_bits - LZW_MAX_WIDTH;
            return count;
        }
        s.valid_bits += 8 * count;
        s.fast_until = s.valid_bits - LZW_MAX_WIDTH;
        // The sub-block before gave about 8 * its bytes / width codes. A
        // small picture is not worth the change of loops, nor are narrow
        // rows, which end its runs every few codes.
        const uint64_t at = s.base + static_cast<uint64_t>(s.out - s.buffer);
        staged_one =
            at >= SHORT_LOOP_AFTER && (s.row_length == 0 || s.row_length >= SHORT_LOOP_ROWS) &&
                    (at - s.block_output) * static_cast<uint64_t>(s.width) < 16 * static_cast<uint64_t>(s.block_bytes)
                ? STAGED_SHORT
                : STAGED_BLOCK;
        s.block_output = at;
        s.block_bytes = count;
    }
    return staged_one;
}

// The code at bitpos, whose bits are staged.
LZW_INLINE uint32_t staged_code(LzwState& s, const uint8_t* staged) {
    const uint32_t at = static_cast<uint32_t>(s.bitpos);
    const uint32_t code = static_cast<uint32_t>(load_word(staged + (at >> 3)) >> (at & 7)) & s.mask;
    s.bitpos += s.width;
    return code;
}

// What next_intact_code gives once it has staged a sub-block after one of
// short strings: below any result of the reader.
static constexpr int32_t SHORT_CODES_NEXT = INT16_MIN - 1;

// The next code; SHORT_CODES_NEXT, with the code not read, for decode_short_strings
// to take; or the reader's negative result when the data ends.
LZW_INLINE int32_t next_intact_code(LzwState& s) {
    if (__builtin_expect(s.bitpos > s.fast_until, 0)) {
        const int32_t r = stage_code_bits(s);
        if (r < 0) return r;
        if (r == STAGED_SHORT) return SHORT_CODES_NEXT;
    }
    return static_cast<int32_t>(staged_code(s, lzw_tables.staged));
}

// The next code, or the reader's negative result when the data ends.
LZW_INLINE int32_t next_code(LzwState& s) {
    if (__builtin_expect(s.bitpos > s.fast_until, 0)) {
        const int32_t r = stage_code_bits(s);
        if (r < 0) return r;
    }
    return static_cast<int32_t>(staged_code(s, lzw_tables.staged));
}

LZW_INLINE void set_width(LzwState& s, int32_t width) {
    s.width = width;
    s.mask = (uint32_t{1} << width) - 1;
    s.per_width = 65536 / width;
}

// Writes the string of an entry longer than one chunk at out, given its last
// chunk and meta word, back to front; returns its first character.
// The walk takes (length - 1) / 16 steps whatever the links say, and each
// link is taken within the table.
LZW_INLINE uint8_t write_chunks(uint8_t* out, Chunk last, int32_t length, uint32_t meta) {
    const LzwEntry* const entries = lzw_tables.entries;
    uint8_t* p = out + ((length - 1) & ~(CHUNK_BYTES - 1));
    chunk_store(p, last);
    int32_t k = meta_link(meta) & (LZW_TABLE_SIZE - 1);
    do {
        p -= CHUNK_BYTES;
        std::memcpy(p, entries[k].chunk, CHUNK_BYTES);
        k = meta_link(entries[k].meta) & (LZW_TABLE_SIZE - 1);
    } while (p != out);
    return out[0];
}

// An entry's meta word and prefix, as put_entry_fields takes them.
LZW_INLINE uint64_t meta_and_prefix(uint32_t meta, uint32_t prefix) { return meta | uint64_t{prefix} << 32; }

// An entry's meta word, prefix and suffix, in one store where the byte
// order allows it (the unused byte gets 0).
LZW_INLINE void put_entry_fields(LzwEntry* e, uint64_t meta_and_prefix, uint8_t suffix) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static_assert(offsetof(LzwEntry, prefix) == offsetof(LzwEntry, meta) + 4 &&
                      offsetof(LzwEntry, suffix) == offsetof(LzwEntry, meta) + 6 &&
                      offsetof(LzwEntry, unused) == offsetof(LzwEntry, meta) + 7,
                  "the fields make one 8-byte word");
    const uint64_t fields = meta_and_prefix | uint64_t{suffix} << 48;
    std::memcpy(&e->meta, &fields, sizeof fields);
#else
    e->meta = static_cast<uint32_t>(meta_and_prefix);
    e->prefix = static_cast<uint16_t>(meta_and_prefix >> 32);
    e->suffix = suffix;
    e->unused = 0;
#endif
}

// The longest string intact chains make: at code size 2 the entries 6 to
// 4095 each one longer than the last. Lengths read from the table are held
// to it, so that no walk or copy can leave the buffer's spare room.
static constexpr int32_t LONGEST_STRING = LZW_TABLE_SIZE - 5;
// After the slide point the row buffer keeps room for the longest string
// and a chunk's overrun, or for the capped walk's stack of damaged data.
static constexpr int32_t LZW_SPARE = LZW_TABLE_SIZE + CHUNK_BYTES;
static_assert(LZW_SPARE >= LONGEST_STRING + CHUNK_BYTES, "a string and its last chunk fit");
static_assert(LZW_KEPT >= LONGEST_STRING, "the old string is kept when the buffer slides");
LZW_INLINE int32_t held_length(uint32_t length) {
    return length < static_cast<uint32_t>(LONGEST_STRING) ? static_cast<int32_t>(length) : LONGEST_STRING;
}

// The meta word of the entry that code's string and one more character
// make: a full last chunk starts a new one, linked to code's entry itself.
// Strings shorter than a chunk just count one more.
LZW_INLINE uint32_t meta_of_child(uint32_t meta, uint32_t code) {
    return (meta & (CHUNK_BYTES - 1)) != 0 ? meta + 1 : ((meta & 0xFFFF) + 1) | code << 16;
}

LZW_INLINE int32_t old_length(const LzwState& s) { return meta_length(s.child_meta) - 1; }

// Defines entry e (next free) as the old string and c. Its chunk is written
// as the old chunk and then c in place, since it is not needed in a register.
LZW_INLINE void define_entry(const LzwState& s, LzwEntry* e, uint8_t c) {
    std::memcpy(e->chunk, &s.old_chunk, CHUNK_BYTES);
    e->chunk[old_length(s) & (CHUNK_BYTES - 1)] = c;
    put_entry_fields(e, meta_and_prefix(s.child_meta, static_cast<uint32_t>(s.old_code)), c);
}

// A string of length LONG_STRING - 1 or more being output at out: the
// entry the next code defines (if any) is long, and its string begins here.
LZW_INLINE void note_long_string(const LzwState& s, int32_t length) {
    if (length >= LONG_STRING - 1)
        lzw_tables.entries[s.next_free + 1].history_at = s.base + static_cast<uint64_t>(s.out - s.buffer);
}

// The string of an entry defined since the last clear code at out, when it
// is longer than one chunk; returns its first character.
LZW_INLINE uint8_t write_long(const LzwState& s, int32_t code, Chunk chunk, int32_t length, uint32_t meta) {
    if (length >= LONG_STRING) {
        const uint64_t from = lzw_tables.entries[code].history_at;
        if (from >= s.base) {
            const uint8_t* const src = s.buffer + (from - s.base);
            std::memcpy(s.out, src, static_cast<size_t>(length));
            return src[0];
        }
    }
    return write_chunks(s.out, chunk, length, meta);
}

// Hands count indices of a row on to the row sink, in pieces of at most
// ROW_PIECE; its first non-zero result.
int16_t hand_on(const uint8_t* row, int32_t count);

#if defined(__EMSCRIPTEN__)
static constexpr bool LZW_ROWS_IN_LOOPS = false;
#else
static constexpr bool LZW_ROWS_IN_LOOPS = true;
#endif

// The output has reached check_at: hands on the rows now complete. False
// when the row sink stopped the image (its result in sink_result), or when
// the buffer must slide before more output fits.
LZW_INLINE bool rows_handed_on(LzwState& s) {
    const int32_t w = s.row_length;
    // In the web page the row sink may give the browser its turn, which
    // Asyncify undoes and redoes through every function on the stack: there
    // a complete row stops the loop and its caller hands it on, so that the
    // loops are never on the stack then and need none of that (web.cmake).
    if (!LZW_ROWS_IN_LOOPS && w != 0 && s.out >= s.row_end) return false;
    if (w != 0) {
        // Rows within the sink's count go in one call each: narrow pictures
        // hand on a row every code or two.
        int16_t (*const place)(const uint8_t*, int16_t) = gif_hooks.place_row;
        while (s.out >= s.row_end) {
            const int16_t r =
                w <= ROW_PIECE ? place(s.row_end - w, static_cast<int16_t>(w)) : hand_on(s.row_end - w, w);
            if (r < 0) {
                s.sink_result = r;
                return false;
            }
            s.row_end += w;
        }
    }
    if (s.out > s.slide_at) return false;
    s.check_at = w != 0 && s.row_end <= s.slide_at ? s.row_end : s.slide_at + 1;
    return true;
}

// Why a decoding loop stopped.
enum LzwStop : int32_t {
    STOP_CHECK,    // the row sink stopped the image, or the buffer must slide
    STOP_CLEAR,    // a clear code
    STOP_END,      // the end code
    STOP_DATA,     // the data ended (the reader's result in code)
    STOP_DAMAGED,  // a code above next free, in code
    STOP_FULL,     // the table is full
    STOP_SHORT,    // short strings are likely next: decode_short_strings's turn
    STOP_OTHER,    // a code decode_short_strings does not take, not read: decode_intact's turn
};

// The meta word the clear and end codes get in the table, so that the
// decoding loops find them on the rare path of long strings.
static constexpr uint32_t CONTROL_META = 0xFFFF;
static_assert(CONTROL_META > CHUNK_BYTES && CONTROL_META > LZW_TABLE_SIZE, "no string is that long");

// After a clear code, or at the start of the data. The next code is the
// first of a new table: output, no entry defined. So that the loop needs no
// test of its own for it, next free is set one below first free: the code
// then "defines" the end code's entry, with the end code's own meta word,
// and brings next free to first free. (The end code's prefix and suffix
// are put back when the image ends.) An end code, or a code beyond, right
// after the clear is seen where a code at or above next free is.
LZW_INLINE void start_after_clear(LzwState& s) {
    set_width(s, s.first_width);
    s.next_free = s.first_free - 1;
    s.child_meta = CONTROL_META;
}

LZW_INLINE bool just_cleared(const LzwState& s) { return s.next_free == s.first_free - 1; }

// ---- The loops (lzw_loops.cpp) -----------------------------------------------
// Each takes codes from where the last stopped and returns why it stopped
// (a LzwStop), the code it stopped at in state.code.

// While every chain is intact: each code below next free names a string
// defined since the last clear code, written out from its chunks.
int32_t decode_intact(LzwState& state);
// While the codes are short strings (under a chunk each) and clear codes.
int32_t decode_short_strings(LzwState& state);
// While the table is full: no entry is defined until the next clear code.
int32_t decode_table_full(LzwState& state);
// From a code above next free to the next clear code, by the capped walk.
int32_t decode_damaged(LzwState& s, int32_t first_free, bool have_code);
