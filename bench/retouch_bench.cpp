// Face retouching on a 24-megapixel portrait: lmvretouch_precalc and lmvretouch_apply with all
// eight stages at strength 100 (one face), against cv::GaussianBlur 9 x 9 of the same image, in
// the same run with OpenCV on one thread. Goal: precalc + apply at most 10 x the blur.
#include "LMVRetouch/lmvretouch.h"
#include "RetouchFixture.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace {

// One portrait and one engine serve every benchmark here, so decoding, enlarging and engine set-up
// are not repeated.
struct Shared {
    retouchtest::Photo photo;
    std::shared_ptr<ILMVAIEngine> engine;
    Shared()
    {
        // Holds OpenCV to one thread for the whole process, so the blur and the retouching are
        // compared on equal terms.
        cv::setNumThreads(1);
        photo = retouchtest::astronaut(1.0);
        // Both sides grow by the square root of the pixel ratio: 1000 x 600 gives sqrt(40) = 6.32,
        // hence about 6325 x 3795, or 24 million pixels.
        const double scale = std::sqrt(24.0e6 / (photo.rgb.cols * photo.rgb.rows));
        cv::resize(photo.rgb, photo.rgb, cv::Size(), scale, scale, cv::INTER_CUBIC);
        engine = retouchtest::skinEngine();
    }
};

Shared& shared()
{
    // Built on the first call and reused by later ones.
    static Shared s;
    return s;
}

void BM_GaussianBlur9x9(benchmark::State& state)
{
    const cv::Mat& src = shared().photo.rgb;
    // The first pass allocates `dst`; later passes reuse its buffer.
    cv::Mat dst;
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(9, 9), 0);
        benchmark::DoNotOptimize(dst.data);
    }
}

void BM_RetouchPrecalc(benchmark::State& state)
{
    for (auto _ : state) {
        void* profile = retouchtest::precalc(shared().photo, shared().engine.get());
        benchmark::DoNotOptimize(profile);
        // Each pass frees its own profile, so profiles do not pile up; the release counts towards
        // the time.
        lmvretouch_destroyProfile(profile);
    }
}

void BM_RetouchApplyAllStages(benchmark::State& state)
{
    // The profile is made once outside the loop, so only the apply step is timed.
    void* profile = retouchtest::precalc(shared().photo, shared().engine.get());
    cv::Mat image = shared().photo.rgb.clone();
    for (auto _ : state) {
        // Apply works on `image` itself, so the original pixels are put back with the clock
        // stopped; otherwise each pass would retouch the previous result.
        state.PauseTiming();
        shared().photo.rgb.copyTo(image);
        state.ResumeTiming();
        LMVFBPARAM p = retouchtest::all(100);
        lmvretouch_apply(profile, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, &p, 1);
    }
    lmvretouch_destroyProfile(profile);
}

void BM_RetouchPrecalcAndApply(benchmark::State& state)
{
    cv::Mat image = shared().photo.rgb.clone();
    for (auto _ : state) {
        state.PauseTiming();
        shared().photo.rgb.copyTo(image);
        state.ResumeTiming();
        void* profile = retouchtest::precalc(shared().photo, shared().engine.get());
        LMVFBPARAM p = retouchtest::all(100);
        lmvretouch_apply(profile, image.data, image.cols, image.rows, static_cast<int>(image.step), 0, 0, 0, &p, 1);
        lmvretouch_destroyProfile(profile);
    }
    struct rusage usage;
    // Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process so
    // far, including the shared photo and benchmarks run earlier.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_GaussianBlur9x9)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RetouchPrecalc)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RetouchApplyAllStages)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_RetouchPrecalcAndApply)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
