#include "imaging/ColorCalc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/DeepHistogram.h"
#include "analysis/TintDetection.h"
#include "core/ToneCurves.h"
#include "core/WorkerThread.h"

namespace {

// Sample width of one analysis: levels, the overflow that triggers highlight compression, the
// analysis curve's breakpoint and the three brightness targets.
struct Depth {
  int levels;
  int breakpoint;
  float targets[3];
};
constexpr Depth kDepth8 = {256, 12, {140.25f, 153.0f, 165.75f}};
constexpr Depth kDepth16 = {65536, 3072, {36044.25f, 39321.0f, 42597.75f}};

// Work tables of one analysis: four weighted brightest-channel histograms, the analysis curve
// with its companion table, and the weighted and remapped 64-bit counts.
struct Tables {
  float* histograms;
  float* curve;
  float* curveScratch;
  uint64_t* counts;
};

bool validBlob(const LUMIVOIMAGEBLOB* blob, const ColorCalcRecord* record, int bitDepth, int bytesPerSample) {
  if (blob == nullptr || record == nullptr || blob->pixels == nullptr) return false;
  if (blob->bitDepth != bitDepth || blob->width < 1 || blob->height < 1) return false;
  return static_cast<int64_t>(blob->rowBytes) >= static_cast<int64_t>(blob->width) * 3 * bytesPerSample;
}

// Adds delta to the three samples of every pixel modulo the sample range, so that taking the
// static white level off and adding it back restores the blob exactly.
template <typename Sample>
void shiftSamples(Sample* pixels, int width, int height, int rowStep, int delta) {
  for (int y = 0; y < height; ++y) {
    Sample* p = pixels + static_cast<int64_t>(y) * rowStep;
    for (int i = 0; i < 3 * width; ++i) p[i] = static_cast<Sample>(p[i] + delta);
  }
}

// Exposure strength in percent: the share of the full curve that moves the weighted mean to the
// target, single precision throughout; negative and undefined values (the curve does not move
// the mean) give 0.
int32_t strengthFor(float target, float before, float after) {
  const float v = (target - before) * 200.0f / (after - before) * 0.5f;
  if (!std::isfinite(v) || v < 0.0f) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(v);
}

template <typename Sample>
void analyse(LUMIVOIMAGEBLOB* blob, ColorCalcRecord* record, const Depth& depth, const Tables& tables) {
  const int W = blob->width, H = blob->height;
  const int rowStep = blob->rowBytes / static_cast<int>(sizeof(Sample));
  Sample* pixels = reinterpret_cast<Sample*>(blob->pixels);
  const int L = depth.levels;
  const int whiteMask = L - 1;  // low 8 or 16 bits of the static white level
  const int white = record->staticWhite & whiteMask;

  shiftSamples(pixels, W, H, rowStep, -white);

  // Tint per mode on the full-resolution planes (red, green, blue of blue-green-red pixels).
  int32_t gains[4][3];
  for (int t = 0; t < 4; ++t) {
    float concentration = 0.0f, surveyStart = 0.0f;
    int verdict;
    if (sizeof(Sample) == 1) {
      const uint8_t* px = reinterpret_cast<const uint8_t*>(pixels);
      verdict = TintCore8(px + 2, px + 1, px, H, W, rowStep, 3, t, 10, 0, &concentration, &surveyStart,
                          &record->redGain[t], &record->greenGain[t], &record->blueGain[t]);
    } else {
      const uint16_t* px = reinterpret_cast<const uint16_t*>(pixels);
      verdict = TintCore16(px + 2, px + 1, px, H, W, rowStep, 3, t, 10, 0, &concentration, &surveyStart,
                           &record->redGain[t], &record->greenGain[t], &record->blueGain[t]);
    }
    record->tintDetected[t] = verdict;
    if (verdict == 0) {
      gains[t][0] = gains[t][1] = gains[t][2] = 1000;
    } else {
      const float g[3] = {record->redGain[t], record->greenGain[t], record->blueGain[t]};
      DeepTintGainsPerThousand(g, gains[t]);
    }
  }

  // Centre weights: a row part and a column part per 64-pixel block, summed per pixel (the same
  // single-precision steps as ColorCalcWeight; no tables, so the 8-bit analysis allocates nothing).
  const int CH = H / 128, CW = W / 128;
  const bool centred = CH > 0 && CW > 0;
  const int usedRows = centred ? H / 64 * 64 : H, usedColumns = centred ? W / 64 * 64 : W;
  auto part = [](int block, int centre) {
    return static_cast<float>(centre - std::abs(block - centre)) / static_cast<float>(centre);
  };

  float* hist = tables.histograms;
  std::memset(hist, 0, sizeof(float) * 4 * static_cast<size_t>(L));
  const int overflow = L, clampMax = L - 1;
  for (int y = 0; y < usedRows; ++y) {
    const float rowPart = centred ? part(y / 64, CH) : 0.0f;
    const Sample* p = pixels + static_cast<int64_t>(y) * rowStep;
    for (int x = 0; x < usedColumns; ++x, p += 3) {
      const float weight = centred ? 2.0f * (rowPart + part(x / 64, CW)) : 1.0f;
      const int r = p[2], g = p[1], b = p[0];
      for (int t = 0; t < 4; ++t) {
        int v[3];
        DeepTintPixel(r, g, b, gains[t], overflow, clampMax, v);
        const int top = v[0] > v[1] ? (v[0] > v[2] ? v[0] : v[2]) : (v[1] > v[2] ? v[1] : v[2]);
        hist[static_cast<size_t>(t) * L + top] += weight;
      }
    }
  }

  s_vfsp_dual_cor5_univ_1a(tables.curve, tables.curveScratch, depth.breakpoint, 1, 100, 0.0f, L);
  const float* A = tables.curve;
  uint64_t* Q = tables.counts;
  uint64_t* R = tables.counts + L;
  const float fl = static_cast<float>(L);
  for (int t = 0; t < 4; ++t) {
    const float* h = hist + static_cast<size_t>(t) * L;
    for (int k = 0; k < L; ++k) {
      Q[k] = static_cast<uint64_t>((1.5f - static_cast<float>(k) / fl) * h[k]);
    }
    const float before = CalcWeightedAvg(Q, L);
    std::memset(R, 0, sizeof(uint64_t) * static_cast<size_t>(L));
    for (int k = 0; k < L; ++k) {
      const float moved = static_cast<float>(k) * A[k];
      int to = moved >= static_cast<float>(L - 1) ? L - 1 : static_cast<int>(moved);
      if (to < 0) to = 0;
      R[to] += Q[k];
    }
    const float after = CalcWeightedAvg(R, L);
    for (int a = 0; a < 3; ++a) record->strength[t][a] = strengthFor(depth.targets[a], before, after);
  }

  shiftSamples(pixels, W, H, rowStep, white);
}

}  // namespace

float ColorCalcWeight(int x, int y, int width, int height) {
  const int CH = height / 128, CW = width / 128;
  if (CH == 0 || CW == 0) return 1.0f;
  const int by = y / 64, bx = x / 64;
  if (by >= height / 64 || bx >= width / 64) return 0.0f;
  return 2.0f * (static_cast<float>(CH - std::abs(by - CH)) / static_cast<float>(CH) +
                 static_cast<float>(CW - std::abs(bx - CW)) / static_cast<float>(CW));
}

int ColorCalc8(LUMIVOIMAGEBLOB* blob, ColorCalcRecord* record) {
  if (!validBlob(blob, record, 0, 1)) return 0;
  // 4 KiB of histograms and 6 KiB of curve and counts: small enough for the stack.
  float histograms[4 * 256];
  float curve[256], curveScratch[256];
  uint64_t counts[2 * 256];
  analyse<uint8_t>(blob, record, kDepth8, Tables{histograms, curve, curveScratch, counts});
  return 1;
}

int ColorCalc16(LUMIVOIMAGEBLOB* blob, ColorCalcRecord* record) {
  if (!validBlob(blob, record, 1, 2)) return 0;
  const int L = kDepth16.levels;
  Allocator memory;
  Tables tables;
  tables.histograms = static_cast<float*>(memory.add(AllocBuffer(static_cast<int32_t>(4 * L * sizeof(float)))));
  tables.curve = static_cast<float*>(memory.add(AllocBuffer(static_cast<int32_t>(L * sizeof(float)))));
  tables.curveScratch = static_cast<float*>(memory.add(AllocBuffer(static_cast<int32_t>(L * sizeof(float)))));
  tables.counts = static_cast<uint64_t*>(memory.add(AllocBuffer(static_cast<int32_t>(2 * L * sizeof(uint64_t)))));
  if (tables.histograms == nullptr || tables.curve == nullptr || tables.curveScratch == nullptr ||
      tables.counts == nullptr) {
    return 0;
  }
  analyse<uint16_t>(blob, record, kDepth16, tables);
  return 1;
}
