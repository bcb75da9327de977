#include "noise/NoiseDetect.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "noise/NoiseRandom.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value,
// which it then reports as maybe uninitialized wherever they are inlined: quiet inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace {

inline int lumaOf(int r, int g, int b) { return (1224 * r + 2403 * g + 469 * b + 2048) >> 12; }
inline int cbOf(int r, int g, int b) { return (2048 * b - 1357 * g - 691 * r + 522240) >> 12; }
inline int crOf(int r, int g, int b) { return (2048 * r - 1713 * g - 335 * b + 522240) >> 12; }

struct IsoConstants {
  double s1, s2, maxSigma, spread;
};

IsoConstants isoConstants(int iso) {
  if (iso < 0) iso = 800;
  if (iso <= 150) return {8, 4, 60, 4};
  if (iso <= 250) return {10, 6, 80, 6};
  if (iso <= 450) return {12, 8, 100, 8};
  return {20, 13, 120, 10};
}

struct BinState {
  int modeCount = 0;
  double modeDev = 0;
  int noiseX = -1, noiseY = -1;
  bool hasNoise = false;
  double smoothDev = 255;
  int smoothX = -1, smoothY = -1;
  bool hasSmooth = false;
  double chosen = -1;
};

double populationSigma(const uint8_t* p, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += p[i];
  double mean = sum / count;
  double acc = 0;
  for (int i = 0; i < count; ++i) {
    double d = p[i] - mean;
    acc += d * d;
  }
  return std::sqrt(acc / count);
}

// What one pass learns of a 32x32 block of the analysed luminance; none of it depends on the
// detection level, so both levels of one image share it.
struct BlockStats {
  double sigma;    // population deviation, at most 254
  int32_t bin;     // brightness bin of the mean
  int32_t s;       // sigma rounded to an integer
  int32_t edges;   // pixels with a non-zero gradient
  int32_t along;   // the most of them sharing one of the four directions
  int32_t strong;  // of them, those with a magnitude of at least s
};

// The level-independent part of an analysis: the pixels, the luminance histogram of the first
// pass and the block statistics of each pass, each measured once, and the scratch of one strip.
struct Measurement {
  const uint8_t* data = nullptr;
  int width, height, stride;
  NoiseLayout layout;
  const uint8_t* dither32 = nullptr;
  int w32 = 0, blocksX = 0;
  uint8_t mapping[256];  // of the pass being measured
  std::vector<BlockStats> first, second;
  // The darkest and the brightest luminance of each block of the first pass: where the tails of
  // its histogram can lie.
  std::vector<uint8_t> lowest, highest;
  int stretchLow = 0, stretchHigh = 256;  // U and G of the second pass's stretch, once found
  bool haveFirst = false, haveSecond = false, haveStretch = false;
  // One 32-row strip at a time; its rows `pitch` apart start kStripLead bytes in, leaving room on
  // either side for the edge pixels the vector gradients repeat there. mag and dir are its
  // gradient planes where the counts are not made straight from the strip, sized when first used.
  std::vector<uint8_t> strip, mag, dir;
  int pitch = 0;
  std::vector<int32_t> thresholds;
  std::vector<NoiseGradientCounts> counts;
  const NoiseRowVisitor* visitor = nullptr;  // told of the first pass's rows
  bool vector = false;
  bool wide = false;  // the AVX-512 forms before the AVX2 ones

  int lumaAt(int x, int y) const {
    const uint8_t* p = data + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * layout.bytesPerPixel;
    return lumaOf(p[layout.red], p[layout.green], p[layout.blue]);
  }
};

// All scratch of one level's analysis; released by its destructor on every exit.
constexpr int kStripLead = 32;

struct Analysis {
  Measurement* m;
  int ditherPos = 0;
  std::vector<double> blockList;
  std::vector<int> devHist;  // 255 x 9
  BinState bins[9];
};

#if LMV_CORE_HAVE_AVX2_KERNELS
// Luminance of `count` pixels of 3 or 4 bytes, 16 at a time, four pixels to a 128-bit lane, of
// `rows` rows (`stride` apart, written `pitch` apart); returns the first pixel left over in each.
// No load reaches past `bytes` of a row.
LMV_TARGET_AVX2 int lumaRowAvx2(const uint8_t* row, const NoiseLayout& l, int count, int64_t bytes, uint8_t* out,
                                int rows = 1, int64_t stride = 0, int pitch = 0) {
  const int bpp = l.bytesPerPixel;
  alignas(32) int8_t rg[32], b[32];
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 4; ++k) {
      int8_t* q = rg + 16 * lane + 4 * k;
      q[0] = static_cast<int8_t>(k * bpp + l.red);
      q[1] = -128;
      q[2] = static_cast<int8_t>(k * bpp + l.green);
      q[3] = -128;
      int8_t* r = b + 16 * lane + 4 * k;
      r[0] = static_cast<int8_t>(k * bpp + l.blue);
      r[1] = r[2] = r[3] = -128;
    }
  const __m256i pickRG = _mm256_load_si256(reinterpret_cast<const __m256i*>(rg));
  const __m256i pickB = _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i weightRG = _mm256_set1_epi32((2403 << 16) | 1224), weightB = _mm256_set1_epi32(469);
  const __m256i round = _mm256_set1_epi32(2048), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (int r = 0; r < rows; ++r, row += stride, out += pitch) {
    for (x = 0; x + 16 <= count && static_cast<int64_t>(x + 12) * bpp + 16 <= bytes; x += 16) {
      __m256i y[2];
      for (int h = 0; h < 2; ++h) {
        const uint8_t* p = row + static_cast<int64_t>(x + 8 * h) * bpp;
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * bpp)), 1);
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pickRG), weightRG),
                                             _mm256_madd_epi16(_mm256_shuffle_epi8(v, pickB), weightB));
        y[h] = _mm256_srai_epi32(_mm256_add_epi32(sum, round), 12);
      }
      // Pixels 0-3 | 4-7 and 8-11 | 12-15 packed per lane to 0-3 8-11 | 4-7 12-15, then put in order.
      const __m256i words = _mm256_packs_epi32(y[0], y[1]);
      const __m256i bytesOut = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytesOut));
    }
  }
  return x;
}

// The least and the greatest of 32 bytes: pairs folded into the 16-bit lanes the horizontal
// minimum takes, the greatest as the least of the complements.
LMV_TARGET_AVX2 inline uint8_t lowestByte(__m256i v) {
  __m128i m = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_and_si128(_mm_min_epu8(m, _mm_srli_epi16(m, 8)), _mm_set1_epi16(0xFF));
  return static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(m)));
}

LMV_TARGET_AVX2 inline uint8_t highestByte(__m256i v) {
  return static_cast<uint8_t>(255 - lowestByte(_mm256_xor_si256(v, _mm256_set1_epi8(-1))));
}

#if LMV_CORE_HAVE_AVX512_KERNELS
constexpr int64_t kLumaPrefetchAhead = 2048;

// lumaRowAvx2 32 pixels at a time, sixteen to a register, each pixel's bytes picked by one byte
// permute of a 64-byte load; returns the first pixel left over in each row. No load reaches past
// `bytes` of a row.
LMV_TARGET_AVX512 int lumaRow512(const uint8_t* row, const NoiseLayout& l, int count, int64_t bytes, uint8_t* out,
                                 int rows = 1, int64_t stride = 0, int pitch = 0) {
  const int bpp = l.bytesPerPixel;
  alignas(64) int8_t rg[64], b[64], pack[64];
  for (int k = 0; k < 16; ++k) {
    rg[4 * k] = static_cast<int8_t>(k * bpp + l.red);
    rg[4 * k + 2] = static_cast<int8_t>(k * bpp + l.green);
    rg[4 * k + 1] = rg[4 * k + 3] = 0;
    b[4 * k] = static_cast<int8_t>(k * bpp + l.blue);
    b[4 * k + 1] = b[4 * k + 2] = b[4 * k + 3] = 0;
  }
  // The low byte of each 32-bit lane of two registers: the first 16 from a, the next from b.
  for (int j = 0; j < 64; ++j) pack[j] = static_cast<int8_t>(j < 16 ? 4 * j : j < 32 ? 64 + 4 * (j - 16) : 0);
  const __m512i pickRG = _mm512_load_si512(rg), pickB = _mm512_load_si512(b), order = _mm512_load_si512(pack);
  const __mmask64 wordsRG = 0x5555555555555555ull, wordsB = 0x1111111111111111ull;
  const __m512i weightRG = _mm512_set1_epi32((2403 << 16) | 1224), weightB = _mm512_set1_epi32(469);
  const __m512i round = _mm512_set1_epi32(2048);
  int x = 0;
  for (int r = 0; r < rows; ++r, row += stride, out += pitch) {
    for (x = 0; x + 32 <= count && static_cast<int64_t>(x + 16) * bpp + 64 <= bytes; x += 32) {
      _mm_prefetch(reinterpret_cast<const char*>(row + static_cast<int64_t>(x) * bpp + kLumaPrefetchAhead),
                   _MM_HINT_T0);
      __m512i y[2];
      for (int h = 0; h < 2; ++h) {
        const __m512i v = _mm512_loadu_si512(row + static_cast<int64_t>(x + 16 * h) * bpp);
        const __m512i sum =
            _mm512_add_epi32(_mm512_madd_epi16(_mm512_maskz_permutexvar_epi8(wordsRG, pickRG, v), weightRG),
                             _mm512_madd_epi16(_mm512_maskz_permutexvar_epi8(wordsB, pickB, v), weightB));
        y[h] = _mm512_srai_epi32(_mm512_add_epi32(sum, round), 12);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                          _mm512_castsi512_si256(_mm512_permutex2var_epi8(y[0], order, y[1])));
    }
  }
  return x;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// row[x] = mapping[row[x]] for the first `count` bytes, 64 at a time: the halves of the table
// below and above 128 looked up with two-register byte permutes, picked by each byte's bit 7.
// Returns the first byte left over.
LMV_TARGET_AVX512 int mapRow512(uint8_t* row, int count, const uint8_t* mapping) {
  const __m512i t0 = _mm512_loadu_si512(mapping), t1 = _mm512_loadu_si512(mapping + 64),
                t2 = _mm512_loadu_si512(mapping + 128), t3 = _mm512_loadu_si512(mapping + 192);
  int x = 0;
  for (; x + 64 <= count; x += 64) {
    const __m512i v = _mm512_loadu_si512(row + x);
    const __m512i low = _mm512_permutex2var_epi8(t0, v, t1), high = _mm512_permutex2var_epi8(t2, v, t3);
    _mm512_storeu_si512(row + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
  }
  return x;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// blockSumsAvx2 of two side-by-side blocks at once: the first block's in sum[0], squares[0],
// lowest[0] and highest[0] (those two only with Ranges).
template <bool Ranges>
LMV_TARGET_AVX512 void blockSumsPair512(const uint8_t* p, int step, int64_t* sum, int64_t* squares, uint8_t* lowest,
                                        uint8_t* highest) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i s = zero, q0 = zero, q1 = zero;  // a row adds at most 2 * 255^2 to a 32-bit lane of q
  __m512i low = _mm512_set1_epi8(-1), high = zero;
  for (int y = 0; y < 32; ++y, p += step) {
    const __m512i v = _mm512_loadu_si512(p);
    if (Ranges) {
      low = _mm512_min_epu8(low, v);
      high = _mm512_max_epu8(high, v);
    }
    s = _mm512_add_epi64(s, _mm512_sad_epu8(v, zero));
    const __m512i lo = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
    const __m512i hi = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
    q0 = _mm512_add_epi32(q0, _mm512_madd_epi16(lo, lo));
    q1 = _mm512_add_epi32(q1, _mm512_madd_epi16(hi, hi));
  }
  // The sums of the first block's bytes are in the low four 64-bit lanes.
  sum[0] = _mm512_mask_reduce_add_epi64(0x0F, s);
  sum[1] = _mm512_mask_reduce_add_epi64(0xF0, s);
  squares[0] = _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(q0)),
                                                        _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(q0, 1))));
  squares[1] = _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(q1)),
                                                        _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(q1, 1))));
  if (Ranges) {
    lowest[0] = lowestByte(_mm512_castsi512_si256(low));
    lowest[1] = lowestByte(_mm512_extracti64x4_epi64(low, 1));
    highest[0] = highestByte(_mm512_castsi512_si256(high));
    highest[1] = highestByte(_mm512_extracti64x4_epi64(high, 1));
  }
}

// The gradient tests of the counts as byte lookups, so that a register takes 64 pixels (two rows
// of a block) once |gx| and |gy| (each at most 255) are packed to bytes.
struct GradientByteTables {
  // below[b]: the largest a <= 255 with a * 27146 < b * 2^16, 0 for b = 0. A gradient leaves
  // code 0 (|gy| > floor(|gx| * 27146 / 2^16)) exactly when |gx| <= below[min(|gy|, 127)], and
  // code 2 when |gy| <= below[min(|gx|, 127)]; both also hold for a zero gradient.
  alignas(64) uint8_t below[128];
  // least[s][a]: the least b with a^2 + b^2 >= s^2, 0 from a = s on. For a threshold s of 1 to 99
  // a gradient is strong (floor(sqrt(min(q, 9999))) >= s, q the sum of squares) exactly when
  // |gy| >= least[s][min(|gx|, 127)].
  alignas(64) uint8_t least[100][128];
  GradientByteTables() {
    for (int b = 0; b < 128; ++b) {
      int a = 0;
      while (a < 255 && (a + 1) * 27146 < b * 65536) ++a;
      below[b] = static_cast<uint8_t>(a);
    }
    for (int s = 0; s < 100; ++s)
      for (int a = 0; a < 128; ++a) {
        int b = 0;
        while (a * a + b * b < s * s) ++b;
        least[s][a] = static_cast<uint8_t>(b);
      }
  }
};

const GradientByteTables& gradientByteTables() {
  static const GradientByteTables tables;
  return tables;
}

// The sums across one row of 32 columns as 16-bit lanes: l + 2c + r and r - l.
LMV_TARGET_AVX512 __attribute__((always_inline)) inline void acrossRow32(const uint8_t* p, __m512i* h, __m512i* d) {
  const __m512i l = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
  const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m512i r = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
  *h = _mm512_add_epi16(_mm512_add_epi16(l, r), _mm512_add_epi16(c, c));
  *d = _mm512_sub_epi16(r, l);
}

// Where the counts of one block ask memory for a share of the rows the next strip reads: the
// counts keep the core busy while those lines come in, and the next strip's luminance then finds
// them in the cache instead of waiting on each.
struct StripAhead {
  const uint8_t* row = nullptr;  // the next strip's first row at this block's columns; null for none
  int64_t stride = 0;
  int span = 0;  // bytes of the block's pixels in a row
};

LMV_TARGET_AVX512 __attribute__((always_inline)) inline void fetchAhead(const StripAhead& ahead, int y) {
  const uint8_t* p = ahead.row + static_cast<int64_t>(y) * ahead.stride;
  for (int o = 0; o < ahead.span; o += 64) _mm_prefetch(reinterpret_cast<const char*>(p + o), _MM_HINT_T1);
  _mm_prefetch(reinterpret_cast<const char*>(p + ahead.span - 1), _MM_HINT_T1);
}

// The gradient counts of one 32x32 block (rows `pitch` apart, the columns beside it readable and
// the strip's first and last rows their own neighbours), as CalcNoiseGradients' magnitudes and
// codes would give them: each row's gradients in 16-bit lanes, then two rows' |gx|, |gy| and
// signs packed to bytes for the tests. The counts never depend on the order of the pixels, so
// the packs' interleaving of the two rows does not matter.
LMV_TARGET_AVX512 void blockCountsBytes512(const uint8_t* p, int pitch, int s, const StripAhead& ahead,
                                           NoiseGradientCounts* out) {
  const GradientByteTables& t = gradientByteTables();
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi8(127);
  const __m512i below0 = _mm512_load_si512(t.below), below1 = _mm512_load_si512(t.below + 64);
  const uint8_t* least = t.least[std::clamp(s, 1, 99)];
  const __m512i least0 = _mm512_load_si512(least), least1 = _mm512_load_si512(least + 64);
  const __mmask64 thresholdMet = s < 100 ? ~__mmask64{0} : 0;  // past the largest magnitude 99 none is strong
  // The masks counted on the scalar ports: the vector ones are busy with the gradients.
  int64_t moving = 0, strong = 0, off0 = 0, code2 = 0, code3 = 0;
  __m512i hUp, dUp, hS, dS;
  acrossRow32(p, &hS, &dS);
  hUp = hS;
  dUp = dS;
  // One row's |gx| / 4, |gy| / 4 and gx ^ gy (whose sign tells the codes 1 and 3 apart) in 16-bit
  // lanes, from the sums across it and the rows beside it.
  auto rowGradients = [&](int y, __m512i* ax, __m512i* ay, __m512i* differ) LMV_TARGET_AVX512 {
    __m512i hDn = hS, dDn = dS;
    if (y < 31) acrossRow32(p + static_cast<int64_t>(y + 1) * pitch, &hDn, &dDn);
    const __m512i dx = _mm512_add_epi16(_mm512_add_epi16(dUp, dDn), _mm512_add_epi16(dS, dS));
    const __m512i dy = _mm512_sub_epi16(hDn, hUp);
    *ax = _mm512_srli_epi16(_mm512_abs_epi16(dx), 2);
    *ay = _mm512_srli_epi16(_mm512_abs_epi16(dy), 2);
    *differ = _mm512_xor_si512(dx, dy);
    hUp = hS;
    dUp = dS;
    hS = hDn;
    dS = dDn;
  };
  for (int y = 0; y < 32; y += 2) {
    __m512i ax0, ay0, differ0, ax1, ay1, differ1;
    rowGradients(y, &ax0, &ay0, &differ0);
    rowGradients(y + 1, &ax1, &ay1, &differ1);
    if (ahead.row) {
      fetchAhead(ahead, y);
      fetchAhead(ahead, y + 1);
    }
    const __m512i gx = _mm512_packus_epi16(ax0, ax1), gy = _mm512_packus_epi16(ay0, ay1);
    const __m512i sign = _mm512_packs_epi16(differ0, differ1);
    const __m512i either = _mm512_or_si512(gx, gy);
    const __mmask64 some = _mm512_test_epi8_mask(either, either);
    const __m512i ix = _mm512_min_epu8(gx, top), iy = _mm512_min_epu8(gy, top);
    const __mmask64 not0 = _mm512_cmple_epu8_mask(gx, _mm512_permutex2var_epi8(below0, iy, below1));
    const __mmask64 not02 = _mm512_mask_cmple_epu8_mask(not0, gy, _mm512_permutex2var_epi8(below0, ix, below1));
    const __mmask64 big = _mm512_mask_cmpge_epu8_mask(thresholdMet, gy, _mm512_permutex2var_epi8(least0, ix, least1));
    const __mmask64 odd = _mm512_mask_cmplt_epi8_mask(not02 & some, sign, zero);
    moving += _mm_popcnt_u64(some);
    strong += _mm_popcnt_u64(big);
    off0 += _mm_popcnt_u64(not0);
    code2 += _mm_popcnt_u64(not0 & ~not02);
    code3 += _mm_popcnt_u64(odd);
  }
  const int32_t edges = static_cast<int32_t>(moving);
  out->edges = edges;
  out->strong = static_cast<int32_t>(strong);
  // A zero gradient takes code 0; `off0` counted the flat pixels with the codes 1 to 3.
  const int32_t n0 = 1024 - static_cast<int32_t>(off0), n2 = static_cast<int32_t>(code2),
                n3 = static_cast<int32_t>(code3);
  const int32_t n1 = edges - n0 - n2 - n3;
  out->along = std::max(std::max(n0, n1), std::max(n2, n3));
}

// The counts of the strip's blocks by blockCountsBytes512, asking memory for the next strip's
// rows (`next` its first row in the image, null for none) as they go.
LMV_TARGET_AVX512 void stripCounts512(uint8_t* strip, int pitch, int blocks, const int32_t* s,
                                      NoiseGradientCounts* counts, const uint8_t* next, int64_t stride,
                                      int bytesPerPixel) {
  // The loads beside a block read one column past it: at the strip's edges that is the edge pixel.
  for (int y = 0; y < 32; ++y) {
    uint8_t* row = strip + static_cast<int64_t>(y) * pitch;
    row[-1] = row[0];
    row[blocks * 32] = row[blocks * 32 - 1];
  }
  StripAhead ahead;
  ahead.stride = stride;
  ahead.span = 32 * bytesPerPixel;
  for (int b = 0; b < blocks; ++b) {
    ahead.row = next ? next + static_cast<int64_t>(b) * ahead.span : nullptr;
    blockCountsBytes512(strip + static_cast<int64_t>(b) * 32, pitch, s[b], ahead, counts + b);
  }
}
#endif

LMV_TARGET_AVX2 inline int64_t sum64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

// Sum, sum of squares and, with Ranges, least and greatest of the 32x32 bytes at p (rows `step`
// apart).
template <bool Ranges>
LMV_TARGET_AVX2 void blockSumsAvx2(const uint8_t* p, int step, int64_t* sum, int64_t* squares, uint8_t* lowest,
                                   uint8_t* highest) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i s = zero, q = zero;  // a row adds at most 2 * 255^2 to a 32-bit lane of q
  __m256i low = _mm256_set1_epi8(-1), high = zero;
  for (int y = 0; y < 32; ++y, p += step) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (Ranges) {
      low = _mm256_min_epu8(low, v);
      high = _mm256_max_epu8(high, v);
    }
    s = _mm256_add_epi64(s, _mm256_sad_epu8(v, zero));
    const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
    q = _mm256_add_epi32(q, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
  }
  *sum = sum64(s);
  *squares = sum64(_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(q)),
                                    _mm256_cvtepu32_epi64(_mm256_extracti128_si256(q, 1))));
  if (Ranges) {
    *lowest = lowestByte(low);
    *highest = highestByte(high);
  }
}

// Gradient counts of one block: each byte lane counts at most 32 rows.
LMV_TARGET_AVX2 void blockCountsAvx2(const uint8_t* mag, const uint8_t* dir, int step, int s, BlockStats* b) {
  const __m256i zero = _mm256_setzero_si256(), threshold = _mm256_set1_epi8(static_cast<char>(s));
  __m256i flat = zero, strong = zero, c[4] = {zero, zero, zero, zero};
  for (int y = 0; y < 32; ++y, mag += step, dir += step) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mag));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dir));
    const __m256i none = _mm256_cmpeq_epi8(m, zero);
    flat = _mm256_sub_epi8(flat, none);
    strong = _mm256_sub_epi8(strong, _mm256_andnot_si256(none, _mm256_cmpeq_epi8(_mm256_max_epu8(m, threshold), m)));
    for (int k = 0; k < 4; ++k)
      c[k] = _mm256_sub_epi8(c[k], _mm256_andnot_si256(none, _mm256_cmpeq_epi8(d, _mm256_set1_epi8(static_cast<char>(k)))));
  }
  b->edges = 1024 - static_cast<int32_t>(sum64(_mm256_sad_epu8(flat, zero)));
  b->strong = static_cast<int32_t>(sum64(_mm256_sad_epu8(strong, zero)));
  int along = 0;
  for (int k = 0; k < 4; ++k) along = std::max(along, static_cast<int>(sum64(_mm256_sad_epu8(c[k], zero))));
  b->along = along;
}
#endif

// The luminance of the first `count` pixels of `rows` rows of `bytes` bytes (`stride` apart,
// written `pitch` apart), by the form asked for.
void lumaPixels(const NoiseLayout& l, bool vector, bool wide, const uint8_t* row, int count, int64_t bytes,
                uint8_t* out, int rows = 1, int64_t stride = 0, int pitch = 0) {
  int x = 0;
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (vector && l.bytesPerPixel <= 4) {
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (wide) x = lumaRow512(row, l, count, bytes, out, rows, stride, pitch);
#endif
    const int64_t skipped = static_cast<int64_t>(x) * l.bytesPerPixel;
    if (x < count) x += lumaRowAvx2(row + skipped, l, count - x, bytes - skipped, out + x, rows, stride, pitch);
  }
#endif
  (void)vector, (void)wide, (void)bytes;
  for (int r = 0; r < rows; ++r, row += stride, out += pitch) {
    const uint8_t* p = row + static_cast<int64_t>(x) * l.bytesPerPixel;
    for (int i = x; i < count; ++i, p += l.bytesPerPixel)
      out[i] = static_cast<uint8_t>(lumaOf(p[l.red], p[l.green], p[l.blue]));
  }
}

// One row of the analysed luminance: the first `count` pixels of an image row.
void lumaRow(const Measurement& m, const uint8_t* row, uint8_t* out) {
  lumaPixels(m.layout, m.vector, m.wide, row, m.w32, static_cast<int64_t>(m.width) * m.layout.bytesPerPixel, out);
}

// The sums of a block and, where `lowest` is not null, its range.
void blockSums(const Measurement& m, const uint8_t* p, int64_t* sum, int64_t* squares, uint8_t* lowest,
               uint8_t* highest) {
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (m.vector) {
    if (lowest) blockSumsAvx2<true>(p, m.pitch, sum, squares, lowest, highest);
    else blockSumsAvx2<false>(p, m.pitch, sum, squares, nullptr, nullptr);
    return;
  }
#endif
  int64_t s = 0, q = 0;
  int low = 255, high = 0;
  for (int y = 0; y < 32; ++y, p += m.pitch)
    for (int x = 0; x < 32; ++x) {
      s += p[x];
      q += p[x] * p[x];
      low = std::min<int>(low, p[x]);
      high = std::max<int>(high, p[x]);
    }
  *sum = s;
  *squares = q;
  if (lowest) {
    *lowest = static_cast<uint8_t>(low);
    *highest = static_cast<uint8_t>(high);
  }
}

void blockCounts(const Measurement& m, const uint8_t* mag, const uint8_t* dir, int s, BlockStats* b) {
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (m.vector) {
    blockCountsAvx2(mag, dir, m.pitch, s, b);
    return;
  }
#endif
  int edges = 0, strong = 0;
  int counts[4] = {0, 0, 0, 0};
  for (int y = 0; y < 32; ++y, mag += m.pitch, dir += m.pitch)
    for (int x = 0; x < 32; ++x) {
      if (mag[x] == 0) continue;
      ++edges;
      if (dir[x] < 4) ++counts[dir[x]];
      if (mag[x] >= s) ++strong;
    }
  b->edges = edges;
  b->strong = strong;
  b->along = std::max(std::max(counts[0], counts[1]), std::max(counts[2], counts[3]));
}

// The statistics of one block from its sums. The mean is sum / 1024 and every difference from it
// a multiple of 1/1024, so the squared differences and their running total (below 2^26, in steps
// of 2^-20) are exact in double whatever the order: the population variance is exactly
// (1024 * squares - sum^2) / 2^20, and sigma the same bits as summing the differences one by one.
void blockStatsFromSums(int64_t sum, int64_t squares, BlockStats* b) {
  const double mean = static_cast<double>(sum) / 1024.0;
  b->sigma = std::min(std::sqrt(static_cast<double>(1024 * squares - sum * sum) / 1048576.0), 254.0);
  b->bin = std::min(8, static_cast<int>(std::floor(mean)) / 28);
  b->s = static_cast<int>(std::floor(b->sigma + 0.5));
}

// Measures one pass (step 4) over the luminance through m.mapping: the first pass reports
// progress. Returns false when cancelled.
bool measurePass(Measurement& m, bool firstPass, LMVNProgressProc progress) {
  std::vector<BlockStats>& blocks = firstPass ? m.first : m.second;
  blocks.clear();
  if (m.height < 33) return true;
  const size_t total = static_cast<size_t>((m.height - 32 + 31) / 32) * m.blocksX;
  blocks.reserve(total);
  if (firstPass) {
    m.lowest.resize(total);
    m.highest.resize(total);
  }
  const int w32 = m.w32;
  bool identity = true;
  for (int v = 0; v < 256; ++v) identity = identity && m.mapping[v] == v;
  for (int sy = 0; sy < m.height - 32; sy += 32) {
    for (int y = 0; y < 32; ++y) {
      uint8_t* row = m.strip.data() + static_cast<size_t>(y) * m.pitch + kStripLead;
      lumaRow(m, m.data + static_cast<int64_t>(sy + y) * m.stride, row);
      if (firstPass && m.visitor) m.visitor->rowRead(m.visitor->context, sy + y);
      if (!identity) {
        int x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
        if (m.wide) x = mapRow512(row, w32, m.mapping);
#endif
        for (; x < w32; ++x) row[x] = m.mapping[row[x]];
      }
    }
    if (m.width >= 32) {
      uint8_t* strip = m.strip.data() + kStripLead;
      const size_t first = blocks.size();
      int bx = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
      for (; m.wide && bx + 2 <= m.blocksX; bx += 2) {
        int64_t sums[2], squares[2];
        if (firstPass)
          blockSumsPair512<true>(strip + static_cast<size_t>(bx) * 32, m.pitch, sums, squares, &m.lowest[first + bx],
                                 &m.highest[first + bx]);
        else
          blockSumsPair512<false>(strip + static_cast<size_t>(bx) * 32, m.pitch, sums, squares, nullptr, nullptr);
        for (int k = 0; k < 2; ++k) {
          BlockStats b;
          blockStatsFromSums(sums[k], squares[k], &b);
          m.thresholds[bx + k] = b.s;
          blocks.push_back(b);
        }
      }
#endif
      for (; bx < m.blocksX; ++bx) {
        BlockStats b;
        int64_t sum, squares;
        blockSums(m, strip + static_cast<size_t>(bx) * 32, &sum, &squares, firstPass ? &m.lowest[first + bx] : nullptr,
                  firstPass ? &m.highest[first + bx] : nullptr);
        blockStatsFromSums(sum, squares, &b);
        m.thresholds[bx] = b.s;
        blocks.push_back(b);
      }
      bool counted = false;
#if LMV_CORE_HAVE_AVX512_KERNELS
      if (m.wide) {
        const int64_t nextRow = static_cast<int64_t>(sy) + 32;
        const bool another = nextRow + 32 < m.height;  // the loop's next strip
        stripCounts512(strip, m.pitch, m.blocksX, m.thresholds.data(), m.counts.data(),
                       another ? m.data + nextRow * m.stride : nullptr, m.stride, m.layout.bytesPerPixel);
        counted = true;
      }
#endif
      if (counted ||
          (m.vector && NoiseStripGradientCounts(strip, m.pitch, m.blocksX, m.thresholds.data(), m.counts.data()))) {
        for (int bx = 0; bx < m.blocksX; ++bx) {
          BlockStats& b = blocks[first + bx];
          b.edges = m.counts[bx].edges;
          b.along = m.counts[bx].along;
          b.strong = m.counts[bx].strong;
        }
      } else {
        if (m.mag.empty()) {  // the gradient planes, needed only here
          m.mag.resize(static_cast<size_t>(m.pitch) * 32);
          m.dir.resize(m.mag.size());
        }
        CalcNoiseGradients(m.mag.data(), m.dir.data(), strip, w32, 32, m.pitch);
        for (int bx = 0; bx < m.blocksX; ++bx) {
          const size_t offset = static_cast<size_t>(bx) * 32;
          BlockStats& b = blocks[first + bx];
          blockCounts(m, m.mag.data() + offset, m.dir.data() + offset, b.s, &b);
        }
      }
    }
    if (firstPass && progress && progress(10 + static_cast<int>(80LL * sy / m.height), 100)) return false;
  }
  return true;
}

// Adds the luminance of the pixels of `count` rows of `width` pixels (at most m.w32) from (x0, y0)
// to the four tables of `hist` (so that runs of one value do not wait on one counter), through
// the strip 32 rows at a time.
void addLuminance(Measurement& m, int x0, int y0, int width, int count, int64_t (*hist)[256]) {
  const int bpp = m.layout.bytesPerPixel;
  const int64_t bytes = static_cast<int64_t>(m.width - x0) * bpp;
  uint8_t* strip = m.strip.data() + kStripLead;
  for (int y = y0; y < y0 + count; y += 32) {
    const int rows = std::min(32, y0 + count - y);
    lumaPixels(m.layout, m.vector, m.wide, m.data + static_cast<int64_t>(y) * m.stride + static_cast<int64_t>(x0) * bpp,
               width, bytes, strip, rows, m.stride, m.pitch);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = strip + static_cast<size_t>(r) * m.pitch;
      int x = 0;
      for (; x + 4 <= width; x += 4) {
        ++hist[0][row[x]];
        ++hist[1][row[x + 1]];
        ++hist[2][row[x + 2]];
        ++hist[3][row[x + 3]];
      }
      for (; x < width; ++x) ++hist[0][row[x]];
    }
  }
}

// U and G of the second pass's stretch: below U and from G up lie fewer than a thousandth of the
// image's pixels, counted in the luminance of the first pass (its rows and columns, unmapped).
// Only the tails of its histogram matter, and a value v can only be found in the blocks whose
// darkest luminance is at most v (brightest at least v): so the blocks are counted in the order
// of their darkest (brightest) luminance, and only until the tail is known, which on a photograph
// is a small share of them. The count of the values up to v is exact once every block darker
// than v has been added. Where the tails may reach into most blocks (a flat or a small image),
// the whole luminance is counted row by row, as cheap as it comes.
void findStretch(Measurement& m) {
  if (m.haveStretch) return;
  m.haveStretch = true;
  const int64_t P = static_cast<int64_t>(std::floor(m.width * 0.001 * m.height));
  int U = 0, G = 256;
  const size_t blocks = m.first.size();
  // The blocks by their darkest luminance (and by their brightest, from 255 down).
  int32_t lowStart[257] = {}, highStart[257] = {};
  for (size_t b = 0; b < blocks; ++b) {
    ++lowStart[m.lowest[b] + 1];
    ++highStart[255 - m.highest[b] + 1];
  }
  for (int v = 0; v < 256; ++v) {
    lowStart[v + 1] += lowStart[v];
    highStart[v + 1] += highStart[v];
  }
  // At most how many blocks each tail reads: the count of the values up to v is at least 1024 for
  // each block brighter nowhere than v and 1 for each other block that reaches v, and the tail is
  // known at the first v where that reaches P.
  auto reach = [&](const int32_t* start, const int32_t* whole) {
    for (int k = 0; k < 256; ++k) {
      const int64_t within = whole[k + 1], reaching = start[k + 1];
      if (1024 * within + (reaching - within) >= P) return reaching;
    }
    return static_cast<int64_t>(blocks);
  };
  // lowWhole[v + 1]: the blocks with no luminance above v; highWhole[255 - v + 1]: none below v.
  int32_t lowWhole[257], highWhole[257];
  for (int k = 0; k <= 256; ++k) {
    lowWhole[k] = highStart[256] - highStart[256 - k];
    highWhole[k] = lowStart[256] - lowStart[256 - k];
  }
  int64_t hist[4][256] = {};
  if (blocks == 0 || 2 * (reach(lowStart, lowWhole) + reach(highStart, highWhole)) > static_cast<int64_t>(blocks)) {
    // The tails reach into most blocks: all of them, in rows (narrower than a block, the first
    // pass still reads the first pixel of its rows).
    if (m.height >= 33) addLuminance(m, 0, 0, m.w32, (m.height - 1) / 32 * 32, hist);
    for (int v = 0; v < 256; ++v) hist[0][v] += hist[1][v] + hist[2][v] + hist[3][v];
    int64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
      cum += hist[0][v];
      if (cum < P) U = v;
      else break;
    }
    int64_t tail = 0;
    for (int v = 255; v >= 0; --v) {
      tail += hist[0][v];
      if (tail < P) G = v;
      else break;
    }
  } else {
    std::vector<int32_t> byLow(blocks), byHigh(blocks);
    {
      int32_t lowNext[256], highNext[256];
      std::copy(lowStart, lowStart + 256, lowNext);
      std::copy(highStart, highStart + 256, highNext);
      for (size_t b = 0; b < blocks; ++b) {
        byLow[static_cast<size_t>(lowNext[m.lowest[b]]++)] = static_cast<int32_t>(b);
        byHigh[static_cast<size_t>(highNext[255 - m.highest[b]]++)] = static_cast<int32_t>(b);
      }
    }
    auto addBlock = [&](int32_t b) { addLuminance(m, b % m.blocksX * 32, b / m.blocksX * 32, 32, 32, hist); };
    auto count = [&](int v) { return hist[0][v] + hist[1][v] + hist[2][v] + hist[3][v]; };
    int64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
      for (int32_t i = lowStart[v]; i < lowStart[v + 1]; ++i) addBlock(byLow[static_cast<size_t>(i)]);
      cum += count(v);
      if (cum < P) U = v;
      else break;
    }
    std::fill(&hist[0][0], &hist[0][0] + 4 * 256, 0);
    int64_t tail = 0;
    for (int v = 255; v >= 0; --v) {
      for (int32_t i = highStart[255 - v]; i < highStart[256 - v]; ++i) addBlock(byHigh[static_cast<size_t>(i)]);
      tail += count(v);
      if (tail < P) G = v;
      else break;
    }
  }
  m.stretchLow = U;
  m.stretchHigh = G;
}

// The level's decisions on one pass's blocks: smooth and noise candidates per bin.
void analysisPass(Analysis& a, const std::vector<BlockStats>& blocks, double A, double F) {
  std::fill(a.devHist.begin(), a.devHist.end(), 0);
  for (BinState& b : a.bins) b = BinState();
  const int blocksX = a.m->blocksX;
  for (size_t blockIndex = 0; blockIndex < blocks.size(); ++blockIndex) {
    const BlockStats& k = blocks[blockIndex];
    const int x0 = static_cast<int>(blockIndex % blocksX) * 32, sy = static_cast<int>(blockIndex / blocksX) * 32;
    a.blockList[blockIndex] = k.sigma;
    if (k.edges == 0) {
      a.blockList[blockIndex] = 0;
      continue;
    }
    const double d = static_cast<double>(k.along) / k.edges;
    const double f = static_cast<double>(k.strong) / k.edges;
    BinState& b = a.bins[k.bin];
    if (f <= 0.3 && d >= 0.5 && k.sigma < b.smoothDev) {
      b.smoothDev = k.sigma;
      b.smoothX = x0;
      b.smoothY = sy;
      b.hasSmooth = true;
    }
    if (f > F && d < A) {
      int& cell = a.devHist[static_cast<size_t>(k.s) * 9 + k.bin];
      int before = cell++;
      if (before >= b.modeCount) {  // later blocks win ties
        b.modeCount = cell;
        b.modeDev = k.s;
        b.noiseX = x0;
        b.noiseY = sy;
        b.hasNoise = true;
      }
    } else {
      a.blockList[blockIndex] = 0;
    }
  }
}

// Steps 5 to 8: choice per bin and plausibility; returns whether noise was found.
bool chooseBins(Analysis& a, double S1, double S2, double spread) {
  for (BinState& b : a.bins) {
    if (b.hasSmooth && !b.hasNoise) {
      b.chosen = b.smoothDev;
      b.noiseX = b.noiseY = -1;
    } else if (b.hasSmooth && b.hasNoise && b.smoothDev > b.modeDev) {
      b.chosen = b.modeDev;
      b.smoothX = b.smoothY = -1;
    } else if (b.hasSmooth && b.hasNoise) {
      b.chosen = -1;
      b.noiseX = b.noiseY = b.smoothX = b.smoothY = -1;
    } else if (b.hasNoise) {
      b.chosen = b.modeDev;
      b.smoothX = b.smoothY = -1;
    } else {
      b.chosen = -1;
      b.noiseX = b.noiseY = b.smoothX = b.smoothY = -1;
    }
  }
  double M = 10000000.0;
  for (const BinState& b : a.bins)
    if (b.chosen > 0) M = std::min(M, b.chosen);
  auto drop = [](BinState& b) {
    b.chosen = -1;
    b.noiseX = b.noiseY = b.smoothX = b.smoothY = -1;
  };
  double sum = 0;
  int n = 0;
  for (BinState& b : a.bins) {
    if (b.chosen > S1 || M > S2 || b.chosen > M * spread) drop(b);
    if (b.noiseX >= 0 && b.noiseY >= 0) {
      sum += b.chosen;
      ++n;
    }
  }
  double mean = n ? sum / n : 0.0;
  if (n == 0) {
    for (BinState& b : a.bins) drop(b);
  } else {
    for (BinState& b : a.bins)
      if (b.smoothX >= 0 && b.smoothY >= 0 && b.chosen > mean) {
        b.smoothX = b.smoothY = -1;
        b.chosen = -1;
      }
  }
  for (const BinState& b : a.bins)
    if ((b.noiseX >= 0 && b.noiseY >= 0) || (b.smoothX >= 0 && b.smoothY >= 0)) return true;
  return false;
}

void readBlock(const Measurement& a, int x0, int y0, uint8_t* Y, uint8_t* Cb, uint8_t* Cr) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = a.data + static_cast<int64_t>(y0 + y) * a.stride +
                         static_cast<int64_t>(x0 + x) * a.layout.bytesPerPixel;
      int r = p[a.layout.red], g = p[a.layout.green], b = p[a.layout.blue];
      Y[y * 32 + x] = static_cast<uint8_t>(lumaOf(r, g, b));
      Cb[y * 32 + x] = static_cast<uint8_t>(cbOf(r, g, b));
      Cr[y * 32 + x] = static_cast<uint8_t>(crOf(r, g, b));
    }
}

void readLumaBlock(const Measurement& a, int x0, int y0, uint8_t* Y) {
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) Y[y * 32 + x] = static_cast<uint8_t>(a.lumaAt(x0 + x, y0 + y));
}

}  // namespace

double BlockSigma(const uint8_t* block, int32_t n) {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
  return populationSigma(block, n * n);
}

void debugVisualizeBlocks() {}

int32_t TestNoiseBlock(const uint8_t* block, int32_t n, double factorB, double likelihoodLimit, double sigma,
                       const uint8_t* magnitudeTable, const uint8_t* directionTable) {
  const int count = n * n;
  if (count <= 0) return 0;
  const double k = factorB * sigma;
  std::vector<uint8_t> threshold(count, static_cast<uint8_t>(static_cast<int64_t>(std::floor(k + 0.5)) & 0xff));
  std::vector<uint8_t> mag(count), dir(count), strength(count), coherence(count);
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), block, n, n, n, magnitudeTable, directionTable);
  CalcProbSignal(strength.data(), coherence.data(), mag.data(), dir.data(), n, n, n, threshold.data());
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += block[i];
  const double mean = sum / count;
  int structure = 0;
  for (int i = 0; i < count; ++i) {
    double p = strength[i] * coherence[i] / 10000.0;
    if (p >= likelihoodLimit || std::fabs(block[i] - mean) > k) ++structure;
  }
  return structure;
}

void RefineSigmaProfile(double* r, double chromaFactor, bool chroma, double maximumSigma) {
  static const double kShape[9] = {1, 1, 1, 1, 0.9, 0.8, 0.7, 0.6, 0.5};
  int positive = 0, h = -1;
  double D = 0;
  for (int k = 0; k < 9; ++k) {
    if (r[k] <= 0) r[k] = -1;
    else if (chroma) r[k] *= chromaFactor;
    if (r[k] > 0) {
      ++positive;
      if (r[k] > D) {
        D = r[k];
        h = k;
      }
    }
  }
  if (!chroma && positive == 1) {
    if (D >= maximumSigma || D < 0.3) {
      for (int k = 0; k < 9; ++k) r[k] = -1;
    } else {
      D = D / kShape[h];
      for (int k = 0; k < 9; ++k) r[k] = D;
    }
  }
  if (r[8] == D) r[8] = -1;
  if (r[0] > r[1] && r[1] > 0) r[0] = -1;
  if (r[8] > r[7] && r[7] > 0) r[8] = -1;
  double sum = 0;
  int n = 0;
  for (int k = 0; k < 9; ++k)
    if (r[k] > 0) {
      sum += r[k];
      ++n;
    }
  const double K = n ? sum / n : std::numeric_limits<double>::quiet_NaN();
  auto minK = [&](double v) { return std::isnan(K) ? v : std::min(K, v); };
  for (int k = 0; k < 9; ++k) {
    if (r[k] >= 0) continue;
    int j = -1;
    for (int q = k + 1; q < 9; ++q)
      if (r[q] >= 0) {
        j = q;
        break;
      }
    if (j < 0) {
      r[k] = k == 0 ? 0.0 : minK(r[k - 1]);
    } else if (k == 0) {
      r[0] = minK(r[j]);
    } else {
      r[k] = (r[j] + (j - k) * r[k - 1]) / (j - k + 1);
    }
  }
  if (!chroma) {
    for (int k = 4; k < 9; ++k) r[k] = std::min(r[k], kShape[k] * D);
  }
}

namespace {

// The dither of detection: every analysis starts at position 0 of the same table.
const uint8_t* ditherTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    FillNoiseDitherTables(nullptr, t.data());
    return t;
  }();
  return table.data();
}

void prepare(Measurement& m, const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride) {
  m.data = data;
  m.width = width;
  m.height = height;
  m.stride = stride;
  m.layout = NoiseLayoutOffsets(flags);
  m.dither32 = ditherTable();
  m.blocksX = width / 32;
  m.w32 = std::max(m.blocksX * 32, 1);
  m.pitch = m.w32 + 2 * kStripLead;
  m.strip.assign(static_cast<size_t>(m.pitch) * 32, 0);
  m.thresholds.assign(static_cast<size_t>(m.blocksX), 0);
  m.counts.assign(static_cast<size_t>(m.blocksX), NoiseGradientCounts{});
#if LMV_CORE_HAVE_AVX2_KERNELS
  m.vector = NoiseVectorPathEnabled() && CoreVectorPathAvailable();
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
  m.wide = m.vector && CoreWideVectorPathEnabled();
#endif
}

// Detection at one level on a prepared measurement (its passes measured here when not yet).
int32_t profileOfLevel(Measurement& m, int32_t level, int32_t iso, LMVNProgressProc progress,
                       LMVNProfile* profile) {
  if (progress && progress(20, 100)) return 2;
  const int width = m.width, height = m.height;
  Analysis a;
  a.m = &m;
  IsoConstants ic = isoConstants(iso);
  const int L = level;
  const double A = L <= 3 ? (30 + L) / 100.0 : (L == 4 ? 0.35 : 0.37);
  const double F = (60 - 2 * L) / 100.0;
  const int blocksX = width / 32, blocksY = height / 32;
  a.blockList.assign(static_cast<size_t>(std::max(blocksX * blocksY, 1)), 0.0);
  a.devHist.assign(255 * 9, 0);

  double S1 = ic.s1, S2 = ic.s2;
  if (!m.haveFirst) {
    for (int v = 0; v < 256; ++v) m.mapping[v] = static_cast<uint8_t>(v);
    if (!measurePass(m, true, progress)) return 2;
    m.haveFirst = true;
  }
  analysisPass(a, m.first, A, F);
  bool found = chooseBins(a, S1, S2, ic.spread);
  if (!found) {
    // Second pass on a stretched luminance: faint noise in a low-contrast image.
    findStretch(m);
    const int U = m.stretchLow, G = m.stretchHigh;
    if (G > U) {
      if (!m.haveSecond) {
        for (int v = 0; v < 256; ++v) {
          int q = 256 * (v - U) / (G - U);
          m.mapping[v] = static_cast<uint8_t>(std::clamp(q, 0, 255));
        }
        measurePass(m, false, nullptr);
        m.haveSecond = true;
      }
      S1 *= 256.0 / (G - U);
      S2 *= 256.0 / (G - U);
      analysisPass(a, m.second, A, F);
      found = chooseBins(a, S1, S2, ic.spread);
    }
  }
  if (!found) return 0;

  // Measurement of Y, Cb, Cr at four scales on one representative block per bin.
  uint8_t Y[1024], Cb[1024], Cr[1024];
  bool hasNoisePos[9];
  for (int bin = 0; bin < 9; ++bin) {
    BinState& b = a.bins[bin];
    hasNoisePos[bin] = b.noiseX >= 0 && b.noiseY >= 0;
    int px = -1, py = -1;
    if (hasNoisePos[bin]) {
      px = b.noiseX;
      py = b.noiseY;
    } else if (b.smoothX >= 0 && b.smoothY >= 0) {
      px = b.smoothX;
      py = b.smoothY;
    }
    if (px < 0) {
      for (int lv = 0; lv < 4; ++lv) profile->lumaSigma[lv][bin] = profile->cbSigma[lv][bin] = profile->crSigma[lv][bin] = 0;
      continue;
    }
    readBlock(m, px, py, Y, Cb, Cr);
    for (int k = 0; k < 4; ++k) {
      int n = 32 >> k;
      profile->lumaSigma[3 - k][bin] = populationSigma(Y, n * n);
      profile->cbSigma[3 - k][bin] = populationSigma(Cb, n * n);
      profile->crSigma[3 - k][bin] = populationSigma(Cr, n * n);
      if (k < 3) {
        Transform2DByte(Y, n, n, &a.ditherPos, m.dither32);
        Transform2DByte(Cb, n, n, &a.ditherPos, m.dither32);
        Transform2DByte(Cr, n, n, &a.ditherPos, m.dither32);
      }
    }
  }
  if (progress && progress(100, 100)) return 2;
  for (int lv = 0; lv < 4; ++lv) {
    RefineSigmaProfile(profile->lumaSigma[lv], 1.0, false, ic.maxSigma);
    RefineSigmaProfile(profile->cbSigma[lv], 1.75, true, ic.maxSigma);
    RefineSigmaProfile(profile->crSigma[lv], 1.75, true, ic.maxSigma);
  }
  double T = 0;
  for (int bin = 0; bin < 9; ++bin)
    if (hasNoisePos[bin]) T = std::max(T, profile->lumaSigma[3][bin]);

  // Test blocks: the first eight listed blocks whose deviation lies in [T/2, T].
  struct TestBlock {
    double sigma;
    int x, y;
  };
  std::vector<TestBlock> tests;
  if (height > 32 && width >= 32) {
    int index = 0;
    for (int sy = 0; sy < height - 32 && tests.size() < 8; sy += 32)
      for (int bx = 0; bx < blocksX && tests.size() < 8; ++bx, ++index) {
        double v = a.blockList[index];
        if (v >= T / 2 && v <= T) tests.push_back({v, bx * 32, sy});
      }
  }
  std::vector<std::vector<uint8_t>> lumaBlocks(tests.size(), std::vector<uint8_t>(1024));
  for (size_t i = 0; i < tests.size(); ++i) readLumaBlock(m, tests[i].x, tests[i].y, lumaBlocks[i].data());
  const int target = 10 * static_cast<int>(tests.size());
  double B = 2.0, Q = 5.0;
  bool half = true;
  uint8_t reduced[1024];
  for (;;) {
    int c0 = 0, c1 = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
      c0 += TestNoiseBlock(lumaBlocks[i].data(), 32, B, B / 20, tests[i].sigma, NoiseMagnitudeTable(), NoiseDirectionTable());
      if (half) {
        std::memcpy(reduced, lumaBlocks[i].data(), 1024);
        Transform2DByte(reduced, 32, 32, &a.ditherPos, m.dither32);
        c1 += TestNoiseBlock(reduced, 16, B, B / 20, tests[i].sigma, NoiseMagnitudeTable(), NoiseDirectionTable());
      }
    }
    if (half && c1 < target) {
      Q = B;
      half = false;
    }
    if (c0 < target) {
      if (half) Q = B;
      break;
    }
    B += 0.1;
    if (!(B < 5.01)) {
      B = 5.0;
      break;
    }
  }
  const double r = std::max(0.5, Q / B), base = B / 4;
  profile->lumaLevelScale[0] = base * r * r * r;
  profile->lumaLevelScale[1] = base * r * r;
  profile->lumaLevelScale[2] = base * r;
  profile->lumaLevelScale[3] = base;
  for (int k = 0; k < 4; ++k) profile->cbLevelScale[k] = profile->crLevelScale[k] = base;
  return 1;
}

// NoiseDetect on a measurement that other levels of the same image may share (null: its own).
int32_t detect(LMVNParams* params, const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
               LMVNProgressProc progress, LMVNProfile* profile, Measurement* shared) {
  if (!params || !profile) return LMVN_INVALID_ARGUMENTS;
  if (params->iso < -1 || params->iso > 3200) return LMVN_INVALID_ARGUMENTS;
  if (params->level > 5 || params->level < 0) return LMVN_INVALID_ARGUMENTS;
  const char* model = params->cameraModel;
  if (model && (strcasecmp(model, "iPhone 3GS") == 0 || strcasecmp(model, "iPhone") == 0)) {
    int index = GetProfileIndex(params->iso, strcasecmp(model, "iPhone 3GS") == 0 ? 1 : 0);
    if (index < 0) return LMVN_NOISE_FOUND;
    params->strength = static_cast<int32_t>(GetProfileParams(index, profile));
    double s = profile->lumaLevelScale[3];
    int detail = static_cast<int>((s - 3.0) * -10.0 + 20.0);
    params->detail = std::clamp(detail, 0, 20);
    profile->lumaLevelScale[3] = profile->cbLevelScale[3] = profile->crLevelScale[3] = 1.0;
    return LMVN_NOISE_FOUND;
  }
  if (!data || width < 1 || height < 1 || stride < 1) return LMVN_NO_NOISE;
  int r;
  if (shared) {
    if (!shared->data) prepare(*shared, data, flags, width, height, stride);
    r = profileOfLevel(*shared, params->level, params->iso, progress, profile);
  } else {
    r = CalcNoiseProfile(data, flags, width, height, stride, params->level, params->iso, progress, profile);
  }
  if (r == 2) return LMVN_CANCELLED;
  if (r == 0) return LMVN_NO_NOISE;
  return LMVN_NOISE_FOUND;
}

}  // namespace

void NoiseLuminanceRow(const uint8_t* row, int32_t flags, int32_t count, uint8_t* out) {
  if (!row || !out || count < 1) return;
  const NoiseLayout layout = NoiseLayoutOffsets(flags);
  bool vector = false, wide = false;
#if LMV_CORE_HAVE_AVX2_KERNELS
  vector = NoiseVectorPathEnabled() && CoreVectorPathAvailable();
#endif
#if LMV_CORE_HAVE_AVX512_KERNELS
  wide = vector && CoreWideVectorPathEnabled();
#endif
  lumaPixels(layout, vector, wide, row, count, static_cast<int64_t>(count) * layout.bytesPerPixel, out);
}

std::vector<NoiseBlockMeasure> MeasureNoiseBlocks(const uint8_t* data, int32_t flags, int32_t width, int32_t height,
                                                  int32_t stride, const uint8_t* mapping) {
  std::vector<NoiseBlockMeasure> out;
  if (!data || width < 1 || height < 1 || stride < 1) return out;
  Measurement m;
  prepare(m, data, flags, width, height, stride);
  for (int v = 0; v < 256; ++v) m.mapping[v] = mapping ? mapping[v] : static_cast<uint8_t>(v);
  measurePass(m, false, nullptr);
  for (const BlockStats& b : m.second) out.push_back({b.sigma, b.bin, b.s, b.edges, b.along, b.strong});
  return out;
}

void NoiseStretchBounds(const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                        int32_t* low, int32_t* high) {
  if (!data || width < 1 || height < 1 || stride < 1) return;
  Measurement m;
  prepare(m, data, flags, width, height, stride);
  for (int v = 0; v < 256; ++v) m.mapping[v] = static_cast<uint8_t>(v);
  measurePass(m, true, nullptr);
  findStretch(m);
  *low = m.stretchLow;
  *high = m.stretchHigh;
}

int32_t CalcNoiseProfile(const uint8_t* data, int32_t flags, int32_t width, int32_t height, int32_t stride,
                         int32_t level, int32_t iso, LMVNProgressProc progress, LMVNProfile* profile) {
  Measurement m;
  prepare(m, data, flags, width, height, stride);
  return profileOfLevel(m, level, iso, progress, profile);
}

extern "C" int32_t NoiseDetect(LMVNParams* params, const uint8_t* data, int32_t flags, int32_t width,
                               int32_t height, int32_t stride, LMVNProgressProc progress, void* host,
                               LMVNProfile* profile) {
  (void)host;
  return detect(params, data, flags, width, height, stride, progress, profile, nullptr);
}

extern "C" int32_t ScaledownNoiseProfile(LMVNProfile* destination, const LMVNProfile* source, double scale) {
  if (!source) return 4;
  const LMVNProfile S = *source;  // the destination may be the source itself
  LMVNProfile& P = *destination;
  std::memset(P.lumaSigma, 0, sizeof P.lumaSigma);
  std::memset(P.cbSigma, 0, sizeof P.cbSigma);
  std::memset(P.crSigma, 0, sizeof P.crSigma);
  for (int k = 0; k < 4; ++k) P.lumaLevelScale[k] = P.cbLevelScale[k] = P.crLevelScale[k] = 1.0;
  const int result = (scale >= 0.0 && scale <= 1.0) ? 0 : 3;
  double w = scale;
  if (std::isnan(w)) w = 0.125;
  w = std::min(1.0, std::max(0.125, w));

  auto copyLevel = [&](int to, int from) {
    for (int b = 0; b < 9; ++b) {
      P.lumaSigma[to][b] = S.lumaSigma[from][b];
      P.cbSigma[to][b] = S.cbSigma[from][b];
      P.crSigma[to][b] = S.crSigma[from][b];
    }
    P.lumaLevelScale[to] = S.lumaLevelScale[from];
    P.cbLevelScale[to] = S.cbLevelScale[from];
    P.crLevelScale[to] = S.crLevelScale[from];
  };
  // Level `to` fades in from zero noise (scales from 1) as t grows.
  auto fadeLevel = [&](int to, int from, double t) {
    for (int b = 0; b < 9; ++b) {
      P.lumaSigma[to][b] = t * S.lumaSigma[from][b];
      P.cbSigma[to][b] = t * S.cbSigma[from][b];
      P.crSigma[to][b] = t * S.crSigma[from][b];
    }
    P.lumaLevelScale[to] = 1 + t * (S.lumaLevelScale[from] - 1);
    P.cbLevelScale[to] = 1 + t * (S.cbLevelScale[from] - 1);
    P.crLevelScale[to] = 1 + t * (S.crLevelScale[from] - 1);
  };
  // Level `to` between source levels lo and hi.
  auto mixLevel = [&](int to, int lo, int hi, double t) {
    for (int b = 0; b < 9; ++b) {
      P.lumaSigma[to][b] = S.lumaSigma[lo][b] + t * (S.lumaSigma[hi][b] - S.lumaSigma[lo][b]);
      P.cbSigma[to][b] = S.cbSigma[lo][b] + t * (S.cbSigma[hi][b] - S.cbSigma[lo][b]);
      P.crSigma[to][b] = S.crSigma[lo][b] + t * (S.crSigma[hi][b] - S.crSigma[lo][b]);
    }
    P.lumaLevelScale[to] = S.lumaLevelScale[lo] + t * (S.lumaLevelScale[hi] - S.lumaLevelScale[lo]);
    P.cbLevelScale[to] = S.cbLevelScale[lo] + t * (S.cbLevelScale[hi] - S.cbLevelScale[lo]);
    P.crLevelScale[to] = S.crLevelScale[lo] + t * (S.crLevelScale[hi] - S.crLevelScale[lo]);
  };
  // Band limits. A scale of exactly 0.8 must still copy every level (the top limit lies just
  // below 0.8); the single-precision 0.8f would lie above it.
  const double b08 = 0.79999999702, b06 = 0.6f, b04 = 0.4f, b03 = 0.3f, b02 = 0.2f, b015 = 0.15f;
  if (w > b08) {
    for (int i = 0; i < 4; ++i) copyLevel(i, i);
  } else if (w > b06) {
    double t = 2 * (w - 0.5);
    fadeLevel(0, 0, t);
    for (int i = 1; i < 4; ++i) mixLevel(i, i - 1, i, t);
  } else if (w > b04) {
    for (int i = 0; i < 3; ++i) copyLevel(i + 1, i);
  } else if (w > b03) {
    double t = 4 * (w - 0.25);
    fadeLevel(1, 0, t);
    for (int i = 2; i < 4; ++i) mixLevel(i, i - 2, i - 1, t);
  } else if (w > b02) {
    for (int i = 0; i < 2; ++i) copyLevel(i + 2, i);
  } else if (w > b015) {
    double t = 8 * (w - 0.125);
    fadeLevel(2, 0, t);
    mixLevel(3, 0, 1, t);
  } else {
    copyLevel(3, 0);
  }
  return result;
}

namespace {

LMVNBLOCK* newBlock(int32_t iso, const char* model) {
  LMVNBLOCK* block = static_cast<LMVNBLOCK*>(std::calloc(1, sizeof(LMVNBLOCK)));
  if (!block) return nullptr;
  block->iso = iso;
  block->status0 = block->status5 = LMVN_NO_NOISE;
  block->profile0 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  block->profile5 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  if (model) {
    size_t n = std::strlen(model) + 1;
    block->cameraModel = static_cast<char*>(std::malloc(n));
    if (block->cameraModel) std::memcpy(block->cameraModel, model, n);
  }
  if (!block->profile0 || !block->profile5 || (model && !block->cameraModel)) {
    ReleaseLMVNBLOCK(block);
    return nullptr;
  }
  return block;
}

}  // namespace

LMVNBLOCK* PrecalcNoise(const LMVIMAGE* image, int32_t iso, const char* cameraModel) {
  return PrecalcNoise(image, iso, cameraModel, nullptr);
}

LMVNBLOCK* PrecalcNoise(const LMVIMAGE* image, int32_t iso, const char* cameraModel, const NoiseRowVisitor* visitor) {
  LMVNBLOCK* block = newBlock(iso, cameraModel);
  if (!block) return nullptr;
  const int32_t flags = NoiseLayoutFromFormat(image->format);
  LMVNParams params{iso, 0, 60, 10, cameraModel};
  // The two levels differ only in the tests they put the blocks to: the blocks are measured once.
  Measurement shared;
  shared.visitor = visitor;
  block->status0 = detect(&params, image->data, flags, image->width, image->height, image->stride, nullptr,
                          block->profile0, &shared);
  params.level = 5;
  block->status5 = detect(&params, image->data, flags, image->width, image->height, image->stride, nullptr,
                          block->profile5, &shared);
  block->analysedWidth = image->width;
  return block;
}

LMVNBLOCK* PrecalcNoisePreset(const LMVIMAGE* image, int32_t preset, int32_t iso, const char* cameraModel) {
  LMVNBLOCK* block = newBlock(iso, cameraModel);
  if (!block) return nullptr;
  LMVNParams params{iso, 0, 0, 0, cameraModel};
  PrefillParams(&params, preset);
  const int32_t flags = NoiseLayoutFromFormat(image->format);
  if (params.level != 0) {
    block->status0 = LMVN_NO_NOISE;
    block->status5 = NoiseDetect(&params, image->data, flags, image->width, image->height, image->stride,
                                 nullptr, nullptr, block->profile5);
  } else {
    block->status0 = NoiseDetect(&params, image->data, flags, image->width, image->height, image->stride,
                                 nullptr, nullptr, block->profile0);
    block->status5 = LMVN_NO_NOISE;
  }
  block->analysedWidth = image->width;
  return block;
}
