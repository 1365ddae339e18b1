// The counting row sink and the watch on the decoder's entry, which checks
// each image against the plain decoder.
#include "fuzz/decoder_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_machine.h"
#include "gif/gif_stream.h"
#include "gif/lzw.h"
#include "support/plain_lzw.h"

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

// The plain decoder, the tests' own reference (tests/support/plain_lzw.h),
// over the same bytes, its rows into the reference sink.
PlainLzw plain;
PlainLzwInput plain_input;

int16_t reference_take(void*, const uint8_t* indices, int16_t count) {
    return sink_take(reference_sink, indices, count);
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
    if (result == plain_result && end == plain_input.at && same_indices) return;
    int32_t first_difference = 0;
    while (first_difference < a.count && first_difference < b.count &&
           a.kept[first_difference] == b.kept[first_difference])
        ++first_difference;
    std::fprintf(stderr,
                 "fuzz_decoder: the decoder and the plain decoder differ (row length %d)\n"
                 "  result %d and %d; stream left at %zu and %zu; %d and %d indices, first difference at %d\n",
                 a.row_length, result, plain_result, end, plain_input.at, a.count, b.count, first_difference);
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
    plain_input.at = decode_start;
    const int16_t plain_result = plain_lzw_decode(plain, plain_input, row_length, reference_take, nullptr);
    compare(result, end, plain_result);
}

}  // namespace

void decoder_check_start(const uint8_t* data, size_t size) {
    fuzz_watch_decoder({before_decoding, after_decoding});
    plain_input = PlainLzwInput{data, size, 0};
    decoder_sink.budget_left = DECODER_CHECK_INDEX_BUDGET;
    // The program's tables start from zero for each picture.
    std::memset(plain.prefix, 0, sizeof plain.prefix);
    std::memset(plain.suffix, 0, sizeof plain.suffix);
}

int16_t place_row(const uint8_t* indices, int16_t count) { return sink_take(decoder_sink, indices, count); }
