#include "noise/NoisePrimitives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "range/VectorPath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value,
// which it then reports as maybe uninitialized wherever they are inlined: quiet inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

uint8_t* MyNew(int64_t count) {
  if (count < 1) count = 1;
  return new (std::nothrow) uint8_t[static_cast<size_t>(count)];
}

void MyDelete(uint8_t* p) { delete[] p; }

void FillMagnitudeTable(uint8_t* table) {
  for (int v = 0; v < 10000; ++v) {
    int r = static_cast<int>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    table[v] = static_cast<uint8_t>(r);
  }
}

void FillNoiseDirectionTable(uint8_t* table) {
  const double t = 0.41421356237309503;  // tan 22.5 degrees
  for (int gy = -255; gy <= 256; ++gy)
    for (int gx = -255; gx <= 256; ++gx) {
      double ax = std::abs(gx), ay = std::abs(gy);
      uint8_t code;
      if (ay * t > ax) code = 2;
      else if (ax * t > ay || (gx == 0 && gy == 0)) code = 0;
      else code = (static_cast<int64_t>(gx) * gy > 0) ? 1 : 3;
      table[(gy + 255) * 512 + (gx + 255)] = code;
    }
}

namespace {

std::atomic<bool> g_vectorPath{true};

bool vectorPath() {
#if defined(__SSE2__)
  return g_vectorPath.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

const uint8_t kLikelihood[10] = {0, 11, 22, 33, 44, 55, 66, 77, 88, 99};

// Gradient of one pixel from the three (clamped) source rows, exactly as the two (1, 2, 1)
// smoothed planes would give it: missing neighbours at the plane's edge are the centre pixel.
inline void gradientAt(const uint8_t* up, const uint8_t* s, const uint8_t* dn, int x, int width, int* gx, int* gy) {
  const int xl = x > 0 ? x - 1 : x, xr = x < width - 1 ? x + 1 : x;
  auto V = [&](int i) {
    return up[i] + 2 * s[i] + dn[i];
  };
  auto H = [&](const uint8_t* row) {
    return row[xl] + 2 * row[x] + row[xr];
  };
  *gx = (V(xr) - V(xl)) / 4;  // C division truncates toward zero
  *gy = (H(dn) - H(up)) / 4;
}

inline void storeGradient(int gx, int gy, uint8_t* mag, uint8_t* dir, const uint8_t* magnitudeTable,
                          const uint8_t* directionTable) {
  const int sq = gx * gx + gy * gy;
  *mag = magnitudeTable[std::min(sq, 9999)];
  *dir = directionTable[(gy + 255) * 512 + gx + 255];
}

#if defined(__SSE2__)
// Signed 16-bit division by 4 truncated toward zero, as C's / does.
inline __m128i div4(__m128i v) {
  return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(3))), 2);
}

// Interior columns [1, width - 1) of one row, 16 at a time; returns the first column left over.
// |g| >= 100 already clamps gx^2 + gy^2 at 9999, so the squares stay within 16 bits.
int gradientRowVector(const uint8_t* up, const uint8_t* s, const uint8_t* dn, int width, uint8_t* mag, uint8_t* dir,
                      const uint8_t* magnitudeTable, const uint8_t* directionTable) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i hundred = _mm_set1_epi16(100), limit = _mm_set1_epi16(9999);
  alignas(16) int16_t gxs[16], gys[16], sqs[16];
  int x = 1;
  for (; x + 16 <= width - 1; x += 16) {
    __m128i sq[2], gxv[2], gyv[2];
    const __m128i bytes[3][3] = {
        {_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x - 1)),
         _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x)),
         _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x + 1))},
        {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x - 1)), zero,
         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 1))},
        {_mm_loadu_si128(reinterpret_cast<const __m128i*>(dn + x - 1)),
         _mm_loadu_si128(reinterpret_cast<const __m128i*>(dn + x)),
         _mm_loadu_si128(reinterpret_cast<const __m128i*>(dn + x + 1))}};
    for (int half = 0; half < 2; ++half) {
      auto w = [&](int r, int c) {
        return half == 0 ? _mm_unpacklo_epi8(bytes[r][c], zero) : _mm_unpackhi_epi8(bytes[r][c], zero);
      };
      // V right - V left and H below - H above, straight from the source rows.
      const __m128i dx = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(w(0, 2), w(0, 0)), _mm_sub_epi16(w(2, 2), w(2, 0))),
                                       _mm_slli_epi16(_mm_sub_epi16(w(1, 2), w(1, 0)), 1));
      const __m128i dy = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(w(2, 0), w(0, 0)), _mm_sub_epi16(w(2, 2), w(0, 2))),
                                       _mm_slli_epi16(_mm_sub_epi16(w(2, 1), w(0, 1)), 1));
      gxv[half] = div4(dx);
      gyv[half] = div4(dy);
      const __m128i ax = _mm_min_epi16(_mm_max_epi16(gxv[half], _mm_sub_epi16(zero, gxv[half])), hundred);
      const __m128i ay = _mm_min_epi16(_mm_max_epi16(gyv[half], _mm_sub_epi16(zero, gyv[half])), hundred);
      sq[half] = _mm_min_epi16(_mm_add_epi16(_mm_mullo_epi16(ax, ax), _mm_mullo_epi16(ay, ay)), limit);
    }
    for (int half = 0; half < 2; ++half) {
      _mm_store_si128(reinterpret_cast<__m128i*>(gxs + 8 * half), gxv[half]);
      _mm_store_si128(reinterpret_cast<__m128i*>(gys + 8 * half), gyv[half]);
      _mm_store_si128(reinterpret_cast<__m128i*>(sqs + 8 * half), sq[half]);
    }
    for (int k = 0; k < 16; ++k) {
      mag[x + k] = magnitudeTable[sqs[k]];
      dir[x + k] = directionTable[(gys[k] + 255) * 512 + gxs[k] + 255];
    }
  }
  return x;
}
#endif

#if LMV_CORE_HAVE_AVX2_KERNELS
// floor(sqrt(ax^2 + ay^2)) of 16 pairs up to 255 in 16-bit lanes: the sums come
// out of madd in 32-bit lanes without overflow. The single-precision root of an integer below
// 2^17 is never rounded up across an integer: a root lies at least 1/722 under the next integer,
// far above the rounding error. Roots past 99 are left for the caller to clamp.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i rootOfSquares(__m256i ax, __m256i ay) {
  const __m256i lo = _mm256_unpacklo_epi16(ax, ay), hi = _mm256_unpackhi_epi16(ax, ay);
  const __m256i rl = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(lo, lo))));
  const __m256i rh = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(hi, hi))));
  return _mm256_packs_epi32(rl, rh);  // per 128-bit lane, the order unpack took apart
}

// The direction codes of the noise direction table for gradients |g| <= 255. For ay > 0,
// ay * tan(22.5 degrees) lies strictly between two integers, so the table's ay * t > ax is
// ax <= floor(ay * t), and floor(a * t) = (a * 27146) >> 16 for every a from 0 to 255: the
// product's excess over a * t stays under 4e-4, and no such a * t lies within 3e-3 below an
// integer. Likewise code 0 is ay <= floor(ax * t), which also holds for the zero gradient.
// A code 1 or 3 needs both gradients non-zero: the zero cases fall to 0 or 2 first.

LMV_TARGET_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Rows of the noise gradients handled a few at a time down a strip of 16 columns, so that the
// sums across a source row are made once for the three output rows that read them.
constexpr int kGradientBlockRows = 8;

// Sums across 16 columns of a row from p on, in 16-bit lanes in column order: h = l + 2c + r
// (the smoothing across) and d = r - l (the difference across).
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void acrossRow16(const uint8_t* p, __m256i* h, __m256i* d) {
  const __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)));
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
  *h = _mm256_add_epi16(_mm256_add_epi16(l, r), _mm256_add_epi16(c, c));
  *d = _mm256_sub_epi16(r, l);
}

// Interior columns [1, width - 1) of rows [y0, y1) of a plane at least 18 wide, with the magnitude
// and direction of the noise tables computed rather than looked up; returns the first column
// left (1 for a narrower plane). The magnitudes and codes must not overlay the source.
// |gx| = floor(|dx| / 4) as C's division truncates toward zero, and where both gradients are
// non-zero their signs are those of dx and dy. The magnitude table's clamp of gx^2 + gy^2 at 9999
// is the root's clamp at 99. The direction code is 0 where ay <= floor(ax t) (which holds for the
// zero gradient), else 2 where ax <= floor(ay t) (ay > 0 there), else 1 or 3 by whether the signs
// differ (both gradients are non-zero there).
LMV_TARGET_AVX2 int gradientColumnsArithmetic(const uint8_t* source, int width, int height, int stride, int y0,
                                              int y1, uint8_t* magnitude, uint8_t* direction) {
  const __m256i tanT = _mm256_set1_epi16(27146), largest = _mm256_set1_epi8(99);
  const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), three = _mm256_set1_epi16(3);
  // Blocks of 16 from column 1 on; where the last would pass column width - 2, it ends there
  // instead, over columns of the block before it, which it computes again to the same bytes.
  const int blocks = width >= 18 ? (width - 2 + 15) / 16 : 0;
  for (int ya = y0; ya < y1; ya += kGradientBlockRows) {
    const int yb = std::min(y1, ya + kGradientBlockRows);
    for (int k = 0; k < blocks; ++k) {
      const int x = std::min(1 + 16 * k, width - 17);
      const uint8_t* column = source + x;
      __m256i hUp, dUp, hS, dS;
      acrossRow16(column + static_cast<int64_t>(std::max(ya - 1, 0)) * stride, &hUp, &dUp);
      acrossRow16(column + static_cast<int64_t>(ya) * stride, &hS, &dS);
      for (int y = ya; y < yb; ++y) {
        __m256i hDn, dDn;
        acrossRow16(column + static_cast<int64_t>(std::min(y + 1, height - 1)) * stride, &hDn, &dDn);
        const __m256i dx = _mm256_add_epi16(_mm256_add_epi16(dUp, dDn), _mm256_add_epi16(dS, dS));
        const __m256i dy = _mm256_sub_epi16(hDn, hUp);
        const __m256i ax = _mm256_srli_epi16(_mm256_abs_epi16(dx), 2), ay = _mm256_srli_epi16(_mm256_abs_epi16(dy), 2);
        const __m256i root = rootOfSquares(ax, ay);
        const __m256i notZero = _mm256_cmpgt_epi16(ay, _mm256_mulhi_epu16(ax, tanT));
        const __m256i notTwo = _mm256_cmpgt_epi16(ax, _mm256_mulhi_epu16(ay, tanT));
        const __m256i odd = _mm256_blendv_epi8(one, three, _mm256_srai_epi16(_mm256_xor_si256(dx, dy), 15));
        const __m256i code = _mm256_and_si256(notZero, _mm256_blendv_epi8(two, odd, notTwo));
        // Roots and codes packed to bytes (the codes lie below the clamp), then each set of 16
        // put together.
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_min_epu8(_mm256_packus_epi16(root, code), largest), 0xD8);
        const int64_t at = static_cast<int64_t>(y) * stride + x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + at), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(direction + at), _mm256_extracti128_si256(bytes, 1));
        hUp = hS;
        dUp = dS;
        hS = hDn;
        dS = dDn;
      }
    }
  }
  return blocks > 0 ? width - 1 : 1;
}

// 16-bit lane counts of a mask summed over the register.
LMV_TARGET_AVX2 inline int32_t countOf(__m256i counts) {
  const __m256i w = _mm256_madd_epi16(counts, _mm256_set1_epi16(1));
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  return _mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1)));
}

// One 32x32 block of NoiseStripGradientCounts. Only the tests of the magnitude and of the code are
// needed, never their bytes: magnitude != 0 is gx^2 + gy^2 != 0, and floor(sqrt(min(q, 9999))) >= s
// is q >= s^2 (never for s >= 100, past the largest magnitude 99; q <= 20000 after the clamp at 100).
LMV_TARGET_AVX2 void gradientBlockCounts(const uint8_t* p, int pitch, int s, NoiseGradientCounts* out) {
  const __m256i zero = _mm256_setzero_si256(), tanT = _mm256_set1_epi16(27146);
  // The largest weak q (unsigned): all of them past the largest magnitude.
  const __m256i weakest = _mm256_set1_epi16(static_cast<int16_t>(s >= 100 ? 65535 : std::max(s * s, 1) - 1));
  __m256i flat = zero, weak = zero, c2 = zero, notZero = zero, c3 = zero;  // each lane counts at most 64
  // Two strips of 16 columns, each down its 32 rows with the sums across each row made once.
  for (int half = 0; half < 2; ++half) {
    const uint8_t* column = p + 16 * half;
    __m256i hUp, dUp, hS, dS;
    acrossRow16(column, &hS, &dS);
    hUp = hS;  // the first row is its own neighbour above
    dUp = dS;
    for (int y = 0; y < 32; ++y) {
      __m256i hDn = hS, dDn = dS;  // and the last one its own below
      if (y < 31) acrossRow16(column + static_cast<int64_t>(y + 1) * pitch, &hDn, &dDn);
      const __m256i dx = _mm256_add_epi16(_mm256_add_epi16(dUp, dDn), _mm256_add_epi16(dS, dS));
      const __m256i dy = _mm256_sub_epi16(hDn, hUp);
      // |g| = floor(|d| / 4), at most 255: the squares fit 16 bits unsigned, their sum saturated.
      const __m256i ax = _mm256_srli_epi16(_mm256_abs_epi16(dx), 2), ay = _mm256_srli_epi16(_mm256_abs_epi16(dy), 2);
      const __m256i q = _mm256_adds_epu16(_mm256_mullo_epi16(ax, ax), _mm256_mullo_epi16(ay, ay));
      flat = _mm256_sub_epi16(flat, _mm256_cmpeq_epi16(q, zero));
      weak = _mm256_sub_epi16(weak, _mm256_cmpeq_epi16(_mm256_min_epu16(q, weakest), q));
      // The codes as gradientColumnsArithmetic makes them: not 0, then not 2, then the signs.
      const __m256i not0 = _mm256_cmpgt_epi16(ay, _mm256_mulhi_epu16(ax, tanT));
      const __m256i not2 = _mm256_cmpgt_epi16(ax, _mm256_mulhi_epu16(ay, tanT));
      const __m256i differ = _mm256_srai_epi16(_mm256_xor_si256(dx, dy), 15);
      notZero = _mm256_sub_epi16(notZero, not0);
      c2 = _mm256_sub_epi16(c2, _mm256_andnot_si256(not2, not0));
      c3 = _mm256_sub_epi16(c3, _mm256_and_si256(not0, _mm256_and_si256(not2, differ)));
      hUp = hS;
      dUp = dS;
      hS = hDn;
      dS = dDn;
    }
  }
  // A zero gradient takes code 0: the codes of the edges are the codes less the flat pixels' 0s.
  const int32_t none = countOf(flat), n2 = countOf(c2), n0 = 1024 - countOf(notZero) - none, n3 = countOf(c3);
  out->edges = 1024 - none;
  out->strong = 1024 - countOf(weak);  // a threshold of at least 1 leaves the flat pixels weak
  const int32_t n1 = out->edges - n0 - n2 - n3;
  out->along = std::max(std::max(n0, n1), std::max(n2, n3));
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// The wider forms of the kernels above: the same operations on 32 columns (16-bit lanes) or 64
// (bytes) at once, with compare masks in place of compare vectors.

LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i load64(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// acrossRow16 on 32 columns.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void acrossRow32(const uint8_t* p, __m512i* h, __m512i* d) {
  const __m512i l = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
  const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m512i r = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
  *h = _mm512_add_epi16(_mm512_add_epi16(l, r), _mm512_add_epi16(c, c));
  *d = _mm512_sub_epi16(r, l);
}

// rootOfSquares on 32 pairs.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512i rootOfSquares32(__m512i ax, __m512i ay) {
  const __m512i lo = _mm512_unpacklo_epi16(ax, ay), hi = _mm512_unpackhi_epi16(ax, ay);
  const __m512i rl = _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(_mm512_madd_epi16(lo, lo))));
  const __m512i rh = _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(_mm512_madd_epi16(hi, hi))));
  return _mm512_packs_epi32(rl, rh);
}

// The magnitudes (clamped at 99) and direction codes of 32 columns (of one parity, in blocks of 64), in 16-bit lanes,
// from the sums across of the rows above and below (h) and the difference across of the three
// rows (dx, already weighed 1, 2, 1).
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void gradientLanes(__m512i dx, __m512i hUp, __m512i hDn,
                                                                            __m512i* root, __m512i* code) {
  const __m512i tanT = _mm512_set1_epi16(27146), largest = _mm512_set1_epi16(99);
  const __m512i one = _mm512_set1_epi16(1), two = _mm512_set1_epi16(2), three = _mm512_set1_epi16(3);
  const __m512i dy = _mm512_sub_epi16(hDn, hUp);
  const __m512i ax = _mm512_srli_epi16(_mm512_abs_epi16(dx), 2), ay = _mm512_srli_epi16(_mm512_abs_epi16(dy), 2);
  *root = _mm512_min_epi16(rootOfSquares32(ax, ay), largest);
  const __mmask32 notZero = _mm512_cmpgt_epi16_mask(ay, _mm512_mulhi_epu16(ax, tanT));
  const __mmask32 notTwo = _mm512_cmpgt_epi16_mask(ax, _mm512_mulhi_epu16(ay, tanT));
  const __mmask32 differ = _mm512_movepi16_mask(_mm512_xor_si512(dx, dy));
  const __m512i odd = _mm512_mask_blend_epi16(differ, one, three);
  *code = _mm512_maskz_mov_epi16(notZero, _mm512_mask_blend_epi16(notTwo, two, odd));
}

// gradientColumnsArithmetic in blocks of 32 columns, for planes at least 34 wide; returns the
// first column left (1 for a narrower plane). The last block, where it would pass column
// width - 2, ends there over columns of the block before it, computed again to the same bytes.
LMV_TARGET_AVX512 int gradientColumnsArithmetic512(const uint8_t* source, int width, int height, int stride, int y0,
                                                   int y1, uint8_t* magnitude, uint8_t* direction) {
  if (width < 34) return 1;
  // The packed roots and codes of each 128-bit lane put together: roots in the low half.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const int blocks = (width - 2 + 31) / 32;
  for (int ya = y0; ya < y1; ya += kGradientBlockRows) {
    const int yb = std::min(y1, ya + kGradientBlockRows);
    for (int k = 0; k < blocks; ++k) {
      const int x = std::min(1 + 32 * k, width - 33);
      const uint8_t* column = source + x;
      // The rows of the block three ahead, whose loads would otherwise wait on memory: the
      // processor's own prefetch follows so many interleaved rows poorly.
      for (int y = std::max(ya - 1, 0); y <= std::min(yb, height - 1); ++y)
        _mm_prefetch(reinterpret_cast<const char*>(column + static_cast<int64_t>(y) * stride + 96), _MM_HINT_T0);
      // Likewise the lines the block three ahead writes.
      for (int y = ya; y < yb; ++y) {
        const int64_t at = static_cast<int64_t>(y) * stride + x + 96;
        _mm_prefetch(reinterpret_cast<const char*>(magnitude + at), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(direction + at), _MM_HINT_T0);
      }
      __m512i hUp, dUp, hS, dS;
      acrossRow32(column + static_cast<int64_t>(std::max(ya - 1, 0)) * stride, &hUp, &dUp);
      acrossRow32(column + static_cast<int64_t>(ya) * stride, &hS, &dS);
      for (int y = ya; y < yb; ++y) {
        __m512i hDn, dDn;
        acrossRow32(column + static_cast<int64_t>(std::min(y + 1, height - 1)) * stride, &hDn, &dDn);
        const __m512i dx = _mm512_add_epi16(_mm512_add_epi16(dUp, dDn), _mm512_add_epi16(dS, dS));
        __m512i root, code;
        gradientLanes(dx, hUp, hDn, &root, &code);
        const __m512i bytes = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(root, code));
        const int64_t at = static_cast<int64_t>(y) * stride + x;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitude + at), _mm512_castsi512_si256(bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(direction + at), _mm512_extracti64x4_epi64(bytes, 1));
        hUp = hS;
        dUp = dS;
        hS = hDn;
        dS = dDn;
      }
    }
  }
  return width - 1;
}

// The sums across a row of the 64 columns from p on, split by the parity of the column:
// h = l + 2c + r and d = r - l as in acrossRow16, in 16-bit lanes, the even columns (p[2i]) in
// hE and dE and the odd ones (p[2i + 1]) in hO and dO. Each byte pair of the three loads is a word whose low
// byte is the left sample of the pair: the pairs weighed by maddubs give l + 2c, and masks and
// shifts the single samples, with no lane crossing.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void acrossRow64(const uint8_t* p, __m512i* hE, __m512i* dE,
                                                                          __m512i* hO, __m512i* dO) {
  const __m512i lowByte = _mm512_set1_epi16(0x00FF), leftAndTwiceCentre = _mm512_set1_epi16(0x0201);
  const __m512i before = load64(p - 1), at = load64(p), after = load64(p + 1);
  const __m512i rE = _mm512_and_si512(after, lowByte), rO = _mm512_srli_epi16(after, 8);
  *hE = _mm512_add_epi16(_mm512_maddubs_epi16(before, leftAndTwiceCentre), rE);
  *dE = _mm512_sub_epi16(rE, _mm512_and_si512(before, lowByte));
  *hO = _mm512_add_epi16(_mm512_maddubs_epi16(at, leftAndTwiceCentre), rO);
  *dO = _mm512_sub_epi16(rO, _mm512_and_si512(at, lowByte));
}

// gradientColumnsArithmetic512 in blocks of 64 columns, the even and odd columns of a block in a
// register each, for planes at least 66 wide; returns the first column left (1 for a narrower
// plane). The two parities' bytes are put back in column order by one two-register byte permute
// each, and the difference across weighed 1, 2, 1 down the rows is the sum of two sums of
// neighbouring rows, each made once. The last block, where it would pass column width - 2, ends
// there over columns of the block before it, computed again to the same bytes.
LMV_TARGET_AVX512 int gradientColumnsArithmetic64(const uint8_t* source, int width, int height, int stride, int y0,
                                                  int y1, uint8_t* magnitude, uint8_t* direction) {
  if (width < 66) return 1;
  // Byte 2i of the result from the even columns' lane i, byte 2i + 1 from the odd columns'.
  alignas(64) uint8_t interleave[64];
  for (int j = 0; j < 64; ++j) interleave[j] = static_cast<uint8_t>(j % 2 == 0 ? j : 64 + j - 1);
  const __m512i order = _mm512_load_si512(interleave);
  const int blocks = (width - 2 + 63) / 64;
  for (int ya = y0; ya < y1; ya += kGradientBlockRows) {
    const int yb = std::min(y1, ya + kGradientBlockRows);
    for (int k = 0; k < blocks; ++k) {
      const int x = std::min(1 + 64 * k, width - 65);
      const uint8_t* column = source + x;
      // The rows of the block two ahead, and the lines it writes (see gradientColumnsArithmetic512).
      for (int y = std::max(ya - 1, 0); y <= std::min(yb, height - 1); ++y)
        _mm_prefetch(reinterpret_cast<const char*>(column + static_cast<int64_t>(y) * stride + 128), _MM_HINT_T0);
      for (int y = ya; y < yb; ++y) {
        const int64_t at = static_cast<int64_t>(y) * stride + x + 128;
        _mm_prefetch(reinterpret_cast<const char*>(magnitude + at), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(direction + at), _MM_HINT_T0);
      }
      __m512i hUpE, dUpE, hUpO, dUpO, hSE, dSE, hSO, dSO;
      acrossRow64(column + static_cast<int64_t>(std::max(ya - 1, 0)) * stride, &hUpE, &dUpE, &hUpO, &dUpO);
      acrossRow64(column + static_cast<int64_t>(ya) * stride, &hSE, &dSE, &hSO, &dSO);
      // The differences across of the row above and this one, summed.
      __m512i pairE = _mm512_add_epi16(dUpE, dSE), pairO = _mm512_add_epi16(dUpO, dSO);
      for (int y = ya; y < yb; ++y) {
        __m512i hDnE, dDnE, hDnO, dDnO;
        acrossRow64(column + static_cast<int64_t>(std::min(y + 1, height - 1)) * stride, &hDnE, &dDnE, &hDnO, &dDnO);
        const __m512i nextE = _mm512_add_epi16(dSE, dDnE), nextO = _mm512_add_epi16(dSO, dDnO);
        __m512i rootE, codeE, rootO, codeO;
        gradientLanes(_mm512_add_epi16(pairE, nextE), hUpE, hDnE, &rootE, &codeE);
        gradientLanes(_mm512_add_epi16(pairO, nextO), hUpO, hDnO, &rootO, &codeO);
        const int64_t at = static_cast<int64_t>(y) * stride + x;
        _mm512_storeu_si512(magnitude + at, _mm512_permutex2var_epi8(rootE, order, rootO));
        _mm512_storeu_si512(direction + at, _mm512_permutex2var_epi8(codeE, order, codeO));
        hUpE = hSE;
        hUpO = hSO;
        hSE = hDnE;
        hSO = hDnO;
        dSE = dDnE;
        dSO = dDnO;
        pairE = nextE;
        pairO = nextO;
      }
    }
  }
  return width - 1;
}

// 16-bit lane counts summed over the register.
LMV_TARGET_AVX512 inline int32_t countOf32(__m512i counts) {
  return _mm512_reduce_add_epi32(_mm512_madd_epi16(counts, _mm512_set1_epi16(1)));
}

// gradientBlockCounts with the block's 32 columns in one register.
LMV_TARGET_AVX512 void gradientBlockCounts512(const uint8_t* p, int pitch, int s, NoiseGradientCounts* out) {
  const __m512i zero = _mm512_setzero_si512(), tanT = _mm512_set1_epi16(27146), one = _mm512_set1_epi16(1);
  const __m512i weakest = _mm512_set1_epi16(static_cast<int16_t>(s >= 100 ? 65535 : std::max(s * s, 1) - 1));
  __m512i flat = zero, weak = zero, c2 = zero, notZero = zero, c3 = zero;  // each lane counts at most 32
  __m512i hUp, dUp, hS, dS;
  acrossRow32(p, &hS, &dS);
  hUp = hS;
  dUp = dS;
  for (int y = 0; y < 32; ++y) {
    __m512i hDn = hS, dDn = dS;
    if (y < 31) acrossRow32(p + static_cast<int64_t>(y + 1) * pitch, &hDn, &dDn);
    const __m512i dx = _mm512_add_epi16(_mm512_add_epi16(dUp, dDn), _mm512_add_epi16(dS, dS));
    const __m512i dy = _mm512_sub_epi16(hDn, hUp);
    const __m512i ax = _mm512_srli_epi16(_mm512_abs_epi16(dx), 2), ay = _mm512_srli_epi16(_mm512_abs_epi16(dy), 2);
    const __m512i q = _mm512_adds_epu16(_mm512_mullo_epi16(ax, ax), _mm512_mullo_epi16(ay, ay));
    flat = _mm512_mask_add_epi16(flat, _mm512_cmpeq_epi16_mask(q, zero), flat, one);
    weak = _mm512_mask_add_epi16(weak, _mm512_cmple_epu16_mask(q, weakest), weak, one);
    const __mmask32 not0 = _mm512_cmpgt_epi16_mask(ay, _mm512_mulhi_epu16(ax, tanT));
    const __mmask32 not02 = _mm512_mask_cmpgt_epi16_mask(not0, ax, _mm512_mulhi_epu16(ay, tanT));
    notZero = _mm512_mask_add_epi16(notZero, not0, notZero, one);
    c2 = _mm512_mask_add_epi16(c2, not0 & ~not02, c2, one);
    c3 = _mm512_mask_add_epi16(c3, _mm512_mask_cmplt_epi16_mask(not02, _mm512_xor_si512(dx, dy), zero), c3, one);
    hUp = hS;
    dUp = dS;
    hS = hDn;
    dS = dDn;
  }
  const int32_t none = countOf32(flat), n2 = countOf32(c2), n0 = 1024 - countOf32(notZero) - none,
                n3 = countOf32(c3);
  out->edges = 1024 - none;
  out->strong = 1024 - countOf32(weak);
  const int32_t n1 = out->edges - n0 - n2 - n3;
  out->along = std::max(std::max(n0, n1), std::max(n2, n3));
}
#endif

// The noise code's own tables, built once: callers that pass tables with these contents get the
// arithmetic kernel.
struct NoiseTables {
  uint8_t magnitude[10000];
  uint8_t direction[512 * 512];
  NoiseTables() {
    FillMagnitudeTable(magnitude);
    FillNoiseDirectionTable(direction);
  }
};

const NoiseTables& noiseTables() {
  static const NoiseTables tables;
  return tables;
}

bool avx2Path() {
#if LMV_CORE_HAVE_AVX2_KERNELS
  return vectorPath() && CoreVectorPathAvailable();
#else
  return false;
#endif
}

// The AVX-512 forms, tried before the AVX2 ones: the AVX2 path and the core's wide switch.
bool widePath() {
#if LMV_CORE_HAVE_AVX512_KERNELS
  return avx2Path() && CoreWideVectorPathEnabled();
#else
  return false;
#endif
}

// Rows [y0, y1) of the plane's gradients.
void gradientsOfPlane(uint8_t* magnitude, uint8_t* direction, const uint8_t* source, int width, int height,
                      int stride, const uint8_t* magnitudeTable, const uint8_t* directionTable, bool arithmetic,
                      int y0, int y1) {
  if (width < 1 || height < 1) return;
  // Row by row from the three source rows around it: the smoothed planes are never stored.
  const bool vector = vectorPath();
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height);
  // The AVX2 arithmetic kernel takes the interior columns of all the rows first, in blocks of
  // rows; the rows then go on from the first column it left.
  int interiorEnd = 1;
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (vector && width >= 18 && arithmetic && y0 < y1) {
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (width >= 66 && widePath())
      interiorEnd = gradientColumnsArithmetic64(source, width, height, stride, y0, y1, magnitude, direction);
    else if (width >= 34 && widePath())
      interiorEnd = gradientColumnsArithmetic512(source, width, height, stride, y0, y1, magnitude, direction);
    else
#endif
      interiorEnd = gradientColumnsArithmetic(source, width, height, stride, y0, y1, magnitude, direction);
  }
#else
  (void)arithmetic;
#endif
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = source + static_cast<int64_t>(y) * stride;
    const uint8_t* up = source + static_cast<int64_t>(y > 0 ? y - 1 : y) * stride;
    const uint8_t* dn = source + static_cast<int64_t>(y < height - 1 ? y + 1 : y) * stride;
    uint8_t* mag = magnitude + static_cast<int64_t>(y) * stride;
    uint8_t* dir = direction + static_cast<int64_t>(y) * stride;
    int x = 0;
    int gx, gy;
    if (vector && width >= 18) {
      gradientAt(up, s, dn, 0, width, &gx, &gy);
      storeGradient(gx, gy, mag, dir, magnitudeTable, directionTable);
      x = interiorEnd;
#if defined(__SSE2__)
      if (x + 16 <= width - 1) {
        const int done = x - 1;
        x = done + gradientRowVector(up + done, s + done, dn + done, width - done, mag + done, dir + done,
                                     magnitudeTable, directionTable);
      }
#endif
    }
    for (; x < width; ++x) {
      gradientAt(up, s, dn, x, width, &gx, &gy);
      storeGradient(gx, gy, mag + x, dir + x, magnitudeTable, directionTable);
    }
  }
}

}  // namespace

const uint8_t* NoiseMagnitudeTable() { return noiseTables().magnitude; }

const uint8_t* NoiseDirectionTable() { return noiseTables().direction; }

void NoiseUseVectorPath(bool enabled) { g_vectorPath.store(enabled, std::memory_order_relaxed); }

bool NoiseVectorPathEnabled() { return vectorPath(); }
bool NoiseAvx2PathEnabled() { return avx2Path(); }
bool NoiseWidePathEnabled() { return widePath(); }

bool CalcModuleAndOrientationOfGradients(uint8_t* magnitude, uint8_t* direction, const uint8_t* source,
                                         int width, int height, int stride,
                                         const uint8_t* magnitudeTable, const uint8_t* directionTable) {
  // Computing instead of looking up is exact only for the noise tables themselves.
  bool arithmetic = false;
  if (avx2Path() && width >= 34) {
    const NoiseTables& t = noiseTables();
    arithmetic = (magnitudeTable == t.magnitude && directionTable == t.direction) ||
                 (std::memcmp(magnitudeTable, t.magnitude, sizeof t.magnitude) == 0 &&
                  std::memcmp(directionTable, t.direction, sizeof t.direction) == 0);
  }
  gradientsOfPlane(magnitude, direction, source, width, height, stride, magnitudeTable, directionTable, arithmetic, 0,
                   height);
  return true;
}

void CalcNoiseGradients(uint8_t* magnitude, uint8_t* direction, const uint8_t* source, int width, int height,
                        int stride) {
  CalcNoiseGradientRows(magnitude, direction, source, width, height, stride, 0, height);
}

void CalcNoiseGradientRows(uint8_t* magnitude, uint8_t* direction, const uint8_t* source, int width, int height,
                           int stride, int y0, int y1) {
  const NoiseTables& t = noiseTables();
  gradientsOfPlane(magnitude, direction, source, width, height, stride, t.magnitude, t.direction, avx2Path(), y0, y1);
}

bool NoiseStripGradientCounts(uint8_t* strip, int pitch, int blocks, const int32_t* s, NoiseGradientCounts* counts) {
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (!avx2Path() || blocks < 1) return false;
  // The loads beside a block read one column past it: at the strip's edges that is the edge pixel.
  for (int y = 0; y < 32; ++y) {
    uint8_t* row = strip + static_cast<int64_t>(y) * pitch;
    row[-1] = row[0];
    row[blocks * 32] = row[blocks * 32 - 1];
  }
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (widePath()) {
    for (int b = 0; b < blocks; ++b)
      gradientBlockCounts512(strip + static_cast<int64_t>(b) * 32, pitch, s[b], counts + b);
    return true;
  }
#endif
  for (int b = 0; b < blocks; ++b) gradientBlockCounts(strip + static_cast<int64_t>(b) * 32, pitch, s[b], counts + b);
  return true;
#else
  (void)strip, (void)pitch, (void)blocks, (void)s, (void)counts;
  return false;
#endif
}

namespace {

// Likelihoods of one pixel with the 3x3 neighbourhood clamped to the plane (the general rule).
// The weak count uses its own threshold plane when asked for.
template <bool kSignal, bool kWeak>
inline void probPixel(const uint8_t* const* mags, const uint8_t* const* dirs, int x, int width, uint8_t T,
                      uint8_t Tw, uint8_t* strength, uint8_t* coherence, uint8_t* dominant, uint8_t* weak) {
  const int xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, width - 1)};
  if (mags[1][x] == 0) {
    if (kSignal) {
      *strength = 0;
      *coherence = 0;
      *dominant = 4;
    }
    if (kWeak) *weak = 0;
    return;
  }
  int strong = 0, weakStrong = 0;
  int c[5] = {0, 0, 0, 0, 0};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const uint8_t m = mags[a][xs[b]];
      if (kSignal) {
        if (m >= T) ++strong;
        const uint8_t d = dirs[a][xs[b]];
        if (d <= 4) ++c[d];
      }
      if (kWeak && m >= Tw) ++weakStrong;
    }
  if (kWeak) *weak = kLikelihood[weakStrong];
  if (!kSignal) return;
  const int mx = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
  *strength = kLikelihood[strong];
  *coherence = kLikelihood[mx];
  uint8_t dom;
  if (c[3] >= std::max(std::max(c[0], c[1]), c[2])) dom = 3;
  else if (c[2] >= std::max(c[0], c[1])) dom = 2;
  else if (c[1] >= c[0]) dom = 1;
  else dom = 0;
  *dominant = dom;
}

#if defined(__SSE2__)
inline __m128i times11(__m128i n) {
  const __m128i n2 = _mm_add_epi8(n, n);
  const __m128i n8 = _mm_add_epi8(_mm_add_epi8(n2, n2), _mm_add_epi8(n2, n2));
  return _mm_add_epi8(_mm_add_epi8(n8, n2), n);
}

// Interior columns [1, width - 1), 16 at a time; returns the first column left over. Counts stay
// within 0..9, so 8-bit lanes hold them; unsigned a >= b is max(a, b) == a.
template <bool kSignal, bool kWeak>
int probRowVector(const uint8_t* const* mags, const uint8_t* const* dirs, const uint8_t* thr, const uint8_t* weakThr,
                  int width, uint8_t* strength, uint8_t* coherence, uint8_t* dominant, uint8_t* weak) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i code1 = _mm_set1_epi8(1), code2 = _mm_set1_epi8(2), code3 = _mm_set1_epi8(3),
                code4 = _mm_set1_epi8(4);
  int x = 1;
  for (; x + 16 <= width - 1; x += 16) {
    __m128i m[9];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[3 * a + b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mags[a] + x - 1 + b));
    const __m128i flat = _mm_cmpeq_epi8(m[4], zero);
    if (kWeak) {
      const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weakThr + x));
      __m128i n = zero;
      for (int k = 0; k < 9; ++k) n = _mm_sub_epi8(n, _mm_cmpeq_epi8(_mm_max_epu8(m[k], T), m[k]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(weak + x), _mm_andnot_si128(flat, times11(n)));
    }
    if (kSignal) {
      const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thr + x));
      __m128i n = zero, c0 = zero, c1 = zero, c2 = zero, c3 = zero;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          const __m128i mk = m[3 * a + b];
          n = _mm_sub_epi8(n, _mm_cmpeq_epi8(_mm_max_epu8(mk, T), mk));
          const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dirs[a] + x - 1 + b));
          c0 = _mm_sub_epi8(c0, _mm_cmpeq_epi8(d, zero));
          c1 = _mm_sub_epi8(c1, _mm_cmpeq_epi8(d, code1));
          c2 = _mm_sub_epi8(c2, _mm_cmpeq_epi8(d, code2));
          c3 = _mm_sub_epi8(c3, _mm_cmpeq_epi8(d, code3));
        }
      const __m128i m01 = _mm_max_epu8(c0, c1);
      const __m128i m012 = _mm_max_epu8(m01, c2);
      const __m128i mx = _mm_max_epu8(m012, c3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(strength + x), _mm_andnot_si128(flat, times11(n)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coherence + x), _mm_andnot_si128(flat, times11(mx)));
      // 3 when c3 is the largest, else 2 when c2 is, else 1 when c1 >= c0, else 0; ties go up.
      const __m128i is3 = _mm_cmpeq_epi8(mx, c3);
      const __m128i is2 = _mm_cmpeq_epi8(m012, c2);
      const __m128i is1 = _mm_cmpeq_epi8(m01, c1);
      __m128i dom = _mm_and_si128(is1, code1);
      dom = _mm_or_si128(_mm_and_si128(is2, code2), _mm_andnot_si128(is2, dom));
      dom = _mm_or_si128(_mm_and_si128(is3, code3), _mm_andnot_si128(is3, dom));
      dom = _mm_or_si128(_mm_and_si128(flat, code4), _mm_andnot_si128(flat, dom));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dominant + x), dom);
    }
  }
  return x;
}
#endif

#if LMV_CORE_HAVE_AVX2_KERNELS
// 11 n for counts n of 0..9, looked up.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i times11x32(__m256i n) {
  const __m256i table = _mm256_setr_epi8(0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 0, 0, 0, 0, 0, 0, 0, 11, 22, 33, 44, 55,
                                         66, 77, 88, 99, 0, 0, 0, 0, 0, 0);
  return _mm256_shuffle_epi8(table, n);
}

// -1 in the lanes where m >= t (unsigned).
LMV_TARGET_AVX2 __attribute__((always_inline)) inline __m256i atLeast(__m256i m, __m256i t) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(m, t), m);
}

// The direction codes of three rows summed column by column, four counts packed in two bytes: a
// nibble per code (code 0 in the low nibble of `low`, 1 in its high one, 2 and 3 likewise in
// `high`), each at most 3. Columns [0, width) of the three rows.
LMV_TARGET_AVX2 void directionColumnSums(const uint8_t* const* dirs, int width, uint8_t* low, uint8_t* high) {
  // Codes 4 and above (clamped to 4) count nowhere.
  const __m256i lowTable = _mm256_setr_epi8(0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i highTable = _mm256_setr_epi8(0, 0, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i four = _mm256_set1_epi8(4);
  const uint8_t *d0 = dirs[0], *d1 = dirs[1], *d2 = dirs[2];
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = _mm256_min_epu8(load32(d0 + x), four), b = _mm256_min_epu8(load32(d1 + x), four),
                  c = _mm256_min_epu8(load32(d2 + x), four);
    const __m256i l = _mm256_add_epi8(
        _mm256_add_epi8(_mm256_shuffle_epi8(lowTable, a), _mm256_shuffle_epi8(lowTable, b)),
        _mm256_shuffle_epi8(lowTable, c));
    const __m256i h = _mm256_add_epi8(
        _mm256_add_epi8(_mm256_shuffle_epi8(highTable, a), _mm256_shuffle_epi8(highTable, b)),
        _mm256_shuffle_epi8(highTable, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + x), l);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + x), h);
  }
  static const uint8_t lowCode[5] = {0x01, 0x10, 0, 0, 0}, highCode[5] = {0, 0, 0x01, 0x10, 0};
  for (; x < width; ++x) {
    int l = 0, h = 0;
    for (int a = 0; a < 3; ++a) {
      const int d = std::min<int>(dirs[a][x], 4);
      l += lowCode[d];
      h += highCode[d];
    }
    low[x] = static_cast<uint8_t>(l);
    high[x] = static_cast<uint8_t>(h);
  }
}

// Takes one of the nine neighbours (32 magnitudes at p) into the counts under the thresholds,
// the magnitudes and thresholds moved down by 128 (below: minus the count).
template <bool kSignal, bool kWeak>
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void countBelow(const uint8_t* p, __m256i T, __m256i Tw,
                                                                      __m256i* below, __m256i* belowWeak) {
  const __m256i m = _mm256_xor_si256(load32(p), _mm256_set1_epi8(-128));
  if (kSignal) *below = _mm256_add_epi8(*below, _mm256_cmpgt_epi8(T, m));
  if (kWeak) *belowWeak = _mm256_add_epi8(*belowWeak, _mm256_cmpgt_epi8(Tw, m));
}

// The likelihoods of the 32 pixels from column x: the direction counts come from the column sums
// above (three columns of them added, each nibble at most 9); the magnitudes are tested against
// the centre's thresholds as signed bytes moved down by 128, where m < T is one comparison. The
// weak thresholds of these pixels are read at wthr32.
template <bool kSignal, bool kWeak>
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void probBlock32(
    const uint8_t* m0, const uint8_t* m1, const uint8_t* m2, const uint8_t* thr, const uint8_t* wthr32,
    const uint8_t* sumsLow, const uint8_t* sumsHigh, int x, uint8_t* strength, uint8_t* coherence, uint8_t* dominant,
    uint8_t* weak) {
  const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi8(-128), nine = _mm256_set1_epi8(9);
  const __m256i code1 = _mm256_set1_epi8(1), code2 = _mm256_set1_epi8(2), code3 = _mm256_set1_epi8(3),
                code4 = _mm256_set1_epi8(4), nibble = _mm256_set1_epi8(0x0F);
  const __m256i T = kSignal ? _mm256_xor_si256(load32(thr + x), bias) : zero;
  const __m256i Tw = kWeak ? _mm256_xor_si256(load32(wthr32), bias) : zero;
  __m256i below = zero, belowWeak = zero;  // minus the neighbours under each threshold
  countBelow<kSignal, kWeak>(m0 + x - 1, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m0 + x, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m0 + x + 1, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m1 + x - 1, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m1 + x, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m1 + x + 1, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m2 + x - 1, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m2 + x, T, Tw, &below, &belowWeak);
  countBelow<kSignal, kWeak>(m2 + x + 1, T, Tw, &below, &belowWeak);
  const __m256i flat = _mm256_cmpeq_epi8(load32(m1 + x), zero);
  if (kWeak)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weak + x),
                        _mm256_andnot_si256(flat, times11x32(_mm256_add_epi8(nine, belowWeak))));
  if (kSignal) {
    const __m256i low = _mm256_add_epi8(_mm256_add_epi8(load32(sumsLow + x - 1), load32(sumsLow + x)),
                                        load32(sumsLow + x + 1));
    const __m256i high = _mm256_add_epi8(_mm256_add_epi8(load32(sumsHigh + x - 1), load32(sumsHigh + x)),
                                         load32(sumsHigh + x + 1));
    const __m256i c0 = _mm256_and_si256(low, nibble), c1 = _mm256_and_si256(_mm256_srli_epi16(low, 4), nibble);
    const __m256i c2 = _mm256_and_si256(high, nibble), c3 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
    const __m256i m01 = _mm256_max_epu8(c0, c1);
    const __m256i m012 = _mm256_max_epu8(m01, c2);
    const __m256i mx = _mm256_max_epu8(m012, c3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(strength + x),
                        _mm256_andnot_si256(flat, times11x32(_mm256_add_epi8(nine, below))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coherence + x), _mm256_andnot_si256(flat, times11x32(mx)));
    // 3 when c3 is the largest, else 2 when c2 is, else 1 when c1 >= c0, else 0; ties go up.
    __m256i dom = _mm256_and_si256(_mm256_cmpeq_epi8(m01, c1), code1);
    dom = _mm256_blendv_epi8(dom, code2, _mm256_cmpeq_epi8(m012, c2));
    dom = _mm256_blendv_epi8(dom, code3, _mm256_cmpeq_epi8(mx, c3));
    dom = _mm256_blendv_epi8(dom, code4, flat);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dominant + x), dom);
  }
}

// The interior columns [1, width - 1) of a row at least 34 wide, 32 at a time; returns the first
// column left. Where the last block would pass column width - 2, it ends there instead, over
// columns of the block before it, computed again to the same bytes; as the weak likelihoods may
// overlay their thresholds, those of the last block are kept aside before any is written.
template <bool kSignal, bool kWeak>
LMV_TARGET_AVX2 int probRowAvx2(const uint8_t* const* mags, const uint8_t* const* dirs, const uint8_t* thr,
                                const uint8_t* weakThr, int width, uint8_t* strength, uint8_t* coherence,
                                uint8_t* dominant, uint8_t* weak, uint8_t* sumsLow, uint8_t* sumsHigh) {
  if (width < 34) return 1;
  const int last = width - 33;
  alignas(32) uint8_t lastWeakThr[32];
  if (kWeak) std::memcpy(lastWeakThr, weakThr + last, sizeof lastWeakThr);
  if (kSignal) directionColumnSums(dirs, width, sumsLow, sumsHigh);
  const uint8_t *m0 = mags[0], *m1 = mags[1], *m2 = mags[2];
  int x = 1;
  for (; x + 32 <= width - 1; x += 32)
    probBlock32<kSignal, kWeak>(m0, m1, m2, thr, kWeak ? weakThr + x : nullptr, sumsLow, sumsHigh, x, strength,
                                coherence, dominant, weak);
  if (x < width - 1)
    probBlock32<kSignal, kWeak>(m0, m1, m2, thr, kWeak ? lastWeakThr : nullptr, sumsLow, sumsHigh, last, strength,
                                coherence, dominant, weak);
  return width - 1;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// The packed direction sums of directionColumnSums for columns [from, to), to - from >= 64, 64 at
// a time; where the last block would pass `to` it ends there, over columns computed again to the
// same bytes.
LMV_TARGET_AVX512 void directionColumnSums512(const uint8_t* const* dirs, int from, int to, uint8_t* low,
                                              uint8_t* high) {
  const __m512i lowTable = _mm512_broadcast_i32x4(_mm_setr_epi8(0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m512i highTable = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m512i four = _mm512_set1_epi8(4);
  const uint8_t *d0 = dirs[0], *d1 = dirs[1], *d2 = dirs[2];
  auto block = [&](int x) LMV_TARGET_AVX512 {
    const __m512i a = _mm512_min_epu8(load64(d0 + x), four), b = _mm512_min_epu8(load64(d1 + x), four),
                  c = _mm512_min_epu8(load64(d2 + x), four);
    const __m512i l = _mm512_add_epi8(
        _mm512_add_epi8(_mm512_shuffle_epi8(lowTable, a), _mm512_shuffle_epi8(lowTable, b)),
        _mm512_shuffle_epi8(lowTable, c));
    const __m512i h = _mm512_add_epi8(
        _mm512_add_epi8(_mm512_shuffle_epi8(highTable, a), _mm512_shuffle_epi8(highTable, b)),
        _mm512_shuffle_epi8(highTable, c));
    _mm512_storeu_si512(low + x, l);
    _mm512_storeu_si512(high + x, h);
  };
  int x = from;
  for (; x + 64 <= to; x += 64) block(x);
  if (x < to) block(to - 64);
}

// Takes one of the nine neighbours (64 magnitudes) into the counts of those at or above the
// thresholds.
template <bool kSignal, bool kWeak>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void countAtLeast(__m512i m, __m512i T, __m512i Tw, __m512i* n,
                                                                          __m512i* nWeak) {
  const __m512i one = _mm512_set1_epi8(1);
  // Both compares read the one register: left alone the compiler loads the magnitudes once for
  // each, and the block is bound by its loads, most of which straddle two cache lines.
  if (kSignal && kWeak) __asm__("" : "+v"(m));
  if (kSignal) *n = _mm512_mask_add_epi8(*n, _mm512_cmpge_epu8_mask(m, T), *n, one);
  if (kWeak) *nWeak = _mm512_mask_add_epi8(*nWeak, _mm512_cmpge_epu8_mask(m, Tw), *nWeak, one);
}

// probBlock32 on the 64 pixels from column x: the counts of neighbours at or above the
// thresholds are made from unsigned compare masks, and the flat pixels' zeros come with the
// lookup of 11 n.
template <bool kSignal, bool kWeak>
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void probBlock64(
    const uint8_t* m0, const uint8_t* m1, const uint8_t* m2, const uint8_t* thr, const uint8_t* wthr64,
    const uint8_t* sumsLow, const uint8_t* sumsHigh, int x, uint8_t* strength, uint8_t* coherence, uint8_t* dominant,
    uint8_t* weak) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i code1 = _mm512_set1_epi8(1), code2 = _mm512_set1_epi8(2), code3 = _mm512_set1_epi8(3),
                code4 = _mm512_set1_epi8(4), nibble = _mm512_set1_epi8(0x0F);
  const __m512i table = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 0, 0, 0, 0, 0, 0));
  const __m512i T = kSignal ? load64(thr + x) : zero;
  const __m512i Tw = kWeak ? load64(wthr64) : zero;
  __m512i n = zero, nWeak = zero;
  countAtLeast<kSignal, kWeak>(load64(m0 + x - 1), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m0 + x), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m0 + x + 1), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m1 + x - 1), T, Tw, &n, &nWeak);
  const __m512i centre = load64(m1 + x);
  countAtLeast<kSignal, kWeak>(centre, T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m1 + x + 1), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m2 + x - 1), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m2 + x), T, Tw, &n, &nWeak);
  countAtLeast<kSignal, kWeak>(load64(m2 + x + 1), T, Tw, &n, &nWeak);
  const __mmask64 flat = _mm512_cmpeq_epi8_mask(centre, zero);
  if (kWeak) _mm512_storeu_si512(weak + x, _mm512_maskz_shuffle_epi8(~flat, table, nWeak));
  if (kSignal) {
    const __m512i low = _mm512_add_epi8(_mm512_add_epi8(load64(sumsLow + x - 1), load64(sumsLow + x)),
                                        load64(sumsLow + x + 1));
    const __m512i high = _mm512_add_epi8(_mm512_add_epi8(load64(sumsHigh + x - 1), load64(sumsHigh + x)),
                                         load64(sumsHigh + x + 1));
    const __m512i c0 = _mm512_and_si512(low, nibble), c1 = _mm512_and_si512(_mm512_srli_epi16(low, 4), nibble);
    const __m512i c2 = _mm512_and_si512(high, nibble), c3 = _mm512_and_si512(_mm512_srli_epi16(high, 4), nibble);
    const __m512i m01 = _mm512_max_epu8(c0, c1);
    const __m512i m012 = _mm512_max_epu8(m01, c2);
    const __m512i mx = _mm512_max_epu8(m012, c3);
    _mm512_storeu_si512(strength + x, _mm512_maskz_shuffle_epi8(~flat, table, n));
    _mm512_storeu_si512(coherence + x, _mm512_maskz_shuffle_epi8(~flat, table, mx));
    // 3 when c3 is the largest, else 2 when c2 is, else 1 when c1 >= c0, else 0; ties go up.
    __m512i dom = _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(m01, c1), code1);
    dom = _mm512_mask_mov_epi8(dom, _mm512_cmpeq_epi8_mask(m012, c2), code2);
    dom = _mm512_mask_mov_epi8(dom, _mm512_cmpeq_epi8_mask(mx, c3), code3);
    dom = _mm512_mask_mov_epi8(dom, flat, code4);
    _mm512_storeu_si512(dominant + x, dom);
  }
}

// probRowAvx2 64 columns at a time, for rows at least 66 wide.
constexpr int kAhead = 256;
constexpr int kSumBlocks = 8;

template <bool kSignal, bool kWeak>
LMV_TARGET_AVX512 int probRow512(const uint8_t* const* mags, const uint8_t* const* dirs, const uint8_t* thr,
                                 const uint8_t* weakThr, int width, uint8_t* strength, uint8_t* coherence,
                                 uint8_t* dominant, uint8_t* weak, uint8_t* sumsLow, uint8_t* sumsHigh) {
  if (width < 66) return 1;
  const int last = width - 65;
  alignas(64) uint8_t lastWeakThr[64];
  if (kWeak) std::memcpy(lastWeakThr, weakThr + last, sizeof lastWeakThr);
  const uint8_t *m0 = mags[0], *m1 = mags[1], *m2 = mags[2];
  int x = 1;
  // A few blocks at a time, their direction sums made just before, while they are in the
  // nearest cache.
  while (x + 64 <= width - 1) {
    int end = x;
    while (end + 64 <= width - 1 && end < x + kSumBlocks * 64) end += 64;
    if (kSignal) directionColumnSums512(dirs, x - 1, end + 1, sumsLow, sumsHigh);
    for (; x < end; x += 64) {
      // The rows read here for the first time, a few blocks ahead.
      _mm_prefetch(reinterpret_cast<const char*>(m2 + x + kAhead), _MM_HINT_T0);
      if (kSignal) _mm_prefetch(reinterpret_cast<const char*>(thr + x + kAhead), _MM_HINT_T0);
      if (kWeak) _mm_prefetch(reinterpret_cast<const char*>(weakThr + x + kAhead), _MM_HINT_T0);
      probBlock64<kSignal, kWeak>(m0, m1, m2, thr, kWeak ? weakThr + x : nullptr, sumsLow, sumsHigh, x, strength,
                                  coherence, dominant, weak);
    }
  }
  if (x < width - 1) {
    if (kSignal) directionColumnSums512(dirs, width - 66, width, sumsLow, sumsHigh);
    probBlock64<kSignal, kWeak>(m0, m1, m2, thr, kWeak ? lastWeakThr : nullptr, sumsLow, sumsHigh, last, strength,
                                coherence, dominant, weak);
  }
  return width - 1;
}
#endif

// Scratch of the likelihoods of a plane of the given width: the two-row ring of dominant
// directions, then (for the vector kernels) two rows of packed direction column sums, each
// starting on a 64-byte boundary so that the wide stores never split.
int64_t probSumPitch(int width) { return (static_cast<int64_t>(width) + 63) & ~int64_t{63}; }
int64_t probScratchBytes(int width) { return 2 * static_cast<int64_t>(width) + 2 * probSumPitch(width) + 64; }

// Both likelihoods of rows [y0, y1) of a plane whose gradients are in place up to row y1
// (clamped). The likelihood and threshold planes hold the rows from planesFrom on. The dominant directions of a row are held back in the two-row ring and written over
// the direction plane once no later row reads that row's codes: after the next row, or at the
// plane's last row. Calls over a plane come in order from row 0 with the same ring.
template <bool kSignal, bool kWeak>
void probRows(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude, uint8_t* direction,
              int width, int height, int stride, const uint8_t* threshold, const uint8_t* weakThreshold, int y0, int y1,
              uint8_t* scratch, int planesFrom = 0) {
  if (width < 1 || height < 1) return;
  const bool vector = vectorPath();
#if LMV_CORE_HAVE_AVX2_KERNELS
  const bool avx2 = avx2Path();
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wide = width >= 66 && widePath();
#endif
  uint8_t* ring = scratch;
  uint8_t* sums = ring + 2 * static_cast<int64_t>(width);
  sums += (64 - (reinterpret_cast<uintptr_t>(sums) & 63)) & 63;
  const int64_t sumPitch = probSumPitch(width);
  (void)sums, (void)sumPitch;  // only the vector kernels read them
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height);
  for (int y = y0; y < y1; ++y) {
    const int64_t ys[3] = {static_cast<int64_t>(std::max(y - 1, 0)) * stride, static_cast<int64_t>(y) * stride,
                           static_cast<int64_t>(std::min(y + 1, height - 1)) * stride};
    const uint8_t* mags[3] = {magnitude + ys[0], magnitude + ys[1], magnitude + ys[2]};
    const uint8_t* dirs[3] = {kSignal ? direction + ys[0] : nullptr, kSignal ? direction + ys[1] : nullptr,
                              kSignal ? direction + ys[2] : nullptr};
    const int64_t row = static_cast<int64_t>(y - planesFrom) * stride;  // in the likelihood and threshold planes
    uint8_t* dom = kSignal ? ring + (y & 1) * static_cast<int64_t>(width) : nullptr;
    uint8_t* st = kSignal ? strength + row : nullptr;
    uint8_t* co = kSignal ? coherence + row : nullptr;
    uint8_t* wk = kWeak ? weak + row : nullptr;
    const uint8_t* thr = kSignal ? threshold + row : nullptr;
    const uint8_t* wthr = kWeak ? weakThreshold + row : nullptr;
    auto scalar = [&](int x) {
      probPixel<kSignal, kWeak>(mags, dirs, x, width, kSignal ? thr[x] : 0, kWeak ? wthr[x] : 0,
                                kSignal ? st + x : nullptr, kSignal ? co + x : nullptr, kSignal ? dom + x : nullptr,
                                kWeak ? wk + x : nullptr);
    };
    int x = 0;
    if (vector && width >= 18) {
      scalar(0);
#if defined(__SSE2__)
#if LMV_CORE_HAVE_AVX2_KERNELS
      if (avx2) {
#if LMV_CORE_HAVE_AVX512_KERNELS
        if (wide)
          x = probRow512<kSignal, kWeak>(mags, dirs, thr, wthr, width, st, co, dom, wk, sums, sums + sumPitch);
        else
#endif
          x = probRowAvx2<kSignal, kWeak>(mags, dirs, thr, wthr, width, st, co, dom, wk, sums, sums + sumPitch);
        if (x + 16 <= width - 1) {
          const int done = x - 1;
          const uint8_t* mags2[3] = {mags[0] + done, mags[1] + done, mags[2] + done};
          const uint8_t* dirs2[3] = {kSignal ? dirs[0] + done : nullptr, kSignal ? dirs[1] + done : nullptr,
                                     kSignal ? dirs[2] + done : nullptr};
          x = done + probRowVector<kSignal, kWeak>(mags2, dirs2, kSignal ? thr + done : nullptr,
                                                   kWeak ? wthr + done : nullptr, width - done,
                                                   kSignal ? st + done : nullptr, kSignal ? co + done : nullptr,
                                                   kSignal ? dom + done : nullptr, kWeak ? wk + done : nullptr);
        }
      } else {
        x = probRowVector<kSignal, kWeak>(mags, dirs, thr, wthr, width, st, co, dom, wk);
      }
#else
      x = probRowVector<kSignal, kWeak>(mags, dirs, thr, wthr, width, st, co, dom, wk);
#endif
#endif
    }
    for (; x < width; ++x) scalar(x);
    if (kSignal && y >= 1) {
      std::memcpy(direction + static_cast<int64_t>(y - 1) * stride, ring + ((y - 1) & 1) * static_cast<int64_t>(width),
                  static_cast<size_t>(width));
    }
    if (kSignal && y == height - 1) {
      std::memcpy(direction + static_cast<int64_t>(y) * stride, ring + (y & 1) * static_cast<int64_t>(width),
                  static_cast<size_t>(width));
    }
  }
}

// Both likelihoods over a whole plane.
template <bool kSignal, bool kWeak>
bool probPlane(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude, uint8_t* direction,
               int width, int height, int stride, const uint8_t* threshold, const uint8_t* weakThreshold) {
  if (width < 1 || height < 1) return true;
  uint8_t* scratch = MyNew(kSignal ? probScratchBytes(width) : 1);
  if (!scratch) return false;
  probRows<kSignal, kWeak>(strength, coherence, weak, magnitude, direction, width, height, stride, threshold,
                           weakThreshold, 0, height, scratch);
  MyDelete(scratch);
  return true;
}

}  // namespace

bool CalcProbSignal(uint8_t* strength, uint8_t* coherence, const uint8_t* magnitude, uint8_t* direction,
                    int width, int height, int stride, const uint8_t* threshold) {
  return probPlane<true, false>(strength, coherence, nullptr, magnitude, direction, width, height, stride, threshold,
                                nullptr);
}

void CalcProbWeakSignal(uint8_t* likelihood, const uint8_t* magnitude, int width, int height, int stride,
                        const uint8_t* threshold) {
  probPlane<false, true>(nullptr, nullptr, likelihood, magnitude, nullptr, width, height, stride, nullptr, threshold);
}

bool CalcProbSignalAndWeak(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude,
                           uint8_t* direction, int width, int height, int stride, const uint8_t* threshold,
                           const uint8_t* weakThreshold) {
  return probPlane<true, true>(strength, coherence, weak, magnitude, direction, width, height, stride, threshold,
                               weakThreshold);
}

int64_t NoiseProbScratchBytes(int width) { return probScratchBytes(std::max(width, 1)); }

void NoiseProbSeedRow(uint8_t* scratch, int width, int y, const uint8_t* dominant) {
  // The ring's slot of row y (see probRows).
  std::memcpy(scratch + (y & 1) * static_cast<int64_t>(width), dominant, static_cast<size_t>(width));
}

void CalcProbSignalRows(uint8_t* strength, uint8_t* coherence, uint8_t* weak, const uint8_t* magnitude,
                        uint8_t* direction, int width, int height, int stride, const uint8_t* threshold,
                        const uint8_t* weakThreshold, int y0, int y1, uint8_t* scratch, int planesFrom) {
  if (weak)
    probRows<true, true>(strength, coherence, weak, magnitude, direction, width, height, stride, threshold,
                         weakThreshold, y0, y1, scratch, planesFrom);
  else
    probRows<true, false>(strength, coherence, nullptr, magnitude, direction, width, height, stride, threshold,
                          nullptr, y0, y1, scratch, planesFrom);
}

int NextDitherOffset(int* position, const uint8_t* dither32) {
  int old = *position;
  int d = dither32[old];
  *position = old >= 32767 ? dither32[old + 1] : old + 1;
  return d;
}

namespace {

// Index of sample i of a line of n samples mirrored by two samples on each side:
// x[-1] = x[1], x[-2] = x[2], x[n] = x[n-2], x[n+1] = x[n-3]; lines shorter than the mirror's
// reach are clamped.
inline int mirrored(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  if (i < 0) i = 0;
  if (i >= n) i = n - 1;
  return i;
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// Sixteen outputs of the row pass from i on, as the SSE2 loop below computes eight: the byte
// pairs of the three loads weighed by maddubs give x[2i - 2] + 8 x[2i - 1], 14 x[2i] + 8 x[2i + 1]
// and x[2i + 2] in 16-bit lanes (each at most 5610, the total at most 8160 with the dither).
// Reads x[2i - 2 .. 2i + 33] and 16 dither entries from d.
LMV_TARGET_AVX2 __attribute__((always_inline)) inline void reduceRow16(const uint8_t* x, int i, const uint8_t* d,
                                                                        uint8_t* out) {
  const __m256i outer = _mm256_set1_epi16(0x0801), inner = _mm256_set1_epi16(0x080E), last = _mm256_set1_epi16(0x0001);
  __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(load32(x + 2 * i - 2), outer),
                                 _mm256_maddubs_epi16(load32(x + 2 * i), inner));
  sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(load32(x + 2 * i + 2), last));
  sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d))));
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(sum, 5), sum), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
}

// Outputs from i on, 16 at a time, while the row has them and their dither entries do not wrap
// around the table; returns the first output left over.
LMV_TARGET_AVX2 int reduceRowAvx2(const uint8_t* x, int n, int i, int outCount, uint8_t* out, const uint8_t* dither,
                                  int base) {
  for (; i + 16 <= outCount && 2 * i + 34 <= n; i += 16) {
    if (((base + i) & 0xFFFF) > 0xFFFF - 15) break;
    reduceRow16(x, i, dither + ((base + i) & 0xFFFF), out);
  }
  return i;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// reduceRowAvx2 32 outputs at a time: reads x[2i - 2 .. 2i + 65] and 32 dither entries.
LMV_TARGET_AVX512 int reduceRow512(const uint8_t* x, int n, int i, int outCount, uint8_t* out, const uint8_t* dither,
                                   int base) {
  const __m512i outer = _mm512_set1_epi16(0x0801), inner = _mm512_set1_epi16(0x080E), last = _mm512_set1_epi16(0x0001);
  for (; i + 32 <= outCount && 2 * i + 66 <= n; i += 32) {
    if (((base + i) & 0xFFFF) > 0xFFFF - 31) break;
    __m512i sum = _mm512_add_epi16(_mm512_maddubs_epi16(load64(x + 2 * i - 2), outer),
                                   _mm512_maddubs_epi16(load64(x + 2 * i), inner));
    sum = _mm512_add_epi16(sum, _mm512_maddubs_epi16(load64(x + 2 * i + 2), last));
    sum = _mm512_add_epi16(sum, _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                    reinterpret_cast<const __m256i*>(dither + ((base + i) & 0xFFFF)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi16_epi8(_mm512_srli_epi16(sum, 5)));
  }
  return i;
}

// reduceColumnsRowAvx2 64 columns at a time.
LMV_TARGET_AVX512 int reduceColumnsRow512(const uint8_t* const r[5], const uint8_t* ditherRow, int count,
                                          uint8_t* out) {
  const uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
  const __m512i outer = _mm512_set1_epi16(0x0801), inner = _mm512_set1_epi16(0x080E), ones = _mm512_set1_epi16(0x0101);
  int j = 0;
  for (; j + 64 <= count; j += 64) {
    __m512i a = load64(r0 + j), b = load64(r1 + j), c = load64(r2 + j), d = load64(r3 + j), e = load64(r4 + j),
            dither = load64(ditherRow + j);
    // Each row loaded once for both halves (the compiler would load some of them for each).
    __asm__("" : "+v"(a), "+v"(b), "+v"(c), "+v"(d), "+v"(e), "+v"(dither));
    const __m512i lo = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), outer),
                         _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c, d), inner)),
        _mm512_maddubs_epi16(_mm512_unpacklo_epi8(e, dither), ones));
    const __m512i hi = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), outer),
                         _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c, d), inner)),
        _mm512_maddubs_epi16(_mm512_unpackhi_epi8(e, dither), ones));
    _mm512_storeu_si512(out + j, _mm512_packus_epi16(_mm512_srli_epi16(lo, 5), _mm512_srli_epi16(hi, 5)));
  }
  return j;
}

// ditherRowAvx2 64 at a time with one byte permute: the 64 bytes from window on must be readable.
LMV_TARGET_AVX512 void ditherRow512(const uint8_t* window, const uint8_t* offsets, int count, uint8_t* ditherRow) {
  const __m512i table = load64(window);
  int j = 0;
  for (; j + 64 <= count; j += 64) _mm512_storeu_si512(ditherRow + j, _mm512_permutexvar_epi8(load64(offsets + j), table));
  for (; j < count; ++j) ditherRow[j] = window[offsets[j]];
}
#endif

// One row of the reduction: outputs of the (1, 8, 14, 8, 1) / 32 kernel at even positions of x
// (a copy of the row) with random rounding from the dither table starting at entry base, written
// to out. Table indexes wrap at 65536 so that no width can read past the table.
void reduceRow(const uint8_t* x, int n, int outCount, uint8_t* out, const uint8_t* dither, int base, bool vector) {
  auto one = [&](int i) {
    const int c = 2 * i;
    int sum;
    if (c >= 2 && c + 2 < n) sum = x[c - 2] + 8 * x[c - 1] + 14 * x[c] + 8 * x[c + 1] + x[c + 2];
    else sum = x[mirrored(c - 2, n)] + 8 * x[mirrored(c - 1, n)] + 14 * x[c] + 8 * x[mirrored(c + 1, n)] +
               x[mirrored(c + 2, n)];
    out[i] = static_cast<uint8_t>((sum + dither[(base + i) & 0xFFFF]) >> 5);
  };
  int i = 0;
#if defined(__SSE2__)
  if (vector && outCount > 1) {
    one(0);
    i = 1;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (widePath())
      for (;;) {
        i = reduceRow512(x, n, i, outCount, out, dither, base);
        if (!(i + 32 <= outCount && 2 * i + 66 <= n)) break;
        for (int k = 0; k < 32; ++k) one(i + k);  // the 32 whose dither entries wrap around
        i += 32;
      }
#endif
    if (avx2Path())
      for (;;) {
        i = reduceRowAvx2(x, n, i, outCount, out, dither, base);
        if (!(i + 16 <= outCount && 2 * i + 34 <= n)) break;
        for (int k = 0; k < 16; ++k) one(i + k);  // the 16 whose dither entries wrap around
        i += 16;
      }
#endif
    // Eight outputs read x[2i - 2 .. 2i + 17]: even and odd samples come apart in 16-bit lanes.
    const __m128i low = _mm_set1_epi16(0x00FF), fourteen = _mm_set1_epi16(14), zero = _mm_setzero_si128();
    for (; i + 8 <= outCount && 2 * i + 18 <= n; i += 8) {
      if (((base + i) & 0xFFFF) > 0xFFFF - 7) {
        for (int k = 0; k < 8; ++k) one(i + k);
        continue;
      }
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i - 2));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * i + 2));
      const __m128i odd = _mm_add_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
      __m128i sum = _mm_add_epi16(_mm_and_si128(v0, low), _mm_and_si128(v2, low));
      sum = _mm_add_epi16(sum, _mm_slli_epi16(odd, 3));
      sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_and_si128(v1, low), fourteen));
      const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dither + ((base + i) & 0xFFFF)));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_unpacklo_epi8(d, zero)), 5);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sum, zero));
    }
  }
#else
  (void)vector;
#endif
  for (; i < outCount; ++i) one(i);
}

// One output row of the column pass: five source rows (already mirrored), one dither entry per
// column from that column's own offset.
#if LMV_CORE_HAVE_AVX2_KERNELS
// The column pass of one output row, 32 columns at a time; returns the first column left over.
// The rows interleaved in pairs and weighed by maddubs give a + 8 b, 14 c + 8 d and e + dither in
// 16-bit lanes, bytes 0..7 and 16..23 (half 0) or 8..15 and 24..31 (half 1): the lane order
// packus puts back.
LMV_TARGET_AVX2 int reduceColumnsRowAvx2(const uint8_t* const r[5], const uint8_t* ditherRow, int count,
                                         uint8_t* out) {
  const uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4];
  const __m256i outer = _mm256_set1_epi16(0x0801), inner = _mm256_set1_epi16(0x080E), ones = _mm256_set1_epi16(0x0101);
  int j = 0;
  for (; j + 32 <= count; j += 32) {
    const __m256i a = load32(r0 + j), b = load32(r1 + j), c = load32(r2 + j), d = load32(r3 + j),
                  e = load32(r4 + j), dither = load32(ditherRow + j);
    const __m256i lo = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), outer),
                         _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, d), inner)),
        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(e, dither), ones));
    const __m256i hi = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), outer),
                         _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, d), inner)),
        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(e, dither), ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 5), _mm256_srli_epi16(hi, 5)));
  }
  return j;
}
#endif

void reduceColumnsRow(const uint8_t* const r[5], const uint8_t* ditherRow, int count, uint8_t* out, bool vector) {
  int j = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (vector && widePath()) j = reduceColumnsRow512(r, ditherRow, count, out);
#endif
  if (vector && avx2Path()) {
    const uint8_t* const rest[5] = {r[0] + j, r[1] + j, r[2] + j, r[3] + j, r[4] + j};
    j += reduceColumnsRowAvx2(rest, ditherRow + j, count - j, out + j);
  }
#endif
#if defined(__SSE2__)
  if (vector) {
    const __m128i zero = _mm_setzero_si128(), fourteen = _mm_set1_epi16(14);
    for (; j + 16 <= count; j += 16) {
      __m128i v[5];
      for (int k = 0; k < 5; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r[k] + j));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ditherRow + j));
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        auto w = [&](__m128i a) { return h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero); };
        __m128i sum = _mm_add_epi16(w(v[0]), w(v[4]));
        sum = _mm_add_epi16(sum, _mm_slli_epi16(_mm_add_epi16(w(v[1]), w(v[3])), 3));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(w(v[2]), fourteen));
        half[h] = _mm_srli_epi16(_mm_add_epi16(sum, w(d)), 5);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(half[0], half[1]));
    }
  }
#else
  (void)vector;
#endif
  for (; j < count; ++j)
    out[j] = static_cast<uint8_t>((r[0][j] + 8 * r[1][j] + 14 * r[2][j] + 8 * r[3][j] + r[4][j] + ditherRow[j]) >> 5);
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// ditherRow[j] = window[offsets[j]] for offsets below 32: two 16-entry lookups, picked by bit 4.
LMV_TARGET_AVX2 void ditherRowAvx2(const uint8_t* window, const uint8_t* offsets, int count, uint8_t* ditherRow) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16)));
  int j = 0;
  for (; j + 32 <= count; j += 32) {
    const __m256i index = load32(offsets + j);
    // Bit 4 of each byte moved to its bit 7 selects the upper half.
    const __m256i pick = _mm256_blendv_epi8(_mm256_shuffle_epi8(low, index), _mm256_shuffle_epi8(high, index),
                                            _mm256_slli_epi16(index, 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ditherRow + j), pick);
  }
  for (; j < count; ++j) ditherRow[j] = window[offsets[j]];
}
#endif

}  // namespace

namespace {

// One reduction fed its source rows one at a time (see Transform2DByteFrom): allocate, draw,
// then push the rows it wants, in order, through line().
class RowReduction {
 public:
  RowReduction(int width, int height, uint8_t* out)
      : width_(width),
        outW_((width + 1) / 2),           // the row pass keeps ceil(w/2) samples
        ringPitch_((static_cast<int64_t>(outW_) + 63) & ~int64_t{63}),
        colW_(std::max(width / 2, 1)),    // the column pass takes floor(w/2), at least one
        h2_(height / 2),
        rows_(2 * h2_),                   // an odd last row takes part in neither pass
        newW_(width / 2),
        height_(height),
        out_(out),
        vector_(vectorPath()) {}
  RowReduction(const RowReduction&) = delete;
  RowReduction& operator=(const RowReduction&) = delete;
  ~RowReduction() {
    MyDelete(line_);
    MyDelete(rowOffsetBytes_);
    MyDelete(offsetBytes_);
    MyDelete(ditherBlock_);
    MyDelete(ringBlock_);
  }

  // Scratch: the source row, the row offsets, the column offsets (as ints, then as bytes for the
  // lookup kernel), one dither entry per column, and the ring. False when memory cannot be had.
  bool allocate() {
    line_ = MyNew(width_);
    rowOffsetBytes_ = MyNew(static_cast<int64_t>(height_) * sizeof(int));
    offsetBytes_ = MyNew(static_cast<int64_t>(colW_) * (sizeof(int) + 1));
    // The ring's rows and the dither row start on 64-byte boundaries, so that the column pass's
    // loads at the same column of each never split across cache lines.
    ditherBlock_ = MyNew(colW_ + 64);
    ringBlock_ = MyNew(static_cast<int64_t>(kRing) * ringPitch_ + 64);
    if (!(line_ && rowOffsetBytes_ && offsetBytes_ && ditherBlock_ && ringBlock_)) return false;
    ditherRow_ = aligned64(ditherBlock_);
    ring_ = aligned64(ringBlock_);
    return true;
  }

  // Every draw is made before any sample is computed, in the order of the two whole passes: one
  // per row, then one per output column. Rows are taken in pairs, so an odd last row still
  // draws the offset of its missing partner; the position must advance the same way whatever
  // the height for the stream to stay in step.
  void draw(int* ditherPosition, const uint8_t* dither32) {
    dither32_ = dither32;
    rowOffsets_ = reinterpret_cast<int*>(rowOffsetBytes_);
    for (int y = 0; y < height_; ++y) rowOffsets_[y] = NextDitherOffset(ditherPosition, dither32);
    if (height_ % 2 != 0) NextDitherOffset(ditherPosition, dither32);
    offsets_ = reinterpret_cast<int*>(offsetBytes_);
    smallOffsets_ = offsetBytes_ + static_cast<int64_t>(colW_) * sizeof(int);
    int largest = 0;
    if (rows_ > 0) {
      for (int j = 0; j < colW_; ++j) {
        offsets_[j] = NextDitherOffset(ditherPosition, dither32);
        largest = std::max(largest, offsets_[j]);
        smallOffsets_[j] = static_cast<uint8_t>(offsets_[j]);
      }
    }
    // The table's offsets lie below 32: the entries of an output row then come from the 32
    // bytes starting at its row number, unless that window wraps.
    lookup_ = LMV_CORE_HAVE_AVX2_KERNELS && avx2Path() && largest < 32;
    wide_ = lookup_ && widePath();
  }

  // Source rows the reduction takes (only those of the pairs, none for a single column).
  int rowsWanted() const { return newW_ > 0 ? rows_ : 0; }
  uint8_t* line() { return line_; }

  // The row in line() through the row pass, then every output row it completes: output row r
  // once source row 2r + 2 (or the last one taken) is in.
  void push() { push(line_); }
  // The same with the next source row read where it lies (width bytes at `row`).
  void push(const uint8_t* row) {
    reduceRow(row, width_, outW_, ring_ + static_cast<int64_t>(passed_ % kRing) * ringPitch_, dither32_,
              rowOffsets_[passed_], vector_);
    ++passed_;
    for (; next_ < h2_ && std::min(2 * next_ + 2, rows_ - 1) < passed_; ++next_) columns(next_);
  }

 private:
  // An output row reads five row-pass rows around twice its number, so the row pass keeps the
  // last eight in a ring instead of the whole plane.
  static constexpr int kRing = 8;

  void columns(int r) {
    const uint8_t* src[5];
    for (int k = 0; k < 5; ++k)
      src[k] = ring_ + static_cast<int64_t>(mirrored(2 * r - 2 + k, rows_) % kRing) * ringPitch_;
    bool looked = false;
#if LMV_CORE_HAVE_AVX2_KERNELS
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (lookup_ && wide_ && r + 64 <= 0x10000) {
      ditherRow512(dither32_ + r, smallOffsets_, newW_, ditherRow_);
      looked = true;
    }
#endif
    if (!looked && lookup_ && r + 32 <= 0x10000) {
      ditherRowAvx2(dither32_ + r, smallOffsets_, newW_, ditherRow_);
      looked = true;
    }
#endif
    if (!looked)
      for (int j = 0; j < newW_; ++j) ditherRow_[j] = dither32_[(offsets_[j] + r) & 0xFFFF];
    reduceColumnsRow(src, ditherRow_, newW_, out_ + static_cast<int64_t>(r) * newW_, vector_);
  }

  static uint8_t* aligned64(uint8_t* p) { return p + ((64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63); }

  const int width_, outW_;
  const int64_t ringPitch_;
  const int colW_, h2_, rows_, newW_, height_;
  uint8_t* const out_;
  const bool vector_;
  uint8_t* line_ = nullptr;
  uint8_t* rowOffsetBytes_ = nullptr;
  uint8_t* offsetBytes_ = nullptr;
  uint8_t* ditherBlock_ = nullptr;  // what was allocated for the dither row and the ring
  uint8_t* ringBlock_ = nullptr;
  uint8_t* ditherRow_ = nullptr;
  uint8_t* ring_ = nullptr;
  const uint8_t* dither32_ = nullptr;
  int* rowOffsets_ = nullptr;
  int* offsets_ = nullptr;
  uint8_t* smallOffsets_ = nullptr;
  bool lookup_ = false;
  bool wide_ = false;
  int passed_ = 0;  // source rows through the row pass
  int next_ = 0;    // the next output row
};

}  // namespace

bool Transform2DByteFrom(ReductionRowSource source, void* context, int width, int height, uint8_t* out,
                         int* ditherPosition, const uint8_t* dither32) {
  if (width < 1 || height < 1) return true;
  RowReduction reduction(width, height, out);
  if (!reduction.allocate()) return false;
  reduction.draw(ditherPosition, dither32);
  for (int y = 0; y < reduction.rowsWanted(); ++y) {
    source(context, y, reduction.line());
    reduction.push();
  }
  return true;
}

bool Transform2DBytePairFrom(ReductionPairSource source, void* context, int width, int height, uint8_t* outA,
                             uint8_t* outB, int* positionA, int* positionB, const uint8_t* dither32) {
  if (width < 1 || height < 1) return true;
  RowReduction a(width, height, outA), b(width, height, outB);
  if (!a.allocate() || !b.allocate()) return false;
  a.draw(positionA, dither32);
  b.draw(positionB, dither32);
  for (int y = 0; y < a.rowsWanted(); ++y) {
    source(context, y, a.line(), b.line());
    a.push();
    b.push();
  }
  return true;
}

bool Transform2DByteTripleFrom(ReductionTripleSource source, void* context, int width, int height, uint8_t* outA,
                               uint8_t* outB, uint8_t* outC, int* positionA, int* positionB, int* positionC,
                               const uint8_t* dither32) {
  if (width < 1 || height < 1) return true;
  RowReduction a(width, height, outA), b(width, height, outB), c(width, height, outC);
  if (!a.allocate() || !b.allocate() || !c.allocate()) return false;
  a.draw(positionA, dither32);
  b.draw(positionB, dither32);
  c.draw(positionC, dither32);
  for (int y = 0; y < a.rowsWanted(); ++y) {
    source(context, y, a.line(), b.line(), c.line());
    a.push();
    b.push();
    c.push();
  }
  return true;
}

bool Transform2DByteOf(const uint8_t* plane, int width, int height, uint8_t* out, int* ditherPosition,
                       const uint8_t* dither32) {
  if (width < 1 || height < 1) return true;
  RowReduction reduction(width, height, out);
  if (!reduction.allocate()) return false;
  reduction.draw(ditherPosition, dither32);
  // Each row is read in place, where it lies, before any output row that could overlay it is
  // written (see Transform2DByte).
  for (int y = 0; y < reduction.rowsWanted(); ++y) reduction.push(plane + static_cast<int64_t>(y) * width);
  return true;
}

bool Transform2DByte(uint8_t* plane, int width, int height, int* ditherPosition, const uint8_t* dither32) {
  // Output row r lands in bytes [r * newW, (r + 1) * newW), below source row 2r + 3, the first
  // one not yet read when it is written.
  return Transform2DByteOf(plane, width, height, plane, ditherPosition, dither32);
}
