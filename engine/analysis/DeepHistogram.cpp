#include "analysis/DeepHistogram.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "analysis/AnalysisBands.h"
#include "core/ToneCurves.h"
#include "core/WorkerThread.h"
#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
#include <immintrin.h>
#endif

namespace {

// Depth-dependent constants of the analysis.
struct DeepDepth {
  int levels;
  int overflow;   // a tinted channel at or above this is compressed
  int clampMax;   // every tinted value above this is limited to it
  int cor5Break;
  int cor11Break;
  int cor20Break;
};

const DeepDepth kDepth8 = {256, 256, 255, 4, 4, 12};
const DeepDepth kDepth16 = {65536, 65536, 65280, 1024, 1024, 3072};

// One band of one pass. Band histograms are 32-bit: a band holds fewer than 2^32 / 3 pixels.
struct DeepBandTask {
  const uint8_t* firstRow;  // blue of the band's first pixel
  int32_t rows;
  int32_t width;
  int32_t rowBytes;
  int32_t levels;
  int32_t overflow;
  int32_t clampMax;
  bool tinted[kTintIndices];
  int32_t gains[kTintIndices][3];  // per thousand, tinted indices only
  int32_t offset;                  // 8-bit: levels read as (sample - offset) modulo 256
  const int32_t* gained;           // 8-bit: gained level of every sample, [index][channel][256]
  uint32_t* channels;              // 8-bit untinted: [r, g, b][256] counts of the read levels
  int32_t* corrections[kTintIndices];  // 8-bit tinted: all-channel counts of the compressed
                                       // pixels, less their uncompressed levels below 256
  uint32_t* allChannel[kTintIndices];
  uint32_t* brightest[kTintIndices];
  int32_t* result;
};

template <typename Sample>
void untintedBand(DeepBandTask* task) {
  uint32_t* C = task->allChannel[0];
  uint32_t* B = task->brightest[0];
  for (int32_t y = 0; y < task->rows; ++y) {
    const Sample* px =
        reinterpret_cast<const Sample*>(task->firstRow + static_cast<int64_t>(y) * task->rowBytes);
    for (int32_t x = 0; x < task->width; ++x, px += 3) {
      const int b = px[0], g = px[1], r = px[2];
      ++C[r];
      ++C[g];
      ++C[b];
      ++B[std::max(r, std::max(g, b))];
    }
  }
}

template <typename Sample>
void tintedBand(DeepBandTask* task) {
  for (int32_t y = 0; y < task->rows; ++y) {
    const Sample* px =
        reinterpret_cast<const Sample*>(task->firstRow + static_cast<int64_t>(y) * task->rowBytes);
    for (int32_t x = 0; x < task->width; ++x, px += 3) {
      const int b = px[0], g = px[1], r = px[2];
      for (int t = 1; t < kTintIndices; ++t) {
        if (!task->tinted[t]) continue;
        int v[3];
        DeepTintPixel(r, g, b, task->gains[t], task->overflow, task->clampMax, v);
        uint32_t* C = task->allChannel[t];
        ++C[v[0]];
        ++C[v[1]];
        ++C[v[2]];
        ++task->brightest[t][std::max(v[0], std::max(v[1], v[2]))];
      }
    }
  }
}

constexpr int kGainedTableSize = kTintIndices * 3 * 256;

// Band histograms of the 8-bit passes are counted per channel and merged at the end of the band:
// consecutive increments of one counter (grey pixels hit the same level three times) would
// otherwise wait on each other. Counts are integers, so the merge order changes nothing.
struct LevelCounts8 {
  uint32_t channel[3][256];
  uint32_t brightest[256];
};

void addCounts8(const LevelCounts8& counts, uint32_t* C, uint32_t* B) {
  for (int k = 0; k < 256; ++k) {
    C[k] += counts.channel[0][k] + counts.channel[1][k] + counts.channel[2][k];
    B[k] += counts.brightest[k];
  }
}

void untintedBand8(DeepBandTask* task) {
  LevelCounts8 counts;
  memset(&counts, 0, sizeof(counts));
  const uint8_t offset = static_cast<uint8_t>(task->offset);
  for (int32_t y = 0; y < task->rows; ++y) {
    const uint8_t* px = task->firstRow + static_cast<int64_t>(y) * task->rowBytes;
    for (int32_t x = 0; x < task->width; ++x, px += 3) {
      const uint8_t b = static_cast<uint8_t>(px[0] - offset);
      const uint8_t g = static_cast<uint8_t>(px[1] - offset);
      const uint8_t r = static_cast<uint8_t>(px[2] - offset);
      ++counts.channel[0][r];
      ++counts.channel[1][g];
      ++counts.channel[2][b];
      ++counts.brightest[std::max(r, std::max(g, b))];
    }
  }
  addCounts8(counts, task->allChannel[0], task->brightest[0]);
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 256; ++k) task->channels[c * 256 + k] += counts.channel[c][k];
  }
}

// Every tinted index in one sweep. The gains come from the task's tables (the offset and the
// per-thousand product folded in). A pixel whose gained levels all stay below 256 keeps them
// (compression and clamp are identities there): its all-channel counts follow from the
// channels' own histograms, so only its brightest level is counted here. A compressed pixel
// is corrected: its gained levels below 256 are taken off and its compressed levels counted.
// A tinted pixel with a gained level of 256 or more: its compressed levels replace its gained
// ones below 256 in the all-channel counts.
__attribute__((noinline)) void compressedPixel(int v0, int v1, int v2, uint32_t* brightest,
                                               int32_t* correction) {
  const int v[3] = {v0, v1, v2};
  int out[3];
  DeepTintLimit(v, 256, 255, out);
  for (int k = 0; k < 3; ++k) {
    if (v[k] < 256) --correction[v[k]];
    ++correction[out[k]];
  }
  ++brightest[std::max(out[0], std::max(out[1], out[2]))];
}

// A pixel whose gained levels stay below 256 only counts its brightest level.
inline void tintedPixel(const uint8_t* px, const int32_t* gainedR, const int32_t* gainedG,
                        const int32_t* gainedB, uint32_t* brightest, int32_t* correction) {
  const int v0 = gainedR[px[2]];
  const int v1 = gainedG[px[1]];
  const int v2 = gainedB[px[0]];
  const int top = std::max(v0, std::max(v1, v2));
  if (top < 256) {
    ++brightest[top];
  } else {
    compressedPixel(v0, v1, v2, brightest, correction);
  }
}

#if LMV_CORE_HAVE_AVX512_KERNELS
// The wide sweep of one tint index: 64 pixels at a time, their three channels taken out of
// 192 bytes with byte permutes, each channel's gained level read from a 256-byte table and the
// brightest of the three kept. The tables hold the gained levels limited to 255, so that a
// brightest level below 255 is the exact one of a pixel that is not compressed; a pixel at 255
// may be compressed (or exactly at 255) and takes the plain path with the exact tables.
struct TintedSweep512 {
  __m512i pick[3];       // byte 3k + c of the 192 for lane k: channel c of pixel k
  __mmask64 third[3];    // lanes whose byte lies in the third 64 bytes
  __m512i table[3][4];   // gained levels of channel byte c (blue, green, red), limited to 255

  LMV_TARGET_AVX512 TintedSweep512(const int32_t* gainedR, const int32_t* gainedG, const int32_t* gainedB) {
    const int32_t* gained[3] = {gainedB, gainedG, gainedR};
    alignas(64) uint8_t bytes[256];
    alignas(64) uint8_t index[64];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 64; ++k) index[k] = static_cast<uint8_t>(3 * k + c);
      pick[c] = _mm512_load_si512(index);
      third[c] = _mm512_movepi8_mask(pick[c]);
      for (int s = 0; s < 256; ++s) bytes[s] = static_cast<uint8_t>(std::min(gained[c][s], 255));
      for (int q = 0; q < 4; ++q) table[c][q] = _mm512_load_si512(bytes + 64 * q);
    }
  }
};

// Pixels [0, W - W % 64) of one row; returns the pixels done. Level counts go to four sets of
// counters in turn (neighbours mostly share a level).
LMV_TARGET_AVX512 int32_t TintedRowAvx512(const uint8_t* row, int32_t W, const TintedSweep512& t,
                                          const int32_t* gainedR, const int32_t* gainedG,
                                          const int32_t* gainedB, uint32_t (*brightest)[256],
                                          int32_t* correction) {
  alignas(64) uint8_t tops[64];
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(255));
  int32_t x = 0;
  for (; x + 64 <= W; x += 64) {
    const uint8_t* p = row + 3 * static_cast<ptrdiff_t>(x);
    const __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128);
    __m512i top = _mm512_setzero_si512();
    for (int c = 0; c < 3; ++c) {
      __m512i s = _mm512_permutex2var_epi8(z0, t.pick[c], z1);
      s = _mm512_mask_permutexvar_epi8(s, t.third[c], t.pick[c], z2);
      const __m512i low = _mm512_permutex2var_epi8(t.table[c][0], s, t.table[c][1]);
      const __m512i high = _mm512_permutex2var_epi8(t.table[c][2], s, t.table[c][3]);
      top = _mm512_max_epu8(top, _mm512_mask_blend_epi8(_mm512_movepi8_mask(s), low, high));
    }
    _mm512_store_si512(tops, top);
    const uint64_t atLimit = _mm512_cmpeq_epi8_mask(top, limit);
    if (atLimit == 0) {
      for (int j = 0; j < 64; j += 4) {
        ++brightest[0][tops[j]];
        ++brightest[1][tops[j + 1]];
        ++brightest[2][tops[j + 2]];
        ++brightest[3][tops[j + 3]];
      }
      continue;
    }
    for (int j = 0; j < 64; ++j) {
      if ((atLimit >> j) & 1)
        tintedPixel(p + 3 * j, gainedR, gainedG, gainedB, brightest[j & 3], correction);
      else
        ++brightest[j & 3][tops[j]];
    }
  }
  return x;
}
#endif

void tintedBand8(DeepBandTask* task) {
  int active[kTintIndices];
  int count = 0;
  for (int t = 1; t < kTintIndices; ++t) {
    if (task->tinted[t]) active[count++] = t;
  }
  if (count == 0) return;
  // Four sets of brightest counters (the plain loop uses two, for even and odd pixels):
  // neighbours mostly share a level. Counts are integers: the sets add up to the same totals.
  uint32_t brightest[kTintIndices - 1][4][256];
  int32_t corrections[kTintIndices - 1][256];
  memset(brightest, 0, sizeof(brightest));
  memset(corrections, 0, sizeof(corrections));
  const int32_t W = task->width;
#if LMV_CORE_HAVE_AVX512_KERNELS
  const bool wide = CoreWideVectorPathEnabled() && W >= 64;
  // The sweeps' registers, built in place for the active indices only.
  alignas(64) unsigned char sweepBytes[(kTintIndices - 1) * sizeof(TintedSweep512)];
  TintedSweep512* sweep = reinterpret_cast<TintedSweep512*>(sweepBytes);
  if (wide) {
    for (int a = 0; a < count; ++a) {
      const int32_t* gainedR = task->gained + active[a] * 3 * 256;
      new (&sweep[a]) TintedSweep512(gainedR, gainedR + 256, gainedR + 512);
    }
  }
#endif
  for (int32_t y = 0; y < task->rows; ++y) {
    const uint8_t* row = task->firstRow + static_cast<int64_t>(y) * task->rowBytes;
    // One index at a time over the row (it stays in the cache), with its tables at hand.
    for (int a = 0; a < count; ++a) {
      const int32_t* gainedR = task->gained + active[a] * 3 * 256;
      const int32_t* gainedG = gainedR + 256;
      const int32_t* gainedB = gainedR + 512;
      uint32_t* even = brightest[a][0];
      uint32_t* odd = brightest[a][1];
      int32_t* correction = corrections[a];
      int32_t x = 0;
#if LMV_CORE_HAVE_AVX512_KERNELS
      if (wide) x = TintedRowAvx512(row, W, sweep[a], gainedR, gainedG, gainedB, brightest[a], correction);
#endif
      for (; x + 2 <= W; x += 2) {
        tintedPixel(row + 3 * x, gainedR, gainedG, gainedB, even, correction);
        tintedPixel(row + 3 * x + 3, gainedR, gainedG, gainedB, odd, correction);
      }
      if (x < W) tintedPixel(row + 3 * x, gainedR, gainedG, gainedB, even, correction);
    }
  }
  for (int a = 0; a < count; ++a) {
    uint32_t* B = task->brightest[active[a]];
    int32_t* K = task->corrections[active[a]];
    for (int k = 0; k < 256; ++k) {
      B[k] += brightest[a][0][k] + brightest[a][1][k] + brightest[a][2][k] + brightest[a][3][k];
      K[k] += corrections[a][k];
    }
  }
}

bool buildCurve(const DeepDepth& depth, int curveType, float* A, float* scratch) {
  switch (curveType) {
    case 6:
      return s_vfsp_dual_cor11_univ_1a(A, scratch, depth.cor11Break, 1, 100, 0.0f, 3, 0.6f,
                                       depth.levels) != 0;
    case 18:
      return s_vfsp_dual_cor20_univ_1a(A, scratch, depth.cor20Break, 100, 0.0f, depth.levels) != 0;
    default:
      return s_vfsp_dual_cor5_univ_1a(A, scratch, depth.cor5Break, 1, 100, 0.0f, depth.levels) !=
             0;
  }
}

// Response of a weighted histogram to the analysis curve: the weighted means before and after.
void curveResponse(const uint64_t* Q, int levels, const float* curve, uint64_t* R, float* before,
                   float* after) {
  *before = CalcWeightedAvg(Q, levels);
  memset(R, 0, sizeof(uint64_t) * levels);
  for (int k = 0; k < levels; ++k) {
    int t = static_cast<int>(static_cast<float>(k) * curve[k]);
    t = std::min(std::max(t, 0), levels - 1);
    R[t] += Q[k];
  }
  *after = CalcWeightedAvg(R, levels);
}

void writeTables(LVIMAGEPARAM* block, int x, const DeepTableResult& r, bool faceWeighting) {
  memcpy(block->blackLevel[x], r.black, sizeof(r.black));
  block->whiteLevel[x] = r.white;
  for (int a = 0; a < 3; ++a) {
    block->strengthTable[a][x] = r.strength[a];
    if (faceWeighting) block->faceStrengthBase[a][x] = r.faceStrength[a];
  }
}

template <typename Sample>
int deepCalc(const DeepDepth& depth, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block,
             int threads, int curveType, LMVProgressProc progress, void* context,
             void* (*untintedWorker)(void*), void* (*tintedWorker)(void*), int offset,
             const uint64_t* untintedChannels, const uint64_t* untintedBrightest) {
  const int L = depth.levels;
  const int T = ClampAnalysisBands(threads);
  const int H = blob->height;
  const int W = blob->width;
  const int64_t N = static_cast<int64_t>(W) * H;
  const bool faceWeighting = L == 256;

  bool tinted[kTintIndices] = {false, false, false, false, false};
  bool anyTinted = false;
  for (int t = 0; t < 4; ++t) {
    tinted[1 + t] = block->tintDetected[t] != 0;
    anyTinted = anyTinted || tinted[1 + t];
  }

  // All work data up front, so that a failure leaves every table untouched.
  Allocator memory;
  const int64_t bandHistBytes = static_cast<int64_t>(L) * sizeof(uint32_t);
  const int64_t totalBytes = static_cast<int64_t>(L) * sizeof(uint64_t);
  uint32_t* bandHists = static_cast<uint32_t*>(
      memory.alloc(bandHistBytes * 2 * kTintIndices * T));
  uint64_t* totals = static_cast<uint64_t*>(memory.alloc(totalBytes * 2 * kTintIndices));
  float* curve = static_cast<float*>(memory.alloc(static_cast<int64_t>(L) * sizeof(float)));
  float* curveScratch = static_cast<float*>(memory.alloc(static_cast<int64_t>(L) * sizeof(float)));
  DeepTableResult* result = static_cast<DeepTableResult*>(memory.alloc(sizeof(DeepTableResult)));
  uint64_t* weighting = static_cast<uint64_t*>(memory.alloc(totalBytes * 2));
  const bool eightBit = sizeof(Sample) == 1;
  int32_t* gained = eightBit ? static_cast<int32_t*>(memory.alloc(
                                   static_cast<int64_t>(kGainedTableSize) * sizeof(int32_t)))
                             : nullptr;
  // 8-bit: per-band channel counts and corrections, and the channels' totals by sample value.
  uint32_t* bandChannels = eightBit ? static_cast<uint32_t*>(memory.alloc(
                                          int64_t{3 * 256} * sizeof(uint32_t) * T))
                                    : nullptr;
  int32_t* bandCorrections = eightBit ? static_cast<int32_t*>(memory.alloc(
                                            int64_t{kTintIndices * 256} * sizeof(int32_t) * T))
                                      : nullptr;
  uint64_t* channelTotals =
      eightBit ? static_cast<uint64_t*>(memory.alloc(int64_t{3 * 256} * sizeof(uint64_t)))
               : nullptr;
  if (bandHists == nullptr || totals == nullptr || curve == nullptr || curveScratch == nullptr ||
      result == nullptr || weighting == nullptr ||
      (eightBit && (gained == nullptr || bandChannels == nullptr || bandCorrections == nullptr ||
                    channelTotals == nullptr))) {
    return 0;
  }
  if (eightBit) {
    memset(bandChannels, 0, sizeof(uint32_t) * 3 * 256 * T);
    memset(bandCorrections, 0, sizeof(int32_t) * kTintIndices * 256 * T);
  }
  if (!buildCurve(depth, curveType, curve, curveScratch)) return 0;

  memset(bandHists, 0, bandHistBytes * 2 * kTintIndices * T);
  memset(totals, 0, totalBytes * 2 * kTintIndices);
  auto bandAll = [&](int band, int x) { return bandHists + (static_cast<int64_t>(band) * kTintIndices + x) * 2 * L; };
  auto bandMax = [&](int band, int x) { return bandAll(band, x) + L; };
  auto totalAll = [&](int x) { return totals + static_cast<int64_t>(x) * 2 * L; };
  auto totalMax = [&](int x) { return totalAll(x) + L; };

  DeepBandTask tasks[kMaxAnalysisBands];
  int32_t cells[kMaxAnalysisBands] = {0, 0, 0, 0};
  int32_t gains[kTintIndices][3] = {};
  for (int t = 0; t < 4; ++t) {
    if (tinted[1 + t]) DeepTintGainsPerThousand(block->tintGain[t], gains[1 + t]);
  }
  if (eightBit) {
    // The gained level of every sample value of every tinted index: the product and division
    // of DeepTintPixel on the level the static white removal leaves.
    memset(gained, 0, sizeof(int32_t) * kGainedTableSize);
    for (int x = 1; x < kTintIndices; ++x) {
      if (!tinted[x]) continue;
      for (int k = 0; k < 3; ++k) {
        int32_t* table = gained + (x * 3 + k) * 256;
        for (int s = 0; s < 256; ++s) {
          const int level = static_cast<uint8_t>(s - offset);
          table[s] = static_cast<int>(static_cast<int64_t>(level) * gains[x][k] / 1000);
        }
      }
    }
  }
  for (int j = 0; j < T; ++j) {
    int first, rows;
    AnalysisBandRows(H, T, j, &first, &rows);
    DeepBandTask& task = tasks[j];
    memset(&task, 0, sizeof(task));
    task.firstRow = blob->pixels + static_cast<int64_t>(first) * blob->rowBytes;
    task.rows = rows;
    task.width = W;
    task.rowBytes = blob->rowBytes;
    task.levels = L;
    task.overflow = depth.overflow;
    task.clampMax = depth.clampMax;
    task.offset = offset;
    task.gained = gained;
    task.channels = eightBit ? bandChannels + j * 3 * 256 : nullptr;
    for (int x = 0; x < kTintIndices; ++x) {
      task.tinted[x] = tinted[x];
      memcpy(task.gains[x], gains[x], sizeof(gains[x]));
      task.allChannel[x] = bandAll(j, x);
      task.brightest[x] = bandMax(j, x);
      task.corrections[x] =
          eightBit ? bandCorrections + (static_cast<int64_t>(j) * kTintIndices + x) * 256 : nullptr;
    }
    task.result = &cells[j];
  }
  auto merge = [&](int x) {
    for (int j = 0; j < T; ++j) {
      const uint32_t* a = bandAll(j, x);
      const uint32_t* m = bandMax(j, x);
      uint64_t* ta = totalAll(x);
      uint64_t* tm = totalMax(x);
      for (int k = 0; k < L; ++k) {
        ta[k] += a[k];
        tm[k] += m[k];
      }
    }
  };
  auto tablesOf = [&](int x) {
    DeepTablesFromHistograms(totalAll(x), totalMax(x), L, N, curve, faceWeighting, weighting,
                             result);
    writeTables(block, x, *result, faceWeighting);
  };

  // Untinted indices: one pass (or the histograms the caller already has, moved down by the
  // offset), copied to every untinted index.
  if (eightBit && untintedChannels != nullptr && untintedBrightest != nullptr) {
    // Every sample is at least the offset: the levels move down by it, nothing wraps.
    memcpy(channelTotals, untintedChannels, sizeof(uint64_t) * 3 * 256);
    uint64_t* ta = totalAll(0);
    uint64_t* tm = totalMax(0);
    for (int k = 0; k < L; ++k) {
      const int s = (k + offset) % L;
      ta[k] = channelTotals[s] + channelTotals[256 + s] + channelTotals[512 + s];
      tm[k] = k + offset < L ? untintedBrightest[k + offset] : 0;
    }
  } else {
    RunAnalysisStage(untintedWorker, tasks, sizeof(DeepBandTask), T, T >= 2, cells);
    merge(0);
    if (eightBit) {
      // By sample value: level k was read from sample (k + offset) modulo 256.
      memset(channelTotals, 0, sizeof(uint64_t) * 3 * 256);
      for (int j = 0; j < T; ++j) {
        for (int c = 0; c < 3; ++c) {
          for (int k = 0; k < 256; ++k) {
            channelTotals[c * 256 + ((k + offset) & 0xFF)] += bandChannels[(j * 3 + c) * 256 + k];
          }
        }
      }
    }
  }
  for (int x = 1; x < kTintIndices; ++x) {
    if (tinted[x]) continue;
    memcpy(totalAll(x), totalAll(0), totalBytes);
    memcpy(totalMax(x), totalMax(0), totalBytes);
  }
  if (progress != nullptr && progress(0, 0, context) != 0) return 0;
  for (int x = 0; x < kTintIndices; ++x) {
    if (!tinted[x]) tablesOf(x);
  }

  if (anyTinted) {
    // Every tinted index in one sweep, so the copy is read at most twice.
    RunAnalysisStage(tintedWorker, tasks, sizeof(DeepBandTask), T, T >= 2, cells);
    for (int x = 1; x < kTintIndices; ++x) {
      if (!tinted[x]) continue;
      merge(x);
      if (!eightBit) continue;
      // All-channel counts: every sample at its gained level when below 256, then the
      // corrections of the compressed pixels.
      int64_t counts[256];
      memset(counts, 0, sizeof(counts));
      for (int c = 0; c < 3; ++c) {
        const int32_t* table = gained + (x * 3 + c) * 256;
        for (int sample = 0; sample < 256; ++sample) {
          if (table[sample] < 256) {
            counts[table[sample]] += static_cast<int64_t>(channelTotals[c * 256 + sample]);
          }
        }
      }
      for (int j = 0; j < T; ++j) {
        const int32_t* correction = tasks[j].corrections[x];
        for (int k = 0; k < 256; ++k) counts[k] += correction[k];
      }
      uint64_t* ta = totalAll(x);
      for (int k = 0; k < 256; ++k) ta[k] = static_cast<uint64_t>(counts[k]);
    }
    if (progress != nullptr && progress(0, 0, context) != 0) return 0;
    for (int x = 1; x < kTintIndices; ++x) {
      if (tinted[x]) tablesOf(x);
    }
  }
  return 1;
}

}  // namespace

void DeepTintGainsPerThousand(const float gains[3], int32_t out[3]) {
  const float hi = std::max(gains[0], std::max(gains[1], gains[2]));
  const float lo = std::min(gains[0], std::min(gains[1], gains[2]));
  const float m = (hi + lo) / 2.0f;
  for (int k = 0; k < 3; ++k) {
    const float v = gains[k] / m * 1000.0f;
    // Gains that are not finite positive numbers cannot come from the detector; keep neutral.
    out[k] = std::isfinite(v) && v > 0.0f && v < 1.0e9f ? static_cast<int32_t>(v) : 1000;
  }
}

int32_t DeepStrength(float target, float before, float after) {
  const float toTarget = target - before;
  const float fullCurve = after - before;
  const double v = static_cast<double>(toTarget) * 200.0 / static_cast<double>(fullCurve) * 0.5;
  if (!std::isfinite(v) || v < 0.0) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

void DeepTablesFromHistograms(const uint64_t* C, const uint64_t* B, int levels, int64_t pixels,
                              const float* curve, bool faceWeighting, uint64_t* scratch,
                              DeepTableResult* out) {
  // Black levels at the 0.1 .. 20.1 percent points of the all-channel histogram.
  const int64_t w = 3 * pixels / 1000;
  {
    int L = 0;
    uint64_t cumulative = C[0];
    for (int j = 0; j < 201; ++j) {
      const uint64_t need = static_cast<uint64_t>(j + 1) * static_cast<uint64_t>(w);
      while (cumulative <= need && L < levels - 1) cumulative += C[++L];
      out->black[j] = L;
    }
  }
  // White level: the brightest 0.1 percent of pixels lie above it.
  {
    const uint64_t tail = static_cast<uint64_t>(pixels / 1000);
    uint64_t above = 0;
    int L = levels - 1;
    int white = 0;
    for (; L >= 0; --L) {
      above += B[L];
      if (above > tail) {
        white = L;
        break;
      }
    }
    out->white = white;
  }

  // First weighting falls from 1.5 at level 0 to about 0.5 at the top, in single precision.
  uint64_t* Q = scratch;
  uint64_t* R = scratch + levels;
  const float fl = static_cast<float>(levels);
  for (int k = 0; k < levels; ++k) {
    const float weight = 1.5f - static_cast<float>(k) / fl;
    Q[k] = static_cast<uint64_t>(weight * static_cast<float>(B[k]));
  }
  float before, after;
  curveResponse(Q, levels, curve, R, &before, &after);
  const float targets8[3] = {140.0f, 153.0f, 165.0f};
  const float targets16[3] = {35904.0f, 39168.0f, 42432.0f};
  const float* targets = levels == 256 ? targets8 : targets16;
  for (int a = 0; a < 3; ++a) out->strength[a] = DeepStrength(targets[a], before, after);

  if (faceWeighting) {
    // Second weighting, more brightness-weighted: (1.5 - k/256) * k / 64 overall.
    for (int k = 0; k < levels; ++k) {
      Q[k] = static_cast<uint64_t>(0.015625f * static_cast<float>(k) * static_cast<float>(Q[k]));
    }
    curveResponse(Q, levels, curve, R, &before, &after);
    for (int a = 0; a < 3; ++a) out->faceStrength[a] = DeepStrength(targets[a], before, after);
  } else {
    for (int a = 0; a < 3; ++a) out->faceStrength[a] = 0;
  }
}

void* DeepHistogramTintCorrectionFalse8(void* task) {
  untintedBand8(static_cast<DeepBandTask*>(task));
  return nullptr;
}

void* DeepHistogramTintCorrectionTrue8(void* task) {
  tintedBand8(static_cast<DeepBandTask*>(task));
  return nullptr;
}

void DeepTintedCounts8(const uint8_t* firstRow, int32_t rows, int32_t width, int32_t rowBytes,
                       const int32_t* gained, uint32_t* brightest, int32_t* correction) {
  std::vector<int32_t> tables(kGainedTableSize, 0);
  std::copy(gained, gained + 3 * 256, tables.begin() + 3 * 256);
  DeepBandTask task;
  memset(&task, 0, sizeof(task));
  task.firstRow = firstRow;
  task.rows = rows;
  task.width = width;
  task.rowBytes = rowBytes;
  task.levels = 256;
  task.overflow = 256;
  task.clampMax = 255;
  task.tinted[1] = true;
  task.gained = tables.data();
  task.brightest[1] = brightest;
  task.corrections[1] = correction;
  tintedBand8(&task);
}

void* DeepHistogramTintCorrectionFalse16(void* task) {
  untintedBand<uint16_t>(static_cast<DeepBandTask*>(task));
  return nullptr;
}

void* DeepHistogramTintCorrectionTrue16(void* task) {
  tintedBand<uint16_t>(static_cast<DeepBandTask*>(task));
  return nullptr;
}

int DeepCalcImageParam8(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads, int curveType,
                        LMVProgressProc progress, void* context) {
  if (blob == nullptr || block == nullptr || blob->pixels == nullptr) return 0;
  return deepCalc<uint8_t>(kDepth8, blob, block, threads, curveType, progress, context,
                           DeepHistogramTintCorrectionFalse8, DeepHistogramTintCorrectionTrue8, 0,
                           nullptr, nullptr);
}

int DeepCalcImageParam8Offset(const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads,
                              int curveType, LMVProgressProc progress, void* context,
                              int staticWhite, const uint64_t* untintedChannels,
                              const uint64_t* untintedBrightest) {
  if (blob == nullptr || block == nullptr || blob->pixels == nullptr) return 0;
  return deepCalc<uint8_t>(kDepth8, blob, block, threads, curveType, progress, context,
                           DeepHistogramTintCorrectionFalse8, DeepHistogramTintCorrectionTrue8,
                           staticWhite & 0xFF, untintedChannels, untintedBrightest);
}

int DeepCalcImageParam16(LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int threads, int curveType,
                         LMVProgressProc progress, void* context) {
  if (blob == nullptr || block == nullptr || blob->pixels == nullptr) return 0;
  return deepCalc<uint16_t>(kDepth16, blob, block, threads, curveType, progress, context,
                            DeepHistogramTintCorrectionFalse16, DeepHistogramTintCorrectionTrue16,
                            0, nullptr, nullptr);
}
