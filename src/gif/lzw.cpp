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
// This file is the driver: it sets the table up for an image, runs the
// loops of lzw_loops.cpp in turn (the steps they share are lzw_steps.h's),
// hands on the rows they complete, slides the row buffer, and passes over
// what follows the end code. The loops stop only to slide the row buffer,
// at the end of the data, for damaged codes and to hand over to one
// another; rows are handed on and clear codes taken inside them. Where a
// sub-block's codes were short strings (under two bytes each: noise,
// dithered scans), the next ones go to a loop of its own for them, which
// takes them in runs with fewer checks, until a code it does not take.
#include "gif/lzw.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gif/gif_hooks.h"
#include "gif/gif_stream.h"
#include "gif/lzw_steps.h"

LzwTables lzw_tables;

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
    static_assert(std::is_trivially_copyable<LzwTables>::value, "the tables are plain bytes");
    if (lzw_tables_used) std::memset(static_cast<void*>(&lzw_tables), 0, sizeof lzw_tables);
    lzw_tables_used = false;
}

void init_lzw_codes(int16_t size) {
    LzwTables& t = lzw_tables;
    lzw_tables_used = true;
    t.code_width = static_cast<int16_t>(size + 1);
    t.clear_code = static_cast<int16_t>(1 << size);
    t.end_code = static_cast<int16_t>(t.clear_code + 1);
    t.first_free = static_cast<int16_t>(t.clear_code + 2);
    t.next_free = t.first_free;
}

// The end code need not lie in the last data sub-block: the rest of the
// data, up to and including the zero-length sub-block, is passed over so
// that the block parser goes on with the next block (or the end of the
// file ends it).
static void skip_data_sub_blocks() {
    for (;;) {
        const int16_t count = read_gif_byte();
        if (count <= 0 || skip_gif_bytes(count) < count) return;
    }
}

int32_t stage_sub_block(int32_t from, int32_t kept) {
    uint8_t* const staged = lzw_tables.staged;
    std::memmove(staged, staged + from, static_cast<size_t>(kept));
    const int16_t count = read_gif_byte();
    if (count < 0) return count;
    // A zero-length sub-block is the end of the image data. It is reported
    // like the end of the file, so the image ends there and the next block
    // byte is left for the block parser (reading on would swallow it).
    if (count == 0 || read_gif_bytes(staged + kept, count) < count) return DR_END_OF_FILE;
    return count;
}

int16_t hand_on(const uint8_t* row, int32_t count) {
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
    s.check_at = w != 0 && s.row_end <= s.slide_at ? s.row_end : s.slide_at + 1;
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
    s.check_at = w != 0 && s.row_end <= s.slide_at ? s.row_end : s.slide_at + 1;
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
    // Which of decode_intact and decode_short_strings takes the codes, while the
    // table is not full.
    bool short_codes = false;
    for (;;) {
        // Through a pointer: the web page's optimizer then keeps each loop a
        // function of its own, which Asyncify can be told to leave alone.
        int32_t (*const loop)(LzwState&) = full          ? decode_table_full
                                           : short_codes ? decode_short_strings
                                                         : decode_intact;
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

// Leaves the table's next free entry and code width where the loops ended
// (the tests read them back).
static void leave_table(const LzwState& s) {
    LzwTables& t = lzw_tables;
    t.next_free = static_cast<int16_t>(just_cleared(s) ? s.first_free : s.next_free);
    t.code_width = static_cast<int16_t>(s.width);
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
    leave_table(s);
    row_storage = nullptr;
    std::free(buffer);
    if (ended && result == DR_OK) skip_data_sub_blocks();
    return result;
}
