// Eight pixels of three 8-bit planes moved between memory and AVX2 registers (32-bit lanes),
// for the core's vector kernels. Include only from files that use LMV_TARGET_AVX2 functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value,
// which it then reports as maybe uninitialized wherever they are inlined: quiet inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// Where three 8-bit planes lie: the lowest of their addresses and each channel's offset from it
// (red, green, blue). Interleaved when the three are distinct bytes of one pixel of 3 or 4 bytes.
struct PixelLayout {
  uint8_t* base;
  ptrdiff_t offset[3];
  bool interleaved;

  PixelLayout(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) {
    base = r < g ? r : g;
    if (b < base) base = b;
    offset[0] = r - base;
    offset[1] = g - base;
    offset[2] = b - base;
    interleaved = step == 3 || step == 4;
    for (int c = 0; c < 3; ++c) interleaved = interleaved && offset[c] < step;
    interleaved = interleaved && offset[0] != offset[1] && offset[0] != offset[2] && offset[1] != offset[2];
  }
};

// Eight consecutive pixels of three 8-bit planes that share one interleaved buffer, moved
// between memory and 32-bit lanes. Interleaved pixels of 3 or 4 bytes whose three channels lie
// in one pixel are read and written with vector moves of the eight pixels' bytes only, so never
// past the buffer or into a neighbour's row (24 bytes as 16 + 8; 32 bytes, or 16 + 16 when the
// fourth byte may lie on either side of the channels; a fourth byte is written back unchanged);
// three planes of one byte per pixel are read and written eight bytes a plane; any other layout
// goes sample by sample.
class Pixels8 {
 public:
  LMV_TARGET_AVX2 Pixels8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) : r_(r), g_(g), b_(b), step_(step) {
    const PixelLayout layout(r, g, b, step);
    const ptrdiff_t* o = layout.offset;
    mode_ = layout.interleaved ? step : (step == 1 ? 1 : 0);
    base_ = layout.base;
    if (mode_ == 3) {
      // The 24 bytes are read and written as 16 + 8 (never a byte past them); pixels 0..3 sit in
      // words 0..2 and pixels 4..7 in words 3..5, spread to the two 128-bit halves so that one
      // byte shuffle per channel reaches every pixel of a half.
      alignas(32) int8_t pick[3][32];
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 32; ++k)
          pick[c][k] = k % 4 == 0 ? static_cast<int8_t>(3 * ((k % 16) / 4) + static_cast<int>(o[c]))
                                  : static_cast<int8_t>(-128);
      for (int c = 0; c < 3; ++c) pick_[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick[c]));
      // Words holding one pixel (channels at their in-pixel offsets) back to three bytes each.
      alignas(32) int8_t pack[32];
      for (int k = 0; k < 32; ++k)
        pack[k] = k % 16 < 12 ? static_cast<int8_t>(4 * ((k % 16) / 3) + (k % 16) % 3)
                              : static_cast<int8_t>(-128);
      pack_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(pack));
      for (int c = 0; c < 3; ++c) shiftv_[c] = _mm256_set1_epi32(static_cast<int>(o[c]) * 8);
    } else if (mode_ == 1) {
      // The low byte of each lane, as the sample-by-sample store keeps it: bytes 0, 4, 8 and 12
      // of each half, then the two halves' first words side by side.
      alignas(32) int8_t low[32];
      for (int k = 0; k < 32; ++k) low[k] = k % 16 < 4 ? static_cast<int8_t>(4 * (k % 16)) : static_cast<int8_t>(-128);
      pack_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
    } else if (mode_ == 4) {
      // The channels at bytes 0..2 from the lowest are either a pixel's first three bytes or its
      // last three: the pixel's fourth byte may lie after them or before them, and nothing here
      // says which. The eight pixels' bytes common to both readings are the 31 from base_: they
      // go as two halves of 16, the upper one from byte 15, so that its lanes hold a pixel's
      // channels at bytes 1..3 behind the previous pixel's fourth byte. Other layouts span the
      // whole pixel from base_, and their 32 bytes are the eight pixels exactly.
      const bool adjacent = o[0] != 3 && o[1] != 3 && o[2] != 3;
      upper_ = adjacent ? 15 : 16;
      alignas(32) int32_t shifts[3][8], keep[8];
      for (int k = 0; k < 8; ++k) {
        const int lag = k < 4 ? 0 : 16 - upper_;
        uint32_t channels = 0;
        for (int c = 0; c < 3; ++c) {
          shifts[c][k] = (static_cast<int>(o[c]) + lag) * 8;
          channels |= 0xFFu << shifts[c][k];
        }
        keep[k] = static_cast<int32_t>(~channels);
      }
      for (int c = 0; c < 3; ++c) shiftv_[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts[c]));
      keep_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
    }
  }

  // The same layout `bytes` further on, every plane moved alike, as Pixels32::At: its tables are
  // kept, so that a kernel run on many short stretches of one band does not make them again.
  LMV_TARGET_AVX2 Pixels8 At(ptrdiff_t bytes) const {
    Pixels8 moved = *this;
    moved.r_ += bytes;
    moved.g_ += bytes;
    moved.b_ += bytes;
    moved.base_ += bytes;
    return moved;
  }

  // Pixels i..i+7 into lanes (red, green, blue).
  // Always inlined: the kernels' loops call them per eight pixels, and a call would cost more
  // than the moves.
  LMV_TARGET_AVX2 __attribute__((always_inline)) void Load(int32_t i, __m256i out[3]) const {
    if (mode_ == 3) {
      const uint8_t* p = base_ + static_cast<size_t>(i) * 3;
      const __m256i raw = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), 1);
      const __m256i words = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
      out[0] = _mm256_shuffle_epi8(words, pick_[0]);
      out[1] = _mm256_shuffle_epi8(words, pick_[1]);
      out[2] = _mm256_shuffle_epi8(words, pick_[2]);
    } else if (mode_ == 1) {
      const uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c)
        out[c] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q[c] + i)));
    } else if (mode_ == 4) {
      const uint8_t* p = base_ + static_cast<size_t>(i) * 4;
      const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + upper_), reinterpret_cast<const __m128i*>(p));
      const __m256i m = _mm256_set1_epi32(0xFF);
      for (int c = 0; c < 3; ++c) out[c] = _mm256_and_si256(_mm256_srlv_epi32(v, shiftv_[c]), m);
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
  LMV_TARGET_AVX2 __attribute__((always_inline)) void Store(int32_t i, const __m256i in[3]) const {
    if (mode_ == 3) {
      // Saturated to 0..255 first, as a pack would.
      const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
      const __m256i b0 = _mm256_sllv_epi32(_mm256_min_epi32(_mm256_max_epi32(in[0], zero), top), shiftv_[0]);
      const __m256i b1 = _mm256_sllv_epi32(_mm256_min_epi32(_mm256_max_epi32(in[1], zero), top), shiftv_[1]);
      const __m256i b2 = _mm256_sllv_epi32(_mm256_min_epi32(_mm256_max_epi32(in[2], zero), top), shiftv_[2]);
      __m256i words = _mm256_or_si256(_mm256_or_si256(b0, b1), b2);
      words = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack_),
                                          _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
      uint8_t* p = base_ + static_cast<size_t>(i) * 3;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(words));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(words, 1));
    } else if (mode_ == 1) {
      uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c) {
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in[c], pack_),
                                                          _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q[c] + i), _mm256_castsi256_si128(bytes));
      }
    } else if (mode_ == 4) {
      // Where the halves overlap (byte 15 of 16 + 16) both hold the same kept byte.
      uint8_t* p = base_ + static_cast<size_t>(i) * 4;
      __m128i* lower = reinterpret_cast<__m128i*>(p);
      __m128i* upper = reinterpret_cast<__m128i*>(p + upper_);
      __m256i v = _mm256_and_si256(_mm256_loadu2_m128i(upper, lower), keep_);
      for (int c = 0; c < 3; ++c) v = _mm256_or_si256(v, _mm256_sllv_epi32(in[c], shiftv_[c]));
      _mm256_storeu2_m128i(upper, lower, v);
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
  __m256i pick_[3], pack_, shiftv_[3];
  __m256i keep_;
  int32_t upper_ = 16;  // mode 4: the byte where the upper half's four pixels are read from
};

// Lane-wise `cond ? a : b` for floats and integers.
LMV_TARGET_AVX2 inline __m256 Select(__m256 cond, __m256 a, __m256 b) {
  return _mm256_blendv_ps(b, a, cond);
}
LMV_TARGET_AVX2 inline __m256i SelectI(__m256i cond, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, cond);
}
#endif
