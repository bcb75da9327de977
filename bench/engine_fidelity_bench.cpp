// Colour fidelity (standard table, then light diffusion; or alone at a plain strength, as the
// server's channels run it) over the four shared photographs scaled to 12 megapixels and passed
// once through a quality-90 JPEG, as the server's inputs are, beside TurboJPEG decoding the same
// JPEGs in the same run. Each iteration corrects a fresh copy of one image; the copy alone is
// measured too.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <turbojpeg.h>

#include <vector>

#include "core/ColourFidelity.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

namespace {

const int kWidth = 4000;
const int kHeight = 3000;
const int kImages = 4;

struct Fixture {
  std::vector<uint8_t> jpeg[kImages];
  std::vector<uint8_t> image[kImages];
  std::vector<uint8_t> work;
  bool ok = false;
};

// The images, made on first use.
void Make(Fixture& f) {
  const char* names[kImages] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"};
  std::vector<uint8_t> scaled(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int i = 0; i < kImages; ++i) {
    const lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto(names[i]);
    if (photo.empty()) return;
    const float sx = static_cast<float>(photo.width - 1) / kWidth;
    const float sy = static_cast<float>(photo.height - 1) / kHeight;
    for (int y = 0; y < kHeight; ++y) {
      const float fy = y * sy;
      const int y0 = static_cast<int>(fy), y1 = y0 + 1 < photo.height ? y0 + 1 : y0;
      const float wy = fy - y0;
      for (int x = 0; x < kWidth; ++x) {
        const float fx = x * sx;
        const int x0 = static_cast<int>(fx), x1 = x0 + 1 < photo.width ? x0 + 1 : x0;
        const float wx = fx - x0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) {
            return static_cast<float>(photo.pixels[(static_cast<size_t>(yy) * photo.width + xx) * 3 + c]);
          };
          const float top = at(x0, y0) + wx * (at(x1, y0) - at(x0, y0));
          const float bottom = at(x0, y1) + wx * (at(x1, y1) - at(x0, y1));
          scaled[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
              static_cast<uint8_t>(top + wy * (bottom - top) + 0.5f);
        }
      }
    }
    f.jpeg[i] = lumivo::testsupport::encodeJpeg(scaled.data(), kWidth, kHeight, TJPF_RGB, 90);
    f.image[i] = lumivo::testsupport::decodeJpeg(f.jpeg[i]).pixels;
    if (f.image[i].size() != scaled.size()) return;
  }
  f.work.resize(scaled.size());
  f.ok = true;
}

Fixture& Data() {
  static Fixture* f = [] {
    Fixture* made = new Fixture();
    Make(*made);
    return made;
  }();
  return *f;
}

double g_decode = 0, g_copy = 0, g_fidelity[2] = {0, 0}, g_alone = 0;

void Decode(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  tjhandle d = tjInitDecompress();
  int i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& j = f.jpeg[i++ % kImages];
    tjDecompress2(d, j.data(), j.size(), f.work.data(), kWidth, 0, kHeight, TJPF_RGB, 0);
    benchmark::DoNotOptimize(f.work.data());
  }
  tjDestroy(d);
}

void Copy(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    memcpy(f.work.data(), f.image[i++ % kImages].data(), f.work.size());
    benchmark::DoNotOptimize(f.work.data());
  }
}

// The stage on each photograph in turn (copied in first, the copy timed too). Arg 1: the vector
// form (the widest the processor has); 0: the scalar form.
void RunFidelity(benchmark::State& state, float strength, int diffusionOn, float diffusion) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  SetCoreVectorPathEnabled(state.range(0) != 0);
  int i = 0;
  for (auto _ : state) {
    memcpy(f.work.data(), f.image[i++ % kImages].data(), f.work.size());
    uint8_t* p = f.work.data();
    DCF_correction8(DCF_STANDARD, strength, diffusionOn, diffusion, p, p + 1, p + 2, kWidth, kHeight, 3, kWidth * 3);
    benchmark::DoNotOptimize(f.work.data());
  }
  SetCoreVectorPathEnabled(true);
}

// Fidelity, then light diffusion.
void Fidelity(benchmark::State& state) { RunFidelity(state, 0.45f, 1, 0.4f); }

// Fidelity alone, no diffusion, at a plain strength: the server's case.
void FidelityAlone(benchmark::State& state) { RunFidelity(state, 0.5f, 0, 0.0f); }

// Fidelity alone as above on made rows whose 16-pixel blocks each lie in exactly `cells` of the
// table's cells (the pixels of a cell side by side, as across an edge in a photograph), or, for
// 0, in 1, 2, 3, 4 or 6 cells drawn at random in the shares of the photographs' blocks (52, 24,
// 11, 6, 7 %): what each way through a block costs, and what its choice costs.
void FidelityBlocks(benchmark::State& state) {
  const int width = 4096 + 16, height = 256, blocks = 4096 / 16;
  const int cellsWanted = static_cast<int>(state.range(0));
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 3), work(image.size());
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int y = 0; y < height; ++y)
    for (int k = 0; k < width / 16; ++k) {
      int n = cellsWanted;
      if (n == 0) {
        const uint32_t share = next() % 100;
        n = share < 52 ? 1 : share < 76 ? 2 : share < 87 ? 3 : share < 93 ? 4 : 6;
      }
      uint32_t cell[6];
      for (int c = 0; c < n; ++c) {
        bool fresh;
        do {
          cell[c] = next() % 512;
          fresh = true;
          for (int e = 0; e < c; ++e) fresh = fresh && cell[e] != cell[c];
        } while (!fresh);
      }
      for (int p = 0; p < 16; ++p) {
        const uint32_t at = cell[p * n / 16], within = next();
        uint8_t* q = &image[(static_cast<size_t>(y) * width + k * 16 + p) * 3];
        q[0] = static_cast<uint8_t>((at >> 6) * 32 + (within & 31));
        q[1] = static_cast<uint8_t>((at >> 3 & 7) * 32 + (within >> 5 & 31));
        q[2] = static_cast<uint8_t>((at & 7) * 32 + (within >> 10 & 31));
      }
    }
  for (auto _ : state) {
    memcpy(work.data(), image.data(), work.size());
    uint8_t* p = work.data();
    DCF_correction8(DCF_STANDARD, 0.5f, 0, 0.0f, p, p + 1, p + 2, width, height, 3, width * 3);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(blocks) * height,
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

// Keeps each benchmark's mean time for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const double ms = r.GetAdjustedRealTime();
      const std::string name = r.benchmark_name();
      if (name.rfind("Decode", 0) == 0) g_decode = ms;
      else if (name.rfind("Copy", 0) == 0) g_copy = ms;
      else if (name.rfind("Fidelity/1", 0) == 0) g_fidelity[1] = ms;
      else if (name.rfind("Fidelity/0", 0) == 0) g_fidelity[0] = ms;
      else if (name.rfind("FidelityAlone/1", 0) == 0) g_alone = ms;
    }
  }
};

}  // namespace

BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Fidelity)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(FidelityAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(FidelityBlocks)
    ->ArgName("cells")
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int v = 1; v >= 0; --v)
    if (g_decode > 0 && g_fidelity[v] > 0)
      printf("fidelity + diffusion (%s, less the copy) / decode: %.2f\n", v ? "vector" : "scalar",
             (g_fidelity[v] - g_copy) / g_decode);
  if (g_decode > 0 && g_alone > 0)
    printf("fidelity alone (vector, less the copy) / decode: %.2f\n", (g_alone - g_copy) / g_decode);
  benchmark::Shutdown();
  return 0;
}
