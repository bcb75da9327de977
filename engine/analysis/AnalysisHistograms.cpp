#include "analysis/AnalysisHistograms.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/AnalysisBands.h"
#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"
#include "noise/NoisePrimitives.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace {

// Runs the histogram stage and merges the band results in band order. The rows are always cut
// into the same four bands, whatever the thread count: the saturation is a single-precision
// running sum per band, so a band layout that followed the threads would make the clip-art
// descriptors (and with them the verdict) depend on the number of threads.
template <typename Sample>
bool histogramStage(const LUMIVOIMAGEBLOB* blob, int threads, bool descriptors, int levels,
                    Totals* totals, Allocator& memory, uint8_t* grey) {
  const int T = kMaxAnalysisBands;
  const int64_t bandBytes = static_cast<int64_t>(levels) * sizeof(uint32_t);
  uint32_t* bandHists = static_cast<uint32_t*>(memory.alloc(bandBytes * 2 * T));
  uint32_t* bandCells =
      static_cast<uint32_t*>(memory.alloc(static_cast<int64_t>(kColourCells) * sizeof(uint32_t) * T));
  totals->allChannel =
      static_cast<uint64_t*>(memory.alloc(static_cast<int64_t>(levels) * sizeof(uint64_t)));
  totals->brightest =
      static_cast<uint64_t*>(memory.alloc(static_cast<int64_t>(levels) * sizeof(uint64_t)));
  const bool eightBit = sizeof(Sample) == 1;
  uint32_t* bandChannels =
      eightBit ? static_cast<uint32_t*>(memory.alloc(int64_t{3 * 256} * sizeof(uint32_t) * T))
               : nullptr;
  totals->channels =
      eightBit ? static_cast<uint64_t*>(memory.alloc(int64_t{3 * 256} * sizeof(uint64_t))) : nullptr;
  if (bandHists == nullptr || bandCells == nullptr || totals->allChannel == nullptr ||
      totals->brightest == nullptr || (eightBit && (bandChannels == nullptr ||
                                                    totals->channels == nullptr))) {
    return false;
  }
  if (eightBit) memset(bandChannels, 0, sizeof(uint32_t) * 3 * 256 * T);
  memset(bandHists, 0, bandBytes * 2 * T);
  memset(bandCells, 0, sizeof(uint32_t) * kColourCells * T);

  HistogramBand bands[kMaxAnalysisBands];
  int32_t cells[kMaxAnalysisBands] = {0, 0, 0, 0};
  for (int j = 0; j < T; ++j) {
    int first, rows;
    AnalysisBandRows(blob->height, T, j, &first, &rows);
    HistogramBand& band = bands[j];
    band.firstRow = blob->pixels + static_cast<int64_t>(first) * blob->rowBytes;
    band.rows = rows;
    band.width = blob->width;
    band.rowBytes = blob->rowBytes;
    band.descriptors = descriptors;
    band.allChannel = bandHists + static_cast<int64_t>(j) * 2 * levels;
    band.brightest = band.allChannel + levels;
    band.cells = bandCells + j * kColourCells;
    band.channels = eightBit ? bandChannels + j * 3 * 256 : nullptr;
    band.saturation = 0.0f;
    band.grey = grey != nullptr && descriptors ? grey + static_cast<int64_t>(first) * blob->width
                                               : nullptr;
    band.greyStride = blob->width;
    band.result = &cells[j];
  }
  RunAnalysisStage(sizeof(Sample) == 1 ? CalcHistogram8 : CalcHistogram16, bands,
                   sizeof(HistogramBand), T, threads >= 2, cells);

  memset(totals->allChannel, 0, sizeof(uint64_t) * levels);
  memset(totals->brightest, 0, sizeof(uint64_t) * levels);
  memset(totals->cells, 0, sizeof(totals->cells));
  totals->saturation = 0.0;
  for (int j = 0; j < T; ++j) {
    for (int k = 0; k < levels; ++k) {
      totals->allChannel[k] += bands[j].allChannel[k];
      totals->brightest[k] += bands[j].brightest[k];
    }
    for (int k = 0; k < kColourCells; ++k) totals->cells[k] += bands[j].cells[k];
    if (eightBit) {
      if (j == 0) memset(totals->channels, 0, sizeof(uint64_t) * 3 * 256);
      for (int k = 0; k < 3 * 256; ++k) totals->channels[k] += bands[j].channels[k];
    }
    totals->saturation += static_cast<double>(bands[j].saturation);
  }
  return true;
}

// floor(n / M) for n < 65536 and 1 <= M <= 255 as (n * kReciprocal[M]) >> 32, with
// kReciprocal[M] = floor(2^32 / M) + 1 (the error term n * (M - 2^32 mod M) / (M * 2^32) stays
// below 1 / M for such n); entry 0 gives 0, the saturation of a black pixel.
struct Reciprocals {
  uint64_t value[256];
  Reciprocals() {
    value[0] = 0;
    for (int M = 1; M < 256; ++M) value[M] = (uint64_t{1} << 32) / static_cast<uint64_t>(M) + 1;
  }
};
const Reciprocals kReciprocal;

// The cell and saturation of one pixel. The choices are made with masks rather than branches:
// on a photograph which channel is largest changes from pixel to pixel.
inline void colourCell(int r, int g, int b, int* cell, int* saturation) {
  const int rg = std::max(r, g);
  const int M = std::max(rg, b);
  // Not always the smallest channel: b stands in whenever it is not above max(r, g), which is
  // how the classifier's colour cells were defined.
  const int m = b <= rg ? b : std::min(r, g);
  const int d = M - m;
  const int s = static_cast<int>((static_cast<uint64_t>(d * 255) * kReciprocal.value[M]) >> 32);
  const int c = (M != 0 && 3 * d >= M ? 1 : 0) + (3 * d > 2 * M ? 1 : 0);
  const int v = M == r ? 129 * (g - b) : (M == g ? 129 * (b - r) + 255 : 129 * (r - g) + 513);
  const int h = s != 0 && v >= d ? 1 : 0;
  // round(4 * M / 255) in integers: 4 * M / 255 never lands on a half, so
  // floor((8 * M + 255) / 510) is the same rounding away from zero.
  const int q = (8 * M + 255) / 510;
  *cell = 9 * q + 3 * c + h + 1;
  *saturation = s;
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// colourCellRow's vector form on sixteen pixels at a time (the same lane operations; the unpacks
// and packs work within each half, so they pair up as in the eight-pixel form); returns the pixels
// done.
LMV_TARGET_AVX2 int colourCellRowAvx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                                      uint8_t* largest, uint8_t* cell, uint8_t* saturation) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i all = _mm256_set1_epi16(-1);
  const __m256i hueScale = _mm256_set1_epi32(0x00010081);  // pairs (129, 1)
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i R = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)));
    const __m256i G = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)));
    const __m256i B = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    const __m256i rg = _mm256_max_epi16(R, G);
    const __m256i M = _mm256_max_epi16(rg, B);
    const __m256i takeB = _mm256_andnot_si256(_mm256_cmpgt_epi16(B, rg), all);
    const __m256i m = _mm256_or_si256(_mm256_and_si256(takeB, B), _mm256_andnot_si256(takeB, _mm256_min_epi16(R, G)));
    const __m256i d = _mm256_sub_epi16(M, m);
    const __m256i n255 = _mm256_mullo_epi16(d, _mm256_set1_epi16(255));
    const __m256i divisor = _mm256_max_epi16(M, one);
    const __m256i sLow = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(n255, zero)),
                                                           _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(divisor, zero))));
    const __m256i sHigh = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(n255, zero)),
                                                            _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(divisor, zero))));
    const __m256i S = _mm256_packs_epi32(sLow, sHigh);
    const __m256i d3 = _mm256_add_epi16(_mm256_add_epi16(d, d), d);
    const __m256i c1 = _mm256_andnot_si256(_mm256_cmpgt_epi16(M, d3), _mm256_cmpgt_epi16(M, zero));
    const __m256i c2 = _mm256_cmpgt_epi16(d3, _mm256_add_epi16(M, M));
    const __m256i c = _mm256_sub_epi16(_mm256_sub_epi16(zero, c1), c2);
    const __m256i isR = _mm256_cmpeq_epi16(M, R);
    const __m256i isG = _mm256_andnot_si256(isR, _mm256_cmpeq_epi16(M, G));
    const __m256i isB = _mm256_andnot_si256(_mm256_or_si256(isR, isG), all);
    const __m256i hx = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(isR, _mm256_sub_epi16(G, B)), _mm256_and_si256(isG, _mm256_sub_epi16(B, R))),
        _mm256_and_si256(isB, _mm256_sub_epi16(R, G)));
    const __m256i hk = _mm256_or_si256(_mm256_and_si256(isG, _mm256_set1_epi16(255)),
                                       _mm256_and_si256(isB, _mm256_set1_epi16(513)));
    const __m256i vLow = _mm256_madd_epi16(_mm256_unpacklo_epi16(hx, hk), hueScale);
    const __m256i vHigh = _mm256_madd_epi16(_mm256_unpackhi_epi16(hx, hk), hueScale);
    const __m256i below = _mm256_packs_epi32(_mm256_cmpgt_epi32(_mm256_unpacklo_epi16(d, zero), vLow),
                                             _mm256_cmpgt_epi32(_mm256_unpackhi_epi16(d, zero), vHigh));
    const __m256i h = _mm256_andnot_si256(_mm256_or_si256(below, _mm256_cmpeq_epi16(S, zero)), one);
    const __m256i q = _mm256_sub_epi16(
        _mm256_sub_epi16(_mm256_sub_epi16(_mm256_sub_epi16(zero, _mm256_cmpgt_epi16(M, _mm256_set1_epi16(31))),
                                          _mm256_cmpgt_epi16(M, _mm256_set1_epi16(95))),
                         _mm256_cmpgt_epi16(M, _mm256_set1_epi16(159))),
        _mm256_cmpgt_epi16(M, _mm256_set1_epi16(223)));
    const __m256i cellValue = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q, 3), q), _mm256_add_epi16(_mm256_add_epi16(c, c), c)),
        _mm256_add_epi16(h, one));
    // Sixteen words to sixteen bytes: the pack works within each half, the permute joins them.
    const __m256i bytesM = _mm256_permute4x64_epi64(_mm256_packus_epi16(M, M), 0x08);
    const __m256i bytesC = _mm256_permute4x64_epi64(_mm256_packus_epi16(cellValue, cellValue), 0x08);
    const __m256i bytesS = _mm256_permute4x64_epi64(_mm256_packus_epi16(S, S), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(largest + x), _mm256_castsi256_si128(bytesM));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + x), _mm256_castsi256_si128(bytesC));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(saturation + x), _mm256_castsi256_si128(bytesS));
  }
  return x;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// colourCellRowAvx2 on 32 pixels at a time, with masks in place of the compare vectors. The
// saturation's quotient and the hue test are taken in 32-bit lanes on the low and the high sixteen
// pixels apart (widened and narrowed in order, so no lanes need pairing up); returns the pixels
// done.
LMV_TARGET_AVX512 int colourCellRowAvx512(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                                          uint8_t* largest, uint8_t* cell, uint8_t* saturation) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi16(1);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m512i R = _mm512_maskz_cvtepu8_epi16(0xFFFFFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x)));
    const __m512i G = _mm512_maskz_cvtepu8_epi16(0xFFFFFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x)));
    const __m512i B = _mm512_maskz_cvtepu8_epi16(0xFFFFFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
    const __m512i rg = _mm512_max_epi16(R, G);
    const __m512i M = _mm512_max_epi16(rg, B);
    // b stands in for the smallest channel unless it is above max(r, g).
    const __m512i m = _mm512_mask_blend_epi16(_mm512_cmple_epi16_mask(B, rg), _mm512_min_epi16(R, G), B);
    const __m512i d = _mm512_sub_epi16(M, m);
    const __m512i n255 = _mm512_mullo_epi16(d, _mm512_set1_epi16(255));
    const __m512i divisor = _mm512_max_epi16(M, one);
    // s = d * 255 / M in single precision, in 32-bit lanes (the unpacks and packs work within
    // each 128-bit lane, so they pair up).
    const __m512i sLow = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_div_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_unpacklo_epi16(n255, zero)),
                                                           _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_unpacklo_epi16(divisor, zero))));
    const __m512i sHigh = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_div_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_unpackhi_epi16(n255, zero)),
                                                            _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_unpackhi_epi16(divisor, zero))));
    const __m512i S = _mm512_packs_epi32(sLow, sHigh);
    // c: 3d >= M (and M != 0) adds 1, 3d > 2M another.
    const __m512i d3 = _mm512_add_epi16(_mm512_add_epi16(d, d), d);
    const __mmask32 c1 = _mm512_cmpgt_epi16_mask(M, zero) & _mm512_cmple_epi16_mask(M, d3);
    const __mmask32 c2 = _mm512_cmpgt_epi16_mask(d3, _mm512_add_epi16(M, M));
    const __m512i c = _mm512_add_epi16(_mm512_maskz_mov_epi16(c1, one), _mm512_maskz_mov_epi16(c2, one));
    // The hue half, 129 * x + k >= d for the largest channel's x and k.
    const __mmask32 isR = _mm512_cmpeq_epi16_mask(M, R);
    const __mmask32 isG = static_cast<__mmask32>(~isR & _mm512_cmpeq_epi16_mask(M, G));
    const __mmask32 isB = static_cast<__mmask32>(~(isR | isG));
    __m512i hx = _mm512_maskz_sub_epi16(isR, G, B);
    hx = _mm512_mask_sub_epi16(hx, isG, B, R);
    hx = _mm512_mask_sub_epi16(hx, isB, R, G);
    __m512i hk = _mm512_maskz_mov_epi16(isG, _mm512_set1_epi16(255));
    hk = _mm512_mask_mov_epi16(hk, isB, _mm512_set1_epi16(513));
    const __m512i all = _mm512_set1_epi32(-1);
    const __m512i hueScale = _mm512_set1_epi32(0x00010081);  // pairs (129, 1)
    const __m512i vLow = _mm512_madd_epi16(_mm512_unpacklo_epi16(hx, hk), hueScale);
    const __m512i vHigh = _mm512_madd_epi16(_mm512_unpackhi_epi16(hx, hk), hueScale);
    const __m512i belowLow =
        _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(_mm512_unpacklo_epi16(d, zero), vLow), all);
    const __m512i belowHigh =
        _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(_mm512_unpackhi_epi16(d, zero), vHigh), all);
    const __mmask32 under = _mm512_movepi16_mask(_mm512_packs_epi32(belowLow, belowHigh));
    const __mmask32 hue = static_cast<__mmask32>(~(under | _mm512_cmpeq_epi16_mask(S, zero)));
    // q = round(4M / 255): thresholds 32, 96, 160, 224.
    __m512i q = _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(M, _mm512_set1_epi16(31)), one);
    q = _mm512_mask_add_epi16(q, _mm512_cmpgt_epi16_mask(M, _mm512_set1_epi16(95)), q, one);
    q = _mm512_mask_add_epi16(q, _mm512_cmpgt_epi16_mask(M, _mm512_set1_epi16(159)), q, one);
    q = _mm512_mask_add_epi16(q, _mm512_cmpgt_epi16_mask(M, _mm512_set1_epi16(223)), q, one);
    __m512i cellValue = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(q, 3), q), _mm512_add_epi16(_mm512_add_epi16(c, c), c)),
        one);
    cellValue = _mm512_mask_add_epi16(cellValue, hue, cellValue, one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(largest + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, M));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cell + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, cellValue));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(saturation + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, S));
  }
  return x;
}
#endif

// Largest channel, colour cell and saturation of n pixels given as channel rows: colourCell on
// eight pixels at a time. The saturation's division is done in single precision, exact here:
// for n = d * 255 < 2^16 and M <= 255 a quotient that is not an integer lies at least 1 / M
// below the next integer, far more than the rounding, so truncation gives floor(n / M). The hue
// test 129 * x + k >= d is evaluated in 32 bits.
void colourCellRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n, uint8_t* largest,
                   uint8_t* cell, uint8_t* saturation) {
  int x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) x = colourCellRowAvx512(r, g, b, n, largest, cell, saturation);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) x += colourCellRowAvx2(r + x, g + x, b + x, n - x, largest + x, cell + x, saturation + x);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i all = _mm_set1_epi16(-1);
  const __m128i hueScale = _mm_set1_epi32(0x00010081);  // pairs (129, 1)
  for (; x + 8 <= n; x += 8) {
    const __m128i R = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x)), zero);
    const __m128i G = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + x)), zero);
    const __m128i B = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x)), zero);
    const __m128i rg = _mm_max_epi16(R, G);
    const __m128i M = _mm_max_epi16(rg, B);
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(B, rg), all);
    const __m128i m = _mm_or_si128(_mm_and_si128(takeB, B), _mm_andnot_si128(takeB, _mm_min_epi16(R, G)));
    const __m128i d = _mm_sub_epi16(M, m);
    // s = d * 255 / M (M >= 1 here; d = 0 when M = 0).
    const __m128i n255 = _mm_mullo_epi16(d, _mm_set1_epi16(255));  // < 65536, unsigned
    const __m128i divisor = _mm_max_epi16(M, one);
    const __m128i sLow = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n255, zero)),
                                                     _mm_cvtepi32_ps(_mm_unpacklo_epi16(divisor, zero))));
    const __m128i sHigh = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n255, zero)),
                                                      _mm_cvtepi32_ps(_mm_unpackhi_epi16(divisor, zero))));
    const __m128i S = _mm_packs_epi32(sLow, sHigh);
    // c: 3d >= M (and M != 0) adds 1, 3d > 2M another.
    const __m128i d3 = _mm_add_epi16(_mm_add_epi16(d, d), d);
    const __m128i c1 = _mm_andnot_si128(_mm_cmpgt_epi16(M, d3), _mm_cmpgt_epi16(M, zero));
    const __m128i c2 = _mm_cmpgt_epi16(d3, _mm_add_epi16(M, M));
    const __m128i c = _mm_sub_epi16(_mm_sub_epi16(zero, c1), c2);
    // The hue half, 129 * x + k >= d for the largest channel's x and k.
    const __m128i isR = _mm_cmpeq_epi16(M, R);
    const __m128i isG = _mm_andnot_si128(isR, _mm_cmpeq_epi16(M, G));
    const __m128i isB = _mm_andnot_si128(_mm_or_si128(isR, isG), all);
    const __m128i hx = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(isR, _mm_sub_epi16(G, B)), _mm_and_si128(isG, _mm_sub_epi16(B, R))),
        _mm_and_si128(isB, _mm_sub_epi16(R, G)));
    const __m128i hk = _mm_or_si128(_mm_and_si128(isG, _mm_set1_epi16(255)),
                                    _mm_and_si128(isB, _mm_set1_epi16(513)));
    const __m128i vLow = _mm_madd_epi16(_mm_unpacklo_epi16(hx, hk), hueScale);
    const __m128i vHigh = _mm_madd_epi16(_mm_unpackhi_epi16(hx, hk), hueScale);
    const __m128i below = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_unpacklo_epi16(d, zero), vLow),
                                          _mm_cmpgt_epi32(_mm_unpackhi_epi16(d, zero), vHigh));
    const __m128i h = _mm_andnot_si128(_mm_or_si128(below, _mm_cmpeq_epi16(S, zero)), one);
    // q = round(4M / 255): thresholds 32, 96, 160, 224.
    const __m128i q = _mm_sub_epi16(
        _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(zero, _mm_cmpgt_epi16(M, _mm_set1_epi16(31))),
                                    _mm_cmpgt_epi16(M, _mm_set1_epi16(95))),
                      _mm_cmpgt_epi16(M, _mm_set1_epi16(159))),
        _mm_cmpgt_epi16(M, _mm_set1_epi16(223)));
    const __m128i cellValue = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q, 3), q), _mm_add_epi16(_mm_add_epi16(c, c), c)),
        _mm_add_epi16(h, one));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(largest + x), _mm_packus_epi16(M, M));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + x), _mm_packus_epi16(cellValue, cellValue));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(saturation + x), _mm_packus_epi16(S, S));
  }
#endif
  for (; x < n; ++x) {
    int c, s;
    colourCell(r[x], g[x], b[x], &c, &s);
    largest[x] = static_cast<uint8_t>(std::max(r[x], std::max(g[x], b[x])));
    cell[x] = static_cast<uint8_t>(c);
    saturation[x] = static_cast<uint8_t>(s);
  }
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// Byte shuffles that gather one channel of sixteen BGR pixels (48 bytes in three loads): for
// channel ch and load s, destination byte d takes byte 3d + ch of the pixels when it lies in
// that load, and nothing (0x80) otherwise.
struct SplitMasks {
  alignas(16) uint8_t mask[3][3][16];
  SplitMasks() {
    for (int ch = 0; ch < 3; ++ch)
      for (int s = 0; s < 3; ++s)
        for (int d = 0; d < 16; ++d) {
          const int offset = 3 * d + ch;
          mask[ch][s][d] = offset / 16 == s ? static_cast<uint8_t>(offset % 16) : 0x80;
        }
  }
};
const SplitMasks kSplitMasks;

// Splits n BGR pixels into channel rows; returns the pixels done (a multiple of sixteen).
LMV_TARGET_AVX2 int splitChannelsAvx2(const uint8_t* p, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kSplitMasks.mask);
  int i = 0;
  for (; i + 16 <= n; i += 16, p += 48) {
    const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    uint8_t* out[3] = {b + i, g + i, r + i};
    for (int ch = 0; ch < 3; ++ch) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], _mm_load_si128(m + 3 * ch)),
                                                  _mm_shuffle_epi8(in[1], _mm_load_si128(m + 3 * ch + 1))),
                                     _mm_shuffle_epi8(in[2], _mm_load_si128(m + 3 * ch + 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[ch]), v);
    }
  }
  return i;
}
#endif

#if LMV_CORE_HAVE_AVX512_KERNELS
// Byte permutes that gather one channel of 64 BGR pixels (192 bytes in three loads): for channel
// ch, destination byte d takes byte 3d + ch, from the first two loads through a two-source
// permute where it lies below 128 and from the third where it does not.
struct WideSplitIndices {
  alignas(64) uint8_t low[3][64];
  alignas(64) uint8_t high[3][64];
  uint64_t fromHigh[3];
  WideSplitIndices() {
    for (int ch = 0; ch < 3; ++ch) {
      fromHigh[ch] = 0;
      for (int d = 0; d < 64; ++d) {
        const int offset = 3 * d + ch;
        low[ch][d] = static_cast<uint8_t>(offset & 127);
        high[ch][d] = static_cast<uint8_t>(offset & 63);
        if (offset >= 128) fromHigh[ch] |= uint64_t{1} << d;
      }
    }
  }
};
const WideSplitIndices kWideSplit;

// Splits n BGR pixels into channel rows 64 at a time; returns the pixels done.
LMV_TARGET_AVX512 int splitChannelsAvx512(const uint8_t* p, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  __m512i low[3], high[3];
  for (int ch = 0; ch < 3; ++ch) {
    low[ch] = _mm512_load_si512(kWideSplit.low[ch]);
    high[ch] = _mm512_load_si512(kWideSplit.high[ch]);
  }
  int i = 0;
  for (; i + 64 <= n; i += 64, p += 192) {
    const __m512i in0 = _mm512_loadu_si512(p);
    const __m512i in1 = _mm512_loadu_si512(p + 64);
    const __m512i in2 = _mm512_loadu_si512(p + 128);
    uint8_t* out[3] = {b + i, g + i, r + i};
    for (int ch = 0; ch < 3; ++ch) {
      const __m512i first = _mm512_permutex2var_epi8(in0, low[ch], in1);
      _mm512_storeu_si512(out[ch], _mm512_mask_permutexvar_epi8(first, kWideSplit.fromHigh[ch], high[ch], in2));
    }
  }
  return i;
}
#endif

// Splits n BGR pixels into channel rows.
void splitChannels(const uint8_t* p, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  int i = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) i = splitChannelsAvx512(p, n, r, g, b);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
  if (CoreVectorPathEnabled()) i += splitChannelsAvx2(p + 3 * i, n - i, r + i, g + i, b + i);
#endif
  for (p += 3 * static_cast<int64_t>(i); i < n; ++i, p += 3) {
    b[i] = p[0];
    g[i] = p[1];
    r[i] = p[2];
  }
}

}  // namespace

int PopulatedLevels(const uint64_t* B, int64_t N) {
  const float share = static_cast<float>(N) / 256.0f;
  int K = 0;
  for (int L = 0; L < 256; ++L) {
    if (static_cast<float>(B[L]) > share) ++K;
  }
  return K;
}

void WriteColourDescriptors(LVIMAGEPARAM* block, const Totals& totals, int64_t N) {
  double* d = block->cartoonDescriptor;
  const double n = static_cast<double>(N);
  d[1] = totals.saturation / (n * 255.0);
  for (int k = 0; k < kColourCells; ++k) d[2 + k] = static_cast<double>(totals.cells[k]) / n;

  uint64_t S52 = 0;
  for (int L = 52; L < 256; ++L) S52 += totals.brightest[L];
  d[0] = static_cast<double>(S52) / n;
  // Fifty bins of five levels; 250..255 belong to no bin.
  uint64_t bins[50];
  for (int i = 0; i < 50; ++i) {
    bins[i] = 0;
    for (int k = 0; k < 5; ++k) bins[i] += totals.brightest[5 * i + k];
  }
  std::sort(bins, bins + 50);
  const uint64_t topFive = bins[45] + bins[46] + bins[47] + bins[48] + bins[49];
  d[89] = static_cast<double>(topFive) / n * 100.0;
}

bool RunHistogramStage(const LUMIVOIMAGEBLOB* blob, int T, bool descriptors, int levels,
                       Totals* totals, Allocator& memory, uint8_t* grey) {
  return levels == 256
             ? histogramStage<uint8_t>(blob, T, descriptors, levels, totals, memory, grey)
             : histogramStage<uint16_t>(blob, T, false, levels, totals, memory, nullptr);
}

void CartoonColourCell(int r, int g, int b, int* cell, int* saturation) {
  colourCell(r, g, b, cell, saturation);
}

void CartoonColourCellRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                          uint8_t* largest, uint8_t* cell, uint8_t* saturation) {
  colourCellRow(r, g, b, n, largest, cell, saturation);
}

void* CalcHistogram8(void* record) {
  HistogramBand* band = static_cast<HistogramBand*>(record);
  const int32_t width = band->width;
  // Counted per channel and merged at the end (see the deep analysis's LevelCounts8); the
  // integer counts do not depend on the order. Neighbouring pixels mostly share their levels:
  // pixel i goes to set i % 4 of the counters, so that its increments do not wait on those of
  // the pixels just before it.
  constexpr int kSets = 4;
  uint32_t channel[kSets][3][256];
  uint32_t brightest[kSets][256];
  uint32_t cells[kSets][kColourCells];
  memset(channel, 0, sizeof(channel));
  memset(brightest, 0, sizeof(brightest));
  memset(cells, 0, sizeof(cells));
  // One single-precision running sum over the band in pixel order, as the classifier expects.
  float saturation = 0.0f;
  for (int32_t y = 0; y < band->rows; ++y) {
    const uint8_t* px = band->firstRow + static_cast<int64_t>(y) * band->rowBytes;
    if (!band->descriptors) {
      int32_t x = 0;
      auto countPixel = [&](int s, const uint8_t* p) {
        const int b = p[0], g = p[1], r = p[2];
        ++channel[s][0][r];
        ++channel[s][1][g];
        ++channel[s][2][b];
        ++brightest[s][std::max(r, std::max(g, b))];
      };
      for (; x + kSets <= width; x += kSets, px += 3 * kSets) {
        countPixel(0, px);
        countPixel(1, px + 3);
        countPixel(2, px + 6);
        countPixel(3, px + 9);
      }
      for (; x < width; ++x, px += 3) countPixel(0, px);
      continue;
    }
    uint8_t* grey =
        band->grey != nullptr ? band->grey + static_cast<int64_t>(y) * band->greyStride : nullptr;
    // The row in chunks: channels apart, then the cells of the chunk, then the counts with the
    // saturation's running sum beside them (its chain of additions then overlaps the counting).
    constexpr int kChunk = 256;
    uint8_t r[kChunk], g[kChunk], b[kChunk], largest[kChunk], cell[kChunk], sat[kChunk];
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int n = std::min(kChunk, width - x0);
      splitChannels(px + 3 * static_cast<int64_t>(x0), n, r, g, b);
      colourCellRow(r, g, b, n, largest, cell, sat);
      auto count = [&](int s, int i) {
        ++channel[s][0][r[i]];
        ++channel[s][1][g[i]];
        ++channel[s][2][b[i]];
        ++brightest[s][largest[i]];
        ++cells[s][cell[i]];
      };
      // The running sum stays an integer below 2^24 (so every single-precision step is exact)
      // until it passes 2^24, and it never comes back: a chunk that cannot carry it past adds
      // its integer sum at once, the same value without the chain of additions.
      int i = 0;
      if (static_cast<double>(saturation) + 255.0 * n <= 16777216.0) {
        uint32_t chunk = 0;
        for (; i + kSets <= n; i += kSets) {
          count(0, i);
          count(1, i + 1);
          count(2, i + 2);
          count(3, i + 3);
          chunk += static_cast<uint32_t>(sat[i]) + sat[i + 1] + sat[i + 2] + sat[i + 3];
        }
        for (; i < n; ++i) {
          count(0, i);
          chunk += sat[i];
        }
        saturation = static_cast<float>(static_cast<uint32_t>(saturation) + chunk);
      } else {
        for (; i + kSets <= n; i += kSets) {
          count(0, i);
          count(1, i + 1);
          count(2, i + 2);
          count(3, i + 3);
          saturation += static_cast<float>(sat[i]);
          saturation += static_cast<float>(sat[i + 1]);
          saturation += static_cast<float>(sat[i + 2]);
          saturation += static_cast<float>(sat[i + 3]);
        }
        for (; i < n; ++i) {
          count(0, i);
          saturation += static_cast<float>(sat[i]);
        }
      }
      if (grey != nullptr) memcpy(grey + x0, largest, n);
    }
  }
  uint32_t* C = band->allChannel;
  uint32_t* B = band->brightest;
  for (int k = 0; k < 256; ++k) {
    for (int s = 1; s < kSets; ++s) {
      for (int c = 0; c < 3; ++c) channel[0][c][k] += channel[s][c][k];
      brightest[0][k] += brightest[s][k];
    }
    C[k] += channel[0][0][k] + channel[0][1][k] + channel[0][2][k];
    B[k] += brightest[0][k];
  }
  if (band->channels != nullptr) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 256; ++k) band->channels[c * 256 + k] += channel[0][c][k];
    }
  }
  if (band->descriptors) {
    for (int k = 0; k < kColourCells; ++k) {
      for (int s = 0; s < kSets; ++s) band->cells[k] += cells[s][k];
    }
  }
  band->saturation = saturation;
  return nullptr;
}

void* CalcHistogram16(void* record) {
  HistogramBand* band = static_cast<HistogramBand*>(record);
  uint32_t* C = band->allChannel;
  uint32_t* B = band->brightest;
  for (int32_t y = 0; y < band->rows; ++y) {
    const uint16_t* px =
        reinterpret_cast<const uint16_t*>(band->firstRow + static_cast<int64_t>(y) * band->rowBytes);
    for (int32_t x = 0; x < band->width; ++x, px += 3) {
      const int b = px[0], g = px[1], r = px[2];
      ++C[r];
      ++C[g];
      ++C[b];
      ++B[std::max(r, std::max(g, b))];
    }
  }
  return nullptr;
}

bool CalcCartoonDescriptors8(const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads) {
  if (!UsableBlob(blob) || block == nullptr || blob->bitDepth != 0) return false;
  const int T = kMaxAnalysisBands;
  const int64_t N = static_cast<int64_t>(blob->width) * blob->height;
  // Without its planes the gradient part leaves its slots as they are.
  uint8_t* grey = MyNew(N);
  uint8_t* magnitude = MyNew(N);
  Allocator memory;
  Totals totals;
  const bool planes = grey != nullptr && magnitude != nullptr;
  const bool counted =
      RunHistogramStage(blob, T, true, 256, &totals, memory, planes ? grey : nullptr);
  if (counted) {
    initCartoonDetector(block);
    WriteColourDescriptors(block, totals, N);
    CartoonGradientCounts counts;
    if (planes &&
        CartoonGradientMagnitudes(grey, blob->height, blob->width, T, magnitude, &counts)) {
      CartoonGradientStatistics(block, magnitude, counts, blob->height, blob->width);
    }
  }
  MyDelete(grey);
  MyDelete(magnitude);
  return counted;
}

void initCartoonDetector(LVIMAGEPARAM* block) {
  memset(block->cartoonDescriptor, 0, sizeof(block->cartoonDescriptor));
}

