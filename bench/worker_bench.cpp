// Twenty 24-megapixel JPEGs corrected by the real tonewright, each sent as a job over its local
// socket and answered before the next is sent, beside QLMVPlatform::processImageFromPath correcting
// the same files with the same preset in this process on a platform of the same single-threaded
// mode, and bare TurboJPEG decoding and encoding one of them. Goal: a job through the worker within
// 1.1 times the direct call. The worker's peak RSS (VmHWM) is read from /proc before it ends.
#include "ServerEnd.h"
#include "TestPreset.h"
#include "WorkerIdentity.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "messages/JobAssignmentMessage.h"
#include "platform/ImageMemoryPolicy.h"
#include "platform/QLMVPlatform.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "testsupport/PrivateHome.h"
#include "testsupport/TestPhotos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kFiles = 20;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The motorcycle photograph tiled (mirrored every other tile) to 6000 x 4000 at quality 90, in
// twenty files.
const QStringList& inputPaths()
{
    static const QStringList paths = [] {
        const std::vector<uint8_t> jpeg = lumivo::testsupport::tiledPhotoJpeg("motorcycle.jpg", kWidth, kHeight, 90);
        QStringList list;
        for (int i = 0; i < kFiles; ++i) {
            list << workDir().filePath(QStringLiteral("in-%1.jpg").arg(i));
            std::ofstream(list.back().toStdString(), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        }
        return list;
    }();
    return paths;
}

double vmHWMMiB(const QString& statusPath)
{
    std::ifstream status(statusPath.toStdString());
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// The direct correction of the worker's road: the job's preset stack folded with an empty
// detection, no faces, the job's save settings, the whole image, under the worker's memory policy
// (taken on here, after the bare baseline has run with the C library's default).
class DirectCorrection
{
public:
    DirectCorrection()
        : m_platform(QLMVPlatform::SingleThreaded)
    {
        imagememory::keepImageMemoryBetweenImages();
        PresetFile file = PresetFile::fromFile(Environment::presetsLocation() + QStringLiteral("/Tests.preset"), false,
                                               false, false);
        if (!file.groups().isEmpty() && !file.groups().first()->presets().isEmpty())
            m_preset = std::make_unique<QLMVParams>(*file.groups().first()->presets().first()->paramsStack());
        qDeleteAll(file.groups());
        m_save.fJpegQuality = 0.9f;
        m_save.depth = 2;
    }

    bool ready() const { return m_preset != nullptr; }

    // Nanoseconds of the correction of `input`; -1 when it failed.
    qint64 correct(const QString& input, const QString& output)
    {
        QLMVParams params(*m_preset);
        QLMVAIDetection detection;
        detection.sceneCategory = -1;
        m_platform.updateLmvParamsForApply(&params.params[0], detection);
        m_platform.setDetectionFacemesh(0, nullptr, nullptr, 478, 0);
        std::unique_ptr<LMVDetector> detector(QLMVPlatform::defaultDetector());
        detector->sceneLabel = -1;
        QElapsedTimer clock;
        clock.start();
        const int status = m_platform.processImageFromPath(input, output, &params, true, &m_save, &m_crop, false,
                                                           QStringLiteral("Lumivo Fleetrun v6.2.0.3399"), nullptr, 1,
                                                           1, nullptr, nullptr, {}, detector.get());
        const qint64 elapsed = clock.nsecsElapsed();
        imagememory::imageDone();
        return status == 0 ? elapsed : -1;
    }

private:
    QLMVPlatform m_platform;
    std::unique_ptr<QLMVParams> m_preset;
    LMVSaveSettings m_save{};
    LMVCropSettings m_crop{false, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
};

// Each iteration corrects one of the twenty files twice, directly and through the worker, so
// that both see the same load of a shared machine; the iteration time is the worker's job.
void BM_Tonewright_JobOverSocketVsDirect24MP(benchmark::State& state)
{
    const QStringList inputs = inputPaths();
    DirectCorrection direct;
    ServerEnd server;
    QProcess worker;
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start(QStringLiteral(LUMIVO_BIN_DIR "/tonewright"),
                 {QStringLiteral("--token"), QStringLiteral("bench"), QStringLiteral("--socket"), server.name()});
    if (!direct.ready() || !worker.waitForStarted(10000) || !server.waitForMessageCount(2)) {
        state.SkipWithError("no test preset, or the worker did not register");
        return;
    }
    int next = 0;
    bool failed = false;
    double directSeconds = 0.0, workerSeconds = 0.0;
    for (auto _ : state) {
        const QString input = inputs.at(next++ % kFiles);
        const qint64 directNs = direct.correct(input, workDir().filePath(QStringLiteral("direct-out.jpg")));
        failed = failed || directNs < 0;
        directSeconds += double(directNs) / 1e9;

        const size_t from = server.messages().size();
        QElapsedTimer clock;
        clock.start();
        JobAssignmentMessage job = workertest::testJob(input, workDir().filePath(QStringLiteral("worker-out.jpg")));
        job.setJpegQuality(90);
        server.send(job);
        failed = failed || !server.waitForIdleAfter(from, 120000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        workerSeconds += seconds;
        state.SetIterationTime(seconds);
        const JobStatusMessage* status = server.lastJobStatus();
        failed = failed || !status || status->status() != JobStatusMessage::Status::Succeeded;
    }
    if (failed)
        state.SkipWithError("a correction did not succeed");
    const double jobs = double(state.iterations());
    state.counters["direct_ms"] = directSeconds * 1000.0 / jobs;
    state.counters["worker_ms"] = workerSeconds * 1000.0 / jobs;
    state.counters["worker_x_direct"] = directSeconds > 0.0 ? workerSeconds / directSeconds : 0.0;
    state.counters["worker_VmHWM_MiB"] = vmHWMMiB(QStringLiteral("/proc/%1/status").arg(worker.processId()));
    state.counters["bench_VmHWM_MiB"] = vmHWMMiB(QStringLiteral("/proc/self/status"));
    worker.kill();
    worker.waitForFinished(10000);
}

void BM_BareTurboJPEG_DecodeEncode24MP(benchmark::State& state)
{
    const std::vector<uint8_t> jpeg = lumivo::testsupport::readFileBytes(inputPaths().first().toStdString());
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = lumivo::testsupport::bareDecodeEncodeJpeg(jpeg, 90);
        if (bytes.empty())
            state.SkipWithError("decode or encode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}

BENCHMARK(BM_BareTurboJPEG_DecodeEncode24MP)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Tonewright_JobOverSocketVsDirect24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kFiles);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tonewright-bench-XXXXXX"));
    lumivo::testsupport::usePrivateHome(home.path());
    // The worker's identity, so that this process and the worker find the same preset folder.
    Environment::initApp(QString::fromLatin1(WorkerIdentity::Organization),
                         QString::fromLatin1(WorkerIdentity::Application),
                         QString::fromLatin1(WorkerIdentity::Version));
    Environment::setProductId(WorkerIdentity::ProductId);
    QCoreApplication app(argc, argv);
    Environment::setBinDirectory(QStringLiteral(LUMIVO_BIN_DIR));
    if (!workertest::installTestPreset()) {
        std::fprintf(stderr, "cannot write the preset\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
