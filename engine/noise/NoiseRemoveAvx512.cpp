// The AVX-512 forms of the hottest row kernels (byte and word operations on 64 bytes, byte
// permutes), tried before the AVX2 forms where the processor has them and the wide forms are not
// switched off (SetCoreWideVectorPathEnabled; tests switch them off to compare). Each gives its
// AVX2 twin's bytes, most by the same integer operations on twice the pixels (where a shorter
// route is taken, its comment says why it is exact), and returns how far it got; the AVX2 and
// plain forms finish the row.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "noise/NoiseRemoveForms.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
// First: it includes the intrinsics with GCC 12's false warnings about the AVX-512 ones quietened.
#include "range/Avx2Pixels.h"

#include <immintrin.h>

namespace noise_remove {
namespace avx512 {

LMV_TARGET_AVX512 inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }
LMV_TARGET_AVX512 inline void store64(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

LMV_TARGET_AVX512 inline __m512i madd(__m512i pair, int wa, int wb) {
  return _mm512_madd_epi16(pair, _mm512_set1_epi32(static_cast<int>((static_cast<uint32_t>(wb) << 16) |
                                                                    static_cast<uint16_t>(wa))));
}

// Four vectors of sixteen 32-bit lanes (0..255, or saturated as the AVX2 packs do) to 64 bytes
// in order.
LMV_TARGET_AVX512 inline __m512i packLanes(const __m512i v[4]) {
  const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(v[0], v[1]), _mm512_packs_epi32(v[2], v[3]));
  return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), bytes);
}

// --- Directional smoothing (see avx2::smoothGroup), 64 pixels a group.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void smoothGroup(const uint8_t* up, const uint8_t* s,
                                                                         const uint8_t* dn, uint8_t* out, int x,
                                                                         __m512i code, __mmask64 any) {
  const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi8(1);
  // The sum and the rounding multiply of the AVX2 form (see avx2::smoothGroup); the pack merges
  // the means into the centre bytes, only where the pixel is smoothed.
  const __m512i third = _mm512_set1_epi16(10923);
  const uint8_t *p = s + x, *u = up + x, *v = dn + x;
  const __mmask64 bit0 = _mm512_test_epi8_mask(code, ones);
  const __mmask64 bit1 = _mm512_test_epi8_mask(code, _mm512_set1_epi8(2));
  // The centre is loaded once and kept in a register: left alone the compiler loads it again
  // for each of its three uses, and the loop is bound by its loads, so the two extra loads cost
  // about a fifth of its time.
  __m512i centre = load64(p);
  __asm__("" : "+v"(centre));
  // The neighbours one column to the left and right are permuted from the three rows' own 64
  // bytes and the one byte beyond that end: six loads one column off (a 64-byte load off a
  // line's start straddles two) measured a few per cent slower over the passes than the byte
  // broadcasts and permutes that replace them (bench: BM_NoiseSmoothingRows).
  const __m512i toLeft = _mm512_set_epi8(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                         43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25,
                                         24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                         3, 2, 1, 0, 64);
  const __m512i toRight = _mm512_set_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                          45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27,
                                          26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                          6, 5, 4, 3, 2, 1);
  auto left = [&](__m512i row, const uint8_t* at) LMV_TARGET_AVX512 {
    return _mm512_permutex2var_epi8(row, toLeft, _mm512_set1_epi8(static_cast<char>(at[-1])));
  };
  auto right = [&](__m512i row, const uint8_t* at) LMV_TARGET_AVX512 {
    return _mm512_permutex2var_epi8(row, toRight, _mm512_set1_epi8(static_cast<char>(at[64])));
  };
  const __m512i uc = load64(u), vc = load64(v);
  const __m512i a = _mm512_mask_blend_epi8(bit1, _mm512_mask_blend_epi8(bit0, uc, right(uc, u)),
                                           _mm512_mask_blend_epi8(bit0, left(centre, p), right(vc, v)));
  const __m512i b = _mm512_mask_blend_epi8(bit1, _mm512_mask_blend_epi8(bit0, vc, left(vc, v)),
                                           _mm512_mask_blend_epi8(bit0, right(centre, p), left(uc, u)));
  const __m512i sumLo = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), ones),
                                         _mm512_unpacklo_epi8(centre, zero));
  const __m512i sumHi = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), ones),
                                         _mm512_unpackhi_epi8(centre, zero));
  const __m512i lo = _mm512_mulhrs_epi16(sumLo, third), hi = _mm512_mulhrs_epi16(sumHi, third);
  store64(out + x, _mm512_mask_packus_epi16(centre, any, lo, hi));
}

// Mask of the codes 0..3 (the pixels that are smoothed).
LMV_TARGET_AVX512 inline __mmask64 smoothed(__m512i code) { return _mm512_cmple_epu8_mask(code, _mm512_set1_epi8(3)); }

LMV_TARGET_AVX512 int smoothingRow(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                   const uint8_t* d, int w, int x) {
  for (; x + 64 <= w - 1; x += 64) {
    const __m512i code = load64(d + x);
    smoothGroup(up, s, dn, out, x, code, smoothed(code));
  }
  return x;
}

// The row groups of 64 that smoothingRowGroups skips or writes start on 64-byte lines of the
// direction row, and so of the centre row and of the result where the planes share their
// alignment (the filter's planes do): their centre loads and their stores then never straddle
// two lines, which split accesses made the loop's bound (nor do the centre row's neighbours,
// see smoothGroup). The first group starts at the first such column after column 0; the columns
// before it go as one unaligned group from column 1.
// The bytes do not depend on where the groups fall.
inline int alignedGroupStart(const uint8_t* d) {
  return 1 + static_cast<int>((64 - (reinterpret_cast<uintptr_t>(d + 1) & 63)) & 63);
}
inline int alignedGroups(const uint8_t* d, int w) {
  const int x0 = alignedGroupStart(d);
  return w - 1 >= x0 + 64 ? (w - 1 - x0) / 64 : 0;
}

// Bit k % 64 of words[k / 64]: the aligned group k of 64 (see alignedGroupStart) holds a pixel
// that is smoothed.
LMV_TARGET_AVX512 void smoothedGroupBits(const uint8_t* d, int w, uint64_t* words) {
  const int groups = alignedGroups(d, w);
  const uint8_t* first = d + alignedGroupStart(d);
  for (int k = 0; k < groups; ++k) {
    if (k % 64 == 0) words[k / 64] = 0;
    words[k / 64] |= static_cast<uint64_t>(smoothed(_mm512_load_si512(first + 64 * k)) != 0) << (k % 64);
  }
}

// The row's columns [1, x) for the x returned, the aligned groups that hold a pixel to smooth
// (words from smoothedGroupBits on the same row) and, before them, the columns from 1 as one
// group; 1 where the row is too short for any aligned group.
LMV_TARGET_AVX512 int smoothingRowGroups(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                         const uint8_t* d, int w, const uint64_t* words) {
  const int groups = alignedGroups(d, w);
  if (groups == 0) return 1;
  const int x0 = alignedGroupStart(d);
  if (x0 > 1) {
    // Over the first aligned group's head too: src and dst are different planes, so those
    // pixels get the same bytes again.
    const __m512i code = load64(d + 1);
    const __mmask64 any = smoothed(code);
    if (any) smoothGroup(up, s, dn, out, 1, code, any);
  }
  for (int j = 0; j * 64 < groups; ++j)
    for (uint64_t m = words[j]; m != 0; m &= m - 1) {
      const int x = x0 + 64 * (64 * j + __builtin_ctzll(m));
      const __m512i code = load64(d + x);
      smoothGroup(up, s, dn, out, x, code, smoothed(code));
    }
  return x0 + 64 * groups;
}

// One group of the first pass: smoothed where it holds a pixel to smooth, else copied from the
// centre row. Answers whether it was smoothed.
LMV_TARGET_AVX512 inline bool smoothOrCopyGroup(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                                int x, __m512i code) {
  const __mmask64 any = smoothed(code);
  if (any)
    smoothGroup(up, s, dn, out, x, code, any);
  else
    store64(out + x, load64(s + x));
  return any != 0;
}

// The first pass's smoothingRowGroups, whose result row has not been written yet: the groups
// with no pixel to smooth are copied from the centre row (a smoothed group's store writes all its
// bytes, the centre's where a pixel keeps its value), and the row's words are found on the way
// (as smoothedGroupBits would), for the later passes. The same bytes as a copy of the row, then
// smoothedGroupBits and smoothingRowGroups, in one walk over the direction row.
LMV_TARGET_AVX512 int smoothingRowGroupsFirst(const uint8_t* up, const uint8_t* s, const uint8_t* dn, uint8_t* out,
                                              const uint8_t* d, int w, uint64_t* words) {
  const int groups = alignedGroups(d, w);
  if (groups == 0) return 1;
  const int x0 = alignedGroupStart(d);
  if (x0 > 1) smoothOrCopyGroup(up, s, dn, out, 1, load64(d + 1));
  const uint8_t* first = d + x0;
  for (int k = 0; k < groups; ++k) {
    if (k % 64 == 0) words[k / 64] = 0;
    if (smoothOrCopyGroup(up, s, dn, out, x0 + 64 * k, _mm512_load_si512(first + 64 * k)))
      words[k / 64] |= uint64_t{1} << (k % 64);
  }
  return x0 + 64 * groups;
}

// --- Colour conversions of pixels of three or four bytes whose channels are distinct bytes of
// the pixel. The byte permutes of a layout: sixteen pixels' channels to the 16-bit pairs of
// 32-bit lanes that the multiply-adds weigh (see avx2::ThreeByteRows), and the lanes' packed
// bytes back to pixel order.
struct WideLayout {
  alignas(64) uint8_t rg[64], b[64];  // pairs (R, G); B alone
  alignas(64) uint8_t spread[64];  // packed R0..3 G0..3 B0..3 of each lane to pixel order
  // 64 pixels' bytes from their red, green and blue planes, register k of the pixels' 3 or 4:
  // byte j from the red and green planes side by side (red 0..63, green 64..127) or from blue
  // where bit j of fromBlue is set.
  alignas(64) uint8_t fromRG[4][64], fromB[4][64];
  __mmask64 fromBlue[4];
  __mmask64 channels;  // the channel bytes of sixteen pixels in pixel order
  int bytesPerPixel;
  bool ok;
};

WideLayout makeWideLayout(const NoiseLayout& layout) {
  WideLayout w{};
  const int n = layout.bytesPerPixel;
  const int o[3] = {layout.red, layout.green, layout.blue};
  w.bytesPerPixel = n;
  w.ok = n == 3 || n == 4;
  for (int c = 0; c < 3; ++c) w.ok = w.ok && o[c] >= 0 && o[c] < n && o[c] != o[(c + 1) % 3];
  if (!w.ok) return w;
  for (int k = 0; k < 16; ++k) {
    w.rg[4 * k] = static_cast<uint8_t>(n * k + o[0]);
    w.rg[4 * k + 2] = static_cast<uint8_t>(n * k + o[1]);
    w.b[4 * k] = static_cast<uint8_t>(n * k + o[2]);
    for (int c = 0; c < 3; ++c) {
      w.spread[n * k + o[c]] = static_cast<uint8_t>(16 * (k / 4) + 4 * c + k % 4);
      w.channels |= 1ull << (n * k + o[c]);
    }
  }
  for (int i = 0; i < 64 * n; ++i) {
    const int pixel = i / n, offset = i % n, k = i / 64, j = i % 64;
    if (offset == o[0] || offset == o[1]) w.fromRG[k][j] = static_cast<uint8_t>((offset == o[1] ? 64 : 0) + pixel);
    if (offset == o[2]) {
      w.fromB[k][j] = static_cast<uint8_t>(pixel);
      w.fromBlue[k] |= 1ull << j;
    }
  }
  return w;
}

// The layouts of 8-bit pixels, made once for the process; null for others.
const WideLayout* wideLayout(const NoiseLayout& layout) {
  // In static storage, not on the heap: a heap block made in the middle of the first removal
  // split the space its freed planes leave, and the worker's peak memory rose by 3 MB.
  static const std::array<WideLayout, 8> layouts = [] {
    std::array<WideLayout, 8> all;
    for (int flags = 0; flags < 8; ++flags) all[flags] = makeWideLayout(NoiseLayoutOffsets(flags));
    return all;
  }();
  for (const WideLayout& w : layouts)
    if (w.ok && w.bytesPerPixel == layout.bytesPerPixel && w.rg[0] == layout.red && w.rg[2] == layout.green && w.b[0] == layout.blue)
      return &w;
  return nullptr;
}

// How far ahead in an image row its bytes are asked for by the row conversions (bytes).
constexpr size_t kRowPrefetchAhead = 2048;

// A row's luminance, its colour differences or all three (see avx2::toPlanesRow), 64 pixels at a
// time. All three share one read of the pixels and their blue and red-green permutes: two byte
// permutes for each sixteen pixels, which all three sums weigh.
template <bool kLuma, bool kChroma, int kBytes>
LMV_TARGET_AVX512 int toPlanesRow(const uint8_t* row, int width, const WideLayout& wl, uint8_t* luma, uint8_t* cb,
                                  uint8_t* cr) {
  const __mmask64 pairs = 0x5555555555555555ull, singles = 0x1111111111111111ull;
  const __m512i rg = _mm512_load_si512(wl.rg), b = _mm512_load_si512(wl.b);
  const __m512i one = _mm512_set1_epi32(1 << 16), full = _mm512_set1_epi32(255 << 16);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    // Each block of sixteen pixels at the start of a register. Three-byte pixels: exactly their
    // 192 bytes, aligned by whole lanes (a masked load of 48 bytes costs far more here).
    __m512i blocks[4];
    const uint8_t* p = row + static_cast<size_t>(x) * kBytes;
    // The image's rows come from memory, not the caches: their bytes are asked for ahead.
    _mm_prefetch(reinterpret_cast<const char*>(p + kRowPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kRowPrefetchAhead + 64 * (kBytes - 1)), _MM_HINT_T0);
    if (kBytes == 3) {
      const __m512i z0 = load64(p), z1 = load64(p + 64), z2 = load64(p + 128);
      blocks[0] = z0;
      blocks[1] = _mm512_alignr_epi32(z1, z0, 12);
      blocks[2] = _mm512_alignr_epi32(z2, z1, 8);
      blocks[3] = _mm512_alignr_epi32(z2, z2, 4);
    } else {
      for (int j = 0; j < 4; ++j) blocks[j] = load64(p + 64 * j);
    }
    __m512i ys[4], first[4], second[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m512i raw = blocks[j];
      const __m512i blue = _mm512_maskz_permutexvar_epi8(singles, b, raw);
      const __m512i redGreen = _mm512_maskz_permutexvar_epi8(pairs, rg, raw);
      if (kLuma) {
        const __m512i bOne = _mm512_or_si512(blue, one);
        ys[j] = _mm512_srai_epi32(_mm512_add_epi32(madd(redGreen, 1224, 2403), madd(bOne, 469, 2048)), 12);
      }
      if (kChroma) {
        // Cb's sum 2048 B - 1357 G - 691 R + 2048 x 255 from the same two pairs as the others:
        // (R, G) and (B, 255).
        const __m512i bFull = _mm512_or_si512(blue, full);
        first[j] = _mm512_srai_epi32(_mm512_add_epi32(madd(redGreen, -691, -1357), madd(bFull, 2048, 2048)), 12);
        second[j] = _mm512_srai_epi32(_mm512_add_epi32(madd(redGreen, 2048, -1713), madd(bFull, -335, 2048)), 12);
      }
    }
    if (kLuma) store64(luma + x, packLanes(ys));
    if (kChroma) {
      store64(cb + x, packLanes(first));
      store64(cr + x, packLanes(second));
    }
  }
  return x;
}

LMV_TARGET_AVX512 inline __m512i loadBytes16(const uint8_t* p) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

LMV_TARGET_AVX512 inline __m512i tenThousandths(__m512i n) {
  return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(n), _mm512_set1_ps(0x1.a36e3p-14f)));
}

// avx2::colourOf8 on sixteen pixels.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void colourOf16(const uint8_t* yf, const uint8_t* yu,
                                                                        const uint8_t* cb, const uint8_t* cr, int s,
                                                                        __m512i out[3]) {
  const __m512i half = _mm512_set1_epi32(5000), mid = _mm512_set1_epi32(127 << 16);
  const __m512i greenBias = _mm512_set1_epi32(5000 - 127 * (3456 + 7145));
  const __m512i yb = _mm512_srai_epi32(
      madd(_mm512_or_si512(loadBytes16(yf), _mm512_slli_epi32(loadBytes16(yu), 16)), s, 255 - s), 8);
  const __m512i b = loadBytes16(cb), c = loadBytes16(cr);
  const __m512i t1 = tenThousandths(_mm512_add_epi32(madd(_mm512_or_si512(c, mid), 14022, -14022), half));
  const __m512i t2 = tenThousandths(_mm512_add_epi32(madd(_mm512_or_si512(b, mid), 17708, -17708), half));
  const __m512i go = tenThousandths(
      _mm512_add_epi32(madd(_mm512_or_si512(b, _mm512_slli_epi32(c, 16)), 3456, 7145), greenBias));
  out[0] = _mm512_add_epi32(yb, t1);
  out[1] = _mm512_sub_epi32(yb, go);
  out[2] = _mm512_add_epi32(yb, t2);
}

// A filtered row back into pixels (see avx2::fromYCbCrRow), sixteen at a time; the lanes are
// saturated to 0..255 by the packs, which is the clamp. Four-byte pixels keep their fourth byte.
template <int kBytes>
LMV_TARGET_AVX512 int fromYCbCrRow(uint8_t* row, int width, const WideLayout& wl, const uint8_t* yf,
                                   const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s) {
  const __m512i spread = _mm512_load_si512(wl.spread);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m512i out[3];
    colourOf16(yf + x, yu + x, cb + x, cr + x, s, out);
    const __m512i bytes =
        _mm512_packus_epi16(_mm512_packs_epi32(out[0], out[1]), _mm512_packs_epi32(out[2], out[2]));
    const __m512i pixels = _mm512_permutexvar_epi8(spread, bytes);
    uint8_t* p = row + static_cast<size_t>(x) * kBytes;
    if (kBytes == 3) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(pixels));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(pixels, 2));
    } else {
      store64(p, _mm512_mask_blend_epi8(wl.channels, load64(p), pixels));
    }
  }
  return x;
}


// The colour tables' red and blue offsets less the colour difference (c - 127): both fit a
// signed byte (-50..51 and -97..99), so they are read 64 at a time as byte tables.
struct ColourOffsets {
  alignas(64) int8_t red[256], blue[256];
};

const ColourOffsets& colourOffsets() {
  static const ColourOffsets offsets = [] {
    ColourOffsets o{};
    for (int c = 0; c < 256; ++c) {
      o.red[c] = static_cast<int8_t>(redOffset(c) - (c - 127));
      o.blue[c] = static_cast<int8_t>(blueOffset(c) - (c - 127));
    }
    return o;
  }();
  return offsets;
}

// table[index] for 64 byte indexes: two permutes of 128 entries, picked by the index's top bit.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i lookup256(const int8_t* table, __m512i index) {
  const __m512i* t = reinterpret_cast<const __m512i*>(table);
  const __m512i lower = _mm512_permutex2var_epi8(_mm512_load_si512(t), index, _mm512_load_si512(t + 1));
  const __m512i upper = _mm512_permutex2var_epi8(_mm512_load_si512(t + 2), index, _mm512_load_si512(t + 3));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, upper);
}

// The 16-bit lanes of a byte vector in unpack order (low: bytes 0..7 of each 128-bit lane, high:
// 8..15), signed or not.
LMV_TARGET_AVX512 inline __m512i wordsLo(__m512i v) { return _mm512_unpacklo_epi8(v, _mm512_setzero_si512()); }
LMV_TARGET_AVX512 inline __m512i wordsHi(__m512i v) { return _mm512_unpackhi_epi8(v, _mm512_setzero_si512()); }
LMV_TARGET_AVX512 inline __m512i signedLo(__m512i v) { return _mm512_srai_epi16(_mm512_unpacklo_epi8(v, v), 8); }
LMV_TARGET_AVX512 inline __m512i signedHi(__m512i v) { return _mm512_srai_epi16(_mm512_unpackhi_epi8(v, v), 8); }

// The green offset of 32 pixels whose Cb and Cr are the 16-bit lanes b and c (unpack order), in
// the same order: avx2::colourOf8's arithmetic on 32-bit lanes, packed back to 16 bits.
LMV_TARGET_AVX512 inline __m512i greenOffset32(__m512i b, __m512i c) {
  const __m512i greenBias = _mm512_set1_epi32(5000 - 127 * (3456 + 7145));
  const __m512i lo = tenThousandths(_mm512_add_epi32(madd(_mm512_unpacklo_epi16(b, c), 3456, 7145), greenBias));
  const __m512i hi = tenThousandths(_mm512_add_epi32(madd(_mm512_unpackhi_epi16(b, c), 3456, 7145), greenBias));
  return _mm512_packs_epi32(lo, hi);
}

// fromYCbCrRow on 64 pixels at a time in 16-bit lanes: the strength mix stays within 255 * 255
// (unsigned 16 bits), red and blue are yb + (c - 127) + the byte tables' offsets (the colour
// tables' offsets exactly), green as in colourOf8; the packs saturate to 0..255, which is the
// clamp. The three planes of bytes are then interleaved into pixels by permutes, whole registers
// stored (four-byte pixels keep their fourth byte).
template <int kBytes>
LMV_TARGET_AVX512 int fromYCbCrRow64(uint8_t* row, int width, const WideLayout& wl, const uint8_t* yf,
                                     const uint8_t* yu, const uint8_t* cb, const uint8_t* cr, int s) {
  const ColourOffsets& offsets = colourOffsets();
  const __m512i weightF = _mm512_set1_epi16(static_cast<short>(s)), weightU = _mm512_set1_epi16(static_cast<short>(255 - s));
  const __m512i mid = _mm512_set1_epi16(127);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m512i b = load64(cb + x), c = load64(cr + x);
    // The luminances are loaded once for their two halves (the compiler would load them for each).
    __m512i f = load64(yf + x), u = load64(yu + x);
    __asm__("" : "+v"(f), "+v"(u));
    const __m512i ybLo = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(wordsLo(f), weightF), _mm512_mullo_epi16(wordsLo(u), weightU)), 8);
    const __m512i ybHi = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(wordsHi(f), weightF), _mm512_mullo_epi16(wordsHi(u), weightU)), 8);
    const __m512i redOff = lookup256(offsets.red, c), blueOff = lookup256(offsets.blue, b);
    const __m512i bLo = wordsLo(b), bHi = wordsHi(b), cLo = wordsLo(c), cHi = wordsHi(c);
    const __m512i red = _mm512_packus_epi16(
        _mm512_add_epi16(ybLo, _mm512_add_epi16(_mm512_sub_epi16(cLo, mid), signedLo(redOff))),
        _mm512_add_epi16(ybHi, _mm512_add_epi16(_mm512_sub_epi16(cHi, mid), signedHi(redOff))));
    const __m512i blue = _mm512_packus_epi16(
        _mm512_add_epi16(ybLo, _mm512_add_epi16(_mm512_sub_epi16(bLo, mid), signedLo(blueOff))),
        _mm512_add_epi16(ybHi, _mm512_add_epi16(_mm512_sub_epi16(bHi, mid), signedHi(blueOff))));
    const __m512i green = _mm512_packus_epi16(_mm512_sub_epi16(ybLo, greenOffset32(bLo, cLo)),
                                              _mm512_sub_epi16(ybHi, greenOffset32(bHi, cHi)));
    uint8_t* p = row + static_cast<size_t>(x) * kBytes;
#pragma GCC unroll 4
    for (int k = 0; k < kBytes; ++k) {
      const __m512i rg = _mm512_permutex2var_epi8(red, _mm512_load_si512(wl.fromRG[k]), green);
      __m512i out = _mm512_mask_permutexvar_epi8(rg, wl.fromBlue[k], _mm512_load_si512(wl.fromB[k]), blue);
      if (kBytes == 4) out = _mm512_mask_blend_epi8(wl.channels, load64(p + 64 * k), out);
      store64(p + 64 * k, out);
    }
  }
  return x;
}

// --- The pyramid's per-pixel steps (see their AVX2 forms), 64 bytes at a time.
LMV_TARGET_AVX512 inline void products(__m512i a, __m512i b, __m512i* lo, __m512i* hi) {
  const __m512i zero = _mm512_setzero_si512();
  *lo = _mm512_mullo_epi16(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(b, zero));
  *hi = _mm512_mullo_epi16(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(b, zero));
}
// Mask of the bytes whose 16-bit products lo, hi (of unpacked byte vectors) lie below the limit.
LMV_TARGET_AVX512 inline __mmask64 below(__m512i lo, __m512i hi, __m512i limit) {
  return _mm512_movepi8_mask(_mm512_packs_epi16(_mm512_movm_epi16(_mm512_cmpgt_epi16_mask(limit, lo)),
                                                _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(limit, hi))));
}
// Mask of the bytes above a 16-bit limit (the AVX2 forms' signed word compare of 0..255).
LMV_TARGET_AVX512 inline __mmask64 above(__m512i v, int16_t limit) {
  if (limit < 0) return ~0ull;
  if (limit >= 255) return 0;
  return _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(limit)));
}
// Mask of |band - 127| < threshold.
LMV_TARGET_AVX512 inline __mmask64 quiet(__m512i band, __m512i threshold) {
  const __m512i flat = _mm512_set1_epi8(127);
  const __m512i diff = _mm512_or_si512(_mm512_subs_epu8(band, flat), _mm512_subs_epu8(flat, band));
  const __m512i left = _mm512_subs_epu8(threshold, diff);
  return _mm512_test_epi8_mask(left, left);
}
// Each of 32 bytes twice, in order.
LMV_TARGET_AVX512 inline __m512i doubled(const uint8_t* p) {
  const __m512i w = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  return _mm512_or_si512(w, _mm512_slli_epi16(w, 8));
}

LMV_TARGET_AVX512 int lumaDecisionRow(uint8_t* maskOut, uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                      const uint8_t* coherence, const uint8_t* weak, const uint8_t* hiPlane,
                                      const uint8_t* coarserMask, const uint8_t* savedDir, int dirBias, int w,
                                      const int16_t lim[4]) {
  const __m512i bLim = _mm512_set1_epi16(lim[0]), cLim = _mm512_set1_epi16(lim[1]);
  const __m512i beLim = _mm512_set1_epi16(lim[3]);
  const __m512i four = _mm512_set1_epi8(4), flat = _mm512_set1_epi8(127);
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(dirBias));
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    const __m512i st = load64(strength + x), co = load64(coherence + x);
    __m512i pLo, pHi, wLo, wHi;
    products(co, st, &pLo, &pHi);
    products(load64(weak + x), co, &wLo, &wHi);
    const __mmask64 structure = ~below(pLo, pHi, bLim);
    const __mmask64 flatten = structure & below(pLo, pHi, cLim) & above(st, lim[2]);
    const __m512i b = load64(band + x);
    const __mmask64 noisy = ~structure & quiet(b, load64(hiPlane + x));
    const __m512i cm = doubled(coarserMask + x / 2);
    const __mmask64 follow = noisy & _mm512_test_epi8_mask(cm, cm) & ~below(wLo, wHi, beLim);
    const __mmask64 clear = noisy & ~follow;
    __m512i d = _mm512_mask_blend_epi8(follow, load64(dir + x), _mm512_sub_epi8(doubled(savedDir + x / 2), bias));
    d = _mm512_mask_blend_epi8(flatten | clear, d, four);
    store64(dir + x, d);
    store64(band + x, _mm512_mask_blend_epi8(clear, b, flat));
    if (maskOut) store64(maskOut + x, _mm512_movm_epi8(structure));
  }
  return x;
}

LMV_TARGET_AVX512 size_t chromaDecision(uint8_t* band, uint8_t* dir, const uint8_t* strength,
                                        const uint8_t* coherence, const uint8_t* threshold, size_t n,
                                        const int16_t lim[3]) {
  const __m512i bLim = _mm512_set1_epi16(lim[0]), cLim = _mm512_set1_epi16(lim[1]);
  const __m512i four = _mm512_set1_epi8(4), flat = _mm512_set1_epi8(127);
  size_t j = 0;
  for (; j + 64 <= n; j += 64) {
    const __m512i st = load64(strength + j);
    __m512i pLo, pHi;
    products(st, load64(coherence + j), &pLo, &pHi);
    const __m512i b = load64(band + j);
    const __mmask64 clear = below(pLo, pHi, bLim) & quiet(b, load64(threshold + j));
    const __mmask64 flatten = clear | (below(pLo, pHi, cLim) & above(st, lim[2]));
    store64(band + j, _mm512_mask_blend_epi8(clear, b, flat));
    store64(dir + j, _mm512_mask_blend_epi8(flatten, load64(dir + j), four));
  }
  return j;
}

// The 64-entry tables of thresholdsByBin and bandAndThresholds below.
inline void quarterTable(const uint8_t* table, uint8_t* quarter) {
  for (int i = 0; i < 64; ++i) quarter[i] = table ? table[28 * std::min(8, i / 7)] : 0;
}

// out[j] = table[min(8, in[j] / 28)]: the bin is a function of in[j] / 4 (28 is a multiple of 4),
// so one permute of a 64-entry table by in[j] >> 2 reads it (a byte permute takes the low six
// bits of each index, so the bits a 16-bit shift brings in from the next byte are not read).
LMV_TARGET_AVX512 size_t thresholdsByBin(const uint8_t* tableA, const uint8_t* tableB, const uint8_t* in,
                                         uint8_t* outA, uint8_t* outB, size_t n) {
  alignas(64) uint8_t quarterA[64], quarterB[64];
  quarterTable(tableA, quarterA);
  quarterTable(tableB, quarterB);
  const __m512i lookA = _mm512_load_si512(quarterA), lookB = _mm512_load_si512(quarterB);
  size_t j = 0;
  for (; j + 64 <= n; j += 64) {
    const __m512i q = _mm512_srli_epi16(load64(in + j), 2);
    store64(outA + j, _mm512_permutexvar_epi8(q, lookA));
    if (outB) store64(outB + j, _mm512_permutexvar_epi8(q, lookB));
  }
  return j;
}

// bandStep<true> and thresholdsByBin in one sweep: the expansion is read once.
LMV_TARGET_AVX512 size_t bandAndThresholds(const uint8_t* src, const uint8_t* E, uint8_t* band,
                                           const uint8_t* tableA, const uint8_t* tableB, uint8_t* outA,
                                           uint8_t* outB, size_t n) {
  alignas(64) uint8_t quarterA[64], quarterB[64];
  quarterTable(tableA, quarterA);
  quarterTable(tableB, quarterB);
  const __m512i lookA = _mm512_load_si512(quarterA), lookB = _mm512_load_si512(quarterB);
  const __m512i zero = _mm512_setzero_si512(), mid = _mm512_set1_epi16(127);
  size_t j = 0;
  for (; j + 64 <= n; j += 64) {
    const __m512i av = load64(src + j), ev = load64(E + j);
    const __m512i lo = _mm512_add_epi16(_mm512_sub_epi16(_mm512_unpacklo_epi8(av, zero), _mm512_unpacklo_epi8(ev, zero)), mid);
    const __m512i hi = _mm512_add_epi16(_mm512_sub_epi16(_mm512_unpackhi_epi8(av, zero), _mm512_unpackhi_epi8(ev, zero)), mid);
    store64(band + j, _mm512_packus_epi16(lo, hi));
    const __m512i q = _mm512_srli_epi16(ev, 2);
    store64(outA + j, _mm512_permutexvar_epi8(q, lookA));
    if (outB) store64(outB + j, _mm512_permutexvar_epi8(q, lookB));
  }
  return j;
}

template <bool kBand>
LMV_TARGET_AVX512 size_t bandStep(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  const __m512i zero = _mm512_setzero_si512(), mid = _mm512_set1_epi16(127);
  size_t j = 0;
  for (; j + 64 <= n; j += 64) {
    const __m512i av = load64(a + j), bv = load64(b + j);
    const __m512i aLo = _mm512_unpacklo_epi8(av, zero), bLo = _mm512_unpacklo_epi8(bv, zero);
    const __m512i aHi = _mm512_unpackhi_epi8(av, zero), bHi = _mm512_unpackhi_epi8(bv, zero);
    const __m512i lo = kBand ? _mm512_add_epi16(_mm512_sub_epi16(aLo, bLo), mid) : _mm512_sub_epi16(_mm512_add_epi16(aLo, bLo), mid);
    const __m512i hi = kBand ? _mm512_add_epi16(_mm512_sub_epi16(aHi, bHi), mid) : _mm512_sub_epi16(_mm512_add_epi16(aHi, bHi), mid);
    store64(out + j, _mm512_packus_epi16(lo, hi));
  }
  return j;
}

// The expansion's column pass on 64 columns (see avx2::expandColumnsBlock).
LMV_TARGET_AVX512 inline void expandColumnsBlock(__m512i cv, __m512i uv, __m512i dv, __m512i de, __m512i dd,
                                                 uint8_t* even, uint8_t* odd) {
  const __m512i zero = _mm512_setzero_si512(), fourteen = _mm512_set1_epi16(14);
  // The rows in registers for both halves (the compiler would load them again for the second).
  __asm__("" : "+v"(cv), "+v"(uv), "+v"(dv));
  __m512i e[2], o[2];
  for (int half = 0; half < 2; ++half) {
    const __m512i cw = half == 0 ? _mm512_unpacklo_epi8(cv, zero) : _mm512_unpackhi_epi8(cv, zero);
    const __m512i uw = half == 0 ? _mm512_unpacklo_epi8(uv, zero) : _mm512_unpackhi_epi8(uv, zero);
    const __m512i dw = half == 0 ? _mm512_unpacklo_epi8(dv, zero) : _mm512_unpackhi_epi8(dv, zero);
    const __m512i ew = half == 0 ? _mm512_unpacklo_epi8(de, zero) : _mm512_unpackhi_epi8(de, zero);
    const __m512i ow = half == 0 ? _mm512_unpacklo_epi8(dd, zero) : _mm512_unpackhi_epi8(dd, zero);
    e[half] = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(cw, fourteen), _mm512_add_epi16(uw, dw)), ew), 4);
    o[half] = _mm512_srli_epi16(_mm512_add_epi16(_mm512_slli_epi16(_mm512_add_epi16(cw, dw), 3), ow), 4);
  }
  store64(even, _mm512_packus_epi16(e[0], e[1]));
  store64(odd, _mm512_packus_epi16(o[0], o[1]));
}

// avx2::expandColumnsWindow with the 64 bytes at window and window + 1 read by one permute each
// (every offset lies below 32); the caller keeps window + 64 inside the table.
LMV_TARGET_AVX512 int expandColumnsWindow(const uint8_t* c, const uint8_t* up, const uint8_t* dn,
                                          const uint8_t* window, const uint8_t* small, int count, uint8_t* even,
                                          uint8_t* odd) {
  const __m512i evenBytes = load64(window), oddBytes = load64(window + 1);
  int x = 0;
  for (; x + 64 <= count; x += 64) {
    const __m512i u = load64(small + x);
    expandColumnsBlock(load64(c + x), load64(up + x), load64(dn + x), _mm512_permutexvar_epi8(u, evenBytes),
                       _mm512_permutexvar_epi8(u, oddBytes), even + x, odd + x);
  }
  return x;
}

LMV_TARGET_AVX512 inline __m512i words32(const uint8_t* p) {
  return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// avx2::expandRow with 32 samples (64 outputs) at a time.
LMV_TARGET_AVX512 int expandRow(const uint8_t* row, int w, int u, uint8_t* o, const uint8_t* dither16, int k) {
  const __m512i fourteen = _mm512_set1_epi16(14), low = _mm512_set1_epi16(0x00FF);
  for (; k + 32 <= w - 1; k += 32) {
    const int at = (u + 2 * k) & 0xFFFF;
    if (at > 0xFFFF - 63) break;
    const __m512i l = words32(row + k - 1), c = words32(row + k), r = words32(row + k + 1);
    const __m512i d = load64(dither16 + at);
    const __m512i e = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(c, fourteen), _mm512_add_epi16(l, r)),
                         _mm512_and_si512(d, low)),
        4);
    const __m512i od = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(_mm512_add_epi16(c, r), 3), _mm512_srli_epi16(d, 8)), 4);
    store64(o + 2 * k, _mm512_or_si512(e, _mm512_slli_epi16(od, 8)));
  }
  return k;
}

template int toPlanesRow<true, true, 3>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<true, false, 3>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<false, true, 3>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<true, true, 4>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<true, false, 4>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int toPlanesRow<false, true, 4>(const uint8_t*, int, const WideLayout&, uint8_t*, uint8_t*, uint8_t*);
template int fromYCbCrRow<3>(uint8_t*, int, const WideLayout&, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);
template int fromYCbCrRow<4>(uint8_t*, int, const WideLayout&, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);
template int fromYCbCrRow64<3>(uint8_t*, int, const WideLayout&, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);
template int fromYCbCrRow64<4>(uint8_t*, int, const WideLayout&, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);
template size_t bandStep<true>(const uint8_t*, const uint8_t*, uint8_t*, size_t);
template size_t bandStep<false>(const uint8_t*, const uint8_t*, uint8_t*, size_t);

}  // namespace avx512
}  // namespace noise_remove
#endif
