// The preview reductions of the worker's road at 24 megapixels (RGB bytes to 2400 and to 1200 on the
// longer side), the repacking of the 2400 preview into RGBA, and the bare copy of the source bytes as
// the floor measured in the same run; the preview as the platform makes it, reduced then repacked
// and reduced straight into RGBA. Process CPU time is measured beside wall time.
#include "platform/BitmapScaling.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const imageio::Bitmap& source24MP()
{
    static const imageio::Bitmap bitmap = [] {
        imageio::Bitmap b;
        b.width = 6000;
        b.height = 4000;
        b.bitsPerSample = 8;
        b.samplesPerPixel = 3;
        b.hasAlpha = false;
        b.bytesPerRow = size_t(b.width) * 3;
        b.pixels.resize(b.bytesPerRow * size_t(b.height));
        uint32_t state = 11;
        for (auto& v : b.pixels) {
            state = state * 1103515245u + 12345u;
            v = uint8_t(state >> 23);
        }
        return b;
    }();
    return bitmap;
}

void BM_BareCopy24MP(benchmark::State& state)
{
    const imageio::Bitmap& src = source24MP();
    std::vector<uint8_t> copy(src.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), src.pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void BM_DownscaleArea24MP(benchmark::State& state)
{
    const imageio::Bitmap& src = source24MP();
    for (auto _ : state) {
        imageio::Bitmap out = bitmapscaling::downscaleArea(src, int(state.range(0)));
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_ToRGBA8Preview(benchmark::State& state)
{
    const imageio::Bitmap small = bitmapscaling::downscaleArea(source24MP(), 2400);
    for (auto _ : state) {
        imageio::Bitmap out = bitmapscaling::toRGBA8(small);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

// The preview as the platform makes it: reduced, then repacked into RGBA.
void BM_PreviewRGBA8From24MP(benchmark::State& state)
{
    const imageio::Bitmap& src = source24MP();
    for (auto _ : state) {
        imageio::Bitmap out = bitmapscaling::toRGBA8(bitmapscaling::downscaleArea(src, 2400));
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

// The same preview reduced straight into RGBA.
void BM_PreviewRGBA8Fused24MP(benchmark::State& state)
{
    const bitmapscaling::PixelsView src = bitmapscaling::viewOf(source24MP());
    for (auto _ : state) {
        imageio::Bitmap out = bitmapscaling::downscaleAreaRGBA8(src, 2400);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

} // namespace

BENCHMARK(BM_BareCopy24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DownscaleArea24MP)
    ->Arg(2400)
    ->Arg(1200)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ToRGBA8Preview)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewRGBA8From24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewRGBA8Fused24MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
