// Eight pixels of three 8-bit planes moved between memory and AVX2 registers (32-bit lanes),
// for the core's vector kernels. Include only from files that use LMV_TARGET_AVX2 functions.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdint.h>

#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
#include <immintrin.h>

// Eight consecutive pixels of three 8-bit planes that share one interleaved buffer, moved
// between memory and 32-bit lanes. Interleaved pixels of 3 or 4 bytes whose three channels lie
// in one pixel are read and written with whole-vector moves (24 or 32 bytes, exactly the eight
// pixels, so never past the buffer; a fourth byte is written back unchanged); any other layout
// goes sample by sample.
class Pixels8 {
 public:
  LMV_TARGET_AVX2 Pixels8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) : r_(r), g_(g), b_(b), step_(step) {
    uint8_t* base = r < g ? r : g;
    if (b < base) base = b;
    const ptrdiff_t o[3] = {r - base, g - base, b - base};
    bool inPixel = step == 3 || step == 4;
    for (int c = 0; c < 3; ++c) inPixel = inPixel && o[c] >= 0 && o[c] < step;
    inPixel = inPixel && o[0] != o[1] && o[0] != o[2] && o[1] != o[2];
    mode_ = inPixel ? step : 0;
    base_ = base;
    if (mode_ == 3) {
      alignas(16) int8_t lo[3][16], hi[3][16], packLo[2][16], packHi[2][16];
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 16; ++j) {
          const int at = 3 * j + static_cast<int>(o[c]);
          lo[c][j] = j < 8 && at < 16 ? static_cast<int8_t>(at) : static_cast<int8_t>(-128);
          hi[c][j] = j < 8 && at >= 16 ? static_cast<int8_t>(at - 16) : static_cast<int8_t>(-128);
        }
      // Packed channels: X = R0..R7 G0..G7, Y = B0..B7; byte k of the 24 is pixel k / 3's
      // channel at in-pixel offset k % 3.
      for (int k = 0; k < 32; ++k) {
        const int j = k / 3, at = k % 3;
        int c = 0;
        while (o[c] != at) ++c;
        int8_t fromX = -128, fromY = -128;
        if (c == 0) fromX = static_cast<int8_t>(j);
        else if (c == 1) fromX = static_cast<int8_t>(8 + j);
        else fromY = static_cast<int8_t>(j);
        if (k < 16) {
          packLo[0][k] = fromX;
          packLo[1][k] = fromY;
        } else {
          packHi[0][k - 16] = k < 24 ? fromX : static_cast<int8_t>(-128);
          packHi[1][k - 16] = k < 24 ? fromY : static_cast<int8_t>(-128);
        }
      }
      for (int c = 0; c < 3; ++c) {
        lo_[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(lo[c]));
        hi_[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(hi[c]));
      }
      for (int h = 0; h < 2; ++h) {
        packLo_[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(packLo[h]));
        packHi_[h] = _mm_load_si128(reinterpret_cast<const __m128i*>(packHi[h]));
      }
    } else if (mode_ == 4) {
      for (int c = 0; c < 3; ++c) shift_[c] = static_cast<int>(o[c]) * 8;
      int spare = 0 + 1 + 2 + 3 - static_cast<int>(o[0] + o[1] + o[2]);
      keep_ = _mm256_set1_epi32(static_cast<int>(0xFFu << (8 * spare)));
    }
  }

  // Pixels i..i+7 into lanes (red, green, blue).
  LMV_TARGET_AVX2 void Load(int32_t i, __m256i out[3]) const {
    if (mode_ == 3) {
      const uint8_t* p = base_ + static_cast<size_t>(i) * 3;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      for (int c = 0; c < 3; ++c)
        out[c] = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(a, lo_[c]), _mm_shuffle_epi8(b, hi_[c])));
    } else if (mode_ == 4) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base_ + static_cast<size_t>(i) * 4));
      const __m256i m = _mm256_set1_epi32(0xFF);
      for (int c = 0; c < 3; ++c) out[c] = _mm256_and_si256(_mm256_srlv_epi32(v, _mm256_set1_epi32(shift_[c])), m);
    } else {
      const uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c) {
        const uint8_t* s = q[c] + static_cast<size_t>(i) * step_;
        out[c] = _mm256_setr_epi32(s[0], s[step_], s[2 * step_], s[3 * step_], s[4 * step_], s[5 * step_],
                                   s[6 * step_], s[7 * step_]);
      }
    }
  }

  // Lanes (values 0..255) back into pixels i..i+7.
  LMV_TARGET_AVX2 void Store(int32_t i, const __m256i in[3]) const {
    if (mode_ == 3) {
      // Lanes to bytes: R0..R7 G0..G7 in X, B0..B7 in Y.
      const __m256i rg = _mm256_packus_epi32(in[0], in[1]);  // r0-3 g0-3 | r4-7 g4-7 (16-bit)
      const __m256i bb = _mm256_packus_epi32(in[2], in[2]);
      const __m256i rg2 = _mm256_permute4x64_epi64(rg, 0xD8);  // r0-7 | g0-7
      const __m256i bb2 = _mm256_permute4x64_epi64(bb, 0xD8);
      const __m128i X = _mm_packus_epi16(_mm256_castsi256_si128(rg2), _mm256_extracti128_si256(rg2, 1));
      const __m128i Y = _mm_packus_epi16(_mm256_castsi256_si128(bb2), _mm256_castsi256_si128(bb2));
      const __m128i a = _mm_or_si128(_mm_shuffle_epi8(X, packLo_[0]), _mm_shuffle_epi8(Y, packLo_[1]));
      const __m128i b = _mm_or_si128(_mm_shuffle_epi8(X, packHi_[0]), _mm_shuffle_epi8(Y, packHi_[1]));
      uint8_t* p = base_ + static_cast<size_t>(i) * 3;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), b);
    } else if (mode_ == 4) {
      uint8_t* p = base_ + static_cast<size_t>(i) * 4;
      __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), keep_);
      for (int c = 0; c < 3; ++c) v = _mm256_or_si256(v, _mm256_sllv_epi32(in[c], _mm256_set1_epi32(shift_[c])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
      alignas(32) int32_t v[3][8];
      for (int c = 0; c < 3; ++c) _mm256_store_si256(reinterpret_cast<__m256i*>(v[c]), in[c]);
      uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 8; ++j) q[c][static_cast<size_t>(i + j) * step_] = static_cast<uint8_t>(v[c][j]);
    }
  }

 private:
  uint8_t* r_;
  uint8_t* g_;
  uint8_t* b_;
  int32_t step_;
  int32_t mode_ = 0;
  uint8_t* base_ = nullptr;
  __m128i lo_[3], hi_[3], packLo_[2], packHi_[2];
  int shift_[3] = {0, 0, 0};
  __m256i keep_;
};

// Lane-wise `cond ? a : b` for floats and integers.
LMV_TARGET_AVX2 inline __m256 Select(__m256 cond, __m256 a, __m256 b) {
  return _mm256_blendv_ps(b, a, cond);
}
LMV_TARGET_AVX2 inline __m256i SelectI(__m256i cond, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, cond);
}
#endif
