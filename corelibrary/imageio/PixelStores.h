#pragma once
// Private to the image I/O layer: the loads that start the colour conversions' vector rows and the
// stores that end them. Each reads exactly the row's pixels; each store writes whole pixels only,
// RGBA as it is or packed RGB, and no byte after them, so that a row converted in its own bytes
// never overwrites pixels not yet read.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cstdint>

// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value,
// which it then reports as maybe uninitialized wherever they are inlined: quiet inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace imageio::detail {

// Eight RGBA pixels (the colour in each 32-bit lane's low three bytes) at `o`: 32 bytes with
// outSpp 4, else exactly 24.
__attribute__((target("avx2"))) inline void storePixels256(__m256i rgba, uint8_t* o, int outSpp)
{
    if (outSpp == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), rgba);
        return;
    }
    // The three colour bytes of each pixel to the front of its 128-bit lane, then the two lanes'
    // twelve bytes side by side.
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                             6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rgba, compact), joinLanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(rgb));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(rgb, 1));
}

// The three colour bytes of each 32-bit lane side by side in the low 48 bytes.
alignas(64) inline constexpr uint8_t kCompactBytes[64] = {
    0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
    29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
    58, 60, 61, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Sixteen RGBA pixels at `o`: 64 bytes with outSpp 4, else exactly 48 through `compact` (loaded
// once per row from kCompactBytes).
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline void
storePixels512(__m512i rgba, __m512i compact, uint8_t* o, int outSpp)
{
    if (outSpp == 4) {
        _mm512_storeu_si512(o, rgba);
        return;
    }
    const __m512i rgb = _mm512_permutexvar_epi8(compact, rgba);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_castsi512_si256(rgb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm512_extracti32x4_epi32(rgb, 2));
}

// Sixteen pixels from their channels' lanes (values 0..255), opaque, stored as storePixels512 does.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline void
storeChannels512(__m512i red, __m512i green, __m512i blue, __m512i compact, uint8_t* o, int outSpp)
{
    // R | G << 8 | B << 16 | 255 << 24 (0xFE: a | b | c).
    const __m512i rgba = _mm512_ternarylogic_epi32(_mm512_or_si512(red, _mm512_set1_epi32(int(0xff000000u))),
                                                   _mm512_slli_epi32(green, 8), _mm512_slli_epi32(blue, 16), 0xFE);
    storePixels512(rgba, compact, o, outSpp);
}

// Each of sixteen packed RGB pixels into its own 32-bit lane (the fourth byte repeats the third).
alignas(64) inline constexpr uint8_t kSpreadBytes[64] = {
    0,  1,  2,  2,  3,  4,  5,  5,  6,  7,  8,  8,  9,  10, 11, 11, 12, 13, 14, 14, 15, 16,
    17, 17, 18, 19, 20, 20, 21, 22, 23, 23, 24, 25, 26, 26, 27, 28, 29, 29, 30, 31, 32, 32,
    33, 34, 35, 35, 36, 37, 38, 38, 39, 40, 41, 41, 42, 43, 44, 44, 45, 46, 47, 47};

// Sixteen pixels from `p`, each in its 32-bit lane with its colour in the low three bytes: 64 bytes
// of four samples a pixel as they are, or exactly 48 of three through `spread` (loaded once per row
// from kSpreadBytes), whose fourth bytes are no alpha.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m512i
loadPixels512(const uint8_t* p, int spp, __m512i spread)
{
    if (spp == 4)
        return _mm512_loadu_si512(p);
    const __m512i raw =
        _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2);
    return _mm512_permutexvar_epi8(spread, raw);
}

} // namespace imageio::detail
#endif
