// The AVX2 forms of the filter's row kernels: each computes exactly what its scalar or SSE2 twin
// computes (the same integer operations, 32 or 8 pixels at a time) and returns how far it got;
// the caller finishes the row with the plain form. They run where the processor has AVX2 and
// the noise code's vector path is on (tests switch it off to compare).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "noise/NoiseRemoveForms.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
// First: it includes the intrinsics with GCC 12's false warnings about the AVX-512 ones quietened.
#include "range/Avx2Pixels.h"

#include <immintrin.h>

namespace noise_remove {
namespace avx2 {

LMV_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen bytes in both halves.
LMV_TARGET_AVX2 inline __m256i broadcast16(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

LMV_TARGET_AVX2 inline __m256i clampByte(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

LMV_TARGET_AVX2 inline __m256i loadBytes8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight lanes holding 0..255 to eight bytes.
LMV_TARGET_AVX2 inline void storeBytes8(uint8_t* out, __m256i v) {
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

// The low 16 bits of a and b side by side in each 32-bit lane, for madd: a and b hold 0..255.
LMV_TARGET_AVX2 inline __m256i pairOf(__m256i a, __m256i b) { return _mm256_or_si256(a, _mm256_slli_epi32(b, 16)); }

// wa a + wb b of the lanes of pairOf(a, b) (16-bit weights): one multiply-add instead of two
// 32-bit multiplies, the same integers.
LMV_TARGET_AVX2 inline __m256i madd(__m256i pair, int wa, int wb) {
  return _mm256_madd_epi16(pair, _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(wb) << 16) |
                                                                     static_cast<uint16_t>(wa))));
}

// (1224 R + 2403 G + 469 B + 2048) >> 12: the constant rides as the weight of a lane of ones.
LMV_TARGET_AVX2 inline __m256i lumaOf8(const __m256i rgb[3]) {
  const __m256i bOne = _mm256_or_si256(rgb[2], _mm256_set1_epi32(1 << 16));
  return _mm256_srai_epi32(_mm256_add_epi32(madd(pairOf(rgb[0], rgb[1]), 1224, 2403), madd(bOne, 469, 2048)), 12);
}

// The colour differences; their constant 522240 is 255 * 2048.
LMV_TARGET_AVX2 inline __m256i cbOf8(const __m256i rgb[3]) {
  const __m256i rFull = _mm256_or_si256(rgb[0], _mm256_set1_epi32(255 << 16));
  return _mm256_srai_epi32(_mm256_add_epi32(madd(pairOf(rgb[2], rgb[1]), 2048, -1357), madd(rFull, -691, 2048)), 12);
}

LMV_TARGET_AVX2 inline __m256i crOf8(const __m256i rgb[3]) {
  const __m256i bFull = _mm256_or_si256(rgb[2], _mm256_set1_epi32(255 << 16));
  return _mm256_srai_epi32(_mm256_add_epi32(madd(pairOf(rgb[0], rgb[1]), 2048, -1713), madd(bFull, -335, 2048)), 12);
}

// Rows of three-byte pixels whose channels are the bytes 0..2 in any order, converted sixteen
// pixels at a time: each half of a register takes four pixels' twelve bytes, and one byte shuffle
// makes the 16-bit pairs a multiply-add weighs (a lane's high half 0, or the 1 or 255 that
// carries the constant term). The same integers as lumaOf8, cbOf8 and crOf8.
class ThreeByteRows {
 public:
  LMV_TARGET_AVX2 explicit ThreeByteRows(const NoiseLayout& layout) {
    const int o[3] = {layout.red, layout.green, layout.blue};
    ok_ = layout.bytesPerPixel == 3;
    for (int c = 0; c < 3; ++c) ok_ = ok_ && o[c] >= 0 && o[c] < 3 && o[c] != o[(c + 1) % 3];
    if (!ok_) return;
    // Pairs (low, high) of channels, -1 for none.
    const int pairs[4][2] = {{0, 1}, {2, 1}, {0, -1}, {2, -1}};  // RG, BG, R, B
    for (int k = 0; k < 4; ++k) {
      alignas(32) int8_t pick[32];
      for (int i = 0; i < 32; ++i) {
        const int q = (i % 16) / 4, part = i % 4;  // pixel of the half, byte of its lane
        const int channel = part == 0 ? pairs[k][0] : (part == 2 ? pairs[k][1] : -1);
        pick[i] = channel < 0 ? static_cast<int8_t>(-128) : static_cast<int8_t>(3 * q + o[channel]);
      }
      pick_[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
    }
  }
  bool ok() const { return ok_; }

  LMV_TARGET_AVX2 int Luma(const uint8_t* row, int width, uint8_t* luma) const {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i a = luma8(spread(row + static_cast<size_t>(x) * 3));
      const __m256i b = luma8(spread(row + static_cast<size_t>(x) * 3 + 24));
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_setzero_si256());
      const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(ordered));
    }
    if (x + 8 <= width) {
      const __m256i a = luma8(spread(row + static_cast<size_t>(x) * 3));
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, a), _mm256_setzero_si256());
      const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(ordered));
      x += 8;
    }
    return x;
  }

  LMV_TARGET_AVX2 int Chroma(const uint8_t* row, int width, uint8_t* cb, uint8_t* cr) const {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i a = spread(row + static_cast<size_t>(x) * 3);
      const __m256i b = spread(row + static_cast<size_t>(x) * 3 + 24);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(cb8(a), cb8(b)), _mm256_packs_epi32(cr8(a), cr8(b)));
      const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm256_castsi256_si128(ordered));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm256_extracti128_si256(ordered, 1));
    }
    if (x + 8 <= width) {
      const __m256i a = spread(row + static_cast<size_t>(x) * 3);
      const __m256i b = cb8(a), c = cr8(a);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, b), _mm256_packs_epi32(c, c));
      // cb 0..3 and 4..7 side by side, then cr's.
      const __m128i ordered =
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 2, 6, 0, 0, 0, 0)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x), ordered);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x), _mm_unpackhi_epi64(ordered, ordered));
      x += 8;
    }
    return x;
  }

 private:
  // The 24 bytes of eight pixels (read as 16 + 8, never a byte past them): pixels 0..3 in the
  // low half's first twelve bytes, 4..7 in the high half's.
  LMV_TARGET_AVX2 static __m256i spread(const uint8_t* p) {
    const __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), 1);
    return _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
  }
  LMV_TARGET_AVX2 __m256i luma8(__m256i v) const {
    const __m256i bOne = _mm256_or_si256(_mm256_shuffle_epi8(v, pick_[3]), _mm256_set1_epi32(1 << 16));
    return _mm256_srai_epi32(
        _mm256_add_epi32(madd(_mm256_shuffle_epi8(v, pick_[0]), 1224, 2403), madd(bOne, 469, 2048)), 12);
  }
  LMV_TARGET_AVX2 __m256i cb8(__m256i v) const {
    const __m256i rFull = _mm256_or_si256(_mm256_shuffle_epi8(v, pick_[2]), _mm256_set1_epi32(255 << 16));
    return _mm256_srai_epi32(
        _mm256_add_epi32(madd(_mm256_shuffle_epi8(v, pick_[1]), 2048, -1357), madd(rFull, -691, 2048)), 12);
  }
  LMV_TARGET_AVX2 __m256i cr8(__m256i v) const {
    const __m256i bFull = _mm256_or_si256(_mm256_shuffle_epi8(v, pick_[3]), _mm256_set1_epi32(255 << 16));
    return _mm256_srai_epi32(
        _mm256_add_epi32(madd(_mm256_shuffle_epi8(v, pick_[0]), 2048, -1713), madd(bFull, -335, 2048)), 12);
  }

  __m256i pick_[4];
  bool ok_;
};

// The shuffles of the two channel orders of three-byte pixels, made once for the process (per
// row they would cost more than a short row's conversion).
LMV_TARGET_AVX2 const ThreeByteRows& threeByteRows(const NoiseLayout& layout) {
  // Other layouts (none the filter is given) take the general path.
  static const ThreeByteRows rgb(NoiseLayout{0, 1, 2, 3}), bgr(NoiseLayout{2, 1, 0, 3}), none(NoiseLayout{0, 0, 0, 0});
  if (layout.bytesPerPixel != 3 || layout.green != 1) return none;
  if (layout.red == 0 && layout.blue == 2) return rgb;
  if (layout.red == 2 && layout.blue == 0) return bgr;
  return none;
}

// A row's luminance (into luma) or else both its colour differences (into cb and cr), from one
// read of its pixels; pixels of three or four bytes only (the sixteen-bit layouts stay scalar).
// The choice is a template argument: a test inside the loop costs more than the conversion.
template <bool kLuma>
LMV_TARGET_AVX2 int toPlanesRow(const uint8_t* row, int width, const NoiseLayout& layout, uint8_t* luma, uint8_t* cb,
                                uint8_t* cr) {
  if (layout.bytesPerPixel != 3 && layout.bytesPerPixel != 4) return 0;
  int x = 0;
  if (layout.bytesPerPixel == 3) {
    const ThreeByteRows& three = threeByteRows(layout);
    if (three.ok()) x = kLuma ? three.Luma(row, width, luma) : three.Chroma(row, width, cb, cr);
  }
  if (x + 8 > width) return x;
  uint8_t* base = const_cast<uint8_t*>(row);  // only read
  const Pixels8 px(base + layout.red, base + layout.green, base + layout.blue, layout.bytesPerPixel);
  for (; x + 8 <= width; x += 8) {
    __m256i rgb[3];
    px.Load(x, rgb);
    if (kLuma) {
      storeBytes8(luma + x, lumaOf8(rgb));
    } else {
      storeBytes8(cb + x, cbOf8(rgb));
      storeBytes8(cr + x, crOf8(rgb));
    }
  }
  return x;
}

// trunc(n / 10000) for the numerators of the colour tables below. A quotient that is not an
// integer lies at least 1e-4 from one, and the single-precision product with a reciprocal just
// above 1e-4 errs by far less, never below the quotient: exact for every byte of Cb and Cr
// (checked over all of them), without a division.
LMV_TARGET_AVX2 inline __m256i tenThousandths(__m256i n) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), _mm256_set1_ps(0x1.a36e3p-14f)));
}

// The colour tables' entries computed instead of looked up (gathers are slow on many
// processors): trunc(d * 1.4022 + 0.5) and the others in double precision equal
// trunc((14022 d + 5000) / 10000) and so on for every byte of Cb and Cr (checked over all of
// them); the green offset never comes near the table's clamp at +-256. The strength mix
// yf s + yu (255 - s) stays within 255 * 255. The lanes are left unclamped (red, green, blue).
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void colourOf8(const uint8_t* yf, const uint8_t* yu,
                                                                     const uint8_t* cb, const uint8_t* cr, int s,
                                                                     __m256i out[3]) {
  const __m256i half = _mm256_set1_epi32(5000), mid = _mm256_set1_epi32(127 << 16);
  const __m256i greenBias = _mm256_set1_epi32(5000 - 127 * (3456 + 7145));
  const __m256i yb = _mm256_srai_epi32(madd(pairOf(loadBytes8(yf), loadBytes8(yu)), s, 255 - s), 8);
  const __m256i b = loadBytes8(cb), c = loadBytes8(cr);
  // (byte, 127) pairs weighed (k, -k): k (byte - 127).
  const __m256i t1 = tenThousandths(_mm256_add_epi32(madd(_mm256_or_si256(c, mid), 14022, -14022), half));
  const __m256i t2 = tenThousandths(_mm256_add_epi32(madd(_mm256_or_si256(b, mid), 17708, -17708), half));
  const __m256i go = tenThousandths(_mm256_add_epi32(madd(pairOf(b, c), 3456, 7145), greenBias));
  out[0] = _mm256_add_epi32(yb, t1);
  out[1] = _mm256_sub_epi32(yb, go);
  out[2] = _mm256_add_epi32(yb, t2);
}

// The pixels' own luminance yu is the caller's (the rows it was converted from are still the
// source); kClamp false leaves the clamp to the store (that of three-byte pixels saturates to
// 0..255 itself).
template <bool kClamp>
LMV_TARGET_AVX2 int fromYCbCrRun(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf,
                                 const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s) {
  const Pixels8 px(row + layout.red, row + layout.green, row + layout.blue, layout.bytesPerPixel);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i out[3];
    colourOf8(yf + x, yu + x, cb + x, cr + x, s, out);
    if (kClamp)
      for (__m256i& v : out) v = clampByte(v);
    px.Store(x, out);
  }
  return x;
}

// Three-byte pixels whose channels are the bytes 0..2 in any order: the eight pixels' 24 bytes
// are written whole, without reading them, from the lanes saturated to 0..255 by the packs (the
// same bytes as the clamp). spread_ takes a half's bytes R0..R3 G0..G3 B0..B3 to pixel order.
class ThreeBytePixels {
 public:
  LMV_TARGET_AVX2 explicit ThreeBytePixels(const NoiseLayout& layout) {
    const int o[3] = {layout.red, layout.green, layout.blue};
    ok_ = layout.bytesPerPixel == 3;
    for (int c = 0; c < 3; ++c) ok_ = ok_ && o[c] >= 0 && o[c] < 3 && o[c] != o[(c + 1) % 3];
    alignas(32) int8_t spread[32];
    for (int k = 0; k < 32; ++k) spread[k] = -128;
    if (ok_)
      for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
          spread[3 * p + o[c]] = spread[16 + 3 * p + o[c]] = static_cast<int8_t>(4 * c + p);
    spread_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread));
  }
  bool ok() const { return ok_; }
  LMV_TARGET_AVX2 __attribute__((always_inline)) void Store(uint8_t* p, const __m256i rgb[3]) const {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(rgb[0], rgb[1]), _mm256_packs_epi32(rgb[2], rgb[2]));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, spread_),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
  }

 private:
  __m256i spread_;
  bool ok_;
};

LMV_TARGET_AVX2 int fromYCbCrRun3(uint8_t* row, int width, const ThreeBytePixels& px, const uint8_t* yf,
                                  const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i out[3];
    colourOf8(yf + x, yu + x, cb + x, cr + x, s, out);
    px.Store(row + static_cast<size_t>(x) * 3, out);
  }
  return x;
}

LMV_TARGET_AVX2 int fromYCbCrRow(uint8_t* row, int width, const NoiseLayout& layout, const uint8_t* yf,
                                 const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s) {
  if (layout.bytesPerPixel == 3) {
    const ThreeBytePixels px(layout);
    if (px.ok()) return fromYCbCrRun3(row, width, px, yf, yu, cb, cr, s);
    return fromYCbCrRun<false>(row, width, layout, yf, yu, cb, cr, s);
  }
  if (layout.bytesPerPixel == 4) return fromYCbCrRun<true>(row, width, layout, yf, yu, cb, cr, s);
  return 0;
}

// The dither bytes of the column pass for `count` columns: dither16[(u + 2k) & 0xFFFF] for the
// even row and the next entry for the odd one. One 32-bit gather reads both (and two bytes
// beyond, which FilterTables keeps inside the object); a group of eight whose pair wraps round
// the table is left to the caller.
LMV_TARGET_AVX2 int ditherPairs(const uint8_t* dither16, const int* offsets, int count, int k, uint8_t* even,
                                uint8_t* odd) {
  const __m256i mask = _mm256_set1_epi32(0xFFFF), last = _mm256_set1_epi32(0xFFFF), step = _mm256_set1_epi32(2 * k);
  const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, 1, 5,
                                         9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 2, 2, 2);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i idx = _mm256_and_si256(
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + x)), step), mask);
    if (!_mm256_testz_si256(_mm256_cmpeq_epi32(idx, last), _mm256_set1_epi32(-1))) break;
    const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(dither16), idx, 1);
    const __m128i bytes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pairs, split), order));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(even + x), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(odd + x), _mm_srli_si128(bytes, 8));
  }
  return x;
}

// The column pass's arithmetic on 32 columns: the centre row, the rows above and below, and the
// dither bytes of the even and the odd output row.
LMV_TARGET_AVX2 inline void expandColumnsBlock(__m256i cv, __m256i uv, __m256i dv, __m256i de, __m256i dd,
                                               uint8_t* even, uint8_t* odd) {
  const __m256i zero = _mm256_setzero_si256(), fourteen = _mm256_set1_epi16(14);
  __m256i e[2], o[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i cw = half == 0 ? _mm256_unpacklo_epi8(cv, zero) : _mm256_unpackhi_epi8(cv, zero);
    const __m256i uw = half == 0 ? _mm256_unpacklo_epi8(uv, zero) : _mm256_unpackhi_epi8(uv, zero);
    const __m256i dw = half == 0 ? _mm256_unpacklo_epi8(dv, zero) : _mm256_unpackhi_epi8(dv, zero);
    const __m256i ew = half == 0 ? _mm256_unpacklo_epi8(de, zero) : _mm256_unpackhi_epi8(de, zero);
    const __m256i ow = half == 0 ? _mm256_unpacklo_epi8(dd, zero) : _mm256_unpackhi_epi8(dd, zero);
    e[half] = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(cw, fourteen), _mm256_add_epi16(uw, dw)), ew), 4);
    o[half] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(cw, dw), 3), ow), 4);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(even), _mm256_packus_epi16(e[0], e[1]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd), _mm256_packus_epi16(o[0], o[1]));
}

// The column pass of columns [0, count) with their dither bytes looked up rather than gathered:
// every offset of the chunk lies below 32 (`small`, one byte each), so row k's bytes all come from
// the 33 bytes at window = dither16 + 2k, which the caller keeps inside the table. Byte shuffles
// reach 16 bytes, so the offset's bit 4 picks the low or the high half of the window.
LMV_TARGET_AVX2 int expandColumnsWindow(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* window,
                                        const uint8_t* small, int count, uint8_t* even, uint8_t* odd) {
  const __m256i evenLo = broadcast16(window), evenHi = broadcast16(window + 16);
  const __m256i oddLo = broadcast16(window + 1), oddHi = broadcast16(window + 17);
  int x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i u = load32(small + x);
    const __m256i high = _mm256_slli_epi16(u, 3);  // bit 4 of each byte to its top bit
    const __m256i de = _mm256_blendv_epi8(_mm256_shuffle_epi8(evenLo, u), _mm256_shuffle_epi8(evenHi, u), high);
    const __m256i dd = _mm256_blendv_epi8(_mm256_shuffle_epi8(oddLo, u), _mm256_shuffle_epi8(oddHi, u), high);
    const __m256i cv = load32(c + x), uv = load32(up + x), dv = load32(dn + x);
    expandColumnsBlock(cv, uv, dv, de, dd, even + x, odd + x);
  }
  return x;
}

// The column pass's arithmetic for columns [0, count) of the chunk (pointers at its start).
LMV_TARGET_AVX2 int expandColumns(const uint8_t* c, const uint8_t* up, const uint8_t* dn, const uint8_t* evenDither,
                                  const uint8_t* oddDither, int count, uint8_t* even, uint8_t* odd) {
  int x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i cv = load32(c + x), uv = load32(up + x), dv = load32(dn + x);
    const __m256i de = load32(evenDither + x), dd = load32(oddDither + x);
    expandColumnsBlock(cv, uv, dv, de, dd, even + x, odd + x);
  }
  return x;
}

// The row pass of the expansion from sample k on (k >= 1), sixteen samples (32 outputs) at a
// time, up to w - 1 (see expandRow); stops before a group whose dither bytes wrap round.
LMV_TARGET_AVX2 int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k) {
  const __m256i fourteen = _mm256_set1_epi16(14), low = _mm256_set1_epi16(0x00FF);
  for (; k + 16 <= w - 1; k += 16) {
    const int at = (u + 2 * k) & 0xFFFF;
    if (at > 0xFFFF - 31) break;
    const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k - 1)));
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
    const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k + 1)));
    const __m256i d = load32(dither16 + at);
    const __m256i e = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, fourteen), _mm256_add_epi16(l, r)),
                         _mm256_and_si256(d, low)),
        4);
    const __m256i od =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, r), 3), _mm256_srli_epi16(d, 8)), 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * k), _mm256_or_si256(e, _mm256_slli_epi16(od, 8)));
  }
  return k;
}

// Byte mask of the 16-bit products lo, hi (of unpacked byte vectors) below the limit.
LMV_TARGET_AVX2 inline __m256i below(__m256i lo, __m256i hi, __m256i limit) {
  return _mm256_packs_epi16(_mm256_cmpgt_epi16(limit, lo), _mm256_cmpgt_epi16(limit, hi));
}
// Products a * b of two byte vectors in 16-bit lanes.
LMV_TARGET_AVX2 inline void products(__m256i a, __m256i b, __m256i* lo, __m256i* hi) {
  const __m256i zero = _mm256_setzero_si256();
  *lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  *hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
}
// Each of sixteen bytes twice, in order.
LMV_TARGET_AVX2 inline __m256i doubled(const uint8_t* p) {
  const __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_or_si256(w, _mm256_slli_epi16(w, 8));
}

// One row of the luminance decision, 32 pixels at a time (see level::lumaDecision); the
// coarser planes' pointers are at this row's coarser row.
LMV_TARGET_AVX2 int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                    const uint8_t* coherence, const uint8_t* weak, const uint8_t* hiPlane,
                                    const uint8_t* coarserMask, const uint8_t* savedDir, int dirBias, int w,
                                    const int16_t lim[4]) {
  const __m256i bLim = _mm256_set1_epi16(lim[0]), cLim = _mm256_set1_epi16(lim[1]);
  const __m256i sLim = _mm256_set1_epi16(lim[2]), beLim = _mm256_set1_epi16(lim[3]);
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
  const __m256i four = _mm256_set1_epi8(4), flat = _mm256_set1_epi8(127);
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(dirBias));
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i st = load32(strength + x), co = load32(coherence + x);
    __m256i pLo, pHi, wLo, wHi;
    products(co, st, &pLo, &pHi);
    products(load32(weak + x), co, &wLo, &wHi);
    const __m256i structure = _mm256_xor_si256(below(pLo, pHi, bLim), ones);
    const __m256i strong = _mm256_packs_epi16(_mm256_cmpgt_epi16(_mm256_unpacklo_epi8(st, zero), sLim),
                                              _mm256_cmpgt_epi16(_mm256_unpackhi_epi8(st, zero), sLim));
    const __m256i flatten = _mm256_and_si256(structure, _mm256_and_si256(below(pLo, pHi, cLim), strong));
    const __m256i b = load32(band + x);
    // |band - 127| < threshold
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(b, flat), _mm256_subs_epu8(flat, b));
    const __m256i quiet =
        _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(load32(hiPlane + x), diff), zero), ones);
    const __m256i noisy = _mm256_andnot_si256(structure, quiet);
    const __m256i coarse = _mm256_xor_si256(_mm256_cmpeq_epi8(doubled(coarserMask + x / 2), zero), ones);
    const __m256i follow =
        _mm256_and_si256(noisy, _mm256_and_si256(coarse, _mm256_xor_si256(below(wLo, wHi, beLim), ones)));
    const __m256i clear = _mm256_andnot_si256(follow, noisy);
    __m256i d = _mm256_blendv_epi8(load32(dir + x), _mm256_sub_epi8(doubled(savedDir + x / 2), bias), follow);
    d = _mm256_blendv_epi8(d, four, _mm256_or_si256(flatten, clear));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dir + x), d);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band + x), _mm256_blendv_epi8(b, flat, clear));
    if (maskOut) _mm256_storeu_si256(reinterpret_cast<__m256i*>(maskOut + x), structure);
  }
  return x;
}

// The chroma decision (see level::chromaDecision), 32 pixels at a time; lim holds the
// structure, coherence and strength limits.
LMV_TARGET_AVX2 size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength, const uint8_t* coherence,
                                      const uint8_t* threshold, size_t n, const int16_t lim[3]) {
  const __m256i bLim = _mm256_set1_epi16(lim[0]), cLim = _mm256_set1_epi16(lim[1]);
  const __m256i sLim = _mm256_set1_epi16(lim[2]);
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
  const __m256i four = _mm256_set1_epi8(4), flat = _mm256_set1_epi8(127);
  size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i st = load32(strength + j);
    __m256i pLo, pHi;
    products(st, load32(coherence + j), &pLo, &pHi);
    const __m256i b = load32(band + j);
    // |band - 127| < threshold
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(b, flat), _mm256_subs_epu8(flat, b));
    const __m256i quiet =
        _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(load32(threshold + j), diff), zero), ones);
    const __m256i clear = _mm256_and_si256(below(pLo, pHi, bLim), quiet);
    const __m256i strong = _mm256_packs_epi16(_mm256_cmpgt_epi16(_mm256_unpacklo_epi8(st, zero), sLim),
                                              _mm256_cmpgt_epi16(_mm256_unpackhi_epi8(st, zero), sLim));
    const __m256i flatten = _mm256_or_si256(clear, _mm256_and_si256(below(pLo, pHi, cLim), strong));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band + j), _mm256_blendv_epi8(b, flat, clear));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dir + j), _mm256_blendv_epi8(load32(dir + j), four, flatten));
  }
  return j;
}

// The group of 32 pixels at column x of one row of directional smoothing (see
// smoothingRowsVector); up and dn are the rows above and below (the row itself at the plane's
// top and bottom edge).
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void smoothGroup(const uint8_t* up, const uint8_t* s,
                                                                       const uint8_t* dn, uint8_t* out, int x,
                                                                       __m256i code, __m256i any) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(1);
  const __m256i third = _mm256_set1_epi16(10923);
  const uint8_t *p = s + x, *u = up + x, *v = dn + x;
  // Codes 0..3 pick their pair by their two low bits, moved to each byte's top bit for the
  // blends (a 16-bit shift carries no bit across into a byte's top bit).
  const __m256i bit0 = _mm256_slli_epi16(code, 7), bit1 = _mm256_slli_epi16(code, 6);
  const __m256i centre = load32(p);
  const __m256i a = _mm256_blendv_epi8(_mm256_blendv_epi8(load32(u), load32(u + 1), bit0),
                                       _mm256_blendv_epi8(load32(p - 1), load32(v + 1), bit0), bit1);
  const __m256i b = _mm256_blendv_epi8(_mm256_blendv_epi8(load32(v), load32(v - 1), bit0),
                                       _mm256_blendv_epi8(load32(p + 1), load32(u - 1), bit0), bit1);
  // a + b as the 16-bit sum of each interleaved byte pair, plus the centre: v = a + b + centre
  // <= 765, and floor((v + 1) / 3) is (v * 10923 + 2^14) >> 15 exactly (the rounding multiply):
  // v * 10923 / 2^15 is v / 3 + v / 98304, whose excess stays below the 1/6 that v / 3 + 1/2
  // keeps from the next integer, and v / 3 + 1/2 has the floor of (v + 1) / 3 for every remainder.
  const __m256i sumLo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), ones),
                                         _mm256_unpacklo_epi8(centre, zero));
  const __m256i sumHi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), ones),
                                         _mm256_unpackhi_epi8(centre, zero));
  const __m256i lo = _mm256_mulhrs_epi16(sumLo, third), hi = _mm256_mulhrs_epi16(sumHi, third);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(centre, _mm256_packus_epi16(lo, hi), any));
}

// Byte mask of the codes 0..3 (the pixels that are smoothed).
LMV_TARGET_AVX2 inline __m256i smoothed(__m256i code) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(code, _mm256_set1_epi8(3)), code);
}

// One row of directional smoothing from column x on (x >= 1), 32 at a time, up to w - 1; returns
// where it stopped.
LMV_TARGET_AVX2 int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                 const uint8_t* d, int w, int x) {
  for (; x + 32 <= w - 1; x += 32) {
    const __m256i code = load32(d + x);
    smoothGroup(up, s, dn, out, x, code, smoothed(code));
  }
  return x;
}


// Bit k % 64 of words[k / 64]: group k of the row holds a pixel that is smoothed.
LMV_TARGET_AVX2 void smoothedGroupBits(const uint8_t* d, int w, uint64_t* words) {
  const int groups = smoothingGroups(w);
  for (int k = 0; k < groups; ++k) {
    if (k % 64 == 0) words[k / 64] = 0;
    const __m256i any = smoothed(load32(d + 1 + 32 * k));
    words[k / 64] |= static_cast<uint64_t>(_mm256_testz_si256(any, any) == 0) << (k % 64);
  }
}

// smoothingRow on the groups whose bit is set only: the others' pixels keep their value, which
// `out` already holds (see DirectionalSmoothing). The bits are found in a sweep of their own, so
// that the passes do not pay a mispredicted branch for each group.
LMV_TARGET_AVX2 int smoothingRowGroups(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                       const uint8_t* d, int w, const uint64_t* words) {
  const int groups = smoothingGroups(w);
  for (int j = 0; j * 64 < groups; ++j)
    for (uint64_t m = words[j]; m != 0; m &= m - 1) {
      const int x = 1 + 32 * (64 * j + __builtin_ctzll(m));
      const __m256i code = load32(d + x);
      smoothGroup(up, s, dn, out, x, code, smoothed(code));
    }
  return 1 + 32 * groups;
}

// out[j] = table[min(8, in[j] / 28)] for one or two tables; v / 28 is (v * 2341) >> 16 exactly
// for every byte.
LMV_TARGET_AVX2 size_t thresholdsByBin(const uint8_t* tableA, const uint8_t* tableB, const uint8_t* in,
                                       uint8_t* outA, uint8_t* outB, size_t n) {
  alignas(16) uint8_t binsA[16] = {}, binsB[16] = {};
  for (int b = 0; b < 9; ++b) {
    binsA[b] = tableA[28 * b];
    if (tableB) binsB[b] = tableB[28 * b];
  }
  const __m256i lookA = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(binsA)));
  const __m256i lookB = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(binsB)));
  const __m256i zero = _mm256_setzero_si256(), magic = _mm256_set1_epi16(2341), eight = _mm256_set1_epi8(8);
  size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(v, zero), magic);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(v, zero), magic);
    const __m256i bin = _mm256_min_epu8(_mm256_packus_epi16(lo, hi), eight);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outA + j), _mm256_shuffle_epi8(lookA, bin));
    if (outB) _mm256_storeu_si256(reinterpret_cast<__m256i*>(outB + j), _mm256_shuffle_epi8(lookB, bin));
  }
  return j;
}

// clamp(a - b + 127) (detail band) or clamp(a + b - 127) (reconstruction), 32 at a time.
template <bool kBand>
LMV_TARGET_AVX2 size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  const __m256i zero = _mm256_setzero_si256(), mid = _mm256_set1_epi16(127);
  size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i av = load32(a + j), bv = load32(b + j);
    const __m256i aLo = _mm256_unpacklo_epi8(av, zero), bLo = _mm256_unpacklo_epi8(bv, zero);
    const __m256i aHi = _mm256_unpackhi_epi8(av, zero), bHi = _mm256_unpackhi_epi8(bv, zero);
    const __m256i lo = kBand ? _mm256_add_epi16(_mm256_sub_epi16(aLo, bLo), mid) : _mm256_sub_epi16(_mm256_add_epi16(aLo, bLo), mid);
    const __m256i hi = kBand ? _mm256_add_epi16(_mm256_sub_epi16(aHi, bHi), mid) : _mm256_sub_epi16(_mm256_add_epi16(aHi, bHi), mid);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_packus_epi16(lo, hi));
  }
  return j;
}

template int toPlanesRow<true>(const uint8_t*, int, const NoiseLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<false>(const uint8_t*, int, const NoiseLayout&, uint8_t*, uint8_t*, uint8_t*);
template size_t bandStep<true>(const uint8_t*, const uint8_t*, uint8_t*, size_t);
template size_t bandStep<false>(const uint8_t*, const uint8_t*, uint8_t*, size_t);

}  // namespace avx2
}  // namespace noise_remove
#endif
