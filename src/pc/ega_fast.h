// Bulk models of the EGA's pixel writes: many single-pixel writes through
// set/reset, the bit mask and the latches, done a byte (eight pixels, four
// planes) at a time, leaving the planes, the latches and the registers
// exactly as the writes one by one would.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64 the gathering of plane bits also comes in an AVX2 form, taken
// where the host has AVX2: thirty-two pixels a step instead of sixteen.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define EGA_FAST_AVX2 1
#include <immintrin.h>
#else
#define EGA_FAST_AVX2 0
#endif

#include "ega_state.h"
#include "pc.h"

// A staged pixel that is not written at all (any value with bit 7 set).
constexpr uint8_t EGA_PIXEL_SKIPPED = 0x80;
// The longest row ega_write_pixel_row takes, in pixels.
constexpr int EGA_ROW_PIXELS = 1024;
// Staged colours are packed in groups of this many (sixteen bytes); the
// stage needs room for a group past its last pixel.
constexpr int EGA_ROW_GROUP = 128;
static_assert(EGA_ROW_PIXELS % EGA_ROW_GROUP == 0, "whole groups fill the longest row");

// Whether pixel writes from here on may be done in bulk: write mode 0 with
// no rotation and no logical function, so a written pixel takes exactly its
// set/reset colour in the planes the map mask enables; and set/reset and
// its enable hold exactly what loading colour `loaded` leaves (or loaded is
// -1: the first pixel written loads a colour). Then loading `loaded` again
// changes nothing.
inline bool ega_bulk_writes_ready(int16_t loaded) {
    const EgaState& e = ega_hw;
    if (!e.write_fast) return false;
    if (loaded < 0) return true;
    return e.gc[EGA_GC_SET_RESET] == loaded && e.gc[EGA_GC_ENABLE_SET_RESET] == 0xFF && e.cpu_data_planes == 0 &&
           e.set_reset_data == ega_expand_planes(static_cast<uint8_t>(loaded));
}

// Eight staged pixels as the plane bytes they give (plane k in byte k of
// the result, leftmost pixel in bit 7) and the pixels that are written.
inline uint64_t ega_stage_load(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Bit 0 of byte i of v, for i = 0..7, gathered into bit 7 - i of one byte:
// the eight products land on distinct bits, so no carry spoils the top byte.
inline uint32_t ega_gather_bits(uint64_t v) {
    return static_cast<uint32_t>(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

inline void ega_pack_byte(const uint8_t* p, uint32_t* planes, uint8_t* written) {
    const uint64_t v = ega_stage_load(p);
    *written = static_cast<uint8_t>(ega_gather_bits(~v >> 7));
    *planes = ega_gather_bits(v) | ega_gather_bits(v >> 1) << 8 | ega_gather_bits(v >> 2) << 16 |
              ega_gather_bits(v >> 3) << 24;
}

// The instructions the bulk writes use: the best the host has, or lower
// where a test asks (each form must leave the same machine).
constexpr int EGA_FAST_PORTABLE = 0;  // plain C++
constexpr int EGA_FAST_SSE2 = 1;
constexpr int EGA_FAST_WITH_AVX2 = 2;

inline int ega_host_fast_level() {
#if EGA_FAST_AVX2
    if (__builtin_cpu_supports("avx2")) return EGA_FAST_WITH_AVX2;
#endif
#if defined(__SSE2__)
    return EGA_FAST_SSE2;
#else
    return EGA_FAST_PORTABLE;
#endif
}

// The level in force is pc.h's (pc_fast_level), which the program's own
// vector steps take too.
inline bool ega_fast_avx2() { return pc_fast_level() >= EGA_FAST_WITH_AVX2; }

#if defined(__SSE2__)
// Each plane's bits of the staged pixels, a byte per eight pixels, and the
// pixels written. A byte-mask move takes one bit of every pixel at once,
// once the bytes of each group of eight stand in reverse (leftmost pixel
// highest). `bytes` is a multiple of 4.
inline void ega_gather_planes(const uint8_t* stage, int bytes, bool plane_0_only,
                              uint8_t (*plane_bytes)[EGA_ROW_PIXELS / 8], uint8_t* written) {
    auto put = [](uint8_t* to, int bits) {
        const uint16_t two = static_cast<uint16_t>(bits);
        std::memcpy(to, &two, sizeof two);
    };
    for (int b = 0; b < bytes; b += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stage + 8 * b));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        put(plane_bytes[0] + b, _mm_movemask_epi8(_mm_slli_epi64(v, 7)));
        if (!plane_0_only) {
            put(plane_bytes[1] + b, _mm_movemask_epi8(_mm_slli_epi64(v, 6)));
            put(plane_bytes[2] + b, _mm_movemask_epi8(_mm_slli_epi64(v, 5)));
            put(plane_bytes[3] + b, _mm_movemask_epi8(_mm_slli_epi64(v, 4)));
        }
        put(written + b, ~_mm_movemask_epi8(v));
    }
}
#endif

#if EGA_FAST_AVX2
__attribute__((target("avx2"))) inline void ega_gather_planes_avx2(const uint8_t* stage, int bytes, bool plane_0_only,
                                                                   uint8_t (*plane_bytes)[EGA_ROW_PIXELS / 8],
                                                                   uint8_t* written) {
    auto put = [](uint8_t* to, int bits) {
        const uint32_t four = static_cast<uint32_t>(bits);
        std::memcpy(to, &four, sizeof four);
    };
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                             0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (int b = 0; b < bytes; b += 4) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stage + 8 * b));
        v = _mm256_shuffle_epi8(v, reverse);
        put(plane_bytes[0] + b, _mm256_movemask_epi8(_mm256_slli_epi64(v, 7)));
        if (!plane_0_only) {
            put(plane_bytes[1] + b, _mm256_movemask_epi8(_mm256_slli_epi64(v, 6)));
            put(plane_bytes[2] + b, _mm256_movemask_epi8(_mm256_slli_epi64(v, 5)));
            put(plane_bytes[3] + b, _mm256_movemask_epi8(_mm256_slli_epi64(v, 4)));
        }
        put(written + b, ~_mm256_movemask_epi8(v));
    }
}
#endif

// The staged row packed into the plane bytes of its bytes (plane k in byte
// k, leftmost pixel in bit 7) and, for each byte, the pixels written, as
// the map mask lets them through all four planes. `bytes` is a multiple of
// 16 and the stage holds 8 * bytes pixels, whose colours have no bits
// outside colour_bits.
inline void ega_pack_row(const uint8_t* stage, int bytes, uint8_t colour_bits, uint32_t map_mask, uint32_t* planes,
                         uint32_t* masks, uint8_t* written) {
#if defined(__SSE2__)
    if (pc_fast_level() < EGA_FAST_SSE2) {
        for (int b = 0; b < bytes; ++b) {
            ega_pack_byte(stage + 8 * b, &planes[b], &written[b]);
            masks[b] = (written[b] * 0x01010101u) & map_mask;
        }
        return;
    }
    // First each plane's bits, then the four planes' bytes interleaved into
    // the cells' order. Pictures of two colours have bits in plane 0 alone:
    // the other planes' bytes are then all 0, and are not gathered at all.
    alignas(16) uint8_t plane_bytes[4][EGA_ROW_PIXELS / 8];
    const bool plane_0_only = (colour_bits & 0x0E) == 0;
#if EGA_FAST_AVX2
    if (ega_fast_avx2()) ega_gather_planes_avx2(stage, bytes, plane_0_only, plane_bytes, written);
    else
#endif
        ega_gather_planes(stage, bytes, plane_0_only, plane_bytes, written);
    const __m128i mm = _mm_set1_epi32(static_cast<int>(map_mask));
    for (int b = 0; b < bytes; b += 16) {
        const __m128i zero = _mm_setzero_si128();
        auto plane = [&](int k) {
            return plane_0_only && k != 0 ? zero : _mm_load_si128(reinterpret_cast<const __m128i*>(plane_bytes[k] + b));
        };
        const __m128i a0 = plane(0), a1 = plane(1), a2 = plane(2), a3 = plane(3);
        const __m128i lo01 = _mm_unpacklo_epi8(a0, a1), hi01 = _mm_unpackhi_epi8(a0, a1);
        const __m128i lo23 = _mm_unpacklo_epi8(a2, a3), hi23 = _mm_unpackhi_epi8(a2, a3);
        __m128i* const out = reinterpret_cast<__m128i*>(planes + b);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(written + b));
        const __m128i wlo = _mm_unpacklo_epi8(w, w), whi = _mm_unpackhi_epi8(w, w);
        __m128i* const m = reinterpret_cast<__m128i*>(masks + b);
        _mm_storeu_si128(m, _mm_and_si128(_mm_unpacklo_epi16(wlo, wlo), mm));
        _mm_storeu_si128(m + 1, _mm_and_si128(_mm_unpackhi_epi16(wlo, wlo), mm));
        _mm_storeu_si128(m + 2, _mm_and_si128(_mm_unpacklo_epi16(whi, whi), mm));
        _mm_storeu_si128(m + 3, _mm_and_si128(_mm_unpackhi_epi16(whi, whi), mm));
    }
#else
    (void)colour_bits;  // only the vector forms skip planes with no bits
    for (int b = 0; b < bytes; ++b) {
        ega_pack_byte(stage + 8 * b, &planes[b], &written[b]);
        masks[b] = (written[b] * 0x01010101u) & map_mask;
    }
#endif
}

#if EGA_FAST_AVX2
// The masked bits of n packed bytes into n cells, eight at a time.
__attribute__((target("avx2"))) inline void ega_merge_cells_avx2(uint32_t* cell, const uint32_t* planes,
                                                                 const uint32_t* masks, int n) {
    int b = 0;
    for (; b + 8 <= n; b += 8) {
        __m256i* const at = reinterpret_cast<__m256i*>(cell + b);
        const __m256i old = _mm256_loadu_si256(at);
        const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + b));
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + b));
        _mm256_storeu_si256(at, _mm256_xor_si256(old, _mm256_and_si256(_mm256_xor_si256(old, bits), mask)));
    }
    for (; b < n; ++b) cell[b] ^= (cell[b] ^ planes[b]) & masks[b];
}
#endif

// The packed bytes of a row (as ega_pack_row gives them) written to `rows`
// rows `stride` bytes apart from `offset` on (offsets modulo 65536), as
// ega_write_pixel would write their pixels one by one in set/reset colour,
// column by column and each column from top to bottom. The caller makes
// sure that bulk writes are ready and that no two pixels share a position
// (rows * stride <= 65536 and a row's bytes within one stride).
//
// With no shared positions the order of the writes changes nothing in
// memory: every written bit ends as its pixel's colour, in the planes the
// map mask enables. The order shows only in what the last write leaves: its
// one bit in the bit mask (the index register at the bit mask), and in the
// latches the byte it read, which is that byte's end state with its own
// pixel as before. The result is that last pixel's place in the row (from
// the first pixel of the first byte), or -1 where no pixel is written.
// Kept out of line: inlined into its caller it shared registers with the
// caller's loops and left both spilling (measured twice as slow).
__attribute__((noinline)) inline int ega_write_packed_row(const uint32_t* planes, const uint32_t* masks,
                                                          const uint8_t* written, int bytes, uint16_t offset,
                                                          uint16_t stride, int rows) {
    int last = bytes - 1;
    while (last >= 0 && written[last] == 0) --last;
    if (last < 0 || rows <= 0) return -1;
    const uint8_t last_written = written[last];
    // Bytes past the last one written are left out, so that the last row's
    // last byte is the last write's.
    const int used = last + 1;
    // Every pixel of every byte written in every plane: each row's cells
    // become the packed bytes whatever they held, a copy.
    uint32_t every = 0xFFFFFFFFu;
    for (int b = 0; b < used; ++b) every &= masks[b];
    const bool whole = every == 0xFFFFFFFFu;
    EgaState& e = ega_hw;
    uint32_t* const cells = e.planes;
    uint16_t row = offset;
    uint32_t before_last = 0;
    for (int r = 0; r < rows; ++r) {
        ega_note_written(row, static_cast<uint32_t>(used));
        if (r == rows - 1) before_last = cells[static_cast<uint16_t>(row + last)];
        if (int32_t{row} + used <= EGA_PLANE_BYTES) {
            uint32_t* cell = cells + row;
            if (whole) std::memcpy(cell, planes, sizeof planes[0] * static_cast<size_t>(used));
#if EGA_FAST_AVX2
            else if (ega_fast_avx2()) ega_merge_cells_avx2(cell, planes, masks, used);
#endif
            else
                for (int b = 0; b < used; ++b) cell[b] ^= (cell[b] ^ planes[b]) & masks[b];
        } else {
            for (int b = 0; b < used; ++b) {
                uint32_t& cell = cells[static_cast<uint16_t>(row + b)];
                cell ^= (cell ^ planes[b]) & masks[b];
            }
        }
        row = static_cast<uint16_t>(row + stride);
    }
    // The last write is the rightmost pixel written in the last row.
    const uint8_t bit = static_cast<uint8_t>(last_written & -last_written);
    const uint32_t bit_planes = bit * 0x01010101u;
    const uint32_t after = cells[static_cast<uint16_t>(offset + (rows - 1) * stride + last)];
    e.latch = (after & ~bit_planes) | (before_last & bit_planes);
    e.gc_index = EGA_GC_BIT_MASK;
    e.gc[EGA_GC_BIT_MASK] = bit;
    return 8 * last + 7 - __builtin_ctz(bit);
}

// `pixels` staged colours (colour numbers, or EGA_PIXEL_SKIPPED), the first
// of them the leftmost pixel of the byte at `offset`, written to `rows` rows
// as ega_write_packed_row writes them. stage[pixels] up to the next multiple
// of EGA_ROW_GROUP may be overwritten. colour_bits holds every bit that a
// staged colour may have (0x0F where that is not known). The last written
// pixel's place in the stage, or -1. Out of line, as ega_write_packed_row.
__attribute__((noinline)) inline int ega_write_pixel_row(uint8_t* stage, int pixels, uint8_t colour_bits,
                                                         uint16_t offset, uint16_t stride, int rows) {
    if (pixels <= 0 || pixels > EGA_ROW_PIXELS || rows <= 0) return -1;
    const int padded = (pixels + EGA_ROW_GROUP - 1) / EGA_ROW_GROUP * EGA_ROW_GROUP;
    for (int i = pixels; i < padded; ++i) stage[i] = EGA_PIXEL_SKIPPED;
    const int bytes = padded / 8;
    alignas(16) uint32_t planes[EGA_ROW_PIXELS / 8];
    alignas(16) uint32_t masks[EGA_ROW_PIXELS / 8];
    alignas(16) uint8_t written[EGA_ROW_PIXELS / 8];
    ega_pack_row(stage, bytes, colour_bits, ega_hw.map_mask, planes, masks, written);
    return ega_write_packed_row(planes, masks, written, bytes, offset, stride, rows);
}

// GCC turns the short fills of a block's whole bytes into a library call
// each, which costs more than the fill.
#if defined(__GNUC__) && !defined(__clang__)
#define EGA_NO_FILL_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define EGA_NO_FILL_CALLS
#endif

// ega_write_block_row's blocks packed as ega_pack_row packs staged pixels,
// then written by ega_write_packed_row: for blocks of many rows, which then
// share one packing.
EGA_NO_FILL_CALLS inline int ega_write_blocks_packed(const uint8_t* colours, int count, int first, int width,
                                                     int pixels, uint16_t offset, uint16_t stride, int rows) {
    const int bytes = (pixels + 7) / 8;
    // Room past the row for the whole bytes' wide stores (below).
    constexpr int SPARE = 4;
    alignas(16) uint32_t planes[EGA_ROW_PIXELS / 8 + SPARE];
    alignas(16) uint32_t masks[EGA_ROW_PIXELS / 8 + SPARE];
    alignas(16) uint8_t written[EGA_ROW_PIXELS / 8 + SPARE];
    const uint32_t map_mask = ega_hw.map_mask;
    // Each byte is put once, left to right: `at` is the byte that pixels
    // are still being gathered into, its planes and written pixels so far.
    int at = 0;
    uint32_t at_planes = 0;
    uint8_t at_written = 0;
    auto put = [&](int b, uint32_t bits, uint8_t w) {
        planes[b] = bits;
        written[b] = w;
        masks[b] = (w * 0x01010101u) & map_mask;
    };
    for (int j = 0; j < count; ++j) {
        const int p0 = first + j * width;
        if (p0 >= pixels) break;
        const uint8_t colour = colours[j];
        if (colour & EGA_PIXEL_SKIPPED) continue;
        const int p1 = p0 + width < pixels ? p0 + width : pixels;
        const uint32_t cell = ega_expand_planes(colour);
        const int b0 = p0 >> 3, b1 = (p1 - 1) >> 3;
        for (; at < b0; ++at) {
            put(at, at_planes, at_written);
            at_planes = 0;
            at_written = 0;
        }
        // The leftmost pixel of a byte is its bit 7.
        const uint8_t head = static_cast<uint8_t>(0xFF >> (p0 & 7));
        const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((p1 - 1) & 7)));
        if (b0 == b1) {
            const uint8_t m = head & tail;
            at_planes |= cell & (m * 0x01010101u);
            at_written = static_cast<uint8_t>(at_written | m);
            continue;
        }
        put(at, at_planes | (cell & (head * 0x01010101u)), static_cast<uint8_t>(at_written | head));
        // A block's whole bytes four at a time, up to three past them, which
        // the bytes after put again.
        const uint32_t four_cells[4] = {cell, cell, cell, cell};
        const uint32_t four_masks[4] = {map_mask, map_mask, map_mask, map_mask};
        const uint32_t four_written = 0xFFFFFFFFu;
        for (int b = at + 1; b < b1; b += 4) {
            std::memcpy(planes + b, four_cells, sizeof four_cells);
            std::memcpy(masks + b, four_masks, sizeof four_masks);
            std::memcpy(written + b, &four_written, sizeof four_written);
        }
        at = b1;
        at_planes = cell & (tail * 0x01010101u);
        at_written = tail;
    }
    for (; at < bytes; ++at) {
        put(at, at_planes, at_written);
        at_planes = 0;
        at_written = 0;
    }
    return ega_write_packed_row(planes, masks, written, bytes, offset, stride, rows);
}

// Blocks `width` pixels wide (at least 8), `count` of them side by side in
// a row, each of one colour (EGA_PIXEL_SKIPPED: not written), the first
// beginning `first` pixels (0 to 7) into the byte at `offset`; pixels from
// `pixels` on (the right edge) are not written. Written to `rows` rows
// `stride` bytes apart, as ega_write_packed_row writes a row. One row goes
// straight into the planes, block by block (a block's bytes but its first
// and last are its colour whole); more share one packing. The last written
// pixel's place in the row, or -1. Out of line, as ega_write_packed_row.
__attribute__((noinline)) inline int ega_write_block_row(const uint8_t* colours, int count, int first, int width,
                                                         int pixels, uint16_t offset, uint16_t stride, int rows) {
    if (pixels <= 0 || pixels > EGA_ROW_PIXELS || rows <= 0 || width < 8 || first < 0 || first > 7) return -1;
    if (rows > 1) return ega_write_blocks_packed(colours, count, first, width, pixels, offset, stride, rows);
    if (count > (pixels - first + width - 1) / width) count = (pixels - first + width - 1) / width;
    int last_block = count - 1;
    while (last_block >= 0 && (colours[last_block] & EGA_PIXEL_SKIPPED)) --last_block;
    if (last_block < 0) return -1;
    const int last_pixel = (first + (last_block + 1) * width < pixels ? first + (last_block + 1) * width : pixels) - 1;
    const int last = last_pixel >> 3;  // the last byte written
    const int used = last + 1;
    EgaState& e = ega_hw;
    const uint32_t map_mask = e.map_mask;
    uint32_t* const cells = e.planes;
    ega_note_written(offset, static_cast<uint32_t>(used));
    const uint32_t before_last = cells[static_cast<uint16_t>(offset + last)];
    const bool straight = int32_t{offset} + used <= EGA_PLANE_BYTES;
    if (straight && map_mask == 0xFFFFFFFFu && first == 0 && (width & 7) == 0) {
        // Blocks of whole bytes in all planes: each block's cells become its
        // colour, nothing of what they held is kept.
        const int block_cells = width >> 3;
        for (int j = 0; j <= last_block; ++j) {
            const uint8_t colour = colours[j];
            if (colour & EGA_PIXEL_SKIPPED) continue;
            const uint32_t cell = ega_expand_planes(colour);
            uint32_t* const to = cells + offset + j * block_cells;
            const int n = (j + 1) * block_cells <= used ? block_cells : used - j * block_cells;
            // Four cells a store, the last four ending at the block's end.
            const uint32_t four[4] = {cell, cell, cell, cell};
            if (n < 4) {
                for (int k = 0; k < n; ++k) to[k] = cell;
            } else {
                for (int k = 0; k + 4 <= n; k += 4) std::memcpy(to + k, four, sizeof four);
                std::memcpy(to + n - 4, four, sizeof four);
            }
        }
    } else {
        // A byte's pixels `m` (leftmost in bit 7) take the cell's planes.
        auto put = [&](int b, uint32_t cell, uint8_t m) {
            uint32_t& c = straight ? cells[offset + b] : cells[static_cast<uint16_t>(offset + b)];
            c ^= (c ^ cell) & ((m * 0x01010101u) & map_mask);
        };
        for (int j = 0; j <= last_block; ++j) {
            const uint8_t colour = colours[j];
            if (colour & EGA_PIXEL_SKIPPED) continue;
            const int p0 = first + j * width;
            const int p1 = p0 + width < pixels ? p0 + width : pixels;
            const uint32_t cell = ega_expand_planes(colour);
            const int b0 = p0 >> 3, b1 = (p1 - 1) >> 3;
            const uint8_t head = static_cast<uint8_t>(0xFF >> (p0 & 7));
            const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((p1 - 1) & 7)));
            if (b0 == b1) {
                put(b0, cell, head & tail);
                continue;
            }
            put(b0, cell, head);
            if (straight && map_mask == 0xFFFFFFFFu) {
                for (int b = b0 + 1; b < b1; ++b) cells[offset + b] = cell;
            } else {
                for (int b = b0 + 1; b < b1; ++b) put(b, cell, 0xFF);
            }
            put(b1, cell, tail);
        }
    }
    // The last write is the last pixel of the last block written.
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (last_pixel & 7));
    const uint32_t bit_planes = bit * 0x01010101u;
    const uint32_t after = cells[static_cast<uint16_t>(offset + last)];
    e.latch = (after & ~bit_planes) | (before_last & bit_planes);
    e.gc_index = EGA_GC_BIT_MASK;
    e.gc[EGA_GC_BIT_MASK] = bit;
    return last_pixel;
}
