// LZW decoder for GIF raster data: codes packed least significant bit first
// across data sub-blocks, expanded through a 4096-entry string table by
// walking the prefix chain onto a stack, straight into the row buffer.
#include "gif/lzw.h"

#include <cstdlib>
#include <cstring>

#include "gif/gif_stream.h"

CodeReader code_reader;
LzwTables lzw_tables;
const uint16_t lzw_masks[LZW_MAX_WIDTH + 1] = {0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
                                               0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

static constexpr int16_t LZW_MIN_CODE_SIZE = 2;
static constexpr int16_t LZW_MAX_CODE_SIZE = 9;
// place_row takes a signed 16-bit count, so very long rows go in pieces.
static constexpr int32_t ROW_PIECE = INT16_MAX;

// Length of each code's string; exact for every code reachable while the
// prefix chains are sound (each entry's prefix below the entry itself).
static uint16_t string_length[LZW_TABLE_SIZE];
// Output position at which each code's string was output when its entry
// was defined, or NOT_IN_HISTORY.
static uint64_t history_at[LZW_TABLE_SIZE];
static constexpr uint64_t NOT_IN_HISTORY = UINT64_MAX;
// Recent output kept before the current row, for copying strings from.
static constexpr int32_t LZW_HISTORY = 16384;
// The first HEAD_BYTES bytes of each code's string (bytes past the string's
// end are left over from its prefix). Strings that fit are written out from
// here in one 16-byte store, never read back from the
// output: reading output that the last few codes have just written, at
// other offsets than they wrote it, stalls the processor for each code.
static constexpr int32_t HEAD_BYTES = 16;
static_assert(HEAD_BYTES <= LZW_TABLE_SIZE, "a head's store stays within the spare room");
// A head is one 16-byte vector (byte k of the vector is byte k in memory),
// so it is loaded, stored and given a new last byte in a few instructions.
typedef uint8_t StringHead __attribute__((vector_size(HEAD_BYTES), aligned(HEAD_BYTES)));
static StringHead heads[LZW_TABLE_SIZE];

// head_masks.at[k] selects byte k; head_masks.at[HEAD_BYTES] selects none.
struct HeadMasks {
    alignas(HEAD_BYTES) uint8_t at[HEAD_BYTES + 1][HEAD_BYTES];
};
static constexpr HeadMasks make_head_masks() {
    HeadMasks m{};
    for (int32_t k = 0; k < HEAD_BYTES; ++k) m.at[k][k] = 0xFF;
    return m;
}
static constexpr HeadMasks head_masks = make_head_masks();

// The head with byte `at` set to b; past the head's end it is unchanged.
static inline StringHead head_put(StringHead head, int32_t at, uint8_t b) {
    StringHead mask;
    std::memcpy(&mask, head_masks.at[at < HEAD_BYTES ? at : HEAD_BYTES], HEAD_BYTES);
    const StringHead value = StringHead{} + b;
    return (head & ~mask) | (value & mask);
}

void init_lzw_codes(int16_t size) {
    LzwTables& t = lzw_tables;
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
    InputBuffer& in = input_buffer;
    if (in.left >= count) {
        // The same bytes the per-byte reads would hand out, in one copy.
        std::memcpy(r.sub_block, in.bytes + in.position, static_cast<size_t>(count));
        in.position += count;
        in.left = static_cast<int16_t>(in.left - count);
    } else {
        for (int16_t i = 0; i < count; ++i) {
            const int16_t b = read_gif_byte();
            if (b < 0) return b;
            r.sub_block[i] = static_cast<uint8_t>(b);
        }
    }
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

// The decoder keeps this state in locals while it runs; this is the same
// reader for callers outside it.
int16_t read_lzw_code() {
    const int16_t width = lzw_tables.code_width;
    CodeReader& r = code_reader;
    if (r.bits_left == 0) {
        if (r.bytes_left <= 0) {
            const int16_t e = get_sub_block();
            if (e < 0) return e;
        }
        r.current_byte = r.sub_block[r.position++];
        r.bits_left = 8;
        --r.bytes_left;
    }
    uint32_t value = static_cast<uint32_t>(r.current_byte >> (8 - r.bits_left));
    while (width > r.bits_left) {
        if (r.bytes_left <= 0) {
            const int16_t e = get_sub_block();
            if (e < 0) return e;
        }
        r.current_byte = r.sub_block[r.position++];
        value |= static_cast<uint32_t>(r.current_byte) << r.bits_left;
        r.bits_left = static_cast<uint16_t>(r.bits_left + 8);
        --r.bytes_left;
    }
    r.bits_left = static_cast<uint16_t>(r.bits_left - width);
    return static_cast<int16_t>(value & lzw_masks[width]);
}


static int16_t hand_on(const uint8_t* row, int32_t count) {
    while (count > 0) {
        const int32_t piece = count < ROW_PIECE ? count : ROW_PIECE;
        const int16_t r = place_row(row, static_cast<int16_t>(piece));
        if (r != 0) return r;
        row += piece;
        count -= piece;
    }
    return 0;
}

int16_t decode_lzw_image(uint16_t row_length) {
    const int16_t size = read_gif_byte();
    if (size < 0) return size;
    if (size < LZW_MIN_CODE_SIZE || size > LZW_MAX_CODE_SIZE) return DR_BAD_CODE_SIZE;
    init_lzw_codes(size);

    // The row buffer holds the row being filled and, before it, the most
    // recent output: a string already decoded is copied from there instead
    // of walking its prefix chain. Rows are handed on from inside it.
    // A width of 0 never completes a row; the data is still decoded to its
    // end code and nothing is handed on.
    const int32_t w = row_length;
    // Twice the history, so that each slide frees at least as much as it moves.
    const int32_t capacity = w + 2 * LZW_HISTORY + LZW_TABLE_SIZE;
    uint8_t* const buffer = static_cast<uint8_t*>(gif_obtain(static_cast<size_t>(capacity)));
    if (buffer == nullptr) return DR_NO_MEMORY;

    LzwTables& t = lzw_tables;
    uint16_t* const prefix = t.prefix;
    uint8_t* const suffix = t.suffix;
    uint8_t* const stack = t.stack;
    const int32_t clear_code = t.clear_code;
    const int32_t end_code = t.end_code;
    const int32_t first_free = t.first_free;
    int32_t next_free = t.next_free;
    int16_t width = t.code_width;
    int32_t limit = t.limit;
    int32_t old_code = 0;
    uint8_t first_char = 0;
    // Data need not begin with a clear code: its first code is then taken
    // as the first after a clear (output, no entry defined).
    bool first_code = true;
    // Set by a code above next free: from then until the next clear code the
    // prefix chains may run through stale entries or loop, so only the
    // capped walk onto the stack is used.
    bool damaged = false;
    for (int32_t k = 0; k < clear_code; ++k) {
        string_length[k] = 1;
        heads[k] = StringHead{};
        heads[k][0] = static_cast<uint8_t>(k);
    }

    int32_t fill = 0;       // next free place in buffer
    // End of the row being filled (it starts w before); with a width of 0
    // no row ever completes.
    int32_t row_end = w != 0 ? w : INT32_MAX;
    // Past this fill the longest string might not fit.
    const int32_t slide_at = capacity - LZW_TABLE_SIZE;
    uint64_t base = 0;      // output position of buffer[0]
    // Output position of the old code's string; none before the first code.
    uint64_t old_at = NOT_IN_HISTORY;
    int16_t result = DR_OK;
    bool ended = false;  // by the end code

    // The code reader's state lives in locals while the image is decoded
    // (the stores into the buffer would otherwise make every code reload
    // it) and goes back to code_reader when the decoder stops. acc holds the
    // bits not yet consumed, acc_bits of them. While at least eight bytes
    // are left in the sub-block, seven are fetched at once, with no branch
    // on how many a code needs; above acc_bits acc then holds low bits of
    // the byte after them, which the next fetch puts there again.
    CodeReader& reader = code_reader;
    const uint8_t* in = reader.sub_block + reader.position;
    int32_t in_left = reader.bytes_left;
    uint64_t acc = 0;
    int32_t acc_bits = 0;
    uint8_t last_byte = reader.current_byte;
    bool fetched_ahead = false;  // the last fetch was of seven bytes

    // Whole bytes fetched ahead go back to the sub-block, leaving the state
    // byte-at-a-time fetching would have: fewer than eight bits, and the
    // last byte fetched is one that has been used. The bytes given back all
    // came from the current sub-block, after at least one used byte.
    auto give_back = [&]() {
        if (!fetched_ahead) return;
        const int32_t unused = acc_bits >> 3;
        in -= unused;
        in_left += unused;
        acc_bits &= 7;
        acc &= (uint64_t{1} << acc_bits) - 1;
        last_byte = in[-1];
        fetched_ahead = false;
    };

    // The next code, or the reader's negative result when the data ends.
    auto next_code = [&]() -> int32_t {
        if (acc_bits < width) {
            if (in_left >= 8) {
                uint64_t word = 0;
                for (int k = 0; k < 8; ++k) word |= uint64_t{in[k]} << (8 * k);
                acc |= word << acc_bits;
                const int32_t taken = (63 - acc_bits) >> 3;
                in += taken;
                in_left -= taken;
                acc_bits += 8 * taken;
                fetched_ahead = true;
            } else {
                give_back();
                while (acc_bits < width) {
                    if (in_left <= 0) {
                        const int16_t e = get_sub_block();
                        if (e < 0) return e;
                        in = reader.sub_block;
                        in_left = reader.bytes_left;
                    }
                    last_byte = *in++;
                    --in_left;
                    acc |= uint64_t{last_byte} << acc_bits;
                    acc_bits += 8;
                }
            }
        }
        const int32_t code = static_cast<int32_t>(acc & lzw_masks[width]);
        acc >>= width;
        acc_bits -= width;
        return code;
    };

    for (;;) {
        // Room for the longest string: drop output older than the history
        // and the current row.
        if (fill > slide_at) {
            int32_t keep_from = fill - LZW_HISTORY;
            if (w != 0 && keep_from > row_end - w) keep_from = row_end - w;
            std::memmove(buffer, buffer + keep_from, static_cast<size_t>(fill - keep_from));
            base += static_cast<uint64_t>(keep_from);
            fill -= keep_from;
            if (w != 0) row_end -= keep_from;
        }
        const uint64_t at = base + static_cast<uint64_t>(fill);

        int32_t c = next_code();
        if (c == end_code) break;
        if (c < 0) goto done;  // end of data: a partly filled row is dropped
        if (c == clear_code || first_code) {
            if (c == clear_code) {
                width = static_cast<int16_t>(size + 1);
                next_free = first_free;
                limit = int32_t{1} << width;
                do c = next_code();
                while (c == clear_code);
                if (c < 0) goto done;
                if (c == end_code) break;
            }
            first_code = false;
            if (c >= next_free) c = 0;
            damaged = false;
            old_code = c;
            old_at = at;
            first_char = static_cast<uint8_t>(c);
            buffer[fill++] = first_char;
        } else {
            int32_t code = c;
            if (code > next_free) damaged = true;
            if (!damaged) {
                // Every chain is sound, so the string's length is known and
                // its text is the one output when its entry was defined
                // (roots: their own byte). A KwKwK code is the old string
                // and its first character.
                const bool kwkwk = code == next_free;
                const int32_t source = kwkwk ? old_code : code;
                const int32_t copied = string_length[source];
                uint8_t* const out = buffer + fill;
                if (copied + (kwkwk ? 1 : 0) <= HEAD_BYTES) {
                    // One store; the bytes past the string land in the
                    // spare room and are overwritten later.
                    StringHead head = heads[source];
                    if (kwkwk) head = head_put(head, copied, first_char);
                    std::memcpy(out, &head, HEAD_BYTES);
                    code = head[0];
                } else {
                    // A long string: its text is the one output when its
                    // entry was defined, if that is still in the buffer.
                    const uint64_t from = kwkwk ? old_at : history_at[source];
                    if (from != NOT_IN_HISTORY && from >= base) {
                        const uint8_t* const src = buffer + static_cast<size_t>(from - base);
                        std::memcpy(out, src, static_cast<size_t>(copied));
                        if (kwkwk) out[copied] = first_char;
                        code = src[0];
                    } else {
                        uint8_t* p = out + copied + (kwkwk ? 1 : 0);
                        if (kwkwk) {
                            *--p = first_char;
                            code = old_code;
                        }
                        while (code >= first_free) {
                            *--p = suffix[code];
                            code = prefix[code];
                        }
                        *--p = static_cast<uint8_t>(code);
                    }
                }
                // code is now the string's first character (or its root).
                fill += copied + (kwkwk ? 1 : 0);
            } else {
                int32_t sp = 0;
                if (code >= next_free) {
                    // The code being defined now (or, in damaged data, beyond).
                    code = old_code;
                    stack[sp++] = first_char;
                }
                // Damaged data can link the chain through stale entries, even
                // in a loop: the walk stops where the stack is full.
                while (code >= first_free && sp < LZW_TABLE_SIZE - 1) {
                    stack[sp++] = suffix[code];
                    code = prefix[code];
                }
                stack[sp++] = static_cast<uint8_t>(code);
                while (sp > 0) buffer[fill++] = stack[--sp];
            }
            if (next_free < limit) {
                first_char = static_cast<uint8_t>(code);
                suffix[next_free] = first_char;
                prefix[next_free] = static_cast<uint16_t>(old_code);
                const int32_t old_length = string_length[old_code];
                string_length[next_free] = static_cast<uint16_t>(old_length + 1);
                // Past HEAD_BYTES the head is never used.
                heads[next_free] = head_put(heads[old_code], old_length, first_char);
                history_at[next_free] = damaged ? NOT_IN_HISTORY : old_at;
                ++next_free;
                old_code = c;
                old_at = at;
            }
            if (next_free >= limit && width < LZW_MAX_WIDTH) {
                limit <<= 1;
                ++width;
            }
        }
        // Hand on every row that is now complete.
        while (fill >= row_end) {
            const int16_t r = hand_on(buffer + (row_end - w), w);
            if (r < 0) {
                result = r;
                goto done;
            }
            row_end += w;
        }
    }
    // End code: a partly filled row is still handed on.
    ended = true;
    if (w > 0 && fill != row_end - w) {
        const int16_t r = hand_on(buffer + (row_end - w), fill - (row_end - w));
        if (r < 0) result = r;
    }

done:
    give_back();
    reader.position = static_cast<int>(in - reader.sub_block);
    reader.bytes_left = static_cast<int16_t>(in_left);
    reader.current_byte = last_byte;
    reader.bits_left = static_cast<uint16_t>(acc_bits);
    t.next_free = static_cast<int16_t>(next_free);
    t.code_width = width;
    t.limit = static_cast<int16_t>(limit);
    std::free(buffer);
    if (ended && result == DR_OK) skip_data_sub_blocks();
    return result;
}
