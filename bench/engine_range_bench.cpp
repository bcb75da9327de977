// Two per-pixel stages of the apply on their own over a 24-megapixel 8-bit RGB image (a real
// photograph tiled up): the dynamic-range stage (with the vibrancy subtraction it shares a pass
// with, as the apply runs it) and the unbiased exposure rescale to a target plane, each with the
// vector path (1) and without it (0), beside a plain copy of the same bytes (the floor of any
// pass that reads and writes every pixel).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "core/ExposureBias.h"
#include "range/DynamicRange.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

namespace {

const int kWidth = 6000;
const int kHeight = 4000;

struct Fixture {
  std::vector<uint8_t> image;   // 24-megapixel RGB
  std::vector<uint8_t> work;    // the copy each run corrects
  std::vector<int16_t> target;  // exposure targets: whole levels times 128, as the apply makes them
  bool ok = false;
};

Fixture Make() {
  Fixture f;
  const lumivo::testsupport::DecodedImage d = lumivo::testsupport::decodeJpeg(
      lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90));
  if (d.empty() || d.width != kWidth || d.height != kHeight) return f;
  f.image = d.pixels;
  f.work = f.image;
  f.target.resize(static_cast<size_t>(kWidth) * kHeight);
  // A brightening rescale of the pixel's own brightest level, as an exposure stage would ask.
  for (size_t i = 0; i < f.target.size(); ++i) {
    const uint8_t* p = &f.image[i * 3];
    int m = p[0] > p[1] ? p[0] : p[1];
    if (p[2] > m) m = p[2];
    const int level = m + m / 8 > 255 ? 255 : m + m / 8;
    f.target[i] = static_cast<int16_t>(level * 128);
  }
  f.ok = true;
  return f;
}

Fixture& Data() {
  static Fixture f = Make();
  return f;
}

bool Ready(benchmark::State& state, bool vector) {
  if (!Data().ok) {
    state.SkipWithError("no fixture");
    return false;
  }
  if (vector && !CoreVectorPathAvailable()) {
    state.SkipWithError("no AVX2 on this processor");
    return false;
  }
  SetCoreVectorPathEnabled(vector);
  return true;
}

void BareCopy(benchmark::State& state) {
  if (!Ready(state, true)) return;
  Fixture& f = Data();
  for (auto _ : state) {
    memcpy(f.work.data(), f.image.data(), f.image.size());
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Arguments: vector path, vibrancy subtraction level.
void DynamicRange(benchmark::State& state) {
  if (!Ready(state, state.range(0) != 0)) return;
  Fixture& f = Data();
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  LMVV8PARAM p{};
  p.imageWhiteLevel = 220;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(f.work.data(), f.image.data(), f.image.size());
    state.ResumeTiming();
    uint8_t* b = f.work.data();
    LumivoImageData v{0, 3, kWidth, kHeight, kWidth * 3, 3, b, b + 1, b + 2};
    s_vibr_drng_main_8b(&v, &d, &p, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(f.work.data());
  }
  SetCoreVectorPathEnabled(true);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The stage as the apply's strips run it: 21 rows of the photograph (the bytes of a strip, about
// 384 KB, which stay in the core's second-level cache), restored from a copy and corrected, beside
// the restoring copy alone (argument 0). Arguments: correct (1) or copy only (0), vibrancy
// subtraction level.
void DynamicRangeStrip(benchmark::State& state) {
  if (!Ready(state, true)) return;
  Fixture& f = Data();
  const int rows = 21;
  const size_t bytes = static_cast<size_t>(kWidth) * 3 * rows;
  const std::vector<uint8_t> source(f.image.begin() + bytes * 90, f.image.begin() + bytes * 91);
  std::vector<uint8_t> strip(source);
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  LMVV8PARAM p{};
  p.imageWhiteLevel = 220;
  for (auto _ : state) {
    memcpy(strip.data(), source.data(), bytes);
    if (state.range(0)) {
      uint8_t* b = strip.data();
      LumivoImageData v{0, 3, kWidth, rows, kWidth * 3, 3, b, b + 1, b + 2};
      s_vibr_drng_main_8b(&v, &d, &p, static_cast<int>(state.range(1)));
    }
    benchmark::DoNotOptimize(strip.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * rows);
}

// The row loop of the apply's exposure step without a bias curve.
void ExposureNone(benchmark::State& state) {
  if (!Ready(state, state.range(0) != 0)) return;
  Fixture& f = Data();
  const int step = 3, stride = kWidth * step;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(f.work.data(), f.image.data(), f.image.size());
    state.ResumeTiming();
    uint8_t* r = f.work.data();
    for (int y = 0; y < kHeight; ++y) {
      const size_t o = static_cast<size_t>(y) * stride;
      const int16_t* t = f.target.data() + static_cast<size_t>(y) * kWidth;
      int x = Bias8NoneVectorRun(r + o, r + o + 1, r + o + 2, t, kWidth, step);
      for (; x < kWidth; ++x) Bias8PixelNone(r + o + x * step, r + o + x * step + 1, r + o + x * step + 2, t[x]);
    }
    benchmark::DoNotOptimize(f.work.data());
  }
  SetCoreVectorPathEnabled(true);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BareCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(DynamicRange)->Args({1, 0})->Args({1, 12})->Args({0, 12})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(DynamicRangeStrip)->Args({0, 0})->Args({1, 0})->Args({1, 12})->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(ExposureNone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
