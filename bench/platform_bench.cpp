// One job's road through QLMVPlatform at 24 megapixels: loadImageFromFile (preview for detection,
// no precalculation) and processImageFromPath (analysis, correction with the default layer, JPEG
// at quality 90), beside bare TurboJPEG decoding and encoding of the same file in the same run.
// Goal: at most twice the bare time without a profile and 2.3 times with an embedded Adobe RGB or
// Display P3 profile (which the road converts to sRGB and back); peak RSS (VmHWM) at most three
// times the decoded bytes. Run each benchmark in a process of its own (--benchmark_filter) to read
// its own high-water mark.
//
// Every figure carries "x_bare": its time per iteration over the bare decode and encode of the same
// file, measured in the same process, so the ratio holds on a loaded machine. The road's stages:
// BM_Stage_* time decoding, the conversion into sRGB, the conversion back and encoding alone;
// the road's layer variants give the analysis (layer 2, all corrections off, less decoding and
// encoding) and each engine stage of the default layer (noise removal: 0 less 3; output
// sharpening: 0 less 4; the rest: 1 less 2).
#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "parameters/ParamUtils.h"
#include "platform/ImageMemoryPolicy.h"
#include "platform/QLMVPlatform.h"
#include "presets/Preset.h"
#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetManager.h"
#include "PresetResources.h"
#include "testsupport/PrivateHome.h"
#include "testsupport/TestPhotos.h"
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The motorcycle photograph tiled (mirrored every other tile) to 6000 x 4000, TurboJPEG q90 4:2:0.
QString writeTiledJpeg(int width, int height, const QString& name)
{
    const std::vector<uint8_t> jpeg = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", width, height, 90);
    const QString p = workDir().filePath(name);
    std::ofstream(p.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    return p;
}

// 0: no profile (sRGB by default); 1: Adobe RGB (1998) embedded; 2: Display P3 embedded. The
// same coded pixels in all three.
const QString& inputPath(int profile = 0)
{
    static const QString plain = writeTiledJpeg(kWidth, kHeight, QStringLiteral("in.jpg"));
    static const QString tagged[2] = {
        [] {
            const QString p = workDir().filePath(QStringLiteral("in-adobergb.jpg"));
            const std::vector<uint8_t> jpeg = lumivo::testsupport::withIccProfile(
                lumivo::testsupport::readFileBytes(plain.toStdString()), lumivo::testsupport::adobeRGBProfile());
            std::ofstream(p.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
            return p;
        }(),
        [] {
            const QString p = workDir().filePath(QStringLiteral("in-displayp3.jpg"));
            const std::vector<uint8_t> jpeg = lumivo::testsupport::withIccProfile(
                lumivo::testsupport::readFileBytes(plain.toStdString()), lumivo::testsupport::displayP3Profile());
            std::ofstream(p.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
            return p;
        }()};
    return profile == 0 ? plain : tagged[std::min(profile, 2) - 1];
}

// Minor page faults of the process so far: pages the kernel had to find and clear.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Bare {
    double wallMs = 0, cpuMs = 0;
};

// The bare TurboJPEG decode and encode (q90) of that file in milliseconds of wall and of process
// CPU time: the median of five each, measured once in this process.
Bare bareMs(int profile)
{
    static std::map<int, Bare> measured;
    auto it = measured.find(profile);
    if (it != measured.end())
        return it->second;
    const std::vector<uint8_t> jpeg = lumivo::testsupport::readFileBytes(inputPath(profile).toStdString());
    std::vector<double> wall, cpu;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuMs();
        benchmark::DoNotOptimize(lumivo::testsupport::bareDecodeEncodeJpeg(jpeg, 90).data());
        cpu.push_back(processCpuMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return measured[profile] = Bare{median(wall), median(cpu)};
}

// Time per iteration over the bare baseline's: "x_bare" in wall time, "x_bare_cpu" in the
// process's CPU time, which a loaded machine disturbs far less (the same work on one thread; with
// threads:4 the CPU figure counts every thread).
class RatioClock {
public:
    explicit RatioClock(int profile)
        : m_bare(bareMs(profile)), m_start(std::chrono::steady_clock::now()), m_cpuStart(processCpuMs()),
          m_faultsStart(minorFaults())
    {
    }
    void report(benchmark::State& state) const
    {
        const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count() / n;
        const double cpu = (processCpuMs() - m_cpuStart) / n;
        state.counters["bare_ms"] = m_bare.wallMs;
        state.counters["x_bare"] = ms / m_bare.wallMs;
        state.counters["x_bare_cpu"] = cpu / m_bare.cpuMs;
        state.counters["minflt"] = double(minorFaults() - m_faultsStart) / n;
    }

private:
    Bare m_bare;
    std::chrono::steady_clock::time_point m_start;
    double m_cpuStart;
    long m_faultsStart;
};

// Sizes and shapes a batch mixes, none larger than the 24-megapixel file: the peak of the whole
// sequence should stay that of the 24-megapixel road alone (memory kept between images must not
// grow with the mix).
const std::vector<QString>& mixedInputPaths()
{
    static const std::vector<QString> paths = [] {
        const int sizes[][2] = {{4000, 3000}, {kHeight, kWidth}, {2400, 1600}, {5472, 3648}, {kWidth, kHeight},
                                {3000, 4500}, {4608, 3456}, {1200, 900}};
        std::vector<QString> out;
        for (const auto& s : sizes)
            out.push_back(writeTiledJpeg(s[0], s[1], QStringLiteral("mixed-%1x%2.jpg").arg(s[0]).arg(s[1])));
        return out;
    }();
    return paths;
}

double vmHWMMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void report(benchmark::State& state)
{
    const double decodedMiB = double(kWidth) * kHeight * 3 / (1024.0 * 1024.0);
    state.counters["VmHWM_MiB"] = vmHWMMiB();
    state.counters["VmHWM_x_decoded"] = vmHWMMiB() / decodedMiB;
}

// Layer variant 5: the channels' own preset (channelPreset) in place of the default layer.
constexpr int kChannelPreset = 5;

// 0: the default layer; 1: without its noise removal and output sharpening (the two engine stages
// that dominate at this size); 2: every correction group off (decoding, analysis copy, encoding);
// 3: without noise removal; 4: without output sharpening.
LMVParams defaultLayer(int variant)
{
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    p.bGroupTone = groupIsOn("Tone", &p);
    p.bGroupColor = groupIsOn("Color", &p);
    p.bGroupDetails = groupIsOn("Details", &p);
    p.bGroupEyes = groupIsOn("Eyes", &p);
    p.bGroupSkin = groupIsOn("Skin", &p);
    if (variant == 3) {
        p.nr_bEnabled = false;
        return p;
    }
    if (variant == 4) {
        p.bSharpen = false;
        return p;
    }
    if (variant >= 1) {
        p.nr_bEnabled = false;
        p.bSharpen = false;
    }
    if (variant >= 2)
        p.bGroupTone = p.bGroupColor = p.bGroupDetails = p.bGroupEyes = p.bGroupSkin = false;
    return p;
}

// The preset a hot-folder channel made by the set-up corrects with ("Natural" of "Lumivo Primora",
// read from the built-in preset files), prepared for a photograph whose scene is label 0, as the
// worker prepares it: the road the server's benchmark measures. Empty when it cannot be read.
std::optional<QLMVParams> channelPreset()
{
    PresetManager manager;
    PresetFileSystemSynchronizer files;
    files.setSynchronizedPresetManager(&manager);
    files.setBuiltInPresetFiles(lumivo::builtInPresetFiles());
    files.watch();
    const QSharedPointer<Preset> natural = manager.presetInGroup(QStringLiteral("Lumivo Primora"), QStringLiteral("Natural"));
    files.stop();
    if (!natural)
        return std::nullopt;
    QLMVParams params = *natural->paramsStack();
    QLMVPlatform(QLMVPlatform::NoPrecalc).updateLmvParamsForApply(&params.params[0], QLMVAIDetection{});
    return params;
}

// One job of the worker: a job platform without precalculation (NoPrecalc) loads the preview for
// detection, `corrector` corrects and saves as JPEG q90, then the worker's end-of-image step. The
// worker's memory policy is taken on by the first job, so that the road runs as in the worker while
// the bare baseline (registered first) keeps the C library's default.
class Job {
public:
    explicit Job(int variant)
    {
        imagememory::keepImageMemoryBetweenImages();
        if (variant == kChannelPreset) {
            static const std::optional<QLMVParams> preset = channelPreset();
            m_ok = preset.has_value();
            if (m_ok)
                m_params = *preset;
        } else {
            m_params.params[0] = defaultLayer(variant);
        }
        std::memset(&m_save, 0, sizeof m_save);
        m_save.fJpegQuality = 0.9f;
        m_save.depth = 2;
        m_save.iColorSpace = 3; // the channels' default: the output keeps the original space
    }
    // `corrector` null: the job platform corrects too.
    bool run(const QString& in, const QString& out, QLMVPlatform* corrector)
    {
        if (!m_ok)
            return false;
        QLMVPlatform job(QLMVPlatform::NoPrecalc); // the worker deletes it after the job's end
        LMVDetector detector;
        std::memset(&detector, 0, sizeof detector);
        const bool ok = job.loadImageFromFile(in, nullptr, 2400, nullptr, nullptr, nullptr) == 0 &&
                        (corrector ? *corrector : job)
                                .processImageFromPath(in, out, &m_params, true, &m_save, &m_crop, false,
                                                      QStringLiteral("bench"), nullptr, 1, 1, nullptr, nullptr, {},
                                                      &detector) == 0;
        imagememory::imageDone();
        return ok;
    }

private:
    QLMVParams m_params{4};
    bool m_ok = true;
    LMVSaveSettings m_save;
    LMVCropSettings m_crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
};

// range(1) is the platform mode of the correction. 1: the worker's road, the worker's long-lived
// platform (SingleThreaded: the engine and the platform's bands on one thread) corrects and saves
// what the job platform loaded. 4: both calls on one NoPrecalc platform, whose engine and bands
// use four threads.
// range(2) is the embedded profile (see inputPath); the channels' default output keeps the
// original space, so a tagged photograph is converted into sRGB and back.
void BM_QLMVPlatform_LoadProcessJpeg24MP(benchmark::State& state)
{
    const int profile = int(state.range(2));
    const QString in = inputPath(profile);
    const QString out = workDir().filePath(QStringLiteral("out.jpg"));
    Job job(int(state.range(0)));
    QLMVPlatform longLived(QLMVPlatform::SingleThreaded);
    // One job untimed first: the engine's first call sets up its tables, and a run of one
    // iteration (a loaded machine) would count that set-up as the road's.
    if (!job.run(in, out, state.range(1) == 1 ? &longLived : nullptr))
        state.SkipWithError("load or process failed");
    RatioClock clock(profile);
    for (auto _ : state)
        if (!job.run(in, out, state.range(1) == 1 ? &longLived : nullptr))
            state.SkipWithError("load or process failed");
    clock.report(state);
    report(state);
}

// The road's image I/O stages alone, on the file of range(0)'s profile.
imageio::ImageRef decodeFile(int profile)
{
    auto source = imageio::ImageSource::createWithFile(inputPath(profile).toStdString());
    return source ? source->createImage(0) : nullptr;
}

void BM_Stage_Decode(benchmark::State& state)
{
    RatioClock clock(int(state.range(0)));
    for (auto _ : state)
        if (!decodeFile(int(state.range(0))))
            state.SkipWithError("decode failed");
    clock.report(state);
}

// Decoding with each batch of rows converted into sRGB as it leaves the decoder, as the road's load
// decodes a tagged photograph: less BM_Stage_Decode, the conversion where the road runs it (the
// decoder's working set beside the conversion's tables in the core's caches).
void BM_Stage_DecodeIntoSRGB(benchmark::State& state)
{
    const int profile = int(state.range(0));
    RatioClock clock(profile);
    for (auto _ : state) {
        auto source = imageio::ImageSource::createWithFile(inputPath(profile).toStdString());
        imageio::ColorSpaceRef fileSpace;
        if (!source || !source->createImageIn(imageio::ColorSpace::sRGB(), fileSpace))
            state.SkipWithError("decode failed");
    }
    clock.report(state);
}

// Into the working sRGB RGBA bitmap, as the save pipeline draws a tagged photograph.
void BM_Stage_ColourIn(benchmark::State& state)
{
    const imageio::ImageRef image = decodeFile(int(state.range(0)));
    std::unique_ptr<imageio::Bitmap> bitmap = imageio::Bitmap::create(image->width, image->height, 8, 4, true);
    RatioClock clock(int(state.range(0)));
    for (auto _ : state) {
        auto ctx = imageio::BitmapContext::create(bitmap->pixels.data(), bitmap->width, bitmap->height, 8,
                                                  bitmap->bytesPerRow, imageio::ColorSpace::sRGB());
        if (!ctx || !ctx->drawImage(image->view(), {0, 0, double(image->width), double(image->height)}))
            state.SkipWithError("conversion failed");
    }
    clock.report(state);
}

// The corrected sRGB bitmap back into the photograph's own space, for an output that keeps it.
void BM_Stage_ColourBack(benchmark::State& state)
{
    const imageio::ImageRef image = decodeFile(int(state.range(0)));
    std::unique_ptr<imageio::Bitmap> working = imageio::Bitmap::create(image->width, image->height, 8, 4, true);
    std::unique_ptr<imageio::Bitmap> out = imageio::Bitmap::create(image->width, image->height, 8, 4, true);
    auto in = imageio::BitmapContext::create(working->pixels.data(), working->width, working->height, 8,
                                             working->bytesPerRow, imageio::ColorSpace::sRGB());
    in->drawImage(image->view(), {0, 0, double(image->width), double(image->height)});
    RatioClock clock(int(state.range(0)));
    for (auto _ : state) {
        auto ctx = imageio::BitmapContext::create(out->pixels.data(), out->width, out->height, 8, out->bytesPerRow,
                                                  image->space);
        if (!ctx || !ctx->drawImage(working->view(imageio::ColorSpace::sRGB()),
                                    {0, 0, double(image->width), double(image->height)}))
            state.SkipWithError("conversion failed");
    }
    clock.report(state);
}

// The corrected sRGB rows converted back into the photograph's own space by the JPEG encoder as it
// takes them, and encoded: the road's last stage for an output that keeps the space. Each
// iteration restores the sRGB rows first (untimed), as the conversion writes over them.
void BM_Stage_EncodeJpegConverting(benchmark::State& state)
{
    const imageio::ImageRef decoded = decodeFile(int(state.range(0)));
    const imageio::PixelBytes srgb = [&] {
        // The decoded pixels drawn into sRGB in their own rows stand for the corrected ones.
        auto copy = std::make_shared<imageio::Image>(*decoded);
        auto ctx = imageio::BitmapContext::create(copy->pixels.data(), copy->width, copy->height, 8,
                                                  copy->bytesPerRow, imageio::ColorSpace::sRGB(), false);
        if (ctx)
            ctx->drawImage(decoded->view(), {0, 0, double(copy->width), double(copy->height)});
        return copy->pixels;
    }();
    auto image = std::make_shared<imageio::Image>(*decoded);
    imageio::Properties props;
    props.set(imageio::kDestQuality, imageio::PropertyValue(0.9));
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image->pixels.data(), srgb.data(), srgb.size());
        state.ResumeTiming();
        if (imageio::encodeImageInPlace(image, imageio::ColorSpace::sRGB(), imageio::kTypeJPEG, props, nullptr).empty())
            state.SkipWithError("encode failed");
    }
}

// Times the conversion back of `image`'s sRGB rows into `space`, in place, as the encoder's rows
// take it (results within a level allowed); each round starts again from the same sRGB pixels.
void convertBackTimed(benchmark::State& state, imageio::Image& image, const imageio::ColorSpaceRef& space, int profile)
{
    const imageio::PixelBytes srgb = image.pixels;
    RatioClock clock(profile);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.pixels.data(), srgb.data(), srgb.size());
        state.ResumeTiming();
        imageio::detail::RGBARows rows;
        if (!rows.initInOwnRows(image.view(), imageio::ColorSpace::sRGB(), space)) {
            state.SkipWithError("no conversion in the rows' own bytes");
            break;
        }
        rows.allowWithinALevel();
        for (int y = 0; y < image.height; ++y)
            rows.convertRGB(y, image.pixels.data() + size_t(y) * image.bytesPerRow);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    clock.report(state);
}

// The conversion back alone: the corrected sRGB rows into the photograph's own space in their own
// bytes, as the JPEG encoder has them converted, without the encoding. Each iteration restores the
// sRGB rows first (untimed).
void BM_Stage_ConvertBackRows(benchmark::State& state)
{
    const imageio::ImageRef decoded = decodeFile(int(state.range(0)));
    auto image = std::make_shared<imageio::Image>(*decoded);
    auto ctx = imageio::BitmapContext::create(image->pixels.data(), image->width, image->height, 8,
                                              image->bytesPerRow, imageio::ColorSpace::sRGB(), false);
    if (!ctx || !ctx->drawImage(decoded->view(), {0, 0, double(image->width), double(image->height)})) {
        state.SkipWithError("conversion into sRGB failed");
        return;
    }
    convertBackTimed(state, *image, decoded->space, int(state.range(0)));
}

// The conversion back of corrected rows: the road's own output for the photograph of range(0)'s
// profile (decoded and drawn into sRGB exactly) stands for the engine's result, whose colours a
// photograph meets far fewer times over than the decoded ones (noise removal and sharpening make
// new ones), so that a store of the colours met serves less. range(1): 0 the road's forms; 1 the
// packed table alone; 2 the packed table behind the kept colours; 3 the matrix-shaper conversion
// with the exact table for its marked cells, as without AVX-512 (but in the widest form); 4 the
// same in the AVX2 form, as without AVX-512.
void BM_Stage_ConvertBackCorrected(benchmark::State& state)
{
    const int profile = int(state.range(0));
    const QString out = workDir().filePath(QStringLiteral("corrected-%1.jpg").arg(profile));
    {
        Job job(0);
        if (!job.run(inputPath(profile), out, nullptr)) {
            state.SkipWithError("load or process failed");
            return;
        }
    }
    auto source = imageio::ImageSource::createWithFile(out.toStdString());
    const imageio::ImageRef corrected = source ? source->createImage(0) : nullptr;
    if (!corrected) {
        state.SkipWithError("decode failed");
        return;
    }
    auto image = std::make_shared<imageio::Image>(*corrected);
    auto ctx = imageio::BitmapContext::create(image->pixels.data(), image->width, image->height, 8,
                                              image->bytesPerRow, imageio::ColorSpace::sRGB(), false);
    if (!ctx || !ctx->drawImage(corrected->view(), {0, 0, double(image->width), double(image->height)})) {
        state.SkipWithError("conversion into sRGB failed");
        return;
    }
    // The engine's rows carry a dither of a level that the JPEG file no longer has: each sample
    // moved by -1, 0 or 1, as a hash of its place picks.
    for (size_t i = 0; i < image->pixels.size(); ++i) {
        const uint32_t h = uint32_t(i * 2654435761u) >> 30;
        const int v = int(image->pixels[i]) + (h == 0 ? -1 : h == 1 ? 1 : 0);
        image->pixels[i] = uint8_t(std::min(255, std::max(0, v)));
    }
    const int form = int(state.range(1));
    imageio::detail::setKeptColoursEnabled(form != 1 && form != 3);
    imageio::detail::setPackedTableEnabled(form != 3);
    imageio::detail::setMatrixShaperEnabled(form == 0 || form >= 3);
    imageio::detail::setWideColourTableEnabled(form != 4);
    convertBackTimed(state, *image, corrected->space, profile);
    imageio::detail::setKeptColoursEnabled(true);
    imageio::detail::setPackedTableEnabled(true);
    imageio::detail::setMatrixShaperEnabled(true);
    imageio::detail::setWideColourTableEnabled(true);
}

void BM_Stage_EncodeJpeg(benchmark::State& state)
{
    const imageio::ImageRef image = decodeFile(int(state.range(0)));
    imageio::Properties props;
    props.set(imageio::kDestQuality, imageio::PropertyValue(0.9));
    RatioClock clock(int(state.range(0)));
    for (auto _ : state)
        if (imageio::encodeImage(image, imageio::kTypeJPEG, props, nullptr).empty())
            state.SkipWithError("encode failed");
    clock.report(state);
}

// The worker's road over a batch of mixed sizes; one iteration corrects every file once.
void BM_QLMVPlatform_MixedSizesWorkerRoad(benchmark::State& state)
{
    const std::vector<QString>& inputs = mixedInputPaths();
    const QString out = workDir().filePath(QStringLiteral("mixed-out.jpg"));
    Job job(int(state.range(0)));
    QLMVPlatform corrector(QLMVPlatform::SingleThreaded);
    for (auto _ : state)
        for (const QString& in : inputs)
            if (!job.run(in, out, &corrector))
                state.SkipWithError("load or process failed");
    report(state);
}

// The worker's road and the bare codec on the same file, one after the other in each iteration,
// so that both meet the same minute of a machine whose speed drifts (a shared host can change by
// a factor of two within minutes, and the other benchmarks measure the bare codec once per
// process). "x_bare_cpu" is the median of the iterations' ratios of CPU time; the reported time
// is the road's own.
void BM_RoadAlternatedWithBare24MP(benchmark::State& state)
{
    const int profile = int(state.range(1));
    const QString in = inputPath(profile);
    const QString out = workDir().filePath(QStringLiteral("alternated.jpg"));
    const std::vector<uint8_t> jpeg = lumivo::testsupport::readFileBytes(in.toStdString());
    Job job(int(state.range(0)));
    QLMVPlatform longLived(QLMVPlatform::SingleThreaded);
    if (!job.run(in, out, &longLived))
        state.SkipWithError("load or process failed");
    std::vector<double> ratios, road, bare;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuMs();
        if (!job.run(in, out, &longLived))
            state.SkipWithError("load or process failed");
        const double c1 = processCpuMs();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(lumivo::testsupport::bareDecodeEncodeJpeg(jpeg, 90).data());
        const double c2 = processCpuMs();
        road.push_back(c1 - c0);
        bare.push_back(c2 - c1);
        ratios.push_back((c1 - c0) / std::max(1e-3, c2 - c1));
    }
    state.counters["x_bare_cpu"] = median(ratios);
    state.counters["road_cpu_ms"] = median(road);
    state.counters["bare_cpu_ms"] = median(bare);
}

void BM_BareTurboJPEG_DecodeEncode24MP(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = lumivo::testsupport::readFileBytes(inputPath().toStdString());
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = lumivo::testsupport::bareDecodeEncodeJpeg(jpeg, 90);
        if (bytes.empty())
            state.SkipWithError("decode or encode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    report(state);
}

BENCHMARK(BM_BareTurboJPEG_DecodeEncode24MP)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_QLMVPlatform_LoadProcessJpeg24MP)
    ->ArgsProduct({{0, 1, 2, 3, 4, kChannelPreset}, {1}, {0, 1, 2}})
    ->ArgsProduct({{0, 1, 2}, {4}, {0}})
    ->ArgNames({"layer", "threads", "profile"})
    ->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RoadAlternatedWithBare24MP)
    ->ArgsProduct({{0, kChannelPreset}, {0, 1, 2}})
    ->ArgNames({"layer", "profile"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(6.0);
BENCHMARK(BM_Stage_Decode)->DenseRange(0, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_DecodeIntoSRGB)->DenseRange(0, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_ColourIn)->DenseRange(0, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_ColourBack)->DenseRange(1, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_EncodeJpeg)->DenseRange(0, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_ConvertBackRows)->DenseRange(1, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Stage_ConvertBackCorrected)
    ->ArgsProduct({{1, 2}, {0, 1, 2, 3, 4}})
    ->ArgNames({"profile", "form"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Stage_EncodeJpegConverting)->DenseRange(1, 2)->ArgName("profile")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QLMVPlatform_MixedSizesWorkerRoad)->Arg(0)->ArgName("layer")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-platform-bench-XXXXXX"));
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Fleetrun v5");
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
