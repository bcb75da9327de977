// Analysis of a 24-megapixel image (6000 x 4000) as the engine's calculation runs it: a view that
// takes every third pixel of every third row (the engine's subsampling for a larger side of 3072
// or more), copied into the analysis blob and analysed with four bands and clip-art descriptors.
// Baseline in the same run: TurboJPEG decoding the same image from a quality-90 JPEG. The goal
// is an analysis in less than half the decode time ("ratio" below 0.5).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "analysis/CartoonDetector.h"
#include "analysis/CoreAnalysis.h"
#include "analysis/DeepHistogram.h"
#include "analysis/TintDetection.h"
#include "core/LocalContrast.h"
#include "range/VectorPath.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kSubsampling = 3;

struct Fixture {
  std::vector<uint8_t> bgr;
  std::vector<uint8_t> decoded;
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;

  Fixture() : bgr(size_t(kWidth) * kHeight * 3), decoded(bgr.size()) {
    // A photograph-like scene: smooth light, coloured regions and fine texture.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = &bgr[size_t(y) * kWidth * 3];
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = int(seed >> 28) - 8;
        const double light = 60 + 110 * (0.5 + 0.5 * sin(x * 0.0011) * cos(y * 0.0017));
        const double hue = 30 * sin(x * 0.0031 + y * 0.0007);
        const double detail = 12 * sin(x * 0.21) * sin(y * 0.17);
        auto clip = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        row[3 * x + 0] = clip(light - hue + detail + grain);
        row[3 * x + 1] = clip(light + detail + grain);
        row[3 * x + 2] = clip(light + hue + detail + grain);
      }
    }
    tjhandle tj = tjInitCompress();
    tjCompress2(tj, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg, &jpegSize, TJSAMP_420,
                90, TJFLAG_FASTDCT);
    tjDestroy(tj);
  }
  ~Fixture() { tjFree(jpeg); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every kSubsampling-th pixel of the packed photo, as the engine reads a large image; blue first
// unless asked otherwise.
LumivoImageTransfer subsampledView(std::vector<uint8_t>& bgr, bool redFirst = false) {
  LumivoImageTransfer view{};
  view.bitDepth = 0;
  view.width = (kWidth + kSubsampling - 1) / kSubsampling;
  view.height = (kHeight + kSubsampling - 1) / kSubsampling;
  view.rowStride = kSubsampling * kWidth * 3;
  view.pixelStep = kSubsampling * 3;
  view.red = bgr.data() + (redFirst ? 0 : 2);
  view.green = bgr.data() + 1;
  view.blue = bgr.data() + (redFirst ? 2 : 0);
  return view;
}

double analyse(std::vector<uint8_t>& bgr) {
  const auto start = std::chrono::steady_clock::now();
  const LumivoImageTransfer view = subsampledView(bgr);
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  LVIMAGEPARAM* block = CalcImageBlobParam(blob, 0x80, 1, nullptr, nullptr, 4);
  FreeImageBlob(blob);
  if (IsAnalysisBlock(block)) FreeImageParam(block);
  benchmark::DoNotOptimize(block);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double decode(Fixture& f) {
  const auto start = std::chrono::steady_clock::now();
  tjhandle tj = tjInitDecompress();
  tjDecompress2(tj, f.jpeg, f.jpegSize, f.decoded.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, 0);
  tjDestroy(tj);
  benchmark::DoNotOptimize(f.decoded.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_Analysis24MPAgainstJpegDecode(benchmark::State& state) {
  Fixture& f = fixture();
  double analysisMs = 0.0, decodeMs = 0.0;
  for (auto _ : state) {
    const double d = decode(f);
    const double a = analyse(f.bgr);
    decodeMs += d;
    analysisMs += a;
    state.SetIterationTime((a + d) / 1000.0);
  }
  const double n = double(state.iterations());
  state.counters["analysis_ms"] = analysisMs / n;
  state.counters["decode_q90_ms"] = decodeMs / n;
  state.counters["ratio"] = analysisMs / decodeMs;
}
BENCHMARK(BM_Analysis24MPAgainstJpegDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// The same view through the measuring stages only (histograms, descriptors, tint, deep tables),
// without the calibration run of the apply: shows how the analysis time divides.
void BM_AnalysisStagesWithoutCalibration(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    LumivoImageTransfer view{};
    view.bitDepth = 0;
    view.width = (kWidth + kSubsampling - 1) / kSubsampling;
    view.height = (kHeight + kSubsampling - 1) / kSubsampling;
    view.rowStride = kSubsampling * kWidth * 3;
    view.pixelStep = kSubsampling * 3;
    view.red = f.bgr.data() + 2;
    view.green = f.bgr.data() + 1;
    view.blue = f.bgr.data();
    LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
    LVIMAGEPARAM* block = NewImageParam();
    benchmark::DoNotOptimize(CalcImageBlobParamOrig8(blob, block, 0x80, 1, 4));
    FreeImageParam(block);
    FreeImageBlob(blob);
  }
}
BENCHMARK(BM_AnalysisStagesWithoutCalibration)->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace {

// The analysis copy's maximum-channel plane of a 24-megapixel image (2000 x 1334, rows padded to
// four samples), as the calibration run hands it to the local-contrast statistics.
constexpr int kPlaneWidth = 2000;
constexpr int kPlaneHeight = 1334;
constexpr int kPlaneStride = 2000;

std::vector<int16_t> contrastSource() {
  std::vector<int16_t> s(size_t(kPlaneStride) * (kPlaneHeight + 1) + 8, 0);
  uint32_t seed = 7;
  for (int y = 0; y < kPlaneHeight; ++y)
    for (int x = 0; x < kPlaneWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double light = 100 + 80 * sin(x * 0.004) * cos(y * 0.006) + 30 * sin(x * 0.3 + y * 0.2);
      s[size_t(y) * kPlaneStride + x] = int16_t((int(light) + int(seed >> 29)) * 128);
    }
  return s;
}

}  // namespace

// The local-contrast statistics on one thread: both recursive passes twice and the statistics.
// Argument: 0 with the plain kernels (the baseline of the same run), 1 with the AVX2 ones, 2 with
// the AVX-512 ones where the processor has them.
void BM_LocalContrastStats(benchmark::State& state) {
  SetCoreVectorPathEnabled(state.range(0) != 0);
  SetCoreWideVectorPathEnabled(state.range(0) > 1);
  const std::vector<int16_t> s = contrastSource();
  for (auto _ : state) {
    LVIMAGEPARAM* block = NewImageParam();
    benchmark::DoNotOptimize(CalcLocalContrastStats(block, s.data(), kPlaneWidth, kPlaneHeight, kPlaneStride, 1));
    FreeImageParam(block);
  }
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
}
BENCHMARK(BM_LocalContrastStats)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The cached plane resampled to 6000 x 4000 in the strips of 22 rows the 8-bit apply uses, per
// quadrant. Argument as above.
void BM_ScaleContrastStrips(benchmark::State& state) {
  SetCoreVectorPathEnabled(state.range(0) != 0);
  SetCoreWideVectorPathEnabled(state.range(0) > 1);
  const std::vector<int16_t> s = contrastSource();
  constexpr int W = 6000, H = 4000, kStrip = 22;
  const float scale = float(W) / float(kPlaneWidth);
  std::vector<int16_t> out(size_t(W / 2) * (kStrip + 1));
  for (auto _ : state) {
    for (int q = 0; q < 4; ++q) {
      const int x0 = (q % 2) * (W / 2), y0 = (q / 2) * (H / 2);
      for (int y = 0; y < H / 2; y += kStrip) {
        const int rows = std::min(kStrip, H / 2 - y);
        ScaleContrast16(s.data(), out.data(), W / 2, rows, W / 2, scale, x0, y0 + y, kPlaneWidth,
                        kPlaneHeight, kPlaneStride, W, H);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
}
BENCHMARK(BM_ScaleContrastStrips)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The tinted sweep of the deep histograms for one cast over the analysis copy of the photo
// (every third pixel of every third row, 2000 x 1334), with gains that push a bright part of it
// past the top level. Argument as for the local contrast; the plain form is the baseline.
void BM_DeepTintedSweep(benchmark::State& state) {
  SetCoreVectorPathEnabled(state.range(0) != 0);
  SetCoreWideVectorPathEnabled(state.range(0) > 1);
  Fixture& f = fixture();
  const LumivoImageTransfer view = subsampledView(f.bgr);
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  const int32_t gains[3] = {1180, 1000, 840};
  std::vector<int32_t> gained(3 * 256);
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 256; ++s) gained[k * 256 + s] = s * gains[k] / 1000;
  std::vector<uint32_t> brightest(256);
  std::vector<int32_t> correction(256);
  for (auto _ : state) {
    DeepTintedCounts8(blob->pixels, blob->height, blob->width, blob->rowBytes, gained.data(),
                      brightest.data(), correction.data());
    benchmark::DoNotOptimize(brightest.data());
  }
  FreeImageBlob(blob);
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
}
BENCHMARK(BM_DeepTintedSweep)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The copy into the analysis blob alone, for the same subsampled view; beside it, memcpy of the
// bytes the blob holds, the floor of any copy.
void BM_ImageBlobFromSubsampledView(benchmark::State& state) {
  Fixture& f = fixture();
  const LumivoImageTransfer view = subsampledView(f.bgr, state.range(0) == 1);
  for (auto _ : state) {
    LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
    benchmark::DoNotOptimize(blob->pixels);
    FreeImageBlob(blob);
  }
}
BENCHMARK(BM_ImageBlobFromSubsampledView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ImageBlobBareMemcpy(benchmark::State& state) {
  Fixture& f = fixture();
  const size_t bytes = size_t((kWidth + kSubsampling - 1) / kSubsampling) * 3 *
                       ((kHeight + kSubsampling - 1) / kSubsampling);
  for (auto _ : state) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(bytes));
    memcpy(copy, f.bgr.data(), bytes);
    benchmark::DoNotOptimize(copy);
    free(copy);
  }
}
BENCHMARK(BM_ImageBlobBareMemcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The ranking of the smoothed tint cells (a cluster of counts spread by the tint filter); beside
// it, std::sort of the same values, the bare library's floor.
std::vector<float> smoothedTintCells() {
  std::vector<float> cells(kTintCellCount, 0.0f);
  uint32_t seed = 99;
  for (int k = 0; k < 4000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const int r = 40 + int((seed >> 8) % 15), c = 45 + int((seed >> 16) % 12);
    cells[r * kTintCells + c] += 1.0f;
  }
  s_filt_hist_ha(cells.data(), 1.5f);
  return cells;
}

void BM_TintCellRanking(benchmark::State& state) {
  const std::vector<float> cells = smoothedTintCells();
  std::vector<float> values(kTintCellCount);
  std::vector<int> rows(kTintCellCount), columns(kTintCellCount);
  for (auto _ : state) {
    s_sort_re2d_ha(cells.data(), values.data(), rows.data(), columns.data());
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_TintCellRanking)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_TintCellBareStdSort(benchmark::State& state) {
  const std::vector<float> cells = smoothedTintCells();
  std::vector<float> values(kTintCellCount);
  for (auto _ : state) {
    values = cells;
    std::sort(values.begin(), values.end());
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_TintCellBareStdSort)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The clip-art descriptors' running sums over the gradient magnitudes of the 24-megapixel
// analysis view (2000 x 1334): argument 0 the in-order form (the baseline of the same run), 1 the
// form with the shorter chain. Both give the same bits.
void BM_MagnitudeRunningMoments(benchmark::State& state) {
  static const std::vector<uint8_t> magnitude = [] {
    std::vector<uint8_t> m(size_t(kPlaneWidth) * kPlaneHeight);
    uint32_t seed = 99;
    for (size_t i = 0; i < m.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t v = seed >> 16;
      m[i] = uint8_t(v % 53 == 0 ? 40 + v % 60 : v % 9);
    }
    return m;
  }();
  for (auto _ : state) {
    const CartoonMagnitudeMoments moments =
        state.range(0) == 0
            ? CartoonMagnitudeRunningMomentsInOrder(magnitude.data(), int64_t(magnitude.size()))
            : CartoonMagnitudeRunningMoments(magnitude.data(), int64_t(magnitude.size()));
    benchmark::DoNotOptimize(moments);
  }
}
BENCHMARK(BM_MagnitudeRunningMoments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
