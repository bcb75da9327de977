// doFaceCalc(true) and getHeadCropRect (4:5) of an image document on astronaut.jpg scaled to 2400 x
// 2400 and loaded through the platform, beside a bare TurboJPEG decode of a 24-megapixel (4899 x
// 4899) quality-90 JPEG of the same photograph, in the same run. The goal is the document's work
// under twice the decode. The engines are the real BlazeFace detectors and the tests' fixed-output
// mesh and shape networks. Peak memory is the process's high-water mark (run one benchmark per
// process with --benchmark_filter to see each on its own).
#include "environment/Environment.h"
#include "imagedocument/LmvImage.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ts = lumivo::testsupport;

namespace {

QTemporaryDir* g_dir = nullptr;

// The photograph scaled smoothly to side x side, as a quality-90 JPEG.
std::vector<uint8_t> scaledJpeg(int side)
{
    const QImage photo(QString::fromStdString(ts::photoPath("astronaut.jpg")));
    if (photo.isNull())
        throw std::runtime_error("test photograph missing");
    const QImage big =
        photo.convertToFormat(QImage::Format_RGB888).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return ts::encodeJpeg(big.constBits(), side, side, TJPF_RGB, 90);
}

void reportMemory(benchmark::State& state)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MiB"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_Document_FaceCalcAndHeadCrop_2400(benchmark::State& state)
{
    static ts::FaceEngines engines = ts::loadFaceEngines();
    if (!engines.complete()) {
        state.SkipWithError(ts::faceDetectorsMissing().c_str());
        return;
    }
    Environment::setAiEngineFDback(engines.back.get());
    Environment::setAiEngineFDfront(engines.front.get());
    Environment::setAiEngineFacemesh(engines.mesh.get());
    Environment::setAiEngineFaceshape(engines.shape.get());
    const QString path = g_dir->filePath(QStringLiteral("astronaut2400.jpg"));
    const std::vector<uint8_t> jpeg = scaledJpeg(2400);
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);

    LmvImage doc(path);
    auto* platform = new QLMVPlatform(QLMVPlatform::NoPrecalc, &doc);
    doc.setPlatform(platform);
    doc.setDetector(QLMVPlatform::defaultDetector());
    if (platform->loadImageFromFile(path, nullptr, 2400, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("the platform cannot load the photograph");
        return;
    }
    int width = 0, height = 0;
    platform->getImageProperties(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr);
    doc.setImageSizes(QSize(width, height), platform->lowResImageSize());
    QHeadCropProperties p;
    bool found = true;
    for (auto _ : state) {
        doc.resetFacemeshDetection();
        found = doc.doFaceCalc(true) && found;
        const QRectF crop = doc.getHeadCropRect(p, false);
        benchmark::DoNotOptimize(crop);
    }
    if (!found)
        state.SkipWithError("no face found");
    reportMemory(state);
}

void BM_BareTurboJPEG_Decode24MP(benchmark::State& state)
{
    static const std::vector<uint8_t> jpeg = scaledJpeg(4899);
    std::vector<uint8_t> rgb(size_t(4899) * 4899 * 3);
    tjhandle h = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), 4899, 0, 4899, TJPF_RGB, 0) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgb.data());
    }
    tjDestroy(h);
    reportMemory(state);
}

BENCHMARK(BM_Document_FaceCalcAndHeadCrop_2400)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareTurboJPEG_Decode24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
