// One job's road through QLMVPlatform at 24 megapixels: loadImageFromFile (preview for detection,
// no precalculation) and processImageFromPath (analysis, correction with the default layer, JPEG
// at quality 90), beside bare TurboJPEG decoding and encoding of the same file in the same run.
// Goal: at most twice the bare time; peak RSS (VmHWM) at most three times the decoded bytes. Run
// each benchmark in a process of its own (--benchmark_filter) to read its own high-water mark.
#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "parameters/ParamUtils.h"
#include "platform/ImageMemoryPolicy.h"
#include "platform/QLMVPlatform.h"
#include "testsupport/PrivateHome.h"
#include "testsupport/TestPhotos.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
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

const QString& inputPath()
{
    static const QString path = writeTiledJpeg(kWidth, kHeight, QStringLiteral("in.jpg"));
    return path;
}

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

// 0: the default layer; 1: without its noise removal and output sharpening (the two engine stages
// that dominate at this size); 2: every correction group off (decoding, analysis copy, encoding).
LMVParams defaultLayer(int variant)
{
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    p.bGroupTone = groupIsOn("Tone", &p);
    p.bGroupColor = groupIsOn("Color", &p);
    p.bGroupDetails = groupIsOn("Details", &p);
    p.bGroupEyes = groupIsOn("Eyes", &p);
    p.bGroupSkin = groupIsOn("Skin", &p);
    if (variant >= 1) {
        p.nr_bEnabled = false;
        p.bSharpen = false;
    }
    if (variant >= 2)
        p.bGroupTone = p.bGroupColor = p.bGroupDetails = p.bGroupEyes = p.bGroupSkin = false;
    return p;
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
        m_params.params[0] = defaultLayer(variant);
        std::memset(&m_save, 0, sizeof m_save);
        m_save.fJpegQuality = 0.9f;
        m_save.depth = 2;
    }
    // `corrector` null: the job platform corrects too.
    bool run(const QString& in, const QString& out, QLMVPlatform* corrector)
    {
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
    LMVSaveSettings m_save;
    LMVCropSettings m_crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
};

// range(1) is the platform mode of the correction. 1: the worker's road, the worker's long-lived
// platform (SingleThreaded: the engine and the platform's bands on one thread) corrects and saves
// what the job platform loaded. 4: both calls on one NoPrecalc platform, whose engine and bands
// use four threads.
void BM_QLMVPlatform_LoadProcessJpeg24MP(benchmark::State& state)
{
    const QString in = inputPath();
    const QString out = workDir().filePath(QStringLiteral("out.jpg"));
    Job job(int(state.range(0)));
    QLMVPlatform longLived(QLMVPlatform::SingleThreaded);
    for (auto _ : state)
        if (!job.run(in, out, state.range(1) == 1 ? &longLived : nullptr))
            state.SkipWithError("load or process failed");
    report(state);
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
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->ArgNames({"layer", "threads"})
    ->Unit(benchmark::kMillisecond)->MinTime(3.0);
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
