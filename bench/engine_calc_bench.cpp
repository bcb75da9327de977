// LMV_Calc as the worker calls it (core analysis, clip-art, AI colour and noise detection on one
// thread) on the motorcycle photograph tiled to 6000 x 4000 and decoded to RGBA, beside the bare
// TurboJPEG decode of the same quality-90 file in the same run: "x_decode" is the calculation's
// process CPU time over the decode's. The worker keeps its heap between images (no page is
// faulted in again for the next image), and so does this process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include "lumivo/LumivoPro.h"
#include "testsupport/TestPhotos.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double processCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Photo {
  std::vector<uint8_t> jpeg = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90);
  std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);

  // CPU milliseconds of one decode into rgba.
  double decode() {
    const double c0 = processCpuMs();
    tjhandle tj = tjInitDecompress();
    tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgba.data(), kWidth, kWidth * 4,
                  kHeight, TJPF_RGBA, 0);
    tjDestroy(tj);
    return processCpuMs() - c0;
  }
};

void BM_Calc24MPAgainstJpegDecode(benchmark::State& state) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  Photo photo;
  std::vector<double> decodes;
  for (int i = 0; i < 5; ++i) decodes.push_back(photo.decode());
  std::sort(decodes.begin(), decodes.end());
  LMVIMAGE image{kWidth, kHeight, kWidth * 4, LMV_PIXEL_RGBA32, photo.rgba.data()};
  EngineHandle* engine = LMV_CreateEngine();
  LMV_SetSingleThreadedEngine(engine, true);
  const uint32_t mask = LMV_CALC_CORE | LMV_CALC_CLIPART | LMV_CALC_AICOLOR | LMV_CALC_NOISE;
  auto calc = [&] {
    CorrectionProfile* p = LMV_Calc(&image, nullptr, engine, mask, -1, "", nullptr, nullptr, 0, engine);
    if (!p || p->coreStatus != 0) state.SkipWithError("calculation failed");
    LMV_ReleaseProfile(p);
  };
  calc();  // the engine's tables are set up by its first call
  const double c0 = processCpuMs();
  for (auto _ : state) calc();
  const double calcMs = (processCpuMs() - c0) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  LMV_DestroyEngine(engine);
  state.counters["calc_cpu_ms"] = calcMs;
  state.counters["decode_cpu_ms"] = decodes[2];
  state.counters["x_decode"] = calcMs / decodes[2];
}
BENCHMARK(BM_Calc24MPAgainstJpegDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
