// Deep histogram analysis: black levels, white levels and exposure strength tables of the
// analysis copy, measured once for the image as it is (tint index 0) and once for each detected
// cast after that mode's gains (tint index 1 + mode). Runs after the static white level has been
// taken off the copy and after tint detection.
#pragma once

#include <stdint.h>

#include <algorithm>

#include "core/ImageRecords.h"

// Number of tint indices: 0 untinted, 1 + TINTCORRECTION mode.
constexpr int kTintIndices = 5;

// 1 when every table is written; 0 when a work buffer cannot be had or the progress callback
// cancelled (tables of indices finished before the poll may already be written). threads is
// the band count (limited to 1..4); curveType picks the analysis curve (6: the core analysis).
int DeepCalcImageParam8(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads, int curveType,
                        LMVProgressProc progress, void* context);
// The same over 16-bit blobs and 65536 levels; faceStrengthBase is left unchanged.
int DeepCalcImageParam16(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads, int curveType,
                         LMVProgressProc progress, void* context);

// The 8-bit analysis of a blob whose static white level has not been taken off: every sample is
// read as (sample - staticWhite) modulo 256, as the removal leaves it. untintedChannels (the
// red, green and blue histograms, 3 x 256) and untintedBrightest, when given, are counted on the
// copy as it is, every sample at least staticWhite; the untinted pass is then taken from them.
int DeepCalcImageParam8Offset(const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads,
                              int curveType, LMVProgressProc progress, void* context,
                              int staticWhite, const uint64_t* untintedChannels,
                              const uint64_t* untintedBrightest);

// Band workers (thread entries over one DeepBandTask).
void* DeepHistogramTintCorrectionFalse8(void* task);
void* DeepHistogramTintCorrectionTrue8(void* task);
void* DeepHistogramTintCorrectionFalse16(void* task);
void* DeepHistogramTintCorrectionTrue16(void* task);

// The tinted 8-bit sweep of one index over rows of blue, green, red pixels, as the band worker
// runs it: its brightest-level counts and the all-channel corrections of its compressed pixels,
// added to brightest and correction (256 each). gained: the index's gained level of every sample
// value, red, green and blue tables of 256. Lets the sweep's forms be compared directly.
void DeepTintedCounts8(const uint8_t* firstRow, int32_t rows, int32_t width, int32_t rowBytes,
                       const int32_t* gained, uint32_t* brightest, int32_t* correction);

// Integer gains per thousand of one mode: the gains divided by the mean of their largest and
// smallest (single precision), times 1000, truncated.
void DeepTintGainsPerThousand(const float gains[3], int32_t out[3]);

// The second half of DeepTintPixel on already gained values: the highlight compression and the
// clamp (the 8-bit pass gains its samples through tables first).
inline void DeepTintLimit(const int v[3], int overflow, int clampMax, int out[3]) {
  int w[3] = {v[0], v[1], v[2]};
  const int hi = std::max(w[0], std::max(w[1], w[2]));
  if (hi >= overflow) {
    // Keep the middle of the pixel's range and pull its largest channel down to the top level.
    const int lo = std::min(w[0], std::min(w[1], w[2]));
    const float c = static_cast<float>(hi + lo) * 0.5f;
    const int half = static_cast<int>(static_cast<float>(hi) - c);
    const float f = half < 1 ? 0.0f
                             : static_cast<float>(overflow - 1 - static_cast<int>(c)) /
                                   static_cast<float>(half);
    for (int k = 0; k < 3; ++k) {
      w[k] = static_cast<int>(c + (static_cast<float>(w[k]) - c) * f);
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = std::max(std::min(w[k], clampMax), 0);
}

// One pixel of the tinted histograms: integer gains, then highlight compression of a pixel whose
// largest channel reaches `overflow` toward overflow - 1 around the middle of its range, then
// the clamp of every value above `clampMax`. 8-bit: overflow 256, clampMax 255; 16-bit: 65536
// and 65280.
inline void DeepTintPixel(int r, int g, int b, const int32_t G[3], int overflow, int clampMax,
                          int out[3]) {
  const int v[3] = {static_cast<int>(static_cast<int64_t>(r) * G[0] / 1000),
                    static_cast<int>(static_cast<int64_t>(g) * G[1] / 1000),
                    static_cast<int>(static_cast<int64_t>(b) * G[2] / 1000)};
  DeepTintLimit(v, overflow, clampMax, out);
}

// Tables of one tint index from its all-channel histogram C and brightest-channel histogram B.
// The analysis curve A is a gain table over `levels` entries; scratch holds 2 * levels counts.
struct DeepTableResult {
  int32_t black[201];
  int32_t white;
  int32_t strength[3];
  int32_t faceStrength[3];
};
void DeepTablesFromHistograms(const uint64_t* C, const uint64_t* B, int levels, int64_t pixels,
                              const float* curve, bool faceWeighting, uint64_t* scratch,
                              DeepTableResult* out);

// Strength in percent that moves the weighted mean from `before` to `target` when the full curve
// moves it to `after`; 0 for a negative or non-finite result.
int32_t DeepStrength(float target, float before, float after);
