// The counting row sink, the watch on the decoder's entry and the
// plain decoder it is checked against.
#include "fuzz/decoder_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_machine.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"

namespace {

constexpr int32_t MAX_ROW_LENGTH = 65535;
// An image stops at the first row end past the budget, so it hands on at
// most the budget and one row.
constexpr int32_t SINK_CAPACITY = DECODER_CHECK_INDEX_BUDGET + MAX_ROW_LENGTH;

// What a row sink sees of one image: indices in order, a row end after
// every row_length of them.
struct SinkModel {
    int32_t row_length;
    int32_t in_row;       // indices of the current row so far
    int32_t budget_left;  // for the whole input
    bool stopped;         // a row end gave DR_ABORTED
    int32_t count;        // indices kept
    uint8_t kept[SINK_CAPACITY];
};

SinkModel decoder_sink;    // fed by the decoder under test
SinkModel reference_sink;  // fed by the plain decoder

const uint8_t* file_data = nullptr;
size_t file_size = 0;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_decoder: %s\n", what);
    std::abort();
}

void sink_begin(SinkModel& s, int32_t row_length, int32_t budget_left) {
    s.row_length = row_length;
    s.in_row = 0;
    s.budget_left = budget_left;
    s.stopped = false;
    s.count = 0;
}

int16_t sink_take(SinkModel& s, const uint8_t* indices, int32_t n) {
    if (s.stopped) fault("indices handed on after the row sink stopped the image");
    if (n < 1) fault("a row sink call with no indices");
    if (s.row_length == 0) fault("indices handed on for an image of width 0");
    while (n > 0) {
        int32_t part = s.row_length - s.in_row;
        if (part > n) part = n;
        std::memcpy(s.kept + s.count, indices, static_cast<size_t>(part));
        s.count += part;
        s.in_row += part;
        s.budget_left -= part;
        indices += part;
        n -= part;
        if (s.in_row == s.row_length) {
            s.in_row = 0;
            if (s.budget_left <= 0) {
                s.stopped = true;
                return DR_ABORTED;
            }
        }
    }
    return DR_OK;
}

// ---- The plain decoder ------------------------------------------------------
// Codes read as the bits come, least significant first; every code's string
// pushed onto a stack by its prefix chain and popped into the row. The
// choices the program makes where the format leaves it free are the same:
// a zero-length sub-block ends the data as end of file does, a walk of the
// chain stops where the stack is full, data without a leading clear code
// starts as after one, and the sub-blocks after the end code are passed over.

struct PlainDecoder {
    uint16_t prefix[LZW_TABLE_SIZE];
    uint8_t suffix[LZW_TABLE_SIZE];
    uint8_t stack[LZW_TABLE_SIZE];
    uint8_t sub_block[LZW_SUB_BLOCK_SIZE];
    int32_t position;
    int32_t bytes_left;
    uint8_t current;
    int32_t bits_left;
    uint8_t row[MAX_ROW_LENGTH];
    size_t at;  // next byte of the file
};

PlainDecoder plain;

int32_t plain_byte() { return plain.at < file_size ? file_data[plain.at++] : -1; }

int32_t plain_sub_block() {
    plain.position = 0;
    const int32_t count = plain_byte();
    if (count < 0) return count;
    if (count == 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = plain_byte();
        if (b < 0) return b;
        plain.sub_block[i] = static_cast<uint8_t>(b);
    }
    plain.bytes_left = count;
    return 0;
}

int32_t plain_next_byte() {
    if (plain.bytes_left <= 0) {
        const int32_t e = plain_sub_block();
        if (e < 0) return e;
    }
    plain.current = plain.sub_block[plain.position++];
    --plain.bytes_left;
    return 0;
}

int32_t plain_code(int32_t width) {
    if (plain.bits_left == 0) {
        const int32_t e = plain_next_byte();
        if (e < 0) return e;
        plain.bits_left = 8;
    }
    uint32_t value = static_cast<uint32_t>(plain.current) >> (8 - plain.bits_left);
    while (width > plain.bits_left) {
        const int32_t e = plain_next_byte();
        if (e < 0) return e;
        value |= static_cast<uint32_t>(plain.current) << plain.bits_left;
        plain.bits_left += 8;
    }
    plain.bits_left -= width;
    return static_cast<int32_t>(value & ((1u << width) - 1));
}

int16_t plain_decode(int32_t w) {
    const int32_t size = plain_byte();
    if (size < 0) return static_cast<int16_t>(size);
    if (size < 2 || size > 9) return DR_BAD_CODE_SIZE;
    const int32_t clear_code = 1 << size, end_code = clear_code + 1, first_free = clear_code + 2;
    int32_t next_free = first_free, width = size + 1, limit = 1 << width;
    plain.bits_left = 0;
    plain.bytes_left = 0;
    int32_t old_code = 0;
    uint8_t first_char = 0;
    int32_t fill = 0;
    // A width of 0 has no row to fill: the data is decoded and nothing handed on.
    auto emit = [&](uint8_t ch) -> int16_t {
        if (w == 0) return DR_OK;
        plain.row[fill++] = ch;
        if (fill < w) return DR_OK;
        fill = 0;
        return sink_take(reference_sink, plain.row, w);
    };
    // Data without a leading clear code starts as if it had one.
    bool after_clear = true;
    bool ended = false;
    for (;;) {
        int32_t c = plain_code(width);
        if (c == end_code) {
            ended = true;
            break;
        }
        if (c < 0) return DR_OK;  // the partly filled row is dropped
        if (c == clear_code) {
            width = size + 1;
            next_free = first_free;
            limit = 1 << width;
            after_clear = true;
            continue;
        }
        if (after_clear) {
            after_clear = false;
            if (c >= next_free) c = 0;
            old_code = c;
            first_char = static_cast<uint8_t>(c);
            const int16_t r = emit(first_char);
            if (r < 0) return r;
            continue;
        }
        int32_t code = c, sp = 0;
        if (code >= next_free) {
            code = old_code;
            plain.stack[sp++] = first_char;
        }
        while (code >= first_free && sp < LZW_TABLE_SIZE - 1) {
            plain.stack[sp++] = plain.suffix[code];
            code = plain.prefix[code];
        }
        plain.stack[sp++] = static_cast<uint8_t>(code);
        if (next_free < limit) {
            first_char = static_cast<uint8_t>(code);
            plain.suffix[next_free] = first_char;
            plain.prefix[next_free] = static_cast<uint16_t>(old_code);
            ++next_free;
            old_code = c;
        }
        if (next_free >= limit && width < LZW_MAX_WIDTH) {
            limit <<= 1;
            ++width;
        }
        while (sp > 0) {
            const int16_t r = emit(plain.stack[--sp]);
            if (r < 0) return r;
        }
    }
    if (ended && w > 0 && fill > 0) {
        const int16_t r = sink_take(reference_sink, plain.row, fill);
        if (r < 0) return r;
    }
    // The rest of the data, up to its zero-length sub-block, is passed over.
    while (plain_sub_block() == 0) {
    }
    return DR_OK;
}

// Bytes of the file the program's reader has handed out.
size_t stream_position() {
    const long read = std::ftell(input_buffer.file);
    return static_cast<size_t>(read) - static_cast<size_t>(input_buffer.left > 0 ? input_buffer.left : 0);
}

void compare(int16_t result, size_t end, int16_t plain_result) {
    const SinkModel& a = decoder_sink;
    const SinkModel& b = reference_sink;
    const bool same_indices = a.count == b.count && std::memcmp(a.kept, b.kept, static_cast<size_t>(a.count)) == 0;
    if (result == plain_result && end == plain.at && same_indices) return;
    int32_t first_difference = 0;
    while (first_difference < a.count && first_difference < b.count &&
           a.kept[first_difference] == b.kept[first_difference])
        ++first_difference;
    std::fprintf(stderr,
                 "fuzz_decoder: the decoder and the plain decoder differ (row length %d)\n"
                 "  result %d and %d; stream left at %zu and %zu; %d and %d indices, first difference at %d\n",
                 a.row_length, result, plain_result, end, plain.at, a.count, b.count, first_difference);
    fault("decoder mismatch");
}

// Both decoders start from where the parser has brought the stream, with
// the budget the input has left.
size_t decode_start = 0;
int32_t decode_budget = 0;

void before_decoding(uint16_t row_length) {
    decode_start = stream_position();
    decode_budget = decoder_sink.budget_left;
    sink_begin(decoder_sink, row_length, decode_budget);
}

void after_decoding(uint16_t row_length, int16_t result) {
    const size_t end = stream_position();
    sink_begin(reference_sink, row_length, decode_budget);
    plain.at = decode_start;
    const int16_t plain_result = plain_decode(row_length);
    compare(result, end, plain_result);
}

}  // namespace

void decoder_check_start(const uint8_t* data, size_t size) {
    fuzz_watch_decoder({before_decoding, after_decoding});
    file_data = data;
    file_size = size;
    decoder_sink.budget_left = DECODER_CHECK_INDEX_BUDGET;
    std::memset(plain.prefix, 0, sizeof plain.prefix);
    std::memset(plain.suffix, 0, sizeof plain.suffix);
}

int16_t place_row(const uint8_t* indices, int16_t count) { return sink_take(decoder_sink, indices, count); }
