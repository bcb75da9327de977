// The output sharpening (imagingUnsharpMaskInPlace, radius in tenths) of a 24-megapixel RGB
// photograph on one thread, beside the bare TurboJPEG decode and encode of that photograph and a
// plain copy of its pixels (the memory floor of any pass over them), all in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "imagingcore/ImagingCore.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Fixture {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> pixels;  // RGB rows without padding

    Fixture()
    {
        jpeg = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90);
        const lumivo::testsupport::DecodedImage image = lumivo::testsupport::decodeJpeg(jpeg, TJPF_RGB);
        if (image.width == kWidth && image.height == kHeight)
            pixels = image.pixels;
    }
};

Fixture& fixture()
{
    static Fixture f;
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

void BM_CopyPixels(benchmark::State& state)
{
    Fixture& fx = fixture();
    std::vector<uint8_t> work(fx.pixels.size());
    for (auto _ : state) {
        std::memcpy(work.data(), fx.pixels.data(), work.size());
        benchmark::DoNotOptimize(work.data());
    }
}

void sharpen(benchmark::State& state, bool vector)
{
    Fixture& fx = fixture();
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
            lmv::core::imagingUnsharpMaskInPlace(work.data(), kWidth * 3, kWidth, kHeight, 3, radius, 120, 0));
    }
    SetCoreVectorPathEnabled(true);
}

void BM_UnsharpInPlace(benchmark::State& state) { sharpen(state, true); }
void BM_UnsharpInPlacePlain(benchmark::State& state) { sharpen(state, false); }

BENCHMARK(BM_BareJpegDecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnsharpInPlace)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_UnsharpInPlacePlain)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
