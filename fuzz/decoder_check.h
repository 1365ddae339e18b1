// fuzz_decoder's checks on the LZW decoder. Its row sink (place_row) draws
// nothing: it keeps the indices it is handed, with a row end after every
// image width of them, and stops the image (DR_ABORTED, as Esc would) at
// the first row end once an input has had DECODER_CHECK_INDEX_BUDGET
// indices. Each image's raster data is then decoded a second time by a
// plain decoder that follows the prefix chain onto a stack for every code,
// from the same stream position with tables of its own; the two must agree
// on the indices handed on, the result and where the stream is left.
// Any difference, or a row sink call outside its contract, aborts the run.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t DECODER_CHECK_INDEX_BUDGET = 1 << 16;

// Before each input: the bytes of its file, the budget afresh, and the
// plain decoder's tables as a program just started has them (all zero).
void decoder_check_start(const uint8_t* data, size_t size);
