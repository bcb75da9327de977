// Sixteen pixels of three 8-bit planes moved between memory and AVX-512 registers (32-bit lanes),
// and 256-entry byte tables read in those lanes, for the wider kernels. Include only from files
// that use LMV_TARGET_AVX512 functions.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "range/Avx2Pixels.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
#include <immintrin.h>

// The low byte of every 32-bit lane.
const __mmask64 kLowBytes = 0x1111111111111111ull;

// Sixteen consecutive pixels: interleaved pixels of 3 or 4 bytes whose three channels lie in one
// pixel, read and written with moves of their bytes only (32 + 16 for three bytes; for four, a
// masked move of the channels' 48 bytes among 64, which leaves the fourth byte alone and never
// touches a byte past the pixels, whichever side of the channels the fourth byte lies on), or
// three planes of one byte per pixel. Other layouts have no wide form (`Fits` answers false; the
// AVX2 form runs then).
class Pixels16 {
 public:
  static bool Fits(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) {
    const PixelLayout layout(r, g, b, step);
    return layout.interleaved || step == 1;
  }

  LMV_TARGET_AVX512 Pixels16(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) : r_(r), g_(g), b_(b) {
    const PixelLayout layout(r, g, b, step);
    mode_ = layout.interleaved ? step : 1;
    base_ = layout.base;
    if (mode_ == 1) return;
    // Channel c of pixel k is byte step k + offset c; it goes to (and comes back from) byte
    // 4k + offset c of the lanes' words, whose other bytes the loads clear. The index of lane k
    // is step k + offset c in its low byte (below 64), 0 in the others. Made with a few vector
    // operations: the kernels make one for every row.
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i start = _mm512_mullo_epi32(lane, _mm512_set1_epi32(step));
    for (int c = 0; c < 3; ++c) {
      pick_[c] = _mm512_add_epi32(start, _mm512_set1_epi32(static_cast<int>(layout.offset[c])));
      shift_[c] = _mm512_set1_epi32(static_cast<int>(layout.offset[c]) * 8);
    }
    // Three-byte pixels: byte j < 48 of the packed pixels is byte 4 (j / 3) + j % 3 of the words.
    alignas(64) static const int8_t kPack3[64] = {
        0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
        29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
        58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    pack_ = step == 3 ? _mm512_load_si512(kPack3)
                      : _mm512_setr_epi32(0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C, 0x13121110, 0x17161514,
                                          0x1B1A1918, 0x1F1E1D1C, 0x23222120, 0x27262524, 0x2B2A2928, 0x2F2E2D2C,
                                          0x33323130, 0x37363534, 0x3B3A3938, 0x3F3E3D3C);
    for (int j = 0; j < 64 && step == 4; ++j)
      for (int c = 0; c < 3; ++c)
        if (j % 4 == layout.offset[c]) channels_ |= __mmask64{1} << j;
  }

  // 1: three planes; 3 or 4: interleaved pixels of that many bytes.
  int32_t Mode() const { return mode_; }

  // Pixels i..i+15 into lanes (red, green, blue). kMode, when not 0, is Mode() known to the
  // caller: the kernels' loops then take no branch on the layout.
  template <int kMode = 0>
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Load(int32_t i, __m512i out[3]) const {
    const int32_t mode = kMode ? kMode : mode_;
    if (mode == 1) {
      const uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c) out[c] = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q[c] + i)));
      return;
    }
    const uint8_t* p = base_ + static_cast<size_t>(i) * mode;
    // 32 + 16 bytes for three-byte pixels: exactly theirs, never a byte past them.
    const __m512i raw =
        mode == 3 ? _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2)
                   : _mm512_maskz_loadu_epi8(channels_, p);
    for (int c = 0; c < 3; ++c) out[c] = _mm512_maskz_permutexvar_epi8(kLowBytes, pick_[c], raw);
  }

  // Lanes (values 0..255) back into pixels i..i+15.
  template <int kMode = 0>
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Store(int32_t i, const __m512i in[3]) const {
    const int32_t mode = kMode ? kMode : mode_;
    if (mode == 1) {
      uint8_t* q[3] = {r_, g_, b_};
      for (int c = 0; c < 3; ++c) _mm_storeu_si128(reinterpret_cast<__m128i*>(q[c] + i), _mm512_cvtepi32_epi8(in[c]));
      return;
    }
    uint8_t* p = base_ + static_cast<size_t>(i) * mode;
    const __m512i words = _mm512_or_si512(_mm512_or_si512(_mm512_sllv_epi32(in[0], shift_[0]), _mm512_sllv_epi32(in[1], shift_[1])),
                                          _mm512_sllv_epi32(in[2], shift_[2]));
    if (mode == 3) {
      // 32 + 16 bytes: a masked store of 48 costs far more on some processors.
      const __m512i packed = _mm512_permutexvar_epi8(pack_, words);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(packed, 2));
    } else {
      _mm512_mask_storeu_epi8(p, channels_, words);
    }
  }

 private:
  uint8_t* r_;
  uint8_t* g_;
  uint8_t* b_;
  int32_t mode_ = 1;
  uint8_t* base_ = nullptr;
  __m512i pick_[3], pack_, shift_[3];
  __mmask64 channels_ = 0;  // four-byte pixels: the channels' bytes among the 64 from base_
};

// The quarters of levels 0..255 held in sixty-four byte lanes: the lanes whose bits 7 and 6 are
// 01 (q1), 10 (q2) and 11 (q3).
struct ByteQuarters {
  __mmask64 q1, q2, q3;

  LMV_TARGET_AVX512 __attribute__((always_inline)) static ByteQuarters Of(__m512i index) {
    const __mmask64 bit7 = _mm512_movepi8_mask(index);
    const __mmask64 bit6 = _mm512_test_epi8_mask(index, _mm512_set1_epi8(0x40));
    return {_kandn_mask64(bit7, bit6), _kandn_mask64(bit6, bit7), _kand_mask64(bit7, bit6)};
  }
};

// 256 bytes (64-byte aligned) read at the sixty-four byte lanes of `index`: four single-register
// permutes of sixty-four entries, each merged into its quarter's lanes (the first fills every
// lane), which cost less than two permutes of two registers and their merge.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i ReadByQuarters(const uint8_t* bytes, __m512i index,
                                                                              const ByteQuarters& q) {
  const __m512i* t = reinterpret_cast<const __m512i*>(bytes);
  __m512i r = _mm512_permutexvar_epi8(index, _mm512_load_si512(t));
  r = _mm512_mask_permutexvar_epi8(r, q.q1, index, _mm512_load_si512(t + 1));
  r = _mm512_mask_permutexvar_epi8(r, q.q2, index, _mm512_load_si512(t + 2));
  return _mm512_mask_permutexvar_epi8(r, q.q3, index, _mm512_load_si512(t + 3));
}

// A table of 256 bytes held in four registers' worth of memory, read at sixteen lane values
// (0..255, one per 32-bit lane) with two byte permutes of 128 entries each.
struct ByteTable256 {
  alignas(64) uint8_t bytes[256];

  // Which lanes read the upper half: bit 7 of their low byte (the other bytes are 0).
  LMV_TARGET_AVX512 static __mmask64 Upper(__m512i index) { return _mm512_movepi8_mask(index) & kLowBytes; }

  LMV_TARGET_AVX512 __attribute__((always_inline)) __m512i At(__m512i index, __mmask64 upper) const {
    const __m512i* t = reinterpret_cast<const __m512i*>(bytes);
    const __m512i lower = _mm512_maskz_permutex2var_epi8(kLowBytes & ~upper, _mm512_load_si512(t), index, _mm512_load_si512(t + 1));
    const __m512i higher = _mm512_maskz_permutex2var_epi8(upper, _mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
    return _mm512_or_si512(lower, higher);
  }
};

// A table of 256 floats read at sixteen lane values (0..255) as four byte tables, one per byte
// of the floats' bits: eight byte permutes where a gather would cost more.
struct FloatTable256 {
  ByteTable256 planes[4];

  void Set(const float* values) {
    for (int i = 0; i < 256; ++i) {
      uint32_t bits;
      memcpy(&bits, &values[i], 4);
      for (int k = 0; k < 4; ++k) planes[k].bytes[i] = static_cast<uint8_t>(bits >> (8 * k));
    }
  }
  LMV_TARGET_AVX512 __attribute__((always_inline)) __m512 At(__m512i index, __mmask64 upper) const {
    const __m512i b0 = planes[0].At(index, upper), b1 = planes[1].At(index, upper);
    const __m512i b2 = planes[2].At(index, upper), b3 = planes[3].At(index, upper);
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_or_si512(b0, _mm512_slli_epi32(b1, 8)),
                                               _mm512_or_si512(_mm512_slli_epi32(b2, 16), _mm512_slli_epi32(b3, 24))));
  }
  // Whether every float has the same top byte (sign and upper exponent bits), as tables of values
  // of one binade pair have: then AtSharedTop reads it as a constant instead of a fourth table.
  bool SharedTop() const {
    for (int i = 1; i < 256; ++i)
      if (planes[3].bytes[i] != planes[3].bytes[0]) return false;
    return true;
  }
  // At where SharedTop holds; `top` is the shared top byte in the top byte of every lane.
  LMV_TARGET_AVX512 __attribute__((always_inline)) __m512 AtSharedTop(__m512i index, __mmask64 upper, __m512i top) const {
    const __m512i b0 = planes[0].At(index, upper), b1 = planes[1].At(index, upper);
    const __m512i b2 = planes[2].At(index, upper);
    return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(b0, _mm512_slli_epi32(b1, 8), _mm512_or_si512(_mm512_slli_epi32(b2, 16), top), 0xFE));
  }
};

// The low byte of every 16-bit lane.
const __mmask64 kLowBytesOfWords = 0x5555555555555555ull;

// Thirty-two consecutive pixels in 16-bit lanes (one register a channel, values 0..255), for
// kernels whose arithmetic fits 16 bits: the layouts of Pixels16 (`Fits`), read and written with
// moves of their bytes only (64 + 32; for four-byte pixels 64 + 64 with the channels' bytes
// masked, as in Pixels16) and one two-register byte permute per channel.
class Pixels32 {
 public:
  LMV_TARGET_AVX512 Pixels32(uint8_t* r, uint8_t* g, uint8_t* b, int32_t step) : r_(r), g_(g), b_(b) {
    const PixelLayout layout(r, g, b, step);
    mode_ = layout.interleaved ? step : 1;
    base_ = layout.base;
    if (mode_ == 1) return;
    // Loads: channel c of pixel k is byte step k + offset c (below 128), into the low byte of
    // word k. Stores: byte j of the pixels is the low or high byte of word j / step of the red and
    // green pair (bytes 0..63 of the two-register source) or the low byte of that word of blue
    // (bytes 64..127); a spare byte is not written.
    alignas(64) int8_t pick[3][64] = {}, put[2][64] = {};
    int channelAt[4] = {-1, -1, -1, -1};
    for (int c = 0; c < 3; ++c) channelAt[layout.offset[c]] = c;
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 64; ++j) pick[c][j] = static_cast<int8_t>(j % 2 ? 0 : step * (j / 2) + layout.offset[c]);
    uint64_t spare[2] = {0, 0};
    for (int j = 0; j < 32 * step; ++j) {
      const int k = j / step, c = channelAt[j % step];
      const int from = c < 0 ? 0 : (c == 2 ? 64 + 2 * k : 2 * k + c);
      put[j / 64][j % 64] = static_cast<int8_t>(from);
      if (c < 0) spare[j / 64] |= uint64_t{1} << (j % 64);
    }
    for (int c = 0; c < 3; ++c) pick_[c] = _mm512_load_si512(pick[c]);
    put_[0] = _mm512_load_si512(put[0]);
    put_[1] = _mm512_load_si512(put[1]);
    spare_[0] = spare[0];
    spare_[1] = spare[1];
  }

  // 1: three planes; 3 or 4: interleaved pixels of that many bytes.
  int32_t Mode() const { return mode_; }

  // The same layout `offset` bytes further on (the next rows of a view): nothing to make again.
  LMV_TARGET_AVX512 __attribute__((always_inline)) Pixels32 At(ptrdiff_t offset) const {
    Pixels32 p = *this;
    p.r_ += offset;
    p.g_ += offset;
    p.b_ += offset;
    p.base_ += offset;
    return p;
  }

  // Pixels i..i+31 into 16-bit lanes (red, green, blue).
  template <int kMode>
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Load(int32_t i, __m512i out[3]) const {
    if (kMode == 1) {
      const uint8_t* q[3] = {r_, g_, b_};
      out[0] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[0] + i)));
      out[1] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[1] + i)));
      out[2] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[2] + i)));
      return;
    }
    // The lower 64 bytes of four-byte pixels lie within the 32 pixels whichever side of the
    // channels their fourth byte is on; the upper ones' last byte may be the next pixel's.
    const uint8_t* p = base_ + static_cast<size_t>(i) * kMode;
    const __m512i lo = _mm512_loadu_si512(p);
    const __m512i hi = kMode == 3 ? _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)))
                                  : _mm512_maskz_loadu_epi8(~spare_[1], p + 64);
    out[0] = _mm512_maskz_permutex2var_epi8(kLowBytesOfWords, lo, pick_[0], hi);
    out[1] = _mm512_maskz_permutex2var_epi8(kLowBytesOfWords, lo, pick_[1], hi);
    out[2] = _mm512_maskz_permutex2var_epi8(kLowBytesOfWords, lo, pick_[2], hi);
  }

  // 16-bit lanes (values 0..255) back into pixels i..i+31.
  template <int kMode>
  LMV_TARGET_AVX512 __attribute__((always_inline)) void Store(int32_t i, const __m512i in[3]) const {
    if (kMode == 1) {
      uint8_t* q[3] = {r_, g_, b_};
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q[0] + i), _mm512_cvtepi16_epi8(in[0]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q[1] + i), _mm512_cvtepi16_epi8(in[1]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q[2] + i), _mm512_cvtepi16_epi8(in[2]));
      return;
    }
    uint8_t* p = base_ + static_cast<size_t>(i) * kMode;
    const __m512i rg = _mm512_or_si512(in[0], _mm512_slli_epi16(in[1], 8));
    const __m512i first = _mm512_permutex2var_epi8(rg, put_[0], in[2]);
    const __m512i second = _mm512_permutex2var_epi8(rg, put_[1], in[2]);
    if (kMode == 3) {
      _mm512_storeu_si512(p, first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm512_castsi512_si256(second));
    } else {
      _mm512_mask_storeu_epi8(p, ~spare_[0], first);
      _mm512_mask_storeu_epi8(p + 64, ~spare_[1], second);
    }
  }

 private:
  uint8_t* r_;
  uint8_t* g_;
  uint8_t* b_;
  int32_t mode_ = 1;
  uint8_t* base_ = nullptr;
  __m512i pick_[3], put_[2];
  __mmask64 spare_[2] = {0, 0};
};

// A table of 256 bytes read at thirty-two 16-bit lane values (0..255) with two byte permutes.
struct WordByteTable256 {
  alignas(64) uint8_t bytes[256];

  // Which lanes read the upper half: bit 7 of their low byte (the high bytes are 0).
  LMV_TARGET_AVX512 static __mmask64 Upper(__m512i index) { return _mm512_movepi8_mask(index) & kLowBytesOfWords; }

  LMV_TARGET_AVX512 __attribute__((always_inline)) __m512i At(__m512i index, __mmask64 upper) const {
    const __m512i* t = reinterpret_cast<const __m512i*>(bytes);
    const __m512i lower =
        _mm512_maskz_permutex2var_epi8(kLowBytesOfWords & ~upper, _mm512_load_si512(t), index, _mm512_load_si512(t + 1));
    const __m512i higher = _mm512_maskz_permutex2var_epi8(upper, _mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
    return _mm512_or_si512(lower, higher);
  }
};
#endif
