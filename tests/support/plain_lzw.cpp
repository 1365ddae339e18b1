/*
 * Decodes GIF raster data in small steps, so that its rows and result can be compared with another
 * decoder's. plain_lzw_decode reads the code size, then loops on read_code, which calls
 * new_sub_block whenever the buffered bytes run out. Each code's string is unwound onto the stack
 * and emitted into d.row, and hand_on passes rows to the sink, whose non-zero result ends the
 * decoding at once.
 */
#include "support/plain_lzw.h"

#include "gif/gif_stream.h"

namespace {

int next_byte(PlainLzwInput& in) { return in.at < in.size ? in.data[in.at++] : -1; }

// The next sub-block into d.sub_block; -1 at the zero-length one or the end.
int new_sub_block(PlainLzw& d, PlainLzwInput& in) {
    d.position = 0;
    const int count = next_byte(in);
    if (count <= 0) return -1;
    for (int i = 0; i < count; ++i) {
        const int b = next_byte(in);
        if (b < 0) return -1;
        d.sub_block[i] = static_cast<uint8_t>(b);
    }
    d.bytes_left = count;
    return 0;
}

// The unread bits of current are its top bits_left ones. At width 3 the byte 0x8C gives 4, then 1,
// and leaves two bits worth 2; a next byte 0x2D goes above them, making 182, whose low three bits
// give 6.
int read_code(PlainLzw& d, PlainLzwInput& in) {
    if (d.bits_left == 0) {
        if (d.bytes_left <= 0 && new_sub_block(d, in) < 0) return -1;
        d.current = d.sub_block[d.position++];
        d.bits_left = 8;
        --d.bytes_left;
    }
    uint32_t value = static_cast<uint32_t>(d.current) >> (8 - d.bits_left);
    while (d.width > d.bits_left) {
        if (d.bytes_left <= 0 && new_sub_block(d, in) < 0) return -1;
        d.current = d.sub_block[d.position++];
        value |= static_cast<uint32_t>(d.current) << d.bits_left;
        d.bits_left += 8;
        --d.bytes_left;
    }
    d.bits_left -= d.width;
    return static_cast<int>(value & ((1u << d.width) - 1));
}

// The sink's count is an int16_t, so a row of 40000 goes out as 32767 and then 7233 indices.
int16_t hand_on(const PlainLzw& d, int count, PlainLzwSink sink, void* context) {
    for (int from = 0; from < count;) {
        const int piece = count - from < 32767 ? count - from : 32767;
        const int16_t r = sink(context, d.row.data() + from, static_cast<int16_t>(piece));
        if (r != 0) return r;
        from += piece;
    }
    return 0;
}

}  // namespace

int16_t plain_lzw_decode(PlainLzw& d, PlainLzwInput& in, int w, PlainLzwSink sink, void* context) {
    const int size = next_byte(in);
    if (size < 0) return DR_END_OF_FILE;
    if (size < 2 || size > 9) return DR_BAD_CODE_SIZE;
    const int clear = 1 << size, end = clear + 1, first_free = clear + 2;
    d.next_free = first_free;
    d.width = size + 1;
    int limit = 1 << d.width;
    d.bits_left = d.bytes_left = 0;
    d.row.assign(static_cast<size_t>(w), 0);
    int fill = 0, old = 0;
    uint8_t first = 0;
    auto emit = [&](uint8_t c) -> int16_t {
        if (w == 0) return 0;
        d.row[static_cast<size_t>(fill++)] = c;
        if (fill < w) return 0;
        fill = 0;
        return hand_on(d, w, sink, context);
    };
    bool after_clear = true;
    for (;;) {
        int c = read_code(d, in);
        if (c == end) break;
        if (c < 0) return DR_OK;  // the partly filled row is dropped
        if (c == clear) {
            d.width = size + 1;
            limit = 1 << d.width;
            d.next_free = first_free;
            after_clear = true;
            continue;
        }
        if (after_clear) {
            after_clear = false;
            if (c >= d.next_free) c = 0;
            old = c;
            first = static_cast<uint8_t>(c);
            if (const int16_t r = emit(first)) return r;
            continue;
        }
        int k = c, sp = 0;
        // A code not yet in the table stands for the previous string followed by its own first
        // character, pushed first here so that it is popped last.
        if (k >= d.next_free) {
            k = old;
            d.stack[sp++] = first;
        }
        // Stopping at 4095 leaves one slot for the root character pushed after the loop.
        while (k >= first_free && sp < 4095) {
            d.stack[sp++] = d.suffix[k];
            k = d.prefix[k];
        }
        d.stack[sp++] = static_cast<uint8_t>(k);
        // At size 2, entries 6 and 7 bring next_free to the limit 8, so the next code is read at 4
        // bits. At 4096 the table is full and stays as it is until a clear code.
        if (d.next_free < limit) {
            first = static_cast<uint8_t>(k);
            d.suffix[d.next_free] = first;
            d.prefix[d.next_free] = static_cast<uint16_t>(old);
            ++d.next_free;
            old = c;
        }
        if (d.next_free >= limit && d.width < 12) {
            limit <<= 1;
            ++d.width;
        }
        while (sp > 0)
            if (const int16_t r = emit(d.stack[--sp])) return r;
    }
    // At the end code a partly filled row is handed on, and the rest of the
    // data passed over up to its zero-length sub-block.
    if (w > 0 && fill > 0) {
        if (const int16_t r = hand_on(d, fill, sink, context)) return r;
    }
    while (new_sub_block(d, in) == 0) {
    }
    d.bits_left = d.bytes_left = 0;
    return DR_OK;
}
