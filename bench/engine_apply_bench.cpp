// The core per-pixel apply of a 24-megapixel 8-bit RGB image (a real photograph scaled up) on
// one and four threads, beside libjpeg-turbo decoding the same image from a quality-90 JPEG in
// the same run. Goals: four threads faster than the decode; one thread under three decodes.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <turbojpeg.h>

#include "testsupport/TestPhotos.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/CoreAnalysis.h"
#include "core/CoreApply.h"
#include "range/V8Adapters.h"
#include "range/VectorPath.h"

namespace {

const int kWidth = 6000;
const int kHeight = 4000;

struct Fixture {
  int srcW = 0, srcH = 0;
  std::vector<uint8_t> photo;   // the analysis copy: the photograph as decoded, RGB
  std::vector<uint8_t> image;   // the 24-megapixel RGB image
  std::vector<uint8_t> jpeg;    // the same image at quality 90
  std::vector<uint8_t> work;    // the image the apply corrects
  LVIMAGEPARAM* block = nullptr;
  bool ok = false;
};

bool g_dataMade = false;  // Data() has made its fixture

Fixture& Data() {
  static Fixture f;
  if (g_dataMade) return f;
  g_dataMade = true;
  lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto("motorcycle.jpg");
  if (photo.empty()) return f;
  f.srcW = photo.width;
  f.srcH = photo.height;
  f.photo = std::move(photo.pixels);
  // Bilinear upscale to 6000 x 4000.
  f.image.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    const float fy = (y + 0.5f) * f.srcH / kHeight - 0.5f;
    const int y0 = fy < 0 ? 0 : static_cast<int>(fy);
    const int y1 = y0 + 1 < f.srcH ? y0 + 1 : y0;
    const float wy = fy - y0 < 0 ? 0 : fy - y0;
    for (int x = 0; x < kWidth; ++x) {
      const float fx = (x + 0.5f) * f.srcW / kWidth - 0.5f;
      const int x0 = fx < 0 ? 0 : static_cast<int>(fx);
      const int x1 = x0 + 1 < f.srcW ? x0 + 1 : x0;
      const float wx = fx - x0 < 0 ? 0 : fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto p = [&](int xx, int yy) { return f.photo[(static_cast<size_t>(yy) * f.srcW + xx) * 3 + c]; };
        const float top = p(x0, y0) + wx * (p(x1, y0) - p(x0, y0));
        const float bot = p(x0, y1) + wx * (p(x1, y1) - p(x0, y1));
        f.image[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<uint8_t>(top + wy * (bot - top) + 0.5f);
      }
    }
  }
  tjhandle e = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(e, f.image.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  f.jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(e);

  // The analysis block: levels and strengths as an analysis would leave them, the vibrancy and
  // dynamic-range levels measured on the analysis copy, and the local-contrast cache made by the
  // calibration pass over it.
  LVIMAGEPARAM* b = NewImageParam();
  b->staticWhite = 2;
  for (int t = 0; t < 5; ++t) {
    for (int v = 0; v <= 200; ++v) b->blackLevel[t][v] = 3 + v / 25;
    b->whiteLevel[t] = 240;
  }
  for (int m = 0; m < 4; ++m) {
    b->tintDetected[m] = 1;
    b->tintGain[m][0] = 0.95f;
    b->tintGain[m][1] = 1.0f;
    b->tintGain[m][2] = 1.08f;
  }
  LumivoImageTransfer view{};
  view.bitDepth = 0;
  view.width = f.srcW;
  view.height = f.srcH;
  view.rowStride = f.srcW * 3;
  view.pixelStep = 3;
  view.red = f.photo.data();
  view.green = f.photo.data() + 1;
  view.blue = f.photo.data() + 2;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&view);
  b->analysedWidth = blob->width;
  b->analysedHeight = blob->height;
  b->analysedStride = (blob->width + 3) & ~3;
  LumivoImageData v8{0, 3, blob->width, blob->height, blob->rowBytes, 3, blob->pixels + 2,
                     blob->pixels + 1, blob->pixels};
  s_pre__calc_vibr_dynr_v7___adpt(&v8, nullptr, b);
  const size_t n = static_cast<size_t>(blob->width) * blob->height;
  std::vector<uint8_t> scratch(3 * n);
  LumivoImageTransfer planes{};
  planes.width = blob->width;
  planes.height = blob->height;
  planes.rowStride = blob->width;
  planes.pixelStep = 1;
  planes.red = scratch.data();
  planes.green = scratch.data() + n;
  planes.blue = scratch.data() + 2 * n;
  int32_t strength = 80;
  ApplyImageUnifiedParam8(&planes, blob, b, 0, 0, 1.0f, 1, 1, TINTCORRECT_DEFAULT, 1.0f, 1, 2, 12,
                          0, AGGRESSIVENESS_MODERATE, 100, 0, &strength, 1, 0.05f, 0, 1.0f, 0,
                          SKINTONE_VERSION_DEFAULT, 1.0f, 0, DCF_STANDARD, 1.0f, 0, 1.0f, 6,
                          BIAS_SKIP_EXPOSURE, 1.0f, 1, 0, 1, 4, nullptr, nullptr);
  FreeImageBlob(blob);
  f.block = b;
  f.work = f.image;
  f.ok = b->contrastReady != 0;
  return f;
}

// The work image restored to the 24-megapixel picture outside the timing, and its view.
LumivoImageTransfer FreshWork(benchmark::State& state, Fixture& f) {
  state.PauseTiming();
  memcpy(f.work.data(), f.image.data(), f.image.size());
  state.ResumeTiming();
  LumivoImageTransfer v{};
  v.bitDepth = 0;
  v.width = kWidth;
  v.height = kHeight;
  v.rowStride = kWidth * 3;
  v.pixelStep = 3;
  v.red = f.work.data();
  v.green = f.work.data() + 1;
  v.blue = f.work.data() + 2;
  return v;
}

double g_decode = 0, g_apply1[2] = {0, 0}, g_apply4[2] = {0, 0};

void Decode(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  std::vector<uint8_t> out(f.image.size());
  tjhandle d = tjInitDecompress();
  for (auto _ : state) {
    tjDecompress2(d, f.jpeg.data(), f.jpeg.size(), out.data(), kWidth, 0, kHeight, TJPF_RGB, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(d);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Apply(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  // 1: every stage; 0: the tone stages alone (tint, vibrancy and dynamic range, local contrast,
  // exposure rescale) without exposure-bias curves, skin tone, colour fidelity or diffusion.
  const bool full = state.range(1) != 0;
  for (auto _ : state) {
    LumivoImageTransfer v = FreshWork(state, f);
    // A full correction: tint, vibrancy and dynamic range, local contrast, exposure bias, skin
    // tone, colour fidelity and light diffusion.
    const int32_t r = ApplyImageParamMT(
        &v, f.block, static_cast<float>(kWidth) / f.block->analysedWidth, 1, 1, 0.8f, 1, 0, 0, 1,
        100, 75, 1, 0.25f, 0, 12, full ? BIAS_ASIAN_PREFERENCE : BIAS_NONE, 0.8f, 70, 1, 0, 1.0f,
        full, 0, 0.6f, full, 0, 0.3f, full, 0.25f, 1, threads);
    if (r != 0) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The tone stages on the levels path (vibrancy level 10, as the server's preset runs them) on
// one thread: levels with tint gains (1) or without (0), the blended tone curve and the exposure
// rescale.
void ApplyLevels(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  const int32_t tinted = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    LumivoImageTransfer v = FreshWork(state, f);
    const int32_t r = ApplyImageParamMT(
        &v, f.block, static_cast<float>(kWidth) / f.block->analysedWidth, tinted, 1, 0.8f, 1, 10, 0, 1,
        100, 75, 1, 0.25f, 1, 12, BIAS_NONE, 0.8f, 0, 0, 0, 1.0f, 0, 0, 0.6f, 0, 0, 0.3f, 0, 0.25f, 1, 1);
    if (r != 0) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The tinted levels band alone (the apply's first colour stage when vibrancy is on), one band
// over the whole image, the plain loop (0) beside the vector path (1).
void TintLevels(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  const bool vector = state.range(0) != 0;
  if (vector && !CoreVectorPathAvailable()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  std::vector<int16_t> plane(static_cast<size_t>(kWidth + 4) * kHeight);
  ApplyLevelsBand b{};
  b.srcR = f.image.data();
  b.srcG = f.image.data() + 1;
  b.srcB = f.image.data() + 2;
  b.dstR = f.work.data();
  b.dstG = f.work.data() + 1;
  b.dstB = f.work.data() + 2;
  b.srcStep = b.dstStep = 3;
  b.srcStride = b.dstStride = kWidth * 3;
  b.plane = plane.data();
  b.planeStride = kWidth + 4;
  b.width = kWidth;
  b.rows = kHeight;
  for (int c = 0; c < 3; ++c) b.gains[c] = f.block->tintGain[0][c];
  b.staticWhite = f.block->staticWhite;
  b.black = 5;
  b.factorD = 1088;  // 255 / (240 - 5)
  b.limit256 = 256;
  b.limit255 = 255;
  SetCoreVectorPathEnabled(vector);
  for (auto _ : state) {
    CalcApplyTintTrue8(&b);
    benchmark::DoNotOptimize(f.work.data());
  }
  SetCoreVectorPathEnabled(true);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The analysis copy of the 24-megapixel image as the road takes it: a view of every third pixel
// of every third row (red first, nine bytes apart) packed into a blob, on the wide path (1)
// beside the plain form (0).
void BlobOfSubsampledView(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.ok) {
    state.SkipWithError("no fixture");
    return;
  }
  const bool wide = state.range(0) != 0;
  if (wide && !CoreWideVectorPathAvailable()) {
    state.SkipWithError("no AVX-512 on this processor");
    return;
  }
  LumivoImageTransfer v{};
  v.bitDepth = 0;
  v.width = kWidth / 3;
  v.height = kHeight / 3;
  v.pixelStep = 9;
  v.rowStride = kWidth * 3 * 3;
  v.red = f.image.data();
  v.green = f.image.data() + 1;
  v.blue = f.image.data() + 2;
  SetCoreWideVectorPathEnabled(wide);
  for (auto _ : state) {
    LUMIVOIMAGEBLOB* blob = AllocImageBlob(&v);
    if (!blob) state.SkipWithError("no blob");
    benchmark::DoNotOptimize(blob);
    FreeImageBlob(blob);
  }
  SetCoreWideVectorPathEnabled(true);
  state.SetItemsProcessed(state.iterations() * v.width * v.height);
}

// One of the server's inputs: a shared photograph scaled up bilinearly to 3968 x 2976 (smooth, as
// the server's benchmark makes its inputs) with a brightness shift, and the engine's own analysis
// of its analysis copy (every third pixel of every third row, as the road takes it).
struct ServerInput {
  int width = 3968, height = 2976;
  std::vector<uint8_t> image, work;
  LVIMAGEPARAM* block = nullptr;
};

const char* const kServerPhotos[] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"};

std::map<std::pair<int, int>, ServerInput>& ServerInputs() {
  static std::map<std::pair<int, int>, ServerInput> made;
  return made;
}

ServerInput* ServerInputOf(int photo, int shift) {
  std::map<std::pair<int, int>, ServerInput>& made = ServerInputs();
  const auto key = std::make_pair(photo, shift);
  auto found = made.find(key);
  if (found != made.end()) return found->second.block ? &found->second : nullptr;
  ServerInput& in = made[key];
  const lumivo::testsupport::DecodedImage p = lumivo::testsupport::loadPhoto(kServerPhotos[photo]);
  if (p.empty()) return nullptr;
  in.image.resize(static_cast<size_t>(in.width) * in.height * 3);
  const double sx = double(p.width - 1) / in.width, sy = double(p.height - 1) / in.height;
  for (int y = 0; y < in.height; ++y) {
    const double fy = y * sy;
    const int y0 = int(fy), y1 = std::min(y0 + 1, p.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < in.width; ++x) {
      const double fx = x * sx;
      const int x0 = int(fx), x1 = std::min(x0 + 1, p.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return double(p.pixels[(size_t(yy) * p.width + xx) * 3 + c]); };
        const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                         (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        in.image[(size_t(y) * in.width + x) * 3 + c] = uint8_t(std::clamp(int(std::clamp(v, 0.0, 255.0)) + shift, 0, 255));
      }
    }
  }
  // The server's workers correct the JPEG at quality 90 as it decodes.
  in.image = lumivo::testsupport::decodeJpeg(
                 lumivo::testsupport::encodeJpeg(in.image.data(), in.width, in.height, TJPF_RGB, 90))
                 .pixels;
  if (in.image.size() != static_cast<size_t>(in.width) * in.height * 3) return nullptr;
  LumivoImageTransfer v{};
  v.width = (in.width + 2) / 3;
  v.height = (in.height + 2) / 3;
  v.pixelStep = 9;
  v.rowStride = in.width * 3 * 3;
  v.red = in.image.data();
  v.green = in.image.data() + 1;
  v.blue = in.image.data() + 2;
  LUMIVOIMAGEBLOB* blob = AllocImageBlob(&v);
  if (!blob) return nullptr;
  LVIMAGEPARAM* block = CalcImageBlobParam(blob, LMV_ANALYSIS_REFUSE_FLAT, 1, nullptr, nullptr, 1);
  FreeImageBlob(blob);
  if (!IsAnalysisBlock(block)) return nullptr;
  if (!block->contrastReady) {
    FreeImageParam(block);
    return nullptr;
  }
  in.block = block;
  in.work = in.image;
  return &in;
}

// The tone stages as a channel's AUTO-based preset runs them on the server (tint correction,
// levels at vibrancy level 15 with dynamic range, the blended curve at strength 50 and contrast
// 0.5 with highlight preservation 50, no exposure-bias curve; colour fidelity, which follows, left
// out) on one thread, on ServerInput(photo, shift): a photograph without tint gains (kind of
// levels row 1), one with gains below the compression limit nearly everywhere, and one whose
// gains reach it on a few per cent of its pixels.
void ApplyChannelLevels(benchmark::State& state) {
  ServerInput* in = ServerInputOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!in) {
    state.SkipWithError("no fixture");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(in->work.data(), in->image.data(), in->image.size());
    state.ResumeTiming();
    LumivoImageTransfer v{};
    v.width = in->width;
    v.height = in->height;
    v.rowStride = in->width * 3;
    v.pixelStep = 3;
    v.red = in->work.data();
    v.green = in->work.data() + 1;
    v.blue = in->work.data() + 2;
    const int32_t r = ApplyImageParamMT(&v, in->block, static_cast<float>(in->width) / in->block->analysedWidth, 1, 1,
                                        1.0f, 1, 15, 0, 1, 100, 50, 1, 0.5f, 0, 12, BIAS_NONE, 0.0f, 50, 1, 0, 1.0f, 0,
                                        0, 1.0f, 0, 0, 1.0f, 0, 0.0f, 1, 1);
    if (r != 0) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(in->work.data());
  }
  state.SetItemsProcessed(state.iterations() * in->width * in->height);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double t = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("Decode") != std::string::npos) g_decode = t;
      for (int full = 0; full < 2; ++full) {
        const std::string tag = full ? "/1/" : "/0/";
        if (r.benchmark_name().find("Apply/1" + tag) != std::string::npos) g_apply1[full] = t;
        if (r.benchmark_name().find("Apply/4" + tag) != std::string::npos) g_apply4[full] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TintLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ApplyLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ApplyChannelLevels)
    ->ArgNames({"photo", "shift"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BlobOfSubsampledView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Apply)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_decode > 0) {
    for (int full = 0; full < 2; ++full) {
      const char* what = full ? "every stage" : "tone stages";
      printf("%s: apply 1 thread / decode: %.2f (goal below 3)\n", what, g_apply1[full] / g_decode);
      printf("%s: apply 4 threads / decode: %.2f (goal below 1)\n", what, g_apply4[full] / g_decode);
    }
  }
  // (A run of other benchmarks alone does not make the 24-megapixel fixture only to free it.)
  if (g_dataMade && Data().block) FreeImageParam(Data().block);
  for (auto& made : ServerInputs())
    if (made.second.block) FreeImageParam(made.second.block);
  benchmark::Shutdown();
  return 0;
}
