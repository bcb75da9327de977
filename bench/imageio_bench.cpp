// A 24-megapixel quality-90 JPEG decoded to RGB and encoded again at quality 90: once through
// the image I/O layer, once with bare TurboJPEG calls, in the same run. The goal is the layer
// within 1.15 times the bare codec. Peak memory is the process's high-water mark (run one
// benchmark per process with --benchmark_filter to see each on its own).
#include "imageio/ImageIO.h"
#include "testsupport/TestPhotos.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A real photograph tiled (and mirrored at every other tile, so the seams stay smooth) to
// 6000 x 4000, encoded by TurboJPEG at quality 90 with 4:2:0 chroma.
const std::vector<uint8_t>& input()
{
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> bytes = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90);
        if (bytes.empty())
            throw std::runtime_error("test photograph missing");
        return bytes;
    }();
    return jpeg;
}

void reportMemory(benchmark::State& state)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MiB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_ImageIOLayer_DecodeEncodeJpeg24MP(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = input();
    imageio::Properties props;
    props.set(imageio::kDestQuality, imageio::PropertyValue(0.9));
    for (auto _ : state) {
        auto source = imageio::ImageSource::createWithData(jpeg);
        imageio::ImageRef image = source->createImage();
        std::vector<uint8_t> out = imageio::encodeImage(image, imageio::kTypeJPEG, props, nullptr);
        if (!image || out.empty())
            state.SkipWithError("decode or encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    reportMemory(state);
}

void BM_BareTurboJPEG_DecodeEncodeJpeg24MP(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = input();
    for (auto _ : state) {
        // The layer hands back owned bytes as well.
        const std::vector<uint8_t> bytes = lumivo::testsupport::bareDecodeEncodeJpeg(jpeg, 90);
        if (bytes.empty())
            state.SkipWithError("decode or encode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    reportMemory(state);
}

BENCHMARK(BM_BareTurboJPEG_DecodeEncodeJpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ImageIOLayer_DecodeEncodeJpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
