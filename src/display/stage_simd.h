// Placement's staging steps in vector forms: table lookups of colour
// indices many at a time. They compute on the program's own rows; the
// machine takes what they stage as pixel strings (pc.h), and the level of
// instructions both use is the machine's (pc_fast_level).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pc/pc.h"

// On x86-64 the lookups come in AVX2 forms, taken where the host has AVX2
// (and the machine's level allows it): thirty-two indices a step.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define STAGE_AVX2 1
#include <immintrin.h>
#else
#define STAGE_AVX2 0
#endif

// Whether the AVX2 forms are taken.
inline bool stage_avx2() { return pc_fast_level() >= PC_FAST_WITH_AVX2; }

#if STAGE_AVX2
// The largest of n bytes.
__attribute__((target("avx2"))) inline uint8_t stage_largest_avx2(const uint8_t* in, int n) {
    int i = 0;
    __m256i largest = _mm256_setzero_si256();
    for (; i + 32 <= n; i += 32)
        largest = _mm256_max_epu8(largest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), largest);
    uint8_t top = 0;
    for (uint8_t b : bytes) top = b > top ? b : top;
    for (; i < n; ++i) top = in[i] > top ? in[i] : top;
    return top;
}

// n bytes through a 256-entry table, thirty-two at a time: each sixteen
// entries of the table are one byte shuffle, taken for the bytes whose high
// half selects them; only as many sixteens as the largest byte needs.
__attribute__((target("avx2"))) inline void stage_translate_avx2(uint8_t* out, const uint8_t* in, int n,
                                                                 const uint8_t* table) {
    int i = 0;
    const int sixteens = stage_largest_avx2(in, n) / 16 + 1;
    const __m256i low_half = _mm256_set1_epi8(0x0F);
    for (i = 0; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i low = _mm256_and_si256(v, low_half);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half);
        __m256i result = _mm256_setzero_si256();
        for (int h = 0; h < sixteens; ++h) {
            const __m256i part =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
            const __m256i chosen = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
            result = _mm256_or_si256(result, _mm256_and_si256(chosen, _mm256_shuffle_epi8(part, low)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
    for (; i < n; ++i) out[i] = table[in[i]];
}

// As stage_translate_avx2, but byte k through the table of its position:
// tables[(phase + k) mod 4] of four 256-entry tables laid end to end.
// Worth it where the bytes stay small (few sixteens).
__attribute__((target("avx2"))) inline void stage_translate_by_position_avx2(uint8_t* out, const uint8_t* in, int n,
                                                                             const uint8_t* tables, int phase,
                                                                             uint8_t largest) {
    const int sixteens = largest / 16 + 1;
    const __m256i low_half = _mm256_set1_epi8(0x0F);
    alignas(32) uint8_t lane_phase[32];
    for (int k = 0; k < 32; ++k) lane_phase[k] = static_cast<uint8_t>((phase + k) & 3);
    const __m256i phases = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_phase));
    __m256i at[4];
    for (int p = 0; p < 4; ++p) at[p] = _mm256_cmpeq_epi8(phases, _mm256_set1_epi8(static_cast<char>(p)));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i low = _mm256_and_si256(v, low_half);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half);
        __m256i result = _mm256_setzero_si256();
        for (int h = 0; h < sixteens; ++h) {
            __m256i looked = _mm256_setzero_si256();
            for (int p = 0; p < 4; ++p) {
                const __m256i part = _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables + 256 * p + 16 * h)));
                looked = _mm256_or_si256(looked, _mm256_and_si256(at[p], _mm256_shuffle_epi8(part, low)));
            }
            const __m256i chosen = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
            result = _mm256_or_si256(result, _mm256_and_si256(chosen, looked));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
    for (; i < n; ++i) out[i] = tables[256 * ((phase + i) & 3) + in[i]];
}
#endif
