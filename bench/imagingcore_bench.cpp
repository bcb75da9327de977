// The output sharpening (imagingUnsharpMaskInPlace, radius in tenths) of a 24-megapixel RGB
// photograph on one thread, beside the bare TurboJPEG decode and encode of that photograph and a
// plain copy of its pixels (the memory floor of any pass over them), all in the same run. The
// server's channel sharpens 12-megapixel photographs at a radius of one and half strength: its
// own case, with the copy of a 12-megapixel image beside it.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "imagingcore/ImagingCore.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kServerWidth = 4000, kServerHeight = 3000;

struct Fixture {
    int width, height;
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> pixels;  // RGB rows without padding

    Fixture(int w, int h) : width(w), height(h)
    {
        jpeg = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", w, h, 90);
        const lumivo::testsupport::DecodedImage image = lumivo::testsupport::decodeJpeg(jpeg, TJPF_RGB);
        if (image.width == w && image.height == h)
            pixels = image.pixels;
    }
};

Fixture& fixture()
{
    static Fixture f(kWidth, kHeight);
    return f;
}

Fixture& serverFixture()
{
    static Fixture f(kServerWidth, kServerHeight);
    return f;
}

void BM_BareJpegDecodeEncode(benchmark::State& state)
{
    Fixture& fx = fixture();
    if (fx.jpeg.empty()) {
        state.SkipWithError("no test image");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(lumivo::testsupport::bareDecodeEncodeJpeg(fx.jpeg, 90).size());
}

void copyPixels(benchmark::State& state, Fixture& fx)
{
    std::vector<uint8_t> work(fx.pixels.size());
    for (auto _ : state) {
        std::memcpy(work.data(), fx.pixels.data(), work.size());
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_CopyPixels(benchmark::State& state) { copyPixels(state, fixture()); }
void BM_CopyPixelsServer(benchmark::State& state) { copyPixels(state, serverFixture()); }

void sharpen(benchmark::State& state, Fixture& fx, bool vector, int percent)
{
    if (fx.pixels.empty()) {
        state.SkipWithError("no test image");
        return;
    }
    std::vector<uint8_t> work(fx.pixels.size());
    const float radius = static_cast<float>(state.range(0)) / 10.0f;
    SetCoreVectorPathEnabled(vector);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), fx.pixels.data(), work.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            lmv::core::imagingUnsharpMaskInPlace(work.data(), fx.width * 3, fx.width, fx.height, 3, radius, percent, 0));
    }
    SetCoreVectorPathEnabled(true);
}

void BM_UnsharpInPlace(benchmark::State& state) { sharpen(state, fixture(), true, 120); }
void BM_UnsharpInPlacePlain(benchmark::State& state) { sharpen(state, fixture(), false, 120); }
// The server channel's preset: radius 1, amount 50, threshold 0, 4000 x 3000 RGB.
void BM_UnsharpServerPreset(benchmark::State& state) { sharpen(state, serverFixture(), true, 50); }
// The worker's default output sharpening: half strength at a radius of one on 24 megapixels.
void BM_UnsharpWorkerDefault(benchmark::State& state) { sharpen(state, fixture(), true, 50); }

BENCHMARK(BM_BareJpegDecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpInPlace)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UnsharpInPlacePlain)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPixelsServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpServerPreset)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UnsharpWorkerDefault)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
