// Sidecars and tool-panel icons. A sidecar save (the document's state made into bytes, the old
// file checked, the new one written beside it, flushed and renamed over it) beside the bare
// write of the same bytes over the file in place; a cached icon draw beside parsing the SVG for
// every draw. Runs in a private home so the settings it touches are its own.

#include "ToolWidgetResources.h"
#include "testsupport/PrivateHome.h"

#include "document/QLMVParams.h"
#include "imagedocument/LmvImage.h"
#include "openfiles/SidecarFile.h"
#include "openfiles/SidecarManager.h"
#include "presets/Preset.h"
#include "presets/PresetManager.h"
#include "toolwidgets/SvgIconCache.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QTemporaryDir* g_work = nullptr;
const char kIcon[] = ":/Style/Images/slider_handle_outer.svg";

// An image document with an edited preset, two tool presets and a crop.
QSharedPointer<LmvImage> editedImage(const QString& name)
{
    QSharedPointer<LmvImage> image(new LmvImage(g_work->filePath(name)));
    QSharedPointer<Preset> preset(new Preset);
    preset->initializeParams();
    preset->setName(QStringLiteral("Bench"), QStringLiteral("en"));
    preset->params(0)->iStrength = 70;
    preset->params(0)->bSelectiveColor = true;
    preset->params(0)->selectiveColor[3].H = 12;
    image->setPreset(preset, QString(), PushNoRecord);
    image->setToolPresetNames({{QStringLiteral("SelectiveColor"), QStringLiteral("Deep Blues")},
        {QStringLiteral("BlackWhite"), QStringLiteral("Mono")}});
    CropSettings crop;
    crop.cropRect = QRectF(0.1, 0.1, 0.8, 0.7);
    image->setCropSettings(crop, PushNoRecord);
    return image;
}

void BM_SaveSidecar(benchmark::State& state)
{
    PresetManager presets;
    SidecarManager sidecars(presets, true);
    const QSharedPointer<LmvImage> image = editedImage(QStringLiteral("save.jpg"));
    for (auto _ : state)
        benchmark::DoNotOptimize(sidecars.saveSidecar(image));
    state.SetLabel("snapshot, check, write beside, flush, rename");
}

// Baseline: the same bytes written over the file in place.
void BM_BareWriteOfTheSameBytes(benchmark::State& state)
{
    PresetManager presets;
    const QSharedPointer<LmvImage> image = editedImage(QStringLiteral("bare.jpg"));
    SidecarSnapshot snapshot;
    sidecar::snapshot(*image, presets, &snapshot);
    for (auto _ : state) {
        QFile file(snapshot.sidecarPath);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        benchmark::DoNotOptimize(file.write(snapshot.bytes));
    }
    state.SetBytesProcessed(state.iterations() * snapshot.bytes.size());
    state.SetLabel("QFile write in place");
}

void BM_CachedIconDraw(benchmark::State& state)
{
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    SvgIconCache cache;
    for (auto _ : state) {
        QPainter painter(&target);
        benchmark::DoNotOptimize(cache.drawIcon(QString::fromLatin1(kIcon), QRect(0, 0, 9, 40), &painter));
    }
}

// Baseline: the icon parsed again for every draw.
void BM_ParseAndDrawIcon(benchmark::State& state)
{
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        QSvgRenderer renderer(QString::fromLatin1(kIcon));
        renderer.render(&painter, QRectF(0, 0, 9, 40));
    }
}

BENCHMARK(BM_SaveSidecar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWriteOfTheSameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedIconDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndDrawIcon)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    lumivo::testsupport::usePrivateHome(home.path());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    lumivo::registerToolWidgetResources();
    QTemporaryDir work;
    g_work = &work;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_work = nullptr;
    return 0;
}
