// Noise detection, noise removal, the plane primitives of both and selective colour on a
// 24-megapixel image (6000 x 4000), at one and four threads, reported in megapixels per second
// beside TurboJPEG's decode of the same image in the same run. The image is a test photograph enlarged by the engine's own bicubic scaler, given
// sensor-like noise and encoded once at quality 92.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "testsupport/TestPhotos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/BicubicScale.h"
#include "imaging/SelectiveColor.h"
#include "noise/NoiseColourRows.h"
#include "noise/NoiseDetect.h"
#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "noise/NoiseRandom.h"
#include "noise/NoiseRemove.h"
#include "range/VectorPath.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

struct Fixture {
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> pixels;  // decoded RGB24
  std::vector<uint8_t> clean;   // the enlarged photo before the noise: detection finds none
  LMVNBLOCK* block = nullptr;
  bool ok = false;

  Fixture() {
    lumivo::testsupport::DecodedImage small = lumivo::testsupport::loadPhoto("motorcycle.jpg");
    if (small.empty()) return;
    const int w = small.width, h = small.height;
    const std::vector<uint8_t>& rgb = small.pixels;
    tjhandle d = tjInitDecompress();
    std::vector<uint8_t> big(static_cast<size_t>(kWidth) * kHeight * 3);
    BiCubicScaleMT(rgb.data(), w, h, w * 3, 3, big.data(), kWidth, kHeight, kWidth * 3);
    clean = big;
    std::mt19937 rng(1);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (uint8_t& v : big) {
      double noisy = v + 8.0 * std::sqrt((20.0 + v) / 147.0) * normal(rng);
      v = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(noisy)), 0, 255));
    }
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(c, big.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0);
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(c);
    pixels.resize(big.size());
    tjDecompress2(d, jpeg.data(), jpeg.size(), pixels.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, 0);
    tjDestroy(d);
    LMVIMAGE image{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, pixels.data()};
    block = PrecalcNoisePreset(&image, 4, 800, nullptr);
    ok = block && block->status5 == 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void setRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 where it cannot be read.
long statusKiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  const size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, length) == 0) kib = std::strtol(line + length, nullptr, 10);
  std::fclose(f);
  return kib;
}

// Starts the peak resident size (VmHWM) afresh from the resident size; false where the kernel
// does not allow it.
bool resetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

void BM_TurboJpegDecode24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.jpeg.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
  tjhandle d = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(d, f.jpeg.data(), f.jpeg.size(), out.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(d);
  setRate(state);
}

// Detection of `image` as the calculation runs it without a preset; the counters give the
// statuses of both levels (0 found, 4 none).
void detectNoise(benchmark::State& state, LMVIMAGE image) {
  int status0 = -1, status5 = -1;
  for (auto _ : state) {
    LMVNBLOCK* block = PrecalcNoise(&image, 800, nullptr);
    if (!block) {
      state.SkipWithError("out of memory");
      break;
    }
    status0 = block->status0;
    status5 = block->status5;
    ReleaseLMVNBLOCK(block);
  }
  state.counters["status0"] = status0;
  state.counters["status5"] = status5;
  setRate(state);
}

// Detection at both levels on the noisy image and on the clean one (where a level that finds
// nothing in the first pass takes the second, stretched one).
void BM_DetectNoise24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  std::vector<uint8_t>& pixels = state.range(0) == 0 ? f.pixels : f.clean;
  detectNoise(state, LMVIMAGE{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, pixels.data()});
}

// BM_DetectNoise24MP/0 on a four-byte RGBA copy of the noisy image, the layout the worker hands
// the calculation: a third more bytes read from memory for the same pixels.
void BM_DetectNoiseRgba24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> rgba(n * 4);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&rgba[4 * i], &f.pixels[3 * i], 3);
    rgba[4 * i + 3] = 255;
  }
  detectNoise(state, LMVIMAGE{kWidth, kHeight, kWidth * 4, LMV_PIXEL_RGBA32, rgba.data()});
}

// The server's inputs: a shared photograph enlarged bilinearly to 3968 x 2976 (11.8 MP), its
// brightness shifted, JPEG-coded at quality 90 and decoded to the four-byte pixels the worker
// hands the calculation. Smooth enough that detection finds no noise in its first pass and
// measures the image a second time on the stretched luminance.
struct SmoothPhoto {
  static constexpr int kWidth = 3968, kHeight = 2976;
  std::vector<uint8_t> rgba;

  explicit SmoothPhoto(const char* name) {
    lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto(name);
    if (photo.empty()) return;
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    const double sx = static_cast<double>(photo.width - 1) / kWidth, sy = static_cast<double>(photo.height - 1) / kHeight;
    for (int y = 0; y < kHeight; ++y) {
      const double fy = y * sy;
      const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, photo.height - 1);
      const double wy = fy - y0;
      for (int x = 0; x < kWidth; ++x) {
        const double fx = x * sx;
        const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, photo.width - 1);
        const double wx = fx - x0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) {
            return static_cast<double>(photo.pixels[(static_cast<size_t>(yy) * photo.width + xx) * 3 + c]);
          };
          const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
          const int shifted = static_cast<int>(std::clamp(v, 0.0, 255.0)) - 7;
          rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::clamp(shifted, 0, 255));
        }
      }
    }
    const std::vector<uint8_t> jpeg = lumivo::testsupport::encodeJpeg(rgb.data(), kWidth, kHeight, TJPF_RGB, 90);
    rgba = lumivo::testsupport::decodeJpeg(jpeg, TJPF_RGBA).pixels;
  }
};

// Detection at both levels, as the worker runs it, on the smooth photograph of the server's
// inputs: 0 coffee.jpg, 1 chelsea.jpg.
void BM_DetectNoiseSmooth12MP(benchmark::State& state) {
  static const SmoothPhoto coffee("coffee.jpg"), chelsea("chelsea.jpg");
  const SmoothPhoto& photo = state.range(0) == 0 ? coffee : chelsea;
  if (photo.rgba.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  detectNoise(state, LMVIMAGE{SmoothPhoto::kWidth, SmoothPhoto::kHeight, SmoothPhoto::kWidth * 4, LMV_PIXEL_RGBA32,
                              const_cast<uint8_t*>(photo.rgba.data())});
  state.counters["MP/s"] = benchmark::Counter(SmoothPhoto::kWidth * static_cast<double>(SmoothPhoto::kHeight) / 1e6 *
                                                  static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// The plane primitives on the green plane of the noisy image, as removal runs them on its finest
// luminance level: 0 gradients, 1 both likelihoods, 2 the dithered 2:1 reduction.
void BM_NoisePrimitives24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> plane(n), mag(n), dir(n), strength(n), coherence(n), weak(n), threshold(n, 6), work(n);
  for (size_t i = 0; i < n; ++i) plane[i] = f.pixels[3 * i + 1];
  std::vector<uint8_t> magnitudeTable(10000), directionTable(512 * 512), dither(65536);
  FillMagnitudeTable(magnitudeTable.data());
  FillNoiseDirectionTable(directionTable.data());
  FillNoiseDitherTables(nullptr, dither.data());
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), kWidth, kHeight, kWidth,
                                      magnitudeTable.data(), directionTable.data());
  const int stage = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (stage == 0) {
      CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), kWidth, kHeight, kWidth,
                                          magnitudeTable.data(), directionTable.data());
    } else {
      state.PauseTiming();
      work = stage == 1 ? dir : plane;
      std::fill(weak.begin(), weak.end(), 3);
      state.ResumeTiming();
      int position = 0;
      const bool done = stage == 1 ? CalcProbSignalAndWeak(strength.data(), coherence.data(), weak.data(), mag.data(),
                                                           work.data(), kWidth, kHeight, kWidth, threshold.data(),
                                                           weak.data())
                                   : Transform2DByte(work.data(), kWidth, kHeight, &position, dither.data());
      if (!done) {
        state.SkipWithError("out of memory");
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  setRate(state);
}

// The removal's colour rows on sixteen rows of the photograph that stay in the caches, so that
// their arithmetic is timed and not the memory: 0 all three planes from one read, 1 the
// luminance alone, 2 the planes back into pixels.
void BM_NoiseColourRows(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  const int rows = 16;
  const NoiseLayout layout = NoiseLayoutOffsets(NOISE_RED_FIRST);
  std::vector<uint8_t> pixels(f.pixels.begin(), f.pixels.begin() + static_cast<size_t>(kWidth) * 3 * rows);
  std::vector<uint8_t> luma(kWidth), cb(kWidth), cr(kWidth);
  noise_internal::ToPlanesRow(pixels.data(), kWidth, layout, luma.data(), cb.data(), cr.data());
  const int form = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = pixels.data() + static_cast<size_t>(y) * kWidth * 3;
      if (form == 0)
        noise_internal::ToPlanesRow(row, kWidth, layout, luma.data(), cb.data(), cr.data());
      else if (form == 1)
        noise_internal::ToPlanesRow(row, kWidth, layout, luma.data(), nullptr, nullptr);
      else
        noise_internal::FromYCbCrRow(row, kWidth, layout, luma.data(), cb.data(), cr.data(), 200);
    }
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] =
      benchmark::Counter(1e-6 * kWidth * rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Directional smoothing, range(0) passes, of a band of rows that stays in the caches as the
// removal's windows keep theirs, with the photograph's gradient directions: the kernels' loads
// and arithmetic, not the memory. The passes smooth the result of the last run again: the work
// depends only on the directions.
void BM_NoiseSmoothingRows(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  const int rows = 20;  // with the scratch plane and the directions, well inside the L2 cache
  const size_t n = static_cast<size_t>(kWidth) * rows;
  std::vector<uint8_t> plane(n), mag(n), dir(n);
  for (size_t i = 0; i < n; ++i) plane[i] = f.pixels[3 * i + 1];
  std::vector<uint8_t> magnitudeTable(10000), directionTable(512 * 512);
  FillMagnitudeTable(magnitudeTable.data());
  FillNoiseDirectionTable(directionTable.data());
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), kWidth, rows, kWidth,
                                      magnitudeTable.data(), directionTable.data());
  const int passes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!NoiseSmoothPlane(plane.data(), dir.data(), kWidth, rows, passes)) {
      state.SkipWithError("out of memory");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(1e-6 * static_cast<double>(n) * passes * state.iterations(),
                                              benchmark::Counter::kIsRate);
}

void BM_RemoveNoise24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no noise detected in the bench image");
    return;
  }
  std::vector<uint8_t> work(f.pixels.size());
  long workingKiB = -1;  // the removal's peak above what was resident when it started
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(f.pixels.begin(), f.pixels.end(), work.begin());
    const long residentKiB = resetPeak() ? statusKiB("VmRSS:") : -1;
    state.ResumeTiming();
    LMVIMAGE image{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, work.data()};
    if (RemoveNoise(&image, f.block, 4, 0, 0, static_cast<int>(state.range(0))) != 0) {
      state.SkipWithError("removal failed");
      break;
    }
    if (residentKiB >= 0) workingKiB = std::max(workingKiB, statusKiB("VmHWM:") - residentKiB);
  }
  setRate(state);
  // Working memory in bytes per pixel (the goal for the one-thread road: about 1.5).
  if (workingKiB >= 0) state.counters["working_B_per_px"] = workingKiB * 1024.0 / (kMegapixels * 1e6);
}

// The same removal with the SSE2 kernels switched off: the scalar path that gives the same bytes.
void BM_RemoveNoiseScalar24MP(benchmark::State& state) {
  NoiseUseVectorPath(false);
  BM_RemoveNoise24MP(state);
  NoiseUseVectorPath(true);
}

// Detection, the primitives and removal with the AVX-512 forms switched off: the AVX2 forms they
// are measured against (where the processor has no AVX-512 these are the same as the above).
void BM_DetectNoiseAvx2_24MP(benchmark::State& state) {
  SetCoreWideVectorPathEnabled(false);
  BM_DetectNoise24MP(state);
  SetCoreWideVectorPathEnabled(true);
}

void BM_NoisePrimitivesAvx2_24MP(benchmark::State& state) {
  SetCoreWideVectorPathEnabled(false);
  BM_NoisePrimitives24MP(state);
  SetCoreWideVectorPathEnabled(true);
}

void BM_RemoveNoiseAvx2_24MP(benchmark::State& state) {
  SetCoreWideVectorPathEnabled(false);
  BM_RemoveNoise24MP(state);
  SetCoreWideVectorPathEnabled(true);
}

// Removal on one thread as the worker runs it image after image: freed memory stays in the heap
// (see ImageMemoryPolicy), so the working planes are faulted in once, not per image. This sets
// the process's heap policy, so it is registered last (or run alone with --benchmark_filter).
void BM_RemoveNoiseKeptMemory24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no noise detected in the bench image");
    return;
  }
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<uint8_t> work(f.pixels.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(f.pixels.begin(), f.pixels.end(), work.begin());
    state.ResumeTiming();
    LMVIMAGE image{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, work.data()};
    if (RemoveNoise(&image, f.block, 4, 0, 0, 1) != 0) {
      state.SkipWithError("removal failed");
      break;
    }
  }
  setRate(state);
}

void BM_SelectiveColor24MP(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.pixels.empty()) {
    state.SkipWithError("no test photo");
    return;
  }
  std::vector<int> hue(360, 0), sat(360, 0), light(360, 0);
  std::vector<uint8_t> mask(360, 0);
  for (int d = 0; d < 120; ++d) {  // reds to yellows: a typical selective-colour range
    mask[d] = 1;
    hue[d] = 10;
    sat[d] = 20;
    light[d] = -10;
  }
  const int threads = static_cast<int>(state.range(0));
  std::vector<uint8_t> work(f.pixels.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(f.pixels.begin(), f.pixels.end(), work.begin());
    state.ResumeTiming();
    // The stage is re-entrant; the bench runs it on disjoint row bands.
    std::vector<std::thread> pool;
    const int rows = kHeight / threads;
    for (int t = 0; t < threads; ++t) {
      const int first = t * rows, count = t == threads - 1 ? kHeight - first : rows;
      pool.emplace_back([&, first, count] {
        doSelectiveColorHSL(work.data() + static_cast<size_t>(first) * kWidth * 3, kWidth * 3, kWidth, count, 0, 0,
                            0, hue.data(), sat.data(), light.data(), mask.data());
      });
    }
    for (auto& th : pool) th.join();
  }
  setRate(state);
}

}  // namespace

BENCHMARK(BM_TurboJpegDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectNoise24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectNoiseRgba24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectNoiseSmooth12MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoisePrimitives24MP)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseColourRows)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_NoiseSmoothingRows)->Arg(1)->Arg(8);
BENCHMARK(BM_RemoveNoise24MP)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RemoveNoiseScalar24MP)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DetectNoiseAvx2_24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoisePrimitivesAvx2_24MP)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveNoiseAvx2_24MP)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SelectiveColor24MP)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_RemoveNoiseKeptMemory24MP)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
