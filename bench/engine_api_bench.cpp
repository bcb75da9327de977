// LMV_Calc then LMV_Apply with built-in preset 0 on four threads over a 24-megapixel 8-bit image,
// and the output sharpening (LMV_Sharpen, radius in tenths) of that image on one thread, beside
// the baseline of decoding and encoding that image (quality 90) with libjpeg-turbo.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "testsupport/TestPhotos.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumivo/LumivoPro.h"

namespace {

// Times three jobs on one shared 6000 x 4000 photograph: a JPEG decode and encode, calculation
// plus correction, and sharpening. The picture and its JPEG are built once, on first use, and stay
// the unchanged source for every benchmark. Each benchmark first checks that the build succeeded,
// works in a buffer of its own, and ends by reporting the process's peak memory.
constexpr int kWidth = 6000, kHeight = 4000;

struct Fixture {
  std::vector<uint8_t> pixels;         // RGB, 24 megapixels
  std::vector<unsigned char> jpeg;     // the same image encoded at quality 90
  bool ok = false;

  // Each early return leaves ok false, which the benchmarks turn into a skip with an error. ok is
  // set last, and only if the encode produced bytes.
  Fixture() {
    lumivo::testsupport::DecodedImage small = lumivo::testsupport::loadPhoto("motorcycle.jpg");
    if (small.empty()) return;
    const int w = small.width, h = small.height;
    std::vector<uint8_t>& photo = small.pixels;
    pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    LMVIMAGE src{w, h, w * 3, LMV_PIXEL_RGB24, photo.data()};
    LMVIMAGE dst{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, pixels.data()};
    if (LMV_Resize(&src, &dst) != 0) return;
    tjhandle c = tjInitCompress();
    // With a null buffer and flags 0, TurboJPEG allocates the output itself, so it is copied into
    // jpeg and given back through tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) == 0)
      jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(c);
    ok = !jpeg.empty();
  }
};

// The static is built by the first call, which each benchmark makes before its loop, so loading,
// scaling and encoding are not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Returns -1 if the status file can't be opened or has no such line. VmHWM is a high-water mark
// that freeing memory does not lower, so a later benchmark's figure includes the peaks of those
// run before it.
long peakResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

void BM_JpegDecodeEncode(benchmark::State& state) {
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("no test image");
    return;
  }
  std::vector<uint8_t> decoded(fx.pixels.size());
  tjhandle d = tjInitDecompress();
  tjhandle c = tjInitCompress();
  for (auto _ : state) {
    tjDecompress2(d, fx.jpeg.data(), fx.jpeg.size(), decoded.data(), kWidth, 0, kHeight, TJPF_RGB, 0);
    // Reset on each pass, since the previous buffer has been freed; allocating and freeing the
    // output is thus part of the measured time.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(c, decoded.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    benchmark::DoNotOptimize(size);
    tjFree(out);
  }
  tjDestroy(d);
  tjDestroy(c);
  state.counters["peak_KiB"] = static_cast<double>(peakResidentKiB());
}

void BM_CalcApplyPreset0(benchmark::State& state) {
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("no test image");
    return;
  }
  EngineHandle* engine = LMV_CreateEngine();  // four threads
  std::vector<uint8_t> work(fx.pixels.size());
  int32_t strength = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the uncorrected pixels with the clock stopped, so no pass starts from the result of
    // the one before.
    std::memcpy(work.data(), fx.pixels.data(), work.size());
    state.ResumeTiming();
    LMVIMAGE image{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, work.data()};
    LMVPARAM param;
    LMV_SetParam(&param, 0);
    // The features preset 0 asks of the analysis: core, without tint analysis (tint removal off).
    CorrectionProfile* profile =
        LMV_Calc(&image, nullptr, engine, LMV_CALC_CORE | LMV_CALC_NO_TINT, -1, nullptr, nullptr, nullptr, 0, nullptr);
    const int32_t result = LMV_Apply(&image, engine, profile, &param, nullptr, 100, nullptr);
    benchmark::DoNotOptimize(result);
    // Read after the apply and overwritten on each pass, so the counter shows the last iteration's
    // strength.
    strength = param.core.iStrength;
    LMV_ReleaseProfile(profile);
  }
  LMV_DestroyEngine(engine);
  state.counters["strength"] = strength;
  state.counters["peak_KiB"] = static_cast<double>(peakResidentKiB());
}

void BM_Sharpen(benchmark::State& state) {
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("no test image");
    return;
  }
  std::vector<uint8_t> work(fx.pixels.size());
  // The registered arguments 10 and 20 give radii of 1.0 and 2.0.
  const float radius = static_cast<float>(state.range(0)) / 10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), fx.pixels.data(), work.size());
    state.ResumeTiming();
    LMVIMAGE image{kWidth, kHeight, kWidth * 3, LMV_PIXEL_RGB24, work.data()};
    const int32_t result = LMV_Sharpen(&image, 120, 0, radius);
    benchmark::DoNotOptimize(result);
  }
  state.counters["peak_KiB"] = static_cast<double>(peakResidentKiB());
}

BENCHMARK(BM_JpegDecodeEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Sharpen)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// Real time matters here: the main thread's CPU time would leave out work done on the engine's
// other threads.
BENCHMARK(BM_CalcApplyPreset0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
