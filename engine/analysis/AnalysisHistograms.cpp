#include "analysis/AnalysisHistograms.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "analysis/AnalysisBands.h"
#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"
#include "noise/NoisePrimitives.h"

namespace {

// Runs the histogram stage over T bands and merges the band results in band order.
template <typename Sample>
bool histogramStage(const LUMIVOIMAGEBLOB* blob, int T, bool descriptors, int levels,
                    Totals* totals, Allocator& memory, uint8_t* grey) {
  const int64_t bandBytes = static_cast<int64_t>(levels) * sizeof(uint32_t);
  uint32_t* bandHists = static_cast<uint32_t*>(memory.alloc(bandBytes * 2 * T));
  uint32_t* bandCells =
      static_cast<uint32_t*>(memory.alloc(static_cast<int64_t>(kColourCells) * sizeof(uint32_t) * T));
  totals->allChannel =
      static_cast<uint64_t*>(memory.alloc(static_cast<int64_t>(levels) * sizeof(uint64_t)));
  totals->brightest =
      static_cast<uint64_t*>(memory.alloc(static_cast<int64_t>(levels) * sizeof(uint64_t)));
  if (bandHists == nullptr || bandCells == nullptr || totals->allChannel == nullptr ||
      totals->brightest == nullptr) {
    return false;
  }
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
    band.saturation = 0.0f;
    band.grey = grey != nullptr && descriptors ? grey + static_cast<int64_t>(first) * blob->width
                                               : nullptr;
    band.greyStride = blob->width;
    band.result = &cells[j];
  }
  RunAnalysisStage(sizeof(Sample) == 1 ? CalcHistogram8 : CalcHistogram16, bands,
                   sizeof(HistogramBand), T, T >= 2, cells);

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

inline void colourCell(int r, int g, int b, int* cell, int* saturation) {
  const int rg = std::max(r, g);
  const int M = std::max(rg, b);
  // Not always the smallest channel: b stands in whenever it is not above max(r, g), which is
  // how the classifier's colour cells were defined.
  const int m = b <= rg ? b : std::min(r, g);
  const int d = M - m;
  // d * 255 / M, 0 for M = 0.
  const int s = static_cast<int>((static_cast<uint64_t>(d * 255) * kReciprocal.value[M]) >> 32);
  // Class 0 below a third of M, 2 above two thirds, else 1; 0 for black.
  const int c = (M != 0 && 3 * d >= M ? 1 : 0) + (3 * d > 2 * M ? 1 : 0);
  // The hue half: which side of the primary the pixel's hue lies on (only for s != 0).
  const int v = M == r ? 129 * (g - b) : (M == g ? 129 * (b - r) + 255 : 129 * (r - g) + 513);
  const int h = s != 0 && v >= d ? 1 : 0;
  // round(4 * M / 255) in integers: 4 * M / 255 never lands on a half, so
  // floor((8 * M + 255) / 510) is the same rounding away from zero.
  const int q = (8 * M + 255) / 510;
  *cell = 9 * q + 3 * c + h + 1;
  *saturation = s;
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

void* CalcHistogram8(void* record) {
  HistogramBand* band = static_cast<HistogramBand*>(record);
  // Counted per channel and merged at the end (see the deep analysis's LevelCounts8); the
  // integer counts do not depend on the order.
  uint32_t channel[3][256];
  uint32_t cells[kColourCells];
  memset(channel, 0, sizeof(channel));
  memset(cells, 0, sizeof(cells));
  uint32_t* B = band->brightest;
  // One single-precision running sum over the band in pixel order, as the classifier expects.
  float saturation = 0.0f;
  for (int32_t y = 0; y < band->rows; ++y) {
    const uint8_t* px = band->firstRow + static_cast<int64_t>(y) * band->rowBytes;
    if (!band->descriptors) {
      for (int32_t x = 0; x < band->width; ++x, px += 3) {
        const int b = px[0], g = px[1], r = px[2];
        ++channel[0][r];
        ++channel[1][g];
        ++channel[2][b];
        ++B[std::max(r, std::max(g, b))];
      }
      continue;
    }
    uint8_t* grey =
        band->grey != nullptr ? band->grey + static_cast<int64_t>(y) * band->greyStride : nullptr;
    for (int32_t x = 0; x < band->width; ++x, px += 3) {
      const int b = px[0], g = px[1], r = px[2];
      const int M = std::max(r, std::max(g, b));
      ++channel[0][r];
      ++channel[1][g];
      ++channel[2][b];
      ++B[M];
      int cell, s;
      colourCell(r, g, b, &cell, &s);
      ++cells[cell];
      saturation += static_cast<float>(s);
      if (grey != nullptr) grey[x] = static_cast<uint8_t>(M);
    }
  }
  uint32_t* C = band->allChannel;
  for (int k = 0; k < 256; ++k) C[k] += channel[0][k] + channel[1][k] + channel[2][k];
  if (band->descriptors) {
    for (int k = 0; k < kColourCells; ++k) band->cells[k] += cells[k];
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
  const int T = ClampAnalysisBands(threads);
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

