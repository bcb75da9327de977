// The red-eye library on the worker's road at 24 megapixels: detection twice on the 1200-pixel
// analysis copy (regions for the full size and for the copy's own size), then correction of the
// full image with the regions found, beside a plain copy of the full image's bytes (the baseline)
// in the same run. The photograph (the motorcycle, tiled) has no eyes: the counter `regions` says
// how many red things were taken for pupils.
#include "RedEye.h"
#include "platform/BitmapScaling.h"
#include "testsupport/TestPhotos.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Photo {
    lumivo::testsupport::DecodedImage full;
    imageio::Bitmap analysis;
};

const Photo& photo()
{
    static const Photo p = [] {
        Photo out;
        out.full = lumivo::testsupport::decodeJpeg(
            lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90));
        bitmapscaling::PixelsView view;
        view.pixels = out.full.pixels.data();
        view.width = out.full.width;
        view.height = out.full.height;
        view.bytesPerRow = size_t(out.full.width) * 3;
        view.samplesPerPixel = 3;
        view.hasAlpha = false;
        out.analysis = bitmapscaling::downscaleArea(view, 1200);
        return out;
    }();
    return p;
}

RE_IMAGE reImage(const uint8_t* pixels, int width, int height, size_t stride)
{
    RE_IMAGE im;
    std::memset(&im, 0, sizeof im);
    im.size = sizeof(RE_IMAGE);
    im.width = width;
    im.height = height;
    im.format = RE_FMT_RGB24;
    im.stride = int32_t(stride);
    im.pixels = const_cast<uint8_t*>(pixels);
    return im;
}

size_t count(const tagRE_LIST& list)
{
    size_t n = 0;
    for (const tagRE_LIST* r = list.next; r != &list; r = r->next)
        ++n;
    return n;
}

// Both detections of one image, as the analysis step makes them; the list holds the full-size regions.
bool detect(tagRE_LIST& list)
{
    const Photo& p = photo();
    RE_IMAGE a = reImage(p.analysis.pixels.data(), p.analysis.width, p.analysis.height, p.analysis.bytesPerRow);
    a.targetWidth = kWidth;
    a.targetHeight = kHeight;
    tagRE_LIST own{&own, &own};
    const bool ok = ReDetectAutoEx(&a, nullptr, nullptr, nullptr, nullptr, 0x7000000, &list) == 0;
    a.targetWidth = a.width;
    a.targetHeight = a.height;
    const bool ownOk = ReDetectAutoEx(&a, nullptr, nullptr, nullptr, nullptr, 0x7000000, &own) == 0;
    ReListEmpty(&own);
    return ok && ownOk;
}

void BM_RedEye_Detect24MP(benchmark::State& state)
{
    size_t regions = 0;
    for (auto _ : state) {
        tagRE_LIST list{&list, &list};
        if (!detect(list))
            state.SkipWithError("detection failed");
        regions = count(list);
        ReListEmpty(&list);
    }
    state.counters["regions"] = double(regions);
}

// The whole red-eye work of one image: both detections on the analysis copy, then correction of
// the full image (restored from the decoded photo first, so every iteration corrects the same
// pixels; the restoring copy is the baseline below).
void BM_RedEye_DetectCorrect24MP(benchmark::State& state)
{
    const Photo& p = photo();
    std::vector<uint8_t> work(p.full.pixels.size());
    RE_IMAGE full = reImage(work.data(), kWidth, kHeight, size_t(kWidth) * 3);
    size_t regions = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), p.full.pixels.data(), work.size());
        tagRE_LIST list{&list, &list};
        if (!detect(list) || ReCorrectRegions(&full, &list, nullptr, nullptr, 0) != 0)
            state.SkipWithError("detection or correction failed");
        regions = count(list);
        ReListEmpty(&list);
        benchmark::ClobberMemory();
    }
    state.counters["regions"] = double(regions);
}

// The baseline: one plain copy of the full image's bytes.
void BM_Bare_Copy24MP(benchmark::State& state)
{
    const Photo& p = photo();
    std::vector<uint8_t> work(p.full.pixels.size());
    for (auto _ : state) {
        std::memcpy(work.data(), p.full.pixels.data(), work.size());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Bare_Copy24MP)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RedEye_Detect24MP)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RedEye_DetectCorrect24MP)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
