#include "analysis/CartoonDetector.h"

#include <libsvm/svm.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/AnalysisBands.h"
#include "noise/NoisePrimitives.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr int kGradientFirst = 47;  // slot 47 + 5 * code + bin
constexpr int kGradientMean = 87;
constexpr int kGradientDeviation = 88;

}  // namespace

uint8_t CartoonDirectionCode(int gx, int gy) {
  if (gx > 0) {
    if (gy > 0) return gy <= gx ? 0 : 1;
    return gx < -gy ? 6 : 7;
  }
  if (gy > 0) return gy > -gx ? 2 : 3;
  return gy >= gx ? 4 : 5;
}

void CartoonFeatureNumbers(int32_t out[kCartoonFeatureCount]) {
  int n = 0;
  for (int k = 0; k < 16; ++k) {
    out[n++] = 3 * k + 1;
    out[n++] = 3 * k + 2;
  }
  for (int o = 0; o < 8; ++o) {
    out[n++] = 49 + 5 * o;
    out[n++] = 50 + 5 * o;
    out[n++] = 51 + 5 * o;
  }
  out[n++] = 88;
  out[n++] = 89;
  out[n++] = 90;
}

double CartoonScaleFeature(double x, float minimum, float maximum, float lower, float upper) {
  if (x == static_cast<double>(minimum)) return lower;
  if (x == static_cast<double>(maximum)) return upper;
  return static_cast<double>(lower) + (static_cast<double>(upper) - static_cast<double>(lower)) *
                                          (x - static_cast<double>(minimum)) /
                                          (static_cast<double>(maximum) -
                                           static_cast<double>(minimum));
}

bool fill_model_header(svm_model* model, const cd_model* record) {
  memset(&model->param, 0, sizeof(model->param));
  model->param.svm_type = C_SVC;
  model->param.kernel_type = RBF;
  model->param.degree = 0;
  model->param.gamma = record->gamma;
  model->param.coef0 = 0.0;
  model->nr_class = 2;
  model->l = std::min(std::max(record->l, 0), kCartoonSupportVectors);
  // libsvm releases every array with free(), so they come from malloc.
  model->rho = static_cast<double*>(malloc(sizeof(double)));
  model->label = static_cast<int*>(malloc(2 * sizeof(int)));
  model->nSV = static_cast<int*>(malloc(2 * sizeof(int)));
  model->probA = nullptr;
  model->probB = nullptr;
  model->sv_indices = nullptr;
  if (model->rho == nullptr || model->label == nullptr || model->nSV == nullptr) return false;
  model->rho[0] = record->rho;
  model->label[0] = 1;
  model->label[1] = -1;
  model->nSV[0] = record->nPositive;
  model->nSV[1] = record->nNegative;
  return true;
}

svm_model* create_model(const cd_model* record) {
  svm_model* model = static_cast<svm_model*>(calloc(1, sizeof(svm_model)));
  if (model == nullptr) return nullptr;
  const bool header = fill_model_header(model, record);
  const int l = model->l;
  const int nodesPerVector = kCartoonFeatureCount + 1;
  // One block of nodes: libsvm frees SV[0] as the whole node space.
  svm_node* nodes =
      static_cast<svm_node*>(malloc(sizeof(svm_node) * nodesPerVector * std::max(l, 1)));
  model->SV = static_cast<svm_node**>(malloc(sizeof(svm_node*) * std::max(l, 1)));
  model->sv_coef = static_cast<double**>(malloc(sizeof(double*)));
  if (model->sv_coef != nullptr) {
    model->sv_coef[0] = static_cast<double*>(malloc(sizeof(double) * std::max(l, 1)));
  }
  model->free_sv = 1;
  if (!header || nodes == nullptr || model->SV == nullptr || model->sv_coef == nullptr ||
      model->sv_coef[0] == nullptr) {
    free(nodes);
    if (model->SV != nullptr) {
      free(model->SV);
      model->SV = nullptr;
    }
    model->l = 0;
    svm_free_and_destroy_model(&model);
    return nullptr;
  }
  for (int i = 0; i < l; ++i) {
    const cd_model_vector& v = record->vectors[i];
    svm_node* x = nodes + static_cast<int64_t>(i) * nodesPerVector;
    for (int f = 0; f < kCartoonFeatureCount; ++f) {
      x[f].index = record->features[f];
      x[f].value = v.values[f];
    }
    x[kCartoonFeatureCount].index = -1;
    x[kCartoonFeatureCount].value = 0.0;
    model->SV[i] = x;
    model->sv_coef[0][i] = v.coefficient;
  }
  if (l == 0) model->SV[0] = nodes;
  return model;
}

namespace {

// Lookup tables of the gradient operator, built once: magnitude floor(sqrt(v)) for v < 10000
// (larger squares saturate at 99) and the direction code of every (gx, gy) in -255..256.
struct GradientTables {
  uint8_t magnitude[10000];
  uint8_t direction[512 * 512];
  GradientTables() {
    for (int v = 0; v < 10000; ++v) {
      magnitude[v] = static_cast<uint8_t>(sqrt(static_cast<double>(v)));
    }
    for (int gy = -255; gy <= 256; ++gy) {
      for (int gx = -255; gx <= 256; ++gx) {
        direction[(gy + 255) * 512 + gx + 255] = CartoonDirectionCode(gx, gy);
      }
    }
  }
};

const GradientTables& gradientTables() {
  static const GradientTables tables;
  return tables;
}

// One row band of the gradient operator. scratch holds kGradientScratchRows rows of
// columns + 16 samples.
constexpr int kGradientScratchRows = 6;

struct GradientBand {
  const uint8_t* grey;
  int32_t rows;  // of the whole plane
  int32_t columns;
  int32_t firstRow;
  int32_t rowCount;
  uint8_t* magnitude;
  int16_t* scratch;
  const GradientTables* tables;
  uint32_t cell[8][5];
  int32_t result;
};

// (1, 2, 1) along a row; a missing neighbour is the centre pixel.
void smoothRow(const uint8_t* s, int columns, int16_t* out) {
  if (columns == 1) {
    out[0] = static_cast<int16_t>(4 * s[0]);
    return;
  }
  out[0] = static_cast<int16_t>(3 * s[0] + s[1]);
  int x = 1;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 8 < columns; x += 8) {
    const __m128i l = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x - 1)), zero);
    const __m128i c = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
    const __m128i r = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x + 1)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(c, c)));
  }
#endif
  for (; x < columns - 1; ++x) out[x] = static_cast<int16_t>(s[x - 1] + 2 * s[x] + s[x + 1]);
  out[columns - 1] = static_cast<int16_t>(s[columns - 2] + 3 * s[columns - 1]);
}

// (1, 2, 1) across three rows into out[1 .. columns], with the edge samples repeated in out[0]
// and out[columns + 1].
void smoothColumns(const uint8_t* up, const uint8_t* s, const uint8_t* dn, int columns,
                   int16_t* out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 8 <= columns; x += 8) {
    const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + x)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dn + x)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 1),
                     _mm_add_epi16(_mm_add_epi16(u, d), _mm_add_epi16(c, c)));
  }
#endif
  for (; x < columns; ++x) out[x + 1] = static_cast<int16_t>(up[x] + 2 * s[x] + dn[x]);
  out[0] = out[1];
  out[columns + 1] = out[columns];
}

// Magnitude, direction code and magnitude bin of one gradient.
inline void gradientCell(int gx, int gy, const GradientTables& tables, uint8_t* magnitude,
                         uint8_t* cell) {
  const int sq = gx * gx + gy * gy;
  const int m = tables.magnitude[std::min(sq, 9999)];
  const int code = tables.direction[(gy + 255) * 512 + gx + 255];
  *magnitude = static_cast<uint8_t>(m);
  // round(4m / 255) + 1 in integers: 4m / 255 never lands on a half.
  *cell = static_cast<uint8_t>(5 * code + (8 * m + 255) / 510 + 1);
}

#if defined(__SSE2__)
// Signed 16-bit division by 4 truncated toward zero, as C's / does.
inline __m128i divideBy4(__m128i v) {
  return _mm_srai_epi16(
      _mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(3))), 2);
}

// floor(sqrt(v)) of eight 32-bit squares (v < 2^24) through single precision: near an integer k
// the root of k * k - 1 lies 1 / (2k) below k, far more than the rounding, so the truncated root
// is exact; capped at 99 like the table, whose squares stop at 9999.
inline __m128i rootsOf(__m128i low, __m128i high) {
  const __m128i a = _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(low)));
  const __m128i b = _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(high)));
  return _mm_min_epi16(_mm_packs_epi32(a, b), _mm_set1_epi16(99));
}

// CartoonDirectionCode of eight gradients, with compares in place of its branches.
inline __m128i directionCodes(__m128i gx, __m128i gy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i xPositive = _mm_cmpgt_epi16(gx, zero);
  const __m128i yPositive = _mm_cmpgt_epi16(gy, zero);
  const __m128i minusX = _mm_sub_epi16(zero, gx);
  const __m128i minusY = _mm_sub_epi16(zero, gy);
  // gx > 0, gy > 0: 0, or 1 when gy > gx.
  const __m128i q0 = _mm_and_si128(_mm_cmpgt_epi16(gy, gx), one);
  // gx > 0, gy <= 0: 6, or 7 when gx >= -gy.
  const __m128i q3 = _mm_add_epi16(_mm_set1_epi16(6),
                                   _mm_andnot_si128(_mm_cmpgt_epi16(minusY, gx), one));
  // gx <= 0, gy > 0: 2, or 3 when gy <= -gx.
  const __m128i q1 = _mm_add_epi16(_mm_set1_epi16(2),
                                   _mm_andnot_si128(_mm_cmpgt_epi16(gy, minusX), one));
  // gx <= 0, gy <= 0: 4, or 5 when gy < gx.
  const __m128i q2 = _mm_add_epi16(_mm_set1_epi16(4), _mm_and_si128(_mm_cmpgt_epi16(gx, gy), one));
  const __m128i right = _mm_or_si128(_mm_and_si128(yPositive, q0), _mm_andnot_si128(yPositive, q3));
  const __m128i left = _mm_or_si128(_mm_and_si128(yPositive, q1), _mm_andnot_si128(yPositive, q2));
  return _mm_or_si128(_mm_and_si128(xPositive, right), _mm_andnot_si128(xPositive, left));
}
#endif

#if LMV_CORE_HAVE_AVX2_KERNELS
// The eight-pixel gradient step below on sixteen pixels at a time (the same lane operations; the
// unpacks and packs work within each half, so they pair up as there): magnitudes into m, cells
// into cells; returns the pixels done.
LMV_TARGET_AVX2 int gradientRowAvx2(const int16_t* vertical, const int16_t* hu, const int16_t* hd, int W,
                                    uint8_t* m, uint8_t* cells) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i three = _mm256_set1_epi16(3);
  int x = 0;
  for (; x + 16 <= W; x += 16) {
    const __m256i vl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vertical + x));
    const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vertical + x + 2));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hu + x));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hd + x));
    const __m256i dx = _mm256_sub_epi16(vr, vl);
    const __m256i dy = _mm256_sub_epi16(d, u);
    // Division by 4 truncated toward zero.
    const __m256i gx = _mm256_srai_epi16(_mm256_add_epi16(dx, _mm256_and_si256(_mm256_srai_epi16(dx, 15), three)), 2);
    const __m256i gy = _mm256_srai_epi16(_mm256_add_epi16(dy, _mm256_and_si256(_mm256_srai_epi16(dy, 15), three)), 2);
    const __m256i pairsLow = _mm256_unpacklo_epi16(gx, gy);
    const __m256i pairsHigh = _mm256_unpackhi_epi16(gx, gy);
    const __m256i squares = _mm256_madd_epi16(pairsLow, pairsLow);
    const __m256i squaresHigh = _mm256_madd_epi16(pairsHigh, pairsHigh);
    const __m256i a = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(squares)));
    const __m256i b = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(squaresHigh)));
    const __m256i magnitude = _mm256_min_epi16(_mm256_packs_epi32(a, b), _mm256_set1_epi16(99));
    const __m256i bin = _mm256_sub_epi16(
        _mm256_sub_epi16(one, _mm256_cmpgt_epi16(magnitude, _mm256_set1_epi16(31))),
        _mm256_cmpgt_epi16(magnitude, _mm256_set1_epi16(95)));
    const __m256i xPositive = _mm256_cmpgt_epi16(gx, zero);
    const __m256i yPositive = _mm256_cmpgt_epi16(gy, zero);
    const __m256i minusX = _mm256_sub_epi16(zero, gx);
    const __m256i minusY = _mm256_sub_epi16(zero, gy);
    const __m256i q0 = _mm256_and_si256(_mm256_cmpgt_epi16(gy, gx), one);
    const __m256i q3 = _mm256_add_epi16(_mm256_set1_epi16(6), _mm256_andnot_si256(_mm256_cmpgt_epi16(minusY, gx), one));
    const __m256i q1 = _mm256_add_epi16(_mm256_set1_epi16(2), _mm256_andnot_si256(_mm256_cmpgt_epi16(gy, minusX), one));
    const __m256i q2 = _mm256_add_epi16(_mm256_set1_epi16(4), _mm256_and_si256(_mm256_cmpgt_epi16(gx, gy), one));
    const __m256i right = _mm256_or_si256(_mm256_and_si256(yPositive, q0), _mm256_andnot_si256(yPositive, q3));
    const __m256i left = _mm256_or_si256(_mm256_and_si256(yPositive, q1), _mm256_andnot_si256(yPositive, q2));
    const __m256i code = _mm256_or_si256(_mm256_and_si256(xPositive, right), _mm256_andnot_si256(xPositive, left));
    const __m256i cell = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(code, 2), code), bin);
    // Sixteen words to sixteen bytes: the pack works within each half, the permute joins them.
    const __m256i magnitudeBytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(magnitude, magnitude), 0x08);
    const __m256i cellBytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(cell, cell), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), _mm256_castsi256_si128(magnitudeBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x), _mm256_castsi256_si128(cellBytes));
  }
  return x;
}
#endif

// A block's steps at once (see CartoonMagnitudeRunningMoments): with the squared deviation s in
// [2^k, 2^(k+1)), each increment t rounded to the grid h = 2^(k-52) (t') and t' rounded to the
// float grid g = 2^(k-23) (r), through the additions and subtractions of tieGrid = 1.5 * 2^k
// and bias = 1.5 * 2^(k+29); total is the exact sum of the r, and tie says that some t' lay
// exactly half way between two multiples of g.
struct BlockRounding {
  bool active = false;
  double tieGrid = 0.0;
  double bias = 0.0;
  double half = 0.0;
  double total = 0.0;
  bool tie = false;
};

#if LMV_CORE_HAVE_AVX512_KERNELS
// gradientRowAvx2 on 32 pixels at a time, with masks in place of the compare vectors (the
// squares' unpacks and packs work within each 128-bit lane, so they pair up); returns the pixels
// done.
LMV_TARGET_AVX512 int gradientRowAvx512(const int16_t* vertical, const int16_t* hu, const int16_t* hd, int W,
                                        uint8_t* m, uint8_t* cells) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i three = _mm512_set1_epi16(3);
  int x = 0;
  for (; x + 32 <= W; x += 32) {
    const __m512i vl = _mm512_loadu_si512(vertical + x);
    const __m512i vr = _mm512_loadu_si512(vertical + x + 2);
    const __m512i u = _mm512_loadu_si512(hu + x);
    const __m512i d = _mm512_loadu_si512(hd + x);
    const __m512i dx = _mm512_sub_epi16(vr, vl);
    const __m512i dy = _mm512_sub_epi16(d, u);
    // Division by 4 truncated toward zero.
    const __m512i gx = _mm512_srai_epi16(_mm512_add_epi16(dx, _mm512_and_si512(_mm512_srai_epi16(dx, 15), three)), 2);
    const __m512i gy = _mm512_srai_epi16(_mm512_add_epi16(dy, _mm512_and_si512(_mm512_srai_epi16(dy, 15), three)), 2);
    const __m512i pairsLow = _mm512_unpacklo_epi16(gx, gy);
    const __m512i pairsHigh = _mm512_unpackhi_epi16(gx, gy);
    const __m512i squares = _mm512_madd_epi16(pairsLow, pairsLow);
    const __m512i squaresHigh = _mm512_madd_epi16(pairsHigh, pairsHigh);
    const __m512i a = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_maskz_sqrt_ps(0xFFFF, _mm512_maskz_cvtepi32_ps(0xFFFF, squares)));
    const __m512i b = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_maskz_sqrt_ps(0xFFFF, _mm512_maskz_cvtepi32_ps(0xFFFF, squaresHigh)));
    const __m512i magnitude = _mm512_min_epi16(_mm512_packs_epi32(a, b), _mm512_set1_epi16(99));
    // Bin round(4m / 255) + 1: 1 up to 31, 2 up to 95, 3 above.
    __m512i bin = _mm512_mask_add_epi16(one, _mm512_cmpgt_epi16_mask(magnitude, _mm512_set1_epi16(31)), one, one);
    bin = _mm512_mask_add_epi16(bin, _mm512_cmpgt_epi16_mask(magnitude, _mm512_set1_epi16(95)), bin, one);
    // CartoonDirectionCode with blends in place of its branches.
    const __mmask32 xPositive = _mm512_cmpgt_epi16_mask(gx, zero);
    const __mmask32 yPositive = _mm512_cmpgt_epi16_mask(gy, zero);
    const __m512i minusX = _mm512_sub_epi16(zero, gx);
    const __m512i minusY = _mm512_sub_epi16(zero, gy);
    const __m512i q0 = _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(gy, gx), one);
    const __m512i six = _mm512_set1_epi16(6), two = _mm512_set1_epi16(2), four = _mm512_set1_epi16(4);
    const __m512i q3 = _mm512_mask_add_epi16(six, _mm512_cmple_epi16_mask(minusY, gx), six, one);
    const __m512i q1 = _mm512_mask_add_epi16(two, _mm512_cmple_epi16_mask(gy, minusX), two, one);
    const __m512i q2 = _mm512_mask_add_epi16(four, _mm512_cmpgt_epi16_mask(gx, gy), four, one);
    const __m512i right = _mm512_mask_blend_epi16(yPositive, q3, q0);
    const __m512i left = _mm512_mask_blend_epi16(yPositive, q2, q1);
    const __m512i code = _mm512_mask_blend_epi16(xPositive, left, right);
    const __m512i cell = _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(code, 2), code), bin);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, magnitude));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + x), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFF, cell));
  }
  return x;
}

// The running sums' increments on eight pixels at a time, lane by lane the operations of the
// plain loop (n * m exact, then the difference, the square, n (n - 1) and the quotient, each
// rounded once as there); returns the pixels done.
LMV_TARGET_AVX512 int deviationIncrementsAvx512(const uint8_t* magnitude, const float* sums,
                                                int64_t first, int count, double* increments,
                                                double* largest, BlockRounding* rounding) {
  __m512d most = _mm512_setzero_pd();
  const __m512d tieGrid = _mm512_set1_pd(rounding->tieGrid);
  const __m512d bias = _mm512_set1_pd(rounding->bias);
  const __m512d half = _mm512_set1_pd(rounding->half);
  const __m512i magnitudeBits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll);
  __m512d total = _mm512_setzero_pd();
  __mmask8 tie = 0;
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d eight = _mm512_set1_pd(8.0);
  // n of each lane: exact in double for any pixel count of an image.
  const double n0 = static_cast<double>(first + 1);
  __m512d n = _mm512_add_pd(_mm512_set1_pd(n0), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m512d m = _mm512_maskz_cvtepi32_pd(
        0xFF, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(magnitude + j))));
    const __m512d s = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(sums + j));
    const __m512d step = _mm512_sub_pd(_mm512_mul_pd(n, m), s);
    const __m512d pairs = _mm512_mul_pd(n, _mm512_sub_pd(n, one));
    const __m512d t = _mm512_div_pd(_mm512_mul_pd(step, step), pairs);
    _mm512_storeu_pd(increments + j, t);
    most = _mm512_maskz_max_pd(0xFF, most, t);
    if (rounding->active) {
      const __m512d onH = _mm512_sub_pd(_mm512_add_pd(t, tieGrid), tieGrid);
      const __m512d onG = _mm512_sub_pd(_mm512_add_pd(onH, bias), bias);
      const __m512d away = _mm512_castsi512_pd(
          _mm512_and_si512(_mm512_castpd_si512(_mm512_sub_pd(onH, onG)), magnitudeBits));
      tie |= _mm512_cmp_pd_mask(away, half, _CMP_EQ_OQ);
      total = _mm512_add_pd(total, onG);
    }
    n = _mm512_add_pd(n, eight);
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, most);
  for (const double v : lanes) *largest = std::max(*largest, v);
  // Multiples of g well within double precision: their sum is exact in any order.
  _mm512_store_pd(lanes, total);
  for (const double v : lanes) rounding->total += v;
  rounding->tie = rounding->tie || tie != 0;
  return j;
}
#endif

// Sobel gradients as the noise primitives compute them: rows smoothed (1, 2, 1) give the
// vertical difference, columns smoothed the horizontal one, each divided by 4 with C's
// truncation, a missing neighbour taken as the centre pixel. Each row's cells (5 * direction
// code + magnitude bin) are counted after it.
void* gradientBand(void* record) {
  GradientBand* band = static_cast<GradientBand*>(record);
  const int W = band->columns;
  const int H = band->rows;
  const int64_t rowSamples = static_cast<int64_t>(W) + 16;
  int16_t* smoothed[3] = {band->scratch, band->scratch + rowSamples,
                          band->scratch + 2 * rowSamples};
  int smoothedRow[3] = {-1, -1, -1};
  int16_t* vertical = band->scratch + 3 * rowSamples;  // with one repeated sample each side
  uint8_t* cells = reinterpret_cast<uint8_t*>(band->scratch + 4 * rowSamples);
  const GradientTables& tables = *band->tables;
  // Four sets of counters, so that neighbouring pixels of one cell do not wait on each other.
  uint32_t counts[4][40];
  memset(counts, 0, sizeof(counts));
  // The (1, 2, 1) smoothed row r, computed once for the band's three-row window.
  auto smoothedOf = [&](int r) -> const int16_t* {
    for (int i = 0; i < 3; ++i) {
      if (smoothedRow[i] == r) return smoothed[i];
    }
    int slot = 0;
    for (int i = 1; i < 3; ++i) {
      if (smoothedRow[i] < smoothedRow[slot]) slot = i;
    }
    smoothRow(band->grey + static_cast<int64_t>(r) * W, W, smoothed[slot]);
    smoothedRow[slot] = r;
    return smoothed[slot];
  };
  for (int y = band->firstRow; y < band->firstRow + band->rowCount; ++y) {
    const int above = y > 0 ? y - 1 : y;
    const int below = y < H - 1 ? y + 1 : y;
    const int16_t* hu = smoothedOf(above);
    const int16_t* hd = smoothedOf(below);
    smoothColumns(band->grey + static_cast<int64_t>(above) * W,
                  band->grey + static_cast<int64_t>(y) * W,
                  band->grey + static_cast<int64_t>(below) * W, W, vertical);
    uint8_t* m = band->magnitude + static_cast<int64_t>(y) * W;
    int x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (CoreWideVectorPathEnabled()) x = gradientRowAvx512(vertical, hu, hd, W, m, cells);
#endif
#if LMV_CORE_HAVE_AVX2_KERNELS
    if (CoreVectorPathEnabled()) x += gradientRowAvx2(vertical + x, hu + x, hd + x, W - x, m + x, cells + x);
#endif
#if defined(__SSE2__)
    for (; x + 8 <= W; x += 8) {
      const __m128i vl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vertical + x));
      const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vertical + x + 2));
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hu + x));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hd + x));
      const __m128i gx = divideBy4(_mm_sub_epi16(vr, vl));
      const __m128i gy = divideBy4(_mm_sub_epi16(d, u));
      const __m128i squares = _mm_madd_epi16(_mm_unpacklo_epi16(gx, gy), _mm_unpacklo_epi16(gx, gy));
      const __m128i squaresHigh =
          _mm_madd_epi16(_mm_unpackhi_epi16(gx, gy), _mm_unpackhi_epi16(gx, gy));
      const __m128i magnitude = rootsOf(squares, squaresHigh);
      // Bin round(4m / 255) + 1: 1 up to 31, 2 up to 95, 3 above.
      const __m128i bin = _mm_sub_epi16(
          _mm_sub_epi16(_mm_set1_epi16(1), _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(31))),
          _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(95)));
      const __m128i code = directionCodes(gx, gy);
      const __m128i cell =
          _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(code, 2), code), bin);  // 5 * code + bin
      _mm_storel_epi64(reinterpret_cast<__m128i*>(m + x), _mm_packus_epi16(magnitude, magnitude));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + x), _mm_packus_epi16(cell, cell));
    }
#endif
    for (; x < W; ++x) {
      const int gx = (vertical[x + 2] - vertical[x]) / 4;
      const int gy = (hd[x] - hu[x]) / 4;
      gradientCell(gx, gy, tables, m + x, cells + x);
    }
    x = 0;
    for (; x + 4 <= W; x += 4) {
      ++counts[0][cells[x]];
      ++counts[1][cells[x + 1]];
      ++counts[2][cells[x + 2]];
      ++counts[3][cells[x + 3]];
    }
    for (; x < W; ++x) ++counts[0][cells[x]];
  }
  for (int c = 0; c < 40; ++c) {
    band->cell[c / 5][c % 5] = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
  }
  return nullptr;
}

}  // namespace

bool CartoonGradientMagnitudes(const uint8_t* grey, int rows, int columns, int bands,
                               uint8_t* magnitude, CartoonGradientCounts* counts) {
  if (grey == nullptr || magnitude == nullptr || counts == nullptr || rows < 1 || columns < 1) {
    return false;
  }
  const int T = ClampAnalysisBands(bands);
  const int64_t perBand = kGradientScratchRows * (static_cast<int64_t>(columns) + 16);
  int16_t* scratch = reinterpret_cast<int16_t*>(MyNew(perBand * T * 2));
  if (scratch == nullptr) return false;
  const GradientTables& tables = gradientTables();
  GradientBand records[kMaxAnalysisBands];
  int32_t cells[kMaxAnalysisBands] = {0, 0, 0, 0};
  for (int j = 0; j < T; ++j) {
    GradientBand& band = records[j];
    band.grey = grey;
    band.rows = rows;
    band.columns = columns;
    AnalysisBandRows(rows, T, j, &band.firstRow, &band.rowCount);
    band.magnitude = magnitude;
    band.scratch = scratch + perBand * j;
    band.tables = &tables;
    band.result = 0;
  }
  RunAnalysisStage(gradientBand, records, sizeof(GradientBand), T, T >= 2, cells);
  memset(counts, 0, sizeof(*counts));
  for (int j = 0; j < T; ++j) {
    for (int o = 0; o < 8; ++o) {
      for (int b = 0; b < 5; ++b) counts->cell[o][b] += records[j].cell[o][b];
    }
  }
  MyDelete(reinterpret_cast<uint8_t*>(scratch));
  return true;
}

CartoonMagnitudeMoments CartoonMagnitudeRunningMomentsInOrder(const uint8_t* magnitude,
                                                               int64_t N) {
  float sum = 0.0f;
  float squaredDeviation = 0.0f;
  if (N >= 1) sum += static_cast<float>(magnitude[0]);
  for (int64_t i = 1; i < N; ++i) {
    const int64_t n = i + 1;
    const float m = static_cast<float>(magnitude[i]);
    sum += m;
    const double step = static_cast<double>(n) * m - static_cast<double>(sum);
    squaredDeviation = static_cast<float>(static_cast<double>(squaredDeviation) +
                                          step * step / (static_cast<double>(n) * (n - 1)));
  }
  return {sum, squaredDeviation};
}

namespace {

// Pixels per block of the running sums' faster form: its work arrays stay in the first cache.
constexpr int kMomentBlock = 512;

// The single-precision running sum after each of count magnitudes, from sum. While it stays at
// or below 2^24 every partial sum is an integer that single precision holds exactly: integer
// additions give the same values with a chain of one cycle a pixel.
float runningSums(const uint8_t* magnitude, int count, float sum, float* sums) {
  if (static_cast<double>(sum) + 255.0 * count <= 16777216.0) {
    uint32_t s = static_cast<uint32_t>(sum);
    for (int j = 0; j < count; ++j) {
      s += magnitude[j];
      sums[j] = static_cast<float>(s);
    }
    return static_cast<float>(s);
  }
  for (int j = 0; j < count; ++j) {
    sum += static_cast<float>(magnitude[j]);
    sums[j] = sum;
  }
  return sum;
}

// Each pixel's increment of the squared deviation, step * step / (n (n - 1)), for the pixels
// numbered n = first + 1 .. first + count (the running sums after each given): the same operations
// in the same order as the in-order form, none depending on the one before. Returns the largest.
// With an active rounding, also each increment's rounded value r and their total.
double deviationIncrements(const uint8_t* magnitude, const float* sums, int64_t first, int count,
                           double* increments, BlockRounding* rounding) {
  int j = 0;
  double largest = 0.0;
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (CoreWideVectorPathEnabled()) {
    j = deviationIncrementsAvx512(magnitude, sums, first, count, increments, &largest, rounding);
  }
#endif
  for (; j < count; ++j) {
    const int64_t n = first + j + 1;
    const float m = static_cast<float>(magnitude[j]);
    const double step = static_cast<double>(n) * m - static_cast<double>(sums[j]);
    const double t = step * step / (static_cast<double>(n) * (n - 1));
    increments[j] = t;
    if (t > largest) largest = t;
    if (rounding->active) {
      const double onH = (t + rounding->tieGrid) - rounding->tieGrid;
      const double onG = (onH + rounding->bias) - rounding->bias;
      rounding->tie = rounding->tie || fabs(onH - onG) == rounding->half;
      rounding->total += onG;
    }
  }
  return largest;
}

// The running sums of the block after this one, beside the squared deviation's chain: the two
// chains do not wait on each other, so each pixel costs about one addition's latency.
struct NextSums {
  const uint8_t* magnitude;
  int count;
  float sum;
  float* sums;
  void at(int j) {
    if (j < count) {
      sum += static_cast<float>(magnitude[j]);
      sums[j] = sum;
    }
  }
};

// The squared deviation carried through count increments, each step rounded twice as the
// in-order form does (the sum of s, a float, and t to double, then to float), with a shorter
// chain from pixel to pixel. While s stays in one binade [2^k, 2^(k+1)) with k >= 16 and
// t < 2^(k-1), one addition in double gives both roundings:
//  - the first rounds s + t to the grid h = 2^(k-52); s lies on it, so that is s + t', with t'
//    t rounded to the nearest multiple of h, ties to the even one (s / h is even, so a tie goes
//    the same way): t' = (t + 1.5 * 2^k) - 1.5 * 2^k, off the chain;
//  - the second rounds s + t' to the float grid g = 2^(k-23). u = s + 1.5 * 2^(k+29) is exact
//    and lies in a binade whose double grid is g, 1.5 * 2^(k+29) being an even multiple of g:
//    u + t' rounds as the conversion to float does, and u - 1.5 * 2^(k+29) is s again.
// s never falls (t >= 0). A step whose t is too large or whose result leaves the binade, and
// every step while s < 2^16, is taken as the in-order form takes it. The next block's running
// sums are taken in the same loop (next->at(j) once for every j).
float deviationChain(const double* increments, int count, double largest, float squaredDeviation,
                     NextSums* nextBlock) {
  // A copy in registers: the sums' stores could otherwise be taken to change it.
  NextSums local = *nextBlock;
  NextSums* next = &local;
  int j = 0;
  while (j < count) {
    if (squaredDeviation >= 65536.0f) {
      int e = 0;
      frexp(static_cast<double>(squaredDeviation), &e);
      const int k = e - 1;
      const double bias = ldexp(1.5, k + 29);
      const double tieGrid = ldexp(1.5, k);
      const double binadeEnd = bias + ldexp(1.0, k + 1);
      // Every increment of the block below 2^(k-1): no test a pixel.
      const bool small = largest < ldexp(1.0, k - 1);
      double u = bias + static_cast<double>(squaredDeviation);
      if (small) {
        for (; j < count; ++j) {
          next->at(j);
          const double t = increments[j];
          const double after = u + ((t + tieGrid) - tieGrid);
          if (!(after < binadeEnd)) break;
          u = after;
        }
      }
      squaredDeviation = static_cast<float>(u - bias);
      if (j >= count) break;
      if (!small) next->at(j);
    } else {
      next->at(j);
    }
    // The step at j as the in-order form takes it (its next->at(j) is done).
    squaredDeviation =
        static_cast<float>(static_cast<double>(squaredDeviation) + increments[j]);
    ++j;
  }
  for (int r = count; r < next->count; ++r) next->at(r);
  nextBlock->sum = local.sum;
  return squaredDeviation;
}

}  // namespace

// The same sums block by block: the running sums first, then every increment at once, then the
// squared deviation's chain through them with the next block's running sums beside it.
CartoonMagnitudeMoments CartoonMagnitudeRunningMoments(const uint8_t* magnitude, int64_t N) {
  float sum = 0.0f;
  float squaredDeviation = 0.0f;
  if (N < 1) return {sum, squaredDeviation};
  sum += static_cast<float>(magnitude[0]);
  float sums[2][kMomentBlock];
  double increments[kMomentBlock];
  int64_t i = 1;
  int count = static_cast<int>(std::min<int64_t>(kMomentBlock, N - i));
  if (count > 0) sum = runningSums(magnitude + i, count, sum, sums[0]);
  for (int b = 0; i < N; i += count, count = 0, b ^= 1) {
    count = static_cast<int>(std::min<int64_t>(kMomentBlock, N - i));
    BlockRounding rounding;
    int k = 0;
    if (squaredDeviation >= 65536.0f) {
      int e = 0;
      frexp(static_cast<double>(squaredDeviation), &e);
      k = e - 1;
      rounding.active = true;
      rounding.tieGrid = ldexp(1.5, k);
      rounding.bias = ldexp(1.5, k + 29);
      rounding.half = ldexp(1.0, k - 24);
    }
    const double largest =
        deviationIncrements(magnitude + i, sums[b], i, count, increments, &rounding);
    const int64_t after = i + count;
    const int nextCount = static_cast<int>(std::min<int64_t>(kMomentBlock, N - after));
    // s is a multiple of g, so without a tie each step rounds s + t' to s + r whatever s is: while
    // the block stays in the binade, s ends as s plus the total, with no chain at all.
    const double end = static_cast<double>(squaredDeviation) + rounding.total;
    if (rounding.active && !rounding.tie && largest < ldexp(1.0, k - 1) && end < ldexp(1.0, k + 1)) {
      squaredDeviation = static_cast<float>(end);
      if (nextCount > 0) sum = runningSums(magnitude + after, nextCount, sum, sums[b ^ 1]);
      continue;
    }
    NextSums next{magnitude + after, nextCount, sum, sums[b ^ 1]};
    squaredDeviation = deviationChain(increments, count, largest, squaredDeviation, &next);
    sum = next.sum;
  }
  return {sum, squaredDeviation};
}

void CartoonGradientStatistics(LVIMAGEPARAM* block, const uint8_t* magnitude,
                               const CartoonGradientCounts& counts, int rows, int columns) {
  const int64_t N = static_cast<int64_t>(rows) * columns;
  double* d = block->cartoonDescriptor;
  // The histogram adds 1.0 per pixel to its slot: on a zeroed slot that is the count itself
  // (every partial sum is an integer below 2^53).
  for (int o = 0; o < 8; ++o) {
    for (int b = 0; b < 5; ++b) {
      const uint64_t c = counts.cell[o][b];
      double& slot = d[kGradientFirst + 5 * o + b];
      if (slot == 0.0) {
        slot = static_cast<double>(c);
      } else {
        for (uint64_t i = 0; i < c; ++i) slot += 1.0;
      }
    }
  }
  // Running mean and squared deviation of the magnitude (single-precision running sums, the
  // deviation step in double), as the classifier was trained with: sequential by definition.
  const CartoonMagnitudeMoments moments = CartoonMagnitudeRunningMoments(magnitude, N);
  const float sum = moments.sum;
  const float squaredDeviation = moments.squaredDeviation;
  for (int k = kGradientFirst; k < kGradientMean; ++k) d[k] /= static_cast<double>(N);
  d[kGradientMean] = static_cast<double>(sum) / (static_cast<double>(rows) * 255.0 * columns);
  d[kGradientDeviation] =
      N > 1 ? static_cast<double>(sqrtf(squaredDeviation / static_cast<float>(N - 1))) / 255.0
            : 0.0;
}

void calcGradientDescriptors(LVIMAGEPARAM* block, const uint8_t* pixels, int rows, int columns,
                             int rowStride) {
  if (block == nullptr || pixels == nullptr || rows < 1 || columns < 1) return;
  const int64_t N = static_cast<int64_t>(rows) * columns;
  uint8_t* grey = MyNew(N);
  uint8_t* magnitude = MyNew(N);
  if (grey == nullptr || magnitude == nullptr) {
    MyDelete(grey);
    MyDelete(magnitude);
    return;
  }
  for (int y = 0; y < rows; ++y) {
    const uint8_t* px = pixels + static_cast<int64_t>(y) * rowStride;
    uint8_t* g = grey + static_cast<int64_t>(y) * columns;
    for (int x = 0; x < columns; ++x, px += 3) g[x] = std::max(px[0], std::max(px[1], px[2]));
  }
  CartoonGradientCounts counts;
  if (CartoonGradientMagnitudes(grey, rows, columns, 1, magnitude, &counts)) {
    CartoonGradientStatistics(block, magnitude, counts, rows, columns);
  }
  MyDelete(grey);
  MyDelete(magnitude);
}

bool isCartoonWithModel(LVIMAGEPARAM* block, int sensitivity, const cd_model* record) {
  if (block == nullptr || record == nullptr) return false;
  svm_model* model = create_model(record);
  svm_node* nodes = static_cast<svm_node*>(malloc(sizeof(svm_node) * (kCartoonFeatureCount + 1)));
  if (model == nullptr || nodes == nullptr) {
    if (model != nullptr) svm_free_and_destroy_model(&model);
    free(nodes);
    return false;
  }
  for (int i = 0; i < kCartoonFeatureCount; ++i) {
    const int k = record->features[i];
    const double x = k >= 1 && k <= kCartoonDescriptorCount ? block->cartoonDescriptor[k - 1] : 0.0;
    nodes[i].index = k;
    nodes[i].value = CartoonScaleFeature(x, record->ranges[i][0], record->ranges[i][1],
                                         record->lower, record->upper);
  }
  nodes[kCartoonFeatureCount].index = -1;
  nodes[kCartoonFeatureCount].value = 0.0;

  // Sensitivity moves rho toward 6 (fewer clip-art verdicts) or -8, in single precision.
  const float r = record->rho;
  const float s = static_cast<float>(sensitivity);
  const float rho = r + (sensitivity > 0 ? 6.0f - r : r + 8.0f) * s / 100.0f;
  model->rho[0] = rho;

  int prediction;
  double decision = 0.0;
  if (model->param.svm_type == C_SVC && model->nr_class == 2) {
    const double label = svm_predict_values(model, nodes, &decision);
    prediction = label > 0 ? 1 : -1;
  } else {
    prediction = svm_predict(model, nodes) > 0 ? 1 : -1;
  }
  block->cartoonThreshold = rho;
  block->cartoonScore = decision + rho;
  block->cartoonFlag = prediction > 0 ? 1 : 0;
  svm_free_and_destroy_model(&model);
  free(nodes);
  return prediction > 0;
}

bool isCartoon(LVIMAGEPARAM* block, int sensitivity) {
  return isCartoonWithModel(block, sensitivity, &gCDModel);
}

double getCdDescriptor(const LVIMAGEPARAM* block, int k) {
  if (block == nullptr || k < 0 || k >= kCartoonDescriptorCount) return 0.0;
  return block->cartoonDescriptor[k];
}

double integrateHist(const double* values, int i, int w) {
  double sum = values[i];
  if (w < 2) return sum;
  for (int j = -(w / 2); j <= w / 2 - 1; ++j) {
    const int at = i + j;
    if (at >= 0 && at <= 255) sum += values[at];
  }
  return sum;
}

bool is_full_mode(const double* smoothed, int a, int b) {
  // Seven bins below and six above, the centre counted twice.
  const double massA = integrateHist(smoothed, a, 14);
  const double massB = integrateHist(smoothed, b, 14);
  return massA / (21.0 * smoothed[a]) > 0.5 && massA > massB;
}

bool getHistogramMode(const uint64_t* histogram, int* dark, double* weight) {
  *dark = 0;
  *weight = 0.0;
  double sm[256];
  for (int k = 0; k < 256; ++k) {
    const int w = std::min(7, std::min(k, 255 - k));
    double sum = 0.0;
    for (int i = k - w; i <= k + w; ++i) sum += static_cast<double>(histogram[i]);
    sm[k] = sum / (2 * w + 1);
  }
  int highest = 0, second = 0;
  double highestHeight = 0.0, secondHeight = 0.0;
  for (int k = 1; k <= 254; ++k) {
    if (!(sm[k] > sm[k - 1] && sm[k] >= sm[k + 1])) continue;
    if (sm[k] > highestHeight) {
      // The former highest is dropped; it does not become the second.
      highest = k;
      highestHeight = sm[k];
    } else if (sm[k] > secondHeight) {
      second = k;
      secondHeight = sm[k];
    }
  }
  constexpr int kBright = 179;
  if (second == 0) {
    *dark = highest < kBright ? 1 : 0;
    *weight = 1.0;
    return true;
  }
  *weight = 0.5;
  if (highest < kBright && second < kBright) {
    *dark = 1;
  } else if (highest >= kBright && second >= kBright) {
    *dark = 0;
  } else {
    const int brightPeak = highest >= kBright ? highest : second;
    const int darkPeak = highest >= kBright ? second : highest;
    *dark = is_full_mode(sm, brightPeak, darkPeak) ? 0 : 1;
  }
  return true;
}
