#include "analysis/TintDetection.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/ImageRecords.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
#include <immintrin.h>
#endif

namespace {

constexpr int kNeutral = 50;
constexpr int kSurveySteps = 100;

// Colour-ratio code of two levels in (0, 2); 1 when equal, below 1 when plane 0 is larger.
inline float ratioCode(int a, int b) {
  return a >= b ? static_cast<float>(b) / static_cast<float>(a)
                : 2.0f - static_cast<float>(a) / static_cast<float>(b);
}

// Inverse of the ratio code for x = cell / 50: the gain that brings the other plane's level to
// plane 0's.
inline float gainOf(float x) {
  if (x < 1.0f) return 1.0f / x;
  if (x > 1.0f) return 2.0f - x;
  return 1.0f;
}

inline int entriesFor(float percent) {
  return static_cast<int>(percent * static_cast<float>(kTintCellCount) / 100.0f);
}

template <typename Sample>
inline int sampleAt(const void* plane, int64_t offset) {
  return static_cast<const Sample*>(plane)[offset];
}

// Upper bound lowered by a 0.5 % tail clip of the histogram between the low cut and the bound.
int clippedBound(const float* histogram, int lowCut, int upper) {
  int64_t sum = 0;
  for (int j = lowCut; j <= upper; ++j) sum += static_cast<int64_t>(histogram[j]);
  if (sum < 200 || upper <= lowCut) return upper;
  const int64_t tail = sum / 200;
  int64_t accumulated = 0;
  int bound = upper;
  for (int j = upper;; --j) {
    accumulated += static_cast<int64_t>(histogram[j]);
    bound = j - 1;
    if (accumulated >= tail || j - 1 == lowCut) break;
  }
  return bound;
}

float boundSpread(const float* const histograms[3], int lowCut, int cap) {
  const float u0 = static_cast<float>(clippedBound(histograms[0], lowCut, cap));
  const float u1 = static_cast<float>(clippedBound(histograms[1], lowCut, cap));
  const float u2 = static_cast<float>(clippedBound(histograms[2], lowCut, cap));
  return std::max(fabsf(u0 / u1 - 1.0f), fabsf(u0 / u2 - 1.0f));
}

// Scratch of one detection, in one allocation: the cells, the ranked list and the survey table.
struct TintScratch {
  float cells[kTintCellCount];
  float values[kTintCellCount];
  int rows[kTintCellCount];
  int columns[kTintCellCount];
  float survey[kSurveySteps][3];
};

int refuse(float* concentration, float* surveyStart, float* gain0, float* gain1, float* gain2) {
  *concentration = 0.0f;
  *surveyStart = 0.0f;
  *gain0 = 1.0f;
  *gain1 = 1.0f;
  *gain2 = 1.0f;
  return 0;
}

// The cell codes of every pair of 8-bit levels (f_hist_valu_i itself, 0..100), made once:
// two table reads a pixel instead of two quotients.
const uint8_t* byteCellCodes() {
  static const std::unique_ptr<uint8_t[]> codes = [] {
    std::unique_ptr<uint8_t[]> t(new uint8_t[256 * 256]);
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) t[a * 256 + b] = static_cast<uint8_t>(f_hist_valu_i(a, b));
    return t;
  }();
  return codes.get();
}

template <typename Sample>
void countRatios(float* cells, const void* p0, const void* p1, const void* p2, int height,
                 int width, int rowStride, int pixelStep, int step, int mode, int lowCut,
                 const int upper[3]) {
  const uint8_t* codes = sizeof(Sample) == 1 ? byteCellCodes() : nullptr;
  for (int y = 0; y < height; y += step) {
    const int64_t row = static_cast<int64_t>(y) * rowStride;
    for (int x = 0; x < width; x += step) {
      const int64_t at = row + static_cast<int64_t>(x) * pixelStep;
      const int l0 = sampleAt<Sample>(p0, at);
      const int l1 = sampleAt<Sample>(p1, at);
      const int l2 = sampleAt<Sample>(p2, at);
      if (l0 <= lowCut || l1 <= lowCut || l2 <= lowCut) continue;
      if (mode == 2) {
        // Bright near-white pixels stay out; pixels with one or two clipped channels stay in.
        if (l0 > upper[0] && l1 > upper[1] && l2 > upper[2]) continue;
      } else if (l0 > upper[0] || l1 > upper[1] || l2 > upper[2]) {
        continue;
      }
      if (sizeof(Sample) == 1)
        cells[codes[l0 * 256 + l1] * kTintCells + codes[l0 * 256 + l2]] += 1.0f;
      else
        cells[f_hist_valu_i(l0, l1) * kTintCells + f_hist_valu_i(l0, l2)] += 1.0f;
    }
  }
}

template <typename Sample>
void countLevels(float* h0, float* h1, float* h2, const Sample* p0, const Sample* p1,
                 const Sample* p2, int height, int width, int rowStride, int pixelStep,
                 int step) {
  for (int y = 0; y < height; y += step) {
    const int64_t row = static_cast<int64_t>(y) * rowStride;
    for (int x = 0; x < width; x += step) {
      const int64_t at = row + static_cast<int64_t>(x) * pixelStep;
      h0[p0[at]] += 1.0f;
      h1[p1[at]] += 1.0f;
      h2[p2[at]] += 1.0f;
    }
  }
}

// The exchange passes on the three arrays themselves (values that are not numbers, or no
// scratch memory).
void shellSortInPlace(float* values, int* rows, int* columns, int count) {
  for (int gap = count / 2; gap > 0; gap /= 2) {
    int limit = count;
    for (;;) {
      int lastExchange = -1;
      for (int i = 0; i < limit - gap; ++i) {
        if (values[i] > values[i + gap]) {
          std::swap(values[i], values[i + gap]);
          std::swap(rows[i], rows[i + gap]);
          std::swap(columns[i], columns[i + gap]);
          lastExchange = i;
        }
      }
      if (lastExchange < 0) break;
      limit = lastExchange + 1;
      if (limit - gap <= 0) break;
    }
  }
}

// One gap's insertion along its chains (values and their entry numbers side by side).
void insertAlongChains(float* values, int* index, int count, int gap) {
  for (int i = gap; i < count; ++i) {
    const float value = values[i];
    const int entry = index[i];
    int j = i;
    while (j >= gap && values[j - gap] > value) {
      values[j] = values[j - gap];
      index[j] = index[j - gap];
      j -= gap;
    }
    values[j] = value;
    index[j] = entry;
  }
}

#if LMV_CORE_HAVE_AVX512_KERNELS
// insertAlongChains for a gap of 3 and more, sixteen entries at a time (or gap entries where the
// gap is smaller): consecutive entries lie on different chains, so their insertions touch
// different places and may run side by side, each lane going down its own chain with the same
// comparisons; the order of insertions along every chain is kept. One loop exit a block instead
// of one an entry: the exits were what the sort's time went to. No value may be NaN.
// The address of lane 0 of a masked access at entry k: k may be negative when the lanes before
// -k are masked off, so the address is formed as an integer (it is never accessed itself).
template <typename T>
T* laneBase(T* entries, ptrdiff_t k) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(entries) + static_cast<uintptr_t>(k) * sizeof(T));
}

LMV_TARGET_AVX512 void insertAlongChains16(float* values, int* index, int count, int gap) {
  const int lanes = gap < 16 ? gap : 16;
  const __mmask16 block = static_cast<__mmask16>((1u << lanes) - 1);
  for (int i = gap; i < count; i += lanes) {
    const __mmask16 held = count - i >= lanes ? block : static_cast<__mmask16>((1u << (count - i)) - 1);
    const __m512 value = _mm512_maskz_loadu_ps(held, values + i);
    const __m512i entry = _mm512_maskz_loadu_epi32(held, index + i);
    __mmask16 moving = held;
    int j = i;
    while (moving) {
      // Lane l is at j + l: only lanes from gap - j on have an entry gap before them.
      const __mmask16 reach = j >= gap        ? static_cast<__mmask16>(0xFFFF)
                              : gap - j >= 16 ? static_cast<__mmask16>(0)
                                              : static_cast<__mmask16>(0xFFFFu << (gap - j));
      const __mmask16 probe = moving & reach;
      const __m512 before = _mm512_maskz_loadu_ps(probe, laneBase(values, j - gap));
      const __mmask16 larger = _mm512_mask_cmp_ps_mask(probe, before, value, _CMP_GT_OQ);
      const __mmask16 settled = moving & static_cast<__mmask16>(~larger);
      _mm512_mask_storeu_ps(laneBase(values, j), settled, value);
      _mm512_mask_storeu_epi32(laneBase(index, j), settled, entry);
      if (larger) {
        _mm512_mask_storeu_ps(laneBase(values, j), larger, before);
        _mm512_mask_storeu_epi32(laneBase(index, j), larger, _mm512_maskz_loadu_epi32(larger, laneBase(index, j - gap)));
      }
      moving = larger;
      j -= gap;
    }
  }
}
#endif

}  // namespace

int f_hist_valu_i(int a, int b) {
  if (a == 0 && b == 0) return kNeutral;
  return static_cast<int>(50.0f * ratioCode(a, b));
}

float f_calc_dcay_cnst_1(float halfLife) { return logf(2.0f) / halfLife; }

bool f_chan_univ_f(const float* h, float spikeFactor, int bandPercent, int massPercent,
                   int levels) {
  int lo = 0;
  while (lo < levels - 1 && !(h[lo] > 0.5f)) ++lo;
  int hi = levels - 1;
  while (hi > 0 && !(h[hi] > 0.5f)) --hi;
  float interiorTop = 0.0f;
  for (int j = lo + 1; j <= hi - 1; ++j) interiorTop = std::max(interiorTop, h[j]);
  const int n = hi - lo + 1;
  const int k = n * bandPercent / 100;
  auto sum = [&](int from, int to) {
    float s = 0.0f;
    from = std::max(from, 0);
    to = std::min(to, levels - 1);
    for (int j = from; j <= to; ++j) s += h[j];
    return s;
  };
  const float lowBand = sum(lo, lo + k);
  const float highBand = sum(hi - k, hi);
  const float middle = sum(lo + k + 1, hi - 1 - k);
  const float threshold = (middle + highBand + lowBand) * static_cast<float>(massPercent) / 100.0f;
  return (lowBand >= threshold && h[lo] > spikeFactor * interiorTop) ||
         (highBand >= threshold && h[hi] > spikeFactor * interiorTop);
}

namespace {

// row[c] += a * neighbour[c] along a row of cells: the same single-precision product and sum
// per cell in four lanes.
void addScaledRow(float* row, const float* neighbour, float a) {
  int c = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(a);
  for (; c + 4 <= kTintCells; c += 4)
    _mm_storeu_ps(row + c, _mm_add_ps(_mm_loadu_ps(row + c), _mm_mul_ps(scale, _mm_loadu_ps(neighbour + c))));
#endif
  for (; c < kTintCells; ++c) row[c] += a * neighbour[c];
}

}  // namespace

void s_filt_hist_ha(float* cells, float halfLife) {
  const float a = expf(-f_calc_dcay_cnst_1(halfLife));
  // Each step reads its neighbour as already updated; nothing is normalised.
  for (int r = 0; r < kTintCells; ++r) {
    float* row = cells + r * kTintCells;
    for (int j = 1; j < kTintCells; ++j) row[j] += a * row[j - 1];
    for (int j = kTintCells - 2; j >= 0; --j) row[j] += a * row[j + 1];
  }
  // The columns' passes row by row, all columns at once: each cell still takes the same
  // neighbour's value, so the results are those of one column after another, and the inner loop
  // runs along memory.
  for (int r = 1; r < kTintCells; ++r) addScaledRow(cells + r * kTintCells, cells + (r - 1) * kTintCells, a);
  for (int r = kTintCells - 2; r >= 0; --r) addScaledRow(cells + r * kTintCells, cells + (r + 1) * kTintCells, a);
}

void ShellSort(float* values, int* rows, int* columns, int count) {
  if (count <= 1) return;
  // Each gap's repeated exchange passes end when every chain of entries gap apart is in order,
  // and an exchange needs a strictly larger value in front, so equal values never pass each
  // other: each gap leaves each chain stably sorted, which is unique. Insertion along the
  // chains gives that same arrangement with far fewer steps. Which entries move depends on the
  // values alone, so each value travels with its entry number and the rows and columns follow
  // at the end. A value that is not a number compares unlike any order: then the exchange
  // passes themselves run.
  bool ordered = true;
  for (int i = 0; i < count && ordered; ++i) ordered = values[i] == values[i];
  int* index = ordered ? static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(count))) : nullptr;
  int* original = ordered ? static_cast<int*>(malloc(sizeof(int) * 2 * static_cast<size_t>(count)))
                          : nullptr;
  if (index == nullptr || original == nullptr) {
    free(index);
    free(original);
    shellSortInPlace(values, rows, columns, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    index[i] = i;
    original[2 * i] = rows[i];
    original[2 * i + 1] = columns[i];
  }
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wide = CoreWideVectorPathEnabled();
#endif
  for (int gap = count / 2; gap > 0; gap /= 2) {
#if LMV_CORE_HAVE_AVX512_KERNELS
    if (wide && gap >= 3) {
      insertAlongChains16(values, index, count, gap);
      continue;
    }
#endif
    insertAlongChains(values, index, count, gap);
  }
  for (int i = 0; i < count; ++i) {
    rows[i] = original[2 * index[i]];
    columns[i] = original[2 * index[i] + 1];
  }
  free(index);
  free(original);
}

void s_sort_re2d_ha(const float* cells, float* values, int* rows, int* columns) {
  for (int r = 0; r < kTintCells; ++r) {
    for (int c = 0; c < kTintCells; ++c) {
      const int i = r * kTintCells + c;
      values[i] = cells[i];
      rows[i] = r;
      columns[i] = c;
    }
  }
  ShellSort(values, rows, columns, kTintCellCount);
}

float f_pcnt_1st__quad_1(const float* cells) {
  double quadrant = 0.0;
  double total = 0.0;
  for (int r = 0; r < kTintCells; ++r) {
    for (int c = 0; c < kTintCells; ++c) {
      const double v = cells[r * kTintCells + c];
      total += v;
      if (r <= kNeutral && c <= kNeutral) quadrant += v;
    }
  }
  return total > 0.0 ? static_cast<float>(quadrant / total) : 0.0f;
}

void SurveyMultiplier2(const int* rows, const int* columns, float percentA, float percentB,
                       float* gain0, float* gain1, float* gain2) {
  const int nRows = entriesFor(percentA);
  const int nColumns = entriesFor(percentB);
  int leastRow = 100, greatestRow = 0, leastColumn = 100, greatestColumn = 0;
  for (int i = 0; i < nRows; ++i) {
    leastRow = std::min(leastRow, rows[i]);
    greatestRow = std::max(greatestRow, rows[i]);
  }
  for (int i = 0; i < nColumns; ++i) {
    leastColumn = std::min(leastColumn, columns[i]);
    greatestColumn = std::max(greatestColumn, columns[i]);
  }
  *gain0 = 1.0f;
  if (leastRow <= kNeutral && kNeutral <= greatestRow && leastColumn <= kNeutral &&
      kNeutral <= greatestColumn) {
    *gain1 = 1.0f;
    *gain2 = 1.0f;
    return;
  }
  // The surveyed cell nearest the neutral centre; the first one on a tie.
  const int n = std::max(nRows, 1);
  int best = 0;
  int bestDistance = -1;
  for (int i = 0; i < n; ++i) {
    const int dr = rows[i] - kNeutral;
    const int dc = columns[i] - kNeutral;
    const int distance = dr * dr + dc * dc;
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  const float x1 = std::min(std::max(static_cast<float>(rows[best]) / 50.0f, 0.2f), 1.8f);
  const float x2 = std::min(std::max(static_cast<float>(columns[best]) / 50.0f, 0.2f), 1.8f);
  *gain1 = gainOf(x1);
  *gain2 = gainOf(x2);
}

void SurveyMultiplier5(const int* rows, const int* columns, float percent, float /*unused*/,
                       float* gain0, float* gain1, float* gain2) {
  const int n = std::max(entriesFor(percent), 1);
  int leastRow = 100, greatestRow = 0, leastColumn = 100, greatestColumn = 0;
  for (int i = 0; i < n; ++i) {
    leastRow = std::min(leastRow, rows[i]);
    greatestRow = std::max(greatestRow, rows[i]);
    leastColumn = std::min(leastColumn, columns[i]);
    greatestColumn = std::max(greatestColumn, columns[i]);
  }
  enum Side { kAbove, kBelow, kSpanning };
  auto side = [](int least, int greatest) {
    if (least >= kNeutral + 1) return kAbove;
    if (greatest < kNeutral) return kBelow;
    return kSpanning;
  };
  const Side rowSide = side(leastRow, greatestRow);
  const Side columnSide = side(leastColumn, greatestColumn);
  float g1 = 1.0f;
  float g2 = 1.0f;
  // Casts that pull the two planes to opposite sides are left alone.
  const bool opposite = (rowSide == kAbove && columnSide == kBelow) ||
                        (rowSide == kBelow && columnSide == kAbove);
  if (!opposite) {
    if (rowSide == kAbove) g1 = gainOf(static_cast<float>(leastRow) / 50.0f);
    if (rowSide == kBelow) g1 = gainOf(static_cast<float>(greatestRow) / 50.0f);
    if (columnSide == kAbove) g2 = gainOf(static_cast<float>(leastColumn) / 50.0f);
    if (columnSide == kBelow) g2 = gainOf(static_cast<float>(greatestColumn) / 50.0f);
  }
  *gain0 = 1.0f;
  *gain1 = g1;
  *gain2 = g2;
}

void SurveyMultiplier7(const float* values, const int* rows, const int* columns, float* gain0,
                       float* gain1, float* gain2) {
  float weightedRows = 0.0f;
  float weightedColumns = 0.0f;
  float total = 0.0f;
  for (int i = 0; i < kTintCellCount; ++i) {
    weightedRows += values[i] * static_cast<float>(rows[i]);
    weightedColumns += values[i] * static_cast<float>(columns[i]);
    total += values[i];
  }
  const float rowCentre = weightedRows / total;
  const float columnCentre = weightedColumns / total;
  *gain0 = 1.0f;
  *gain1 = gainOf(rowCentre / 50.0f);
  *gain2 = gainOf(columnCentre / 50.0f);
}

namespace {

struct TintOutputs {
  float* concentration;
  float* surveyStart;
  float* gain0;
  float* gain1;
  float* gain2;
};

int refuse(const TintOutputs& out) {
  return refuse(out.concentration, out.surveyStart, out.gain0, out.gain1, out.gain2);
}

// Steps 1 to 7 of one mode: true with the ranked entries in *ranked (scratch released with
// `release`), or false with the mode's verdict in *verdict and its outputs written. Modes 0, 1
// and 3 rank the same cells (only mode 2 counts pixels with clipped channels and may stop at
// step 5).
bool rankCells(const void* plane0, const void* plane1, const void* plane2, int height, int width,
               int rowStride, int pixelStep, int mode, int samplingStep,
               const float* const histograms[3], int bins, int cap, Allocator& release,
               TintScratch** ranked, const TintOutputs& out, int* verdict) {
  const bool deep = bins == 65536;
  const int scale = deep ? 256 : 1;
  const int lowCut = 30 * scale;  // exclusive

  // 1. A histogram dominated by a spike at one end of its range is not a colour distribution.
  for (int k = 0; k < 3; ++k) {
    if (f_chan_univ_f(histograms[k], 1.3f, 30, 70, bins)) {
      *verdict = refuse(out);
      return false;
    }
  }

  // 2. One plane alone clipped and brightest: a light source, not a cast.
  int top[3];
  double mean[3];
  for (int k = 0; k < 3; ++k) {
    const float* h = histograms[k];
    int t = bins - 1;
    while (t > 0 && !(h[t] >= 1.0f)) --t;
    top[k] = t;
    double sum = 0.0;
    for (int j = 0; j < bins; ++j) sum += static_cast<double>(j) * h[j];
    mean[k] = sum;
  }
  for (int k = 0; k < 3; ++k) {
    const int a = (k + 1) % 3;
    const int b = (k + 2) % 3;
    if (top[k] == bins - 1 && top[a] < cap && top[b] < cap && mean[k] > mean[a] &&
        mean[k] > mean[b]) {
      *verdict = refuse(out);
      return false;
    }
  }

  // 3. Upper window bounds.
  const int upper[3] = {cap, cap, cap};

  TintScratch* scratch = static_cast<TintScratch*>(AllocBuffer(sizeof(TintScratch)));
  if (scratch == nullptr) {
    *verdict = refuse(out);
    return false;
  }
  release.add(scratch);
  float* cells = scratch->cells;

  // 4. Colour-ratio histogram over the sampled pixels inside the level window.
  memset(cells, 0, sizeof(scratch->cells));
  if (deep) {
    countRatios<uint16_t>(cells, plane0, plane1, plane2, height, width, rowStride, pixelStep,
                          samplingStep, mode, lowCut, upper);
  } else {
    countRatios<uint8_t>(cells, plane0, plane1, plane2, height, width, rowStride, pixelStep,
                         samplingStep, mode, lowCut, upper);
  }
  bool empty = true;
  for (int i = 0; i < kTintCellCount && empty; ++i) empty = cells[i] == 0.0f;
  if (empty) {
    // No sampled pixel inside the window: nothing to measure a cast on.
    *verdict = refuse(out);
    return false;
  }

  // 5. Conservative mode leaves images whose plane 0 dominates almost everywhere alone.
  if (mode == 2 && f_pcnt_1st__quad_1(cells) > 0.9999f) {
    *out.gain0 = 1.0f;
    *out.gain1 = 1.0f;
    *out.gain2 = 1.0f;
    *verdict = 0;
    return false;
  }

  // 6. and 7. Smooth, rank ascending, then reverse so that entry 0 is the peak.
  s_filt_hist_ha(cells, 1.5f);
  s_sort_re2d_ha(cells, scratch->values, scratch->rows, scratch->columns);
  std::reverse(scratch->values, scratch->values + kTintCellCount);
  std::reverse(scratch->rows, scratch->rows + kTintCellCount);
  std::reverse(scratch->columns, scratch->columns + kTintCellCount);
  *ranked = scratch;
  return true;
}

// The gains of planes 1 and 2 held short of carrying the plane's mean level past plane 0's. The
// peak of the colour-ratio histogram is the scene's most common colour, which need not be the
// light's: neutralising an autumn wood's leaves or a blue dusk turns everything less saturated
// than them into the opposite colour, the image's average with it. A gain that moves its plane's
// mean toward plane 0's stops where the two are even. A gain that moves it away (a cool cast on
// a scene warm on average, whose peak is the cast's neutral) crosses nothing and stays. The three
// histograms count the same pixels, so the level sums stand for the means.
void holdShortOfNeutral(const float* const histograms[3], int bins, float* gain1, float* gain2) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k)
    for (int j = 1; j < bins; ++j) sum[k] += static_cast<double>(j) * histograms[k][j];
  float* const gains[2] = {gain1, gain2};
  for (int k = 1; k < 3; ++k) {
    float& g = *gains[k - 1];
    if (!(sum[k] > 0.0)) continue;  // a plane at zero throughout stays there under any gain
    const float even = static_cast<float>(sum[0] / sum[k]);  // the gain that evens the means
    if (g > 1.0f && even > 1.0f) g = std::min(g, even);
    else if (g < 1.0f && even < 1.0f) g = std::max(g, even);
  }
}

// Steps 8 to 12 of one mode on ranked entries, which it only reads (it writes the survey table).
int surveyRanked(TintScratch* scratch, int mode, int windowWidening, const float* const histograms[3],
                 int bins, int cap, Allocator& release, const TintOutputs& out) {
  const int lowCut = 30 * (bins == 65536 ? 256 : 1);
  const int upper[3] = {cap, cap, cap};
  const float* values = scratch->values;
  const int* rows = scratch->rows;
  const int* columns = scratch->columns;

  // 8. Mass of the whole histogram and of its 102 largest cells.
  float total = 0.0f;
  for (int i = 0; i < kTintCellCount; ++i) total += values[i];
  float topMass = 0.0f;
  for (int i = 0; i <= 101; ++i) topMass += values[i];

  // 9. Strongest mode: the centroid decides.
  if (mode == 3) {
    SurveyMultiplier7(values, rows, columns, out.gain0, out.gain1, out.gain2);
    holdShortOfNeutral(histograms, bins, out.gain1, out.gain2);
    return 1;
  }

  // 10. Survey, widened by 0.1 % of the cells per step. The step is accumulated by repeated
  // single-precision additions, as the verdicts were calibrated with.
  const float lo = 0.3f - 0.02f * static_cast<float>(windowWidening);
  const float hi = 0.7f + 0.02f * static_cast<float>(windowWidening);
  float concentrated = topMass / total;
  concentrated = std::min(concentrated, hi);
  concentrated = std::max(concentrated, lo);
  const float start = mode == 2 ? 2.5f - 2.0f * (concentrated - lo) / (hi - lo) : 0.1f;
  *out.concentration = concentrated;
  *out.surveyStart = start;
  float percent = start;
  for (int i = 0; i < kSurveySteps; ++i) {
    float* g = scratch->survey[i];
    if (mode == 0) {
      SurveyMultiplier2(rows, columns, percent, percent, &g[0], &g[1], &g[2]);
    } else {
      SurveyMultiplier5(rows, columns, percent, percent, &g[0], &g[1], &g[2]);
    }
    percent += 0.1f;
  }

  // 11. Tolerance from how far the planes' bright ends disagree.
  float tolerance;
  if (mode == 0) {
    tolerance = boundSpread(histograms, lowCut, upper[0]);
  } else {
    float* logs = static_cast<float*>(AllocBuffer(3 * bins * static_cast<int>(sizeof(float))));
    if (logs == nullptr) return refuse(out);
    release.add(logs);
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < bins; ++j) logs[k * bins + j] = logf(1.0f + histograms[k][j]);
    }
    const float* const logHistograms[3] = {logs, logs + bins, logs + 2 * bins};
    tolerance = boundSpread(logHistograms, lowCut, cap);
    if (mode == 2) tolerance = std::min(tolerance, boundSpread(histograms, lowCut, cap));
  }

  // 12. The narrowest survey whose gains stay within twice the tolerance; else the peak alone.
  int chosen = 0;
  const float limit = 2.0f * tolerance;
  for (int i = 0; i < kSurveySteps; ++i) {
    const float* g = scratch->survey[i];
    if (fabsf(g[1] - 1.0f) <= limit && fabsf(g[2] - 1.0f) <= limit) {
      chosen = i;
      break;
    }
  }
  *out.gain0 = scratch->survey[chosen][0];
  *out.gain1 = scratch->survey[chosen][1];
  *out.gain2 = scratch->survey[chosen][2];
  holdShortOfNeutral(histograms, bins, out.gain1, out.gain2);
  return 1;
}

}  // namespace

int TintCoreCommon(const void* plane0, const void* plane1, const void* plane2, int height,
                   int width, int rowStride, int pixelStep, int mode, int windowWidening,
                   int /*reserved*/, float* concentration, float* surveyStart, float* gain0,
                   float* gain1, float* gain2, int samplingStep, const float* histogram0,
                   const float* histogram1, const float* histogram2, int bins, int cap) {
  const float* const histograms[3] = {histogram0, histogram1, histogram2};
  const TintOutputs out{concentration, surveyStart, gain0, gain1, gain2};
  Allocator release;
  TintScratch* ranked = nullptr;
  int verdict = 0;
  if (!rankCells(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, samplingStep, histograms,
                 bins, cap, release, &ranked, out, &verdict))
    return verdict;
  return surveyRanked(ranked, mode, windowWidening, histograms, bins, cap, release, out);
}

namespace {

constexpr int kCap8 = 245;
constexpr int kCap16 = 62720;

int tint8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int height, int width,
          int rowStride, int pixelStep, int mode, int widening, int reserved, float* concentration,
          float* surveyStart, float* gain0, float* gain1, float* gain2, int step) {
  float h0[256], h1[256], h2[256];
  memset(h0, 0, sizeof(h0));
  memset(h1, 0, sizeof(h1));
  memset(h2, 0, sizeof(h2));
  countLevels<uint8_t>(h0, h1, h2, p0, p1, p2, height, width, rowStride, pixelStep, step);
  return TintCoreCommon(p0, p1, p2, height, width, rowStride, pixelStep, mode, widening, reserved,
                        concentration, surveyStart, gain0, gain1, gain2, step, h0, h1, h2, 256,
                        kCap8);
}

int tint16(const uint16_t* p0, const uint16_t* p1, const uint16_t* p2, int height, int width,
           int rowStride, int pixelStep, int mode, int widening, int reserved,
           float* concentration, float* surveyStart, float* gain0, float* gain1, float* gain2,
           int step) {
  constexpr int kBytes = 65536 * static_cast<int>(sizeof(float));
  Allocator release;
  float* h0 = static_cast<float*>(release.add(AllocBuffer(kBytes)));
  float* h1 = static_cast<float*>(release.add(AllocBuffer(kBytes)));
  float* h2 = static_cast<float*>(release.add(AllocBuffer(kBytes)));
  if (h0 == nullptr || h1 == nullptr || h2 == nullptr) {
    return refuse(concentration, surveyStart, gain0, gain1, gain2);
  }
  memset(h0, 0, kBytes);
  memset(h1, 0, kBytes);
  memset(h2, 0, kBytes);
  countLevels<uint16_t>(h0, h1, h2, p0, p1, p2, height, width, rowStride, pixelStep, step);
  return TintCoreCommon(p0, p1, p2, height, width, rowStride, pixelStep, mode, widening, reserved,
                        concentration, surveyStart, gain0, gain1, gain2, step, h0, h1, h2, 65536,
                        kCap16);
}

}  // namespace

int TintCore8(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
              int width, int rowStride, int pixelStep, int mode, int windowWidening, int reserved,
              float* concentration, float* surveyStart, float* gain0, float* gain1, float* gain2) {
  return tint8(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, windowWidening,
               reserved, concentration, surveyStart, gain0, gain1, gain2, 1);
}

int TintCore8Quad(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
                  int width, int rowStride, int pixelStep, int mode, int windowWidening,
                  int reserved, float* concentration, float* surveyStart, float* gain0,
                  float* gain1, float* gain2) {
  return tint8(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, windowWidening,
               reserved, concentration, surveyStart, gain0, gain1, gain2, 8);
}

int TintCore16(const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2, int height,
               int width, int rowStride, int pixelStep, int mode, int windowWidening,
               int reserved, float* concentration, float* surveyStart, float* gain0,
               float* gain1, float* gain2) {
  return tint16(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, windowWidening,
                reserved, concentration, surveyStart, gain0, gain1, gain2, 1);
}

int TintCore16Quad(const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2,
                   int height, int width, int rowStride, int pixelStep, int mode,
                   int windowWidening, int reserved, float* concentration, float* surveyStart,
                   float* gain0, float* gain1, float* gain2) {
  return tint16(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, windowWidening,
                reserved, concentration, surveyStart, gain0, gain1, gain2, 8);
}

void TintCore8Modes(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
                    int width, int rowStride, int pixelStep, int windowWidening, int reserved,
                    float concentration[4], float surveyStart[4], float gains[4][3], int verdicts[4]) {
  (void)reserved;
  float h0[256], h1[256], h2[256];
  memset(h0, 0, sizeof(h0));
  memset(h1, 0, sizeof(h1));
  memset(h2, 0, sizeof(h2));
  countLevels<uint8_t>(h0, h1, h2, plane0, plane1, plane2, height, width, rowStride, pixelStep, 1);
  const float* const histograms[3] = {h0, h1, h2};
  Allocator release;
  TintScratch* shared = nullptr;  // the ranking of modes 0, 1 and 3
  bool sharedTried = false, sharedRanked = false;
  for (int mode = 0; mode < 4; ++mode) {
    const TintOutputs out{&concentration[mode], &surveyStart[mode], &gains[mode][0], &gains[mode][1],
                          &gains[mode][2]};
    TintScratch* ranked = nullptr;
    bool ready;
    if (mode == 2) {
      ready = rankCells(plane0, plane1, plane2, height, width, rowStride, pixelStep, 2, 1, histograms, 256, kCap8,
                        release, &ranked, out, &verdicts[mode]);
    } else if (!sharedTried) {
      sharedTried = true;
      sharedRanked = rankCells(plane0, plane1, plane2, height, width, rowStride, pixelStep, mode, 1, histograms,
                               256, kCap8, release, &shared, out, &verdicts[mode]);
      ready = sharedRanked;
      ranked = shared;
    } else if (sharedRanked) {
      ready = true;
      ranked = shared;
    } else {
      // Every way the shared ranking stops is a refusal, the same for each of its modes.
      verdicts[mode] = refuse(out);
      ready = false;
    }
    if (ready) verdicts[mode] = surveyRanked(ranked, mode, windowWidening, histograms, 256, kCap8, release, out);
  }
}

namespace {

template <typename Sample, typename Add>
void addToPlanes(Sample* p0, Sample* p1, Sample* p2, int height, int width, int pixelStep,
                 int rowStride, Add add) {
  if (height < 1 || width < 1) return;
  Sample* const planes[3] = {p0, p1, p2};
  for (Sample* plane : planes) {
    for (int y = 0; y < height; ++y) {
      Sample* row = plane + static_cast<int64_t>(y) * rowStride;
      for (int x = 0; x < width; ++x) {
        Sample& s = row[static_cast<int64_t>(x) * pixelStep];
        s = add(s);
      }
    }
  }
}

}  // namespace

void ApplyDeltaToImage8(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int height, int width,
                        int pixelStep, int rowStride, int delta) {
  // Modulo 256 on purpose: adding d and later -d restores every sample exactly.
  addToPlanes(plane0, plane1, plane2, height, width, pixelStep, rowStride,
              [delta](uint8_t s) { return static_cast<uint8_t>(s + delta); });
}

void ApplyDeltaToImage16(uint16_t* plane0, uint16_t* plane1, uint16_t* plane2, int height,
                         int width, int pixelStep, int rowStride, int delta) {
  addToPlanes(plane0, plane1, plane2, height, width, pixelStep, rowStride,
              [delta](uint16_t s) { return static_cast<uint16_t>(s + delta); });
}

void ApplyDeltaToImageF(float* plane0, float* plane1, float* plane2, int height, int width,
                        int pixelStep, int rowStride, int delta) {
  const float d = static_cast<float>(delta);
  addToPlanes(plane0, plane1, plane2, height, width, pixelStep, rowStride,
              [d](float s) { return s + d; });
}

void ApplyDeltaToImage(void* plane0, void* plane1, void* plane2, int height, int width,
                       int pixelStep, int rowStride, int delta, int bits) {
  switch (bits) {
    case 8:
      ApplyDeltaToImage8(static_cast<uint8_t*>(plane0), static_cast<uint8_t*>(plane1),
                         static_cast<uint8_t*>(plane2), height, width, pixelStep, rowStride, delta);
      break;
    case 16:
      ApplyDeltaToImage16(static_cast<uint16_t*>(plane0), static_cast<uint16_t*>(plane1),
                          static_cast<uint16_t*>(plane2), height, width, pixelStep, rowStride,
                          delta);
      break;
    case 32:
      ApplyDeltaToImageF(static_cast<float*>(plane0), static_cast<float*>(plane1),
                         static_cast<float*>(plane2), height, width, pixelStep, rowStride, delta);
      break;
    default:
      break;
  }
}
