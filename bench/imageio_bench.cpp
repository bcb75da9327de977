// A 24-megapixel quality-90 JPEG decoded to RGB and encoded again at quality 90: once through
// the image I/O layer, once with bare TurboJPEG calls, in the same run. The goal is the layer
// within 1.15 times the bare codec. Peak memory is the process's high-water mark (run one
// benchmark per process with --benchmark_filter to see each on its own).
#include "imageio/ImageIO.h"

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
        auto src = imageio::ImageSource::createWithFile(std::string(LUMIVO_TESTDATA_DIR) + "/photos/motorcycle.jpg");
        if (!src)
            throw std::runtime_error("test photograph missing");
        imageio::ImageRef photo = src->createImage();
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            const int ty = (y / photo->height) % 2 ? photo->height - 1 - y % photo->height : y % photo->height;
            for (int x = 0; x < kWidth; ++x) {
                const int tx = (x / photo->width) % 2 ? photo->width - 1 - x % photo->width : x % photo->width;
                std::memcpy(&rgb[(size_t(y) * kWidth + x) * 3], &photo->pixels[size_t(ty) * photo->bytesPerRow + tx * 3], 3);
            }
        }
        tjhandle h = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(h, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
        std::vector<uint8_t> bytes(out, out + size);
        tjFree(out);
        tjDestroy(h);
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
        tjhandle d = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
        tjDestroy(d);
        tjhandle c = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(c, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0)
            state.SkipWithError("encode failed");
        std::vector<uint8_t> bytes(out, out + size); // the layer hands back owned bytes as well
        benchmark::DoNotOptimize(bytes.data());
        tjFree(out);
        tjDestroy(c);
    }
    reportMemory(state);
}

BENCHMARK(BM_BareTurboJPEG_DecodeEncodeJpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ImageIOLayer_DecodeEncodeJpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
