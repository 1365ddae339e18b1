// LZW decoder for GIF raster data: codes packed least significant bit first
// across data sub-blocks, expanded through a 4096-entry string table straight
// into the row buffer.
//
// Each entry's string is written out from fixed 16-byte chunks: the entry
// keeps its string's last chunk (the bytes from the last multiple of 16) and
// a link to the entry whose string is everything before that chunk, so a
// string of n bytes takes n / 16 + 1 stores, back to front. Very long strings
// are copied from the recent output where they still are. Each entry keeps
// its prefix and suffix as well: once a code above next free has been met,
// the chains may run through stale entries (or loop), and until the next
// clear code strings are built by the capped walk over them, one byte at a
// time, exactly as the table defines them.
//
// The decoding loops stop only to slide the row buffer, at the end of the
// data, for damaged codes and to hand over to one another; rows are handed
// on and clear codes taken inside them. Where a sub-block's codes were
// short strings (under two bytes each: noise, dithered scans), the next
// ones go to a loop of its own for them, which takes them in runs with
// fewer checks, until a code it does not take.
#include "gif/lzw.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"

CodeReader code_reader;
LzwTables lzw_tables;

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
// chains are sound), and in bits 16-31 the entry holding the string but its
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

// The row buffer of the image being decoded, where reset_lzw_state finds
// it: a run that the break ends inside an image leaves it behind.
static uint8_t* row_storage = nullptr;
// Whether anything has decoded since the tables were last reset: a batch
// resets before and after each picture, and the tables start as zero.
static bool lzw_tables_used = false;

void reset_lzw_state() {
    std::free(row_storage);
    row_storage = nullptr;
    // Assignment from a temporary would put the 132 KiB tables on the stack.
    static_assert(std::is_trivially_copyable<LzwTables>::value && std::is_trivially_copyable<CodeReader>::value,
                  "the state is plain bytes");
    if (lzw_tables_used) std::memset(static_cast<void*>(&lzw_tables), 0, sizeof lzw_tables);
    lzw_tables_used = false;
    std::memset(static_cast<void*>(&code_reader), 0, sizeof code_reader);
}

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

void init_lzw_codes(int16_t size) {
    LzwTables& t = lzw_tables;
    lzw_tables_used = true;
    t.code_width = static_cast<int16_t>(size + 1);
    t.limit = static_cast<int16_t>(1 << (size + 1));
    t.clear_code = static_cast<int16_t>(1 << size);
    t.end_code = static_cast<int16_t>(t.clear_code + 1);
    t.first_free = static_cast<int16_t>(t.clear_code + 2);
    t.next_free = t.first_free;
    code_reader.bits_left = 0;
    code_reader.bytes_left = 0;
}

// A zero-length sub-block is the end of the image data. It is reported like
// end of file, so the image ends there and the next block byte is left for
// the block parser (reading on would swallow it).
static int16_t get_sub_block() {
    CodeReader& r = code_reader;
    r.position = 0;
    const int16_t count = read_gif_byte();
    if (count < 0) return count;
    if (count == 0) return DR_END_OF_FILE;
    if (read_gif_bytes(r.sub_block, count) < count) return DR_END_OF_FILE;
    r.bytes_left = count;
    return 0;
}

// The end code need not lie in the last data sub-block: the rest of the
// data, up to and including the zero-length sub-block, is passed over so
// that the block parser goes on with the next block. The code reader is
// left empty.
static void skip_data_sub_blocks() {
    while (get_sub_block() == 0) {
    }
    code_reader.bytes_left = 0;
    code_reader.bits_left = 0;
}

// The state of one decode_lzw_image call, in one record that the decoding
// loops copy into a local of their own: the compiler keeps a local's fields
// in registers, where the byte stores into the buffer would otherwise make
// it reload them all.
struct LzwState {
    // The code reader: codes are taken from staged at bit offset bitpos, by
    // one 8-byte load while twelve bits or more are left.
    int32_t bitpos;         // bits of staged consumed, 0 to valid_bits
    int32_t valid_bits;     // bits of staged that hold data, 0 to 257 * 8
    int32_t fast_until;     // valid_bits - 12: beyond it the next sub-block may be needed
    int32_t block_at;       // where the current sub-block begins in staged, 0 to 2
    bool new_sub_block;     // one was read since the call began
    int32_t block_bytes;    // the bytes of the last sub-block staged, 0 (none yet) to 255
    uint64_t block_output;  // the output position when it was staged
    // The table.
    int32_t clear_code;   // 4 to 512
    int32_t first_free;   // clear code + 2
    int32_t first_width;  // the width after a clear code: size + 1, 3 to 10
    int32_t width;        // code width, size + 1 to 12
    uint32_t mask;        // 2^width - 1: next free beyond it widens the codes
    int32_t per_width;    // 65536 / width, rounded down: bits to codes without a division
    int32_t next_free;    // first free to 4096
    // The last data code, while the chains are sound: its code (0 to 4095),
    // its chunk, and the meta word of the entry its string and one more
    // character make (child_meta). Its string was output just before out.
    int32_t old_code;
    Chunk old_chunk;
    uint32_t child_meta;
    // The first character of the old string; while the chains are sound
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
__attribute__((cold, noinline)) static int32_t stage_sub_block(int32_t from, int32_t kept) {
    uint8_t* const staged = lzw_tables.staged;
    std::memmove(staged, staged + from, static_cast<size_t>(kept));
    code_reader.position = 0;
    const int16_t count = read_gif_byte();
    if (count < 0) return count;
    // A zero-length sub-block ends the data, as in get_sub_block.
    if (count == 0 || read_gif_bytes(staged + kept, count) < count) return DR_END_OF_FILE;
    code_reader.bytes_left = count;
    return count;
}

// decode_short is tried only from this much output of an image on, and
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
        s.block_at -= from;
        if (count < 0) {
            s.fast_until = s.valid_bits - LZW_MAX_WIDTH;
            return count;
        }
        s.valid_bits += 8 * count;
        s.fast_until = s.valid_bits - LZW_MAX_WIDTH;
        s.block_at = kept;
        s.new_sub_block = true;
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

// What next_sound_code gives once it has staged a sub-block after one of
// short strings: below any result of the reader.
static constexpr int32_t SHORT_CODES_NEXT = INT16_MIN - 1;

// The next code; SHORT_CODES_NEXT, with the code not read, for decode_short
// to take; or the reader's negative result when the data ends.
LZW_INLINE int32_t next_sound_code(LzwState& s) {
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

// The longest string sound chains make: at code size 2 the entries 6 to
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

static int16_t hand_on(const uint8_t* row, int32_t count) {
    int16_t (*const place)(const uint8_t*, int16_t) = gif_hooks.place_row;
    while (count > 0) {
        const int32_t piece = count < ROW_PIECE ? count : ROW_PIECE;
        const int16_t r = place(row, static_cast<int16_t>(piece));
        if (r != 0) return r;
        row += piece;
        count -= piece;
    }
    return 0;
}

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
    s.check_at = w != 0 && s.row_end < s.slide_at ? s.row_end : s.slide_at + 1;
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
    STOP_SHORT,    // short strings are likely next: decode_short's turn
    STOP_OTHER,    // a code decode_short does not take, not read: decode_sound's turn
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

// Decodes while every chain is sound: each code below next free names a
// string defined since the last clear code, written out from its chunks.
static __attribute__((noinline)) int32_t decode_sound(LzwState& state) {
    LoopState s = state;
    LzwEntry* const entries = lzw_tables.entries;
    int32_t stop;
    uint32_t c;
    for (;;) {
        c = static_cast<uint32_t>(next_sound_code(s));
        const uint32_t next_free = static_cast<uint32_t>(s.next_free);
        LzwEntry* const defined = entries + next_free;
        uint32_t length;
        uint32_t child;
        Chunk chunk;
        if (__builtin_expect(c < next_free, 1)) {
        data_code:
            const LzwEntry* const e = entries + c;
            const uint32_t meta = e->meta;
            chunk = chunk_of(*e);
            uint8_t first = e->chunk[0];
            length = meta & 0xFFFF;
            if (__builtin_expect(length < CHUNK_BYTES, 1)) {
                chunk_store(s.out, chunk);
                child = meta + 1;
            } else {
                if (meta == CONTROL_META) {
                    if (static_cast<int32_t>(c) != s.clear_code) {
                        stop = STOP_END;
                        break;
                    }
                    // Clear codes can come every few codes: taken here, not
                    // by a return to the caller.
                    start_after_clear(s);
                    continue;
                }
                length = static_cast<uint32_t>(held_length(length));
                note_long_string(s, static_cast<int32_t>(length));
                if (length == CHUNK_BYTES) chunk_store(s.out, chunk);
                else first = write_long(s, static_cast<int32_t>(c), chunk, static_cast<int32_t>(length), meta);
                child = meta_of_child(meta, c);
            }
            define_entry(s, defined, first);
        } else if (c == next_free) {
            if (just_cleared(s)) {
                stop = STOP_END;
                break;
            }
            // The code being defined now: the old string, which is just
            // before out, and its own first character.
            const int32_t old = held_length(static_cast<uint32_t>(meta_length(s.child_meta))) - 1;
            const uint8_t first = s.out[-old];
            const uint32_t meta = s.child_meta;
            chunk = chunk_put(s.old_chunk, old & (CHUNK_BYTES - 1), first);
            std::memcpy(defined->chunk, &chunk, CHUNK_BYTES);
            put_entry_fields(defined, meta_and_prefix(meta, static_cast<uint32_t>(s.old_code)), first);
            length = static_cast<uint32_t>(old + 1);
            if (length <= CHUNK_BYTES) {
                chunk_store(s.out, chunk);
            } else {
                note_long_string(s, old + 1);
                if (old + 1 >= LONG_STRING) {
                    std::memcpy(s.out, s.out - old, static_cast<size_t>(old));
                    s.out[old] = first;
                } else {
                    write_chunks(s.out, chunk, old + 1, meta);
                }
            }
            child = meta_of_child(meta, c);
        } else {
            // The first code after a clear that is not below next free is
            // taken as 0.
            if (static_cast<int32_t>(c) < 0) {
                stop = static_cast<int32_t>(c) == SHORT_CODES_NEXT ? STOP_SHORT : STOP_DATA;
                break;
            }
            if (just_cleared(s)) {
                c = 0;
                goto data_code;
            }
            // Above next free. The first character of the old string is
            // for the damaged walk (right after a clear there is none).
            s.first_char = s.out[-old_length(s)];
            stop = STOP_DAMAGED;
            break;
        }
        s.old_code = static_cast<int32_t>(c);
        s.old_chunk = chunk;
        s.child_meta = child;
        s.out += length;
        s.next_free = static_cast<int32_t>(next_free + 1);
        if (__builtin_expect(next_free + 1 > s.mask, 0)) {
            if (s.width == LZW_MAX_WIDTH) {
                stop = STOP_FULL;
                break;
            }
            set_width(s, s.width + 1);
        }
        if (__builtin_expect(s.out >= s.check_at, 0) && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
    }
    s.code = static_cast<int32_t>(c);
    put_back(state, s);
    return stop;
}

// How many codes from bitpos on are staged and keep the code width (the
// last of them may widen it): so many are read with no check of either.
// At least one, once stage_code_bits has staged the next code.
LZW_INLINE int32_t codes_at_width(const LzwState& s) {
    const int32_t by_bits = s.bitpos <= s.fast_until ? (((s.fast_until - s.bitpos) * s.per_width) >> 16) + 1 : 1;
    const int32_t by_table = static_cast<int32_t>(s.mask) + 1 - s.next_free;
    return by_bits < by_table ? by_bits : by_table;
}

// Decodes while the codes are short strings (shorter than a chunk) and
// clear codes, exactly as decode_sound would, in runs that need no check of
// the staged bits or the code width: pictures of fine detail (noise,
// dithered scans) are almost all such codes. Any other code is left unread
// for decode_sound (STOP_OTHER).
static __attribute__((noinline)) int32_t decode_short(LzwState& state) {
    LoopState s = state;
    LzwEntry* const entries = lzw_tables.entries;
    const uint8_t* const staged = lzw_tables.staged;
    int32_t stop;
    uint32_t c = static_cast<uint32_t>(s.code);
    int32_t run = 0;  // codes left in the run
    for (;;) {
        if (run == 0 && __builtin_expect(static_cast<uint32_t>(s.next_free) > s.mask, 0)) {
            if (s.width == LZW_MAX_WIDTH) {
                stop = STOP_FULL;
                break;
            }
            set_width(s, s.width + 1);
        }
        if (s.out >= s.check_at && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
        if (run == 0) {
            if (s.bitpos > s.fast_until) {
                const int32_t r = stage_code_bits(s);
                if (r < 0) {
                    c = static_cast<uint32_t>(r);
                    stop = STOP_DATA;
                    break;
                }
            }
            run = codes_at_width(s);
        }
        {
            // The run's state in locals of its own, written back where it
            // ends: the registers go to the common case.
            int32_t bitpos = s.bitpos;
            const int32_t width = s.width;
            const uint32_t mask = s.mask;
            LzwEntry* defined = entries + s.next_free;  // next free's entry
            uint8_t* out = s.out;
            const uint8_t* const check_at = s.check_at;
            int32_t old_code = s.old_code;
            Chunk old_chunk = s.old_chunk;
            uint32_t child_meta = s.child_meta;
            int32_t other;
            for (;;) {
                const uint32_t at = static_cast<uint32_t>(bitpos);
                c = static_cast<uint32_t>(load_word(staged + (at >> 3)) >> (at & 7)) & mask;
                const LzwEntry* const e = entries + c;
                const uint32_t meta = e->meta;
                // Below next free a meta word under a chunk's length is a
                // short string's: shorter strings have no link.
                if (__builtin_expect(e >= defined || meta >= CHUNK_BYTES, 0)) {
                    other = 1;
                    break;
                }
                bitpos += width;
                const Chunk chunk = chunk_of(*e);
                chunk_store(out, chunk);
                std::memcpy(defined->chunk, &old_chunk, CHUNK_BYTES);
                defined->chunk[(child_meta - 1) & (CHUNK_BYTES - 1)] = e->chunk[0];
                put_entry_fields(defined, meta_and_prefix(child_meta, static_cast<uint32_t>(old_code)), e->chunk[0]);
                old_code = static_cast<int32_t>(c);
                old_chunk = chunk;
                child_meta = meta + 1;
                out += meta;
                ++defined;
                if (--run == 0 || out >= check_at) {
                    other = 0;
                    break;
                }
            }
            const uint32_t next_free = static_cast<uint32_t>(defined - entries);
            s.bitpos = bitpos;
            s.next_free = static_cast<int32_t>(next_free);
            s.out = out;
            s.old_code = old_code;
            s.old_chunk = old_chunk;
            s.child_meta = child_meta;
            if (other == 0) continue;
            // The code not taken, c, is at bitpos.
            if (c == next_free && !just_cleared(s) && child_meta < CHUNK_BYTES) {
                // The code being defined now, a short string: the old string,
                // just before out, and its own first character.
                const int32_t old = static_cast<int32_t>(child_meta) - 1;
                const uint8_t first = out[-old];
                const Chunk chunk = chunk_put(old_chunk, old, first);
                std::memcpy(defined->chunk, &chunk, CHUNK_BYTES);
                put_entry_fields(defined, meta_and_prefix(child_meta, static_cast<uint32_t>(old_code)), first);
                chunk_store(out, chunk);
                s.bitpos += width;
                s.old_code = static_cast<int32_t>(c);
                s.old_chunk = chunk;
                s.out = out + child_meta;
                s.child_meta = child_meta + 1;
                s.next_free = static_cast<int32_t>(next_free + 1);
                --run;
                continue;
            }
            if (entries[c].meta == CONTROL_META && static_cast<int32_t>(c) == s.clear_code) {
                s.bitpos += width;
                start_after_clear(s);
                run = 0;
                continue;
            }
            stop = STOP_OTHER;
            break;
        }
    }
    s.code = static_cast<int32_t>(c);
    put_back(state, s);
    return stop;
}

// Decodes while the table is full: no entry is defined and the old code
// stays until the next clear code.
static __attribute__((noinline)) int32_t decode_full(LzwState& state) {
    LoopState s = state;
    const LzwEntry* const entries = lzw_tables.entries;
    int32_t stop;
    int32_t c;
    for (;;) {
        c = next_code(s);
        if (c < 0) {
            stop = STOP_DATA;
            break;
        }
        const LzwEntry& e = entries[c];
        const uint32_t meta = e.meta;
        const Chunk chunk = chunk_of(e);
        int32_t length = meta_length(meta);
        if (length <= CHUNK_BYTES) {
            chunk_store(s.out, chunk);
        } else {
            if (meta == CONTROL_META) {
                stop = c == s.clear_code ? STOP_CLEAR : STOP_END;
                break;
            }
            length = held_length(static_cast<uint32_t>(length));
            write_long(s, c, chunk, length, meta);
        }
        s.out += length;
        if (s.out >= s.check_at && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
    }
    s.code = c;
    put_back(state, s);
    return stop;
}

// Decodes from a code above next free (s.code, when have_code) to the next
// clear code: the chains may now run through stale entries or loop, so
// strings are built by the walk over prefix and suffix, which stops where
// the stack is full.
static int32_t decode_damaged(LzwState& s, int32_t first_free, bool have_code) {
    LzwTables& t = lzw_tables;
    int32_t c = s.code;
    for (;;) {
        if (!have_code) {
            c = next_code(s);
            s.code = c;
            if (c == s.clear_code) return STOP_CLEAR;
            if (c == s.clear_code + 1) return STOP_END;
            if (c < 0) return STOP_DATA;
        }
        have_code = false;
        int32_t code = c;
        uint8_t* const stack = t.stack;
        int32_t sp = 0;
        if (code >= s.next_free) {
            // The code being defined now (or, in damaged data, beyond).
            code = s.old_code;
            stack[sp++] = s.first_char;
        }
        while (code >= first_free && sp < LZW_TABLE_SIZE - 1) {
            stack[sp++] = t.entries[code].suffix;
            code = t.entries[code].prefix;
        }
        stack[sp++] = static_cast<uint8_t>(code);
        while (sp > 0) *s.out++ = stack[--sp];
        if (static_cast<uint32_t>(s.next_free) <= s.mask) {
            s.first_char = static_cast<uint8_t>(code);
            t.entries[s.next_free].suffix = s.first_char;
            t.entries[s.next_free].prefix = static_cast<uint16_t>(s.old_code);
            ++s.next_free;
            s.old_code = c;
        }
        if (static_cast<uint32_t>(s.next_free) > s.mask && s.width < LZW_MAX_WIDTH) set_width(s, s.width + 1);
        if (s.out >= s.check_at) return STOP_CHECK;
    }
}

// Once the output has reached check_at: hands on every row now complete
// and, where the longest string might not fit, drops output older than
// what is kept and the current row. The row sink's negative result, or 0.
static int16_t settle_output(LzwState& s, int32_t w) {
    if (w != 0) {
        while (s.out >= s.row_end) {
            const int16_t r = hand_on(s.row_end - w, w);
            if (r < 0) return r;
            s.row_end += w;
        }
    }
    if (s.out > s.slide_at) {
        uint8_t* keep_from = s.out - LZW_KEPT;
        if (w != 0 && keep_from > s.row_end - w) keep_from = s.row_end - w;
        const int32_t moved = static_cast<int32_t>(keep_from - s.buffer);
        std::memmove(s.buffer, keep_from, static_cast<size_t>(s.out - keep_from));
        s.base += static_cast<uint64_t>(moved);
        s.out -= moved;
        if (w != 0) s.row_end -= moved;
    }
    s.check_at = w != 0 && s.row_end < s.slide_at ? s.row_end : s.slide_at + 1;
    return 0;
}

// Room for the row being filled (w bytes), the output kept before it, the
// output between slides and the spare room after the slide point.
static int32_t row_buffer_capacity(int32_t w) { return w + LZW_KEPT + LZW_ROOM + LZW_SPARE; }

// The roots up to the clear code hold their one character; the clear and
// end codes get the meta word the loops find them by.
static void set_up_roots(int32_t clear_code, int32_t end_code) {
    LzwTables& t = lzw_tables;
    for (int32_t k = t.roots_ready; k < clear_code; ++k) {
        std::memset(t.entries[k].chunk, 0, CHUNK_BYTES);
        t.entries[k].chunk[0] = static_cast<uint8_t>(k);
        t.entries[k].meta = 1;
    }
    // Entries from first free on are overwritten as they are defined.
    t.roots_ready = static_cast<int16_t>(clear_code);
    t.entries[clear_code].meta = CONTROL_META;
    t.entries[end_code].meta = CONTROL_META;
}

// The state at the start of the data, with the code reader empty (as
// init_lzw_codes left it) and the row buffer's first row the one filled.
// A width of 0 never completes a row.
static void start_state(LzwState& s, int16_t size, uint8_t* buffer, int32_t capacity, int32_t w) {
    const LzwTables& t = lzw_tables;
    s.bitpos = 0;
    s.valid_bits = 0;
    s.fast_until = -LZW_MAX_WIDTH;
    s.block_at = 0;
    s.new_sub_block = false;
    s.block_bytes = 0;
    s.block_output = 0;
    s.clear_code = t.clear_code;
    s.first_free = t.first_free;
    s.first_width = size + 1;
    set_width(s, t.code_width);
    s.next_free = t.next_free;
    s.old_code = 0;
    s.old_chunk = Chunk{};
    s.child_meta = 2;
    s.first_char = 0;
    s.buffer = buffer;
    s.out = buffer;
    s.slide_at = buffer + capacity - LZW_SPARE;
    s.row_end = w != 0 ? buffer + w : nullptr;
    s.check_at = w != 0 && s.row_end < s.slide_at ? s.row_end : s.slide_at + 1;
    s.base = 0;
    s.row_length = w;
    s.sink_result = 0;
    s.code = 0;
    // Data that does not begin with a clear code starts as if it followed one.
    start_after_clear(s);
}

// From a code above next free to the next clear, end code or end of the
// data, settling the output whenever it reaches check_at. Returns the stop,
// with the row sink's negative result in *result.
static int32_t decode_until_clear(LzwState& s, int16_t* result) {
    int32_t stop = decode_damaged(s, s.first_free, true);
    while (stop == STOP_CHECK && (*result = settle_output(s, s.row_length)) == 0)
        stop = decode_damaged(s, s.first_free, false);
    return stop;
}

// Runs the decoding loops to the end code, the end of the data or a stop by
// the row sink. Returns DR_OK or the row sink's negative result; *ended
// tells whether the end code was met.
static int16_t decode_codes(LzwState& s, bool* ended) {
    int16_t result = DR_OK;
    bool full = false;
    // Which of decode_sound and decode_short takes the codes, while the
    // table is not full.
    bool short_codes = false;
    for (;;) {
        // Through a pointer: the web page's optimizer then keeps each loop a
        // function of its own, which Asyncify can be told to leave alone.
        int32_t (*const loop)(LzwState&) = full ? decode_full : short_codes ? decode_short : decode_sound;
        const int32_t stop = loop(s);
        if (s.sink_result < 0) return s.sink_result;
        if (stop == STOP_SHORT) short_codes = true;
        if (stop == STOP_OTHER) short_codes = false;
        if (stop == STOP_DAMAGED) {
            const int32_t damaged_stop = decode_until_clear(s, &result);
            if (result < 0) return result;
            *ended = damaged_stop == STOP_END;
            if (damaged_stop == STOP_END || damaged_stop == STOP_DATA) return result;
            // A clear code.
        } else if (s.out >= s.check_at && (result = settle_output(s, s.row_length)) < 0) {
            return result;
        }
        if (stop == STOP_END) {
            *ended = true;
            return result;
        }
        if (stop == STOP_DATA) return result;
        if (stop == STOP_FULL) full = true;
        if (stop == STOP_CLEAR || stop == STOP_DAMAGED) {
            start_after_clear(s);
            full = false;
        }
    }
}

// Leaves the code reader as taking one byte at a time would leave it, and
// the table's next free entry and code width where the loops ended.
static void leave_reader_and_table(const LzwState& s) {
    CodeReader& reader = code_reader;
    if (s.new_sub_block) {
        const int32_t taken = (s.bitpos + 7) >> 3;
        reader.position = taken - s.block_at;
        reader.bytes_left = static_cast<int16_t>((s.valid_bits >> 3) - taken);
        if (taken > 0) reader.current_byte = lzw_tables.staged[taken - 1];
        reader.bits_left = static_cast<uint16_t>((8 - (s.bitpos & 7)) & 7);
    }
    LzwTables& t = lzw_tables;
    t.next_free = static_cast<int16_t>(just_cleared(s) ? s.first_free : s.next_free);
    t.code_width = static_cast<int16_t>(s.width);
    t.limit = static_cast<int16_t>(s.mask + 1);
}

int16_t decode_lzw_image(uint16_t row_length) {
    const int16_t size = read_gif_byte();
    if (size < 0) return size;
    if (size < LZW_MIN_CODE_SIZE || size > LZW_MAX_CODE_SIZE) return DR_BAD_CODE_SIZE;
    init_lzw_codes(size);

    // The row buffer holds the row being filled and, before it, the most
    // recent output: a long string already decoded is copied from there.
    // Rows are handed on from inside it.
    const int32_t w = row_length;
    const int32_t capacity = row_buffer_capacity(w);
    uint8_t* const buffer = static_cast<uint8_t*>(gif_obtain(static_cast<size_t>(capacity)));
    if (buffer == nullptr) return DR_NO_MEMORY;
    row_storage = buffer;

    LzwTables& t = lzw_tables;
    const int32_t end_code = t.end_code;
    set_up_roots(t.clear_code, end_code);
    LzwState s;
    start_state(s, size, buffer, capacity, w);
    // The end code's entry takes the first code after each clear code (see
    // start_after_clear); what the table holds there is put back at the end.
    const uint16_t end_prefix = t.entries[end_code].prefix;
    const uint8_t end_suffix = t.entries[end_code].suffix;
    bool ended = false;
    int16_t result = decode_codes(s, &ended);
    t.entries[end_code].prefix = end_prefix;
    t.entries[end_code].suffix = end_suffix;
    // At the end code a partly filled row is still handed on; with a width
    // of 0 nothing is.
    if (ended && w > 0 && s.out != s.row_end - w) {
        const int16_t r = hand_on(s.row_end - w, static_cast<int32_t>(s.out - (s.row_end - w)));
        if (r < 0) result = r;
    }
    leave_reader_and_table(s);
    row_storage = nullptr;
    std::free(buffer);
    if (ended && result == DR_OK) skip_data_sub_blocks();
    return result;
}
