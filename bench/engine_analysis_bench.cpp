// Analysis of a 24-megapixel image (6000 x 4000) as the engine's calculation runs it: a view that
// takes every third pixel of every third row (the engine's subsampling for a larger side of 3072
// or more), copied into the analysis blob and analysed with four bands and clip-art descriptors.
// Baseline in the same run: TurboJPEG decoding the same image from a quality-90 JPEG. The goal
// is an analysis in less than half the decode time ("ratio" below 0.5).
#include <benchmark/benchmark.h>
#include <math.h>
#include <turbojpeg.h>

#include <chrono>
#include <vector>

#include "analysis/CoreAnalysis.h"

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

double analyse(std::vector<uint8_t>& bgr) {
  const auto start = std::chrono::steady_clock::now();
  LumivoImageTransfer view{};
  view.bitDepth = 0;
  view.width = (kWidth + kSubsampling - 1) / kSubsampling;
  view.height = (kHeight + kSubsampling - 1) / kSubsampling;
  view.rowStride = kSubsampling * kWidth * 3;
  view.pixelStep = kSubsampling * 3;
  view.red = bgr.data() + 2;
  view.green = bgr.data() + 1;
  view.blue = bgr.data();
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

BENCHMARK_MAIN();
