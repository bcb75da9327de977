// Preset files: reading a folder-sized file with and without deferred parameters, writing it, and
// looking up a name in the interface language (which asks the environment for the language on
// every call). Runs in a private home so the settings it touches are its own.

#include "testsupport/PrivateHome.h"
#include "environment/Environment.h"
#include "presets/Preset.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Points at a directory object on main's stack, set before the benchmarks run. writeSampleFile and
// BM_WritePresetFile dereference it unchecked, so they need main to have set it first.
QTemporaryDir* g_work = nullptr;

// One group of `count` presets with default parameters except for a few values.
QString writeSampleFile(int count)
{
    // The count is part of the name, so the read runs and the write run, all with 100, share one
    // group-100.preset, written by whichever asks first.
    const QString path = g_work->filePath(QStringLiteral("group-%1.preset").arg(count));
    if (QFile::exists(path))
        return path;
    PresetFile file;
    auto* group = new PresetGroup(QStringLiteral("Bench"));
    for (int i = 0; i < count; ++i) {
        auto p = QSharedPointer<Preset>::create();
        p->initializeParams();
        p->uid = i + 1;
        p->setName(QStringLiteral("Preset %1").arg(i), QStringLiteral("en"));
        p->setName(QStringLiteral("Vorgabe %1").arg(i), QStringLiteral("de"));
        // Strengths cycle through 80 to 99, so neighbouring presets differ: i = 25 gives 80 + 5 =
        // 85.
        p->params(0)->iStrength = 80 + i % 20;
        p->params(0)->fContrast = 0.25f;
        group->appendPreset(p);
        group->resetMap(p->uid);
    }
    file.setGroups({group});
    file.save(path, true);
    // The groups are plain pointers that the user of a PresetFile deletes by hand; the benchmarks
    // do the same with the groups they read.
    qDeleteAll(file.groups());
    return path;
}

void BM_ReadPresetFile(benchmark::State& state)
{
    const QString path = writeSampleFile(static_cast<int>(state.range(0)));
    const bool defer = state.range(1) != 0;
    for (auto _ : state) {
        PresetFile f = PresetFile::fromFile(path, defer, false, false);
        benchmark::DoNotOptimize(f.groups().size());
        // Each iteration reads new groups, so they are freed inside the loop and their deletion is
        // part of the measured time.
        qDeleteAll(f.groups());
    }
    // Items are presets, not files: each iteration counts for 100, which makes the rate presets
    // per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel(defer ? "deferred" : "eager");
}
BENCHMARK(BM_ReadPresetFile)->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

void BM_WritePresetFile(benchmark::State& state)
{
    const QString path = writeSampleFile(static_cast<int>(state.range(0)));
    // Read once, without deferring, outside the loop, so only save is timed.
    PresetFile f = PresetFile::fromFile(path, false, false, false);
    const QString out = g_work->filePath(QStringLiteral("out.preset"));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.save(out, true));
    qDeleteAll(f.groups());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WritePresetFile)->Arg(100)->Unit(benchmark::kMillisecond);

// Same two names as in BM_NameInGivenLanguage, but no language passed; the gap between the two
// results is the cost of finding the language.
void BM_NameInInterfaceLanguage(benchmark::State& state)
{
    Preset p;
    p.setName(QStringLiteral("Warm"), QStringLiteral("en"));
    p.setName(QStringLiteral("Warm DE"), QStringLiteral("de"));
    for (auto _ : state)
        benchmark::DoNotOptimize(p.name(QString()));
}
BENCHMARK(BM_NameInInterfaceLanguage);

void BM_NameInGivenLanguage(benchmark::State& state)
{
    Preset p;
    p.setName(QStringLiteral("Warm"), QStringLiteral("en"));
    p.setName(QStringLiteral("Warm DE"), QStringLiteral("de"));
    const QString de = QStringLiteral("de");
    for (auto _ : state)
        benchmark::DoNotOptimize(p.name(de));
}
BENCHMARK(BM_NameInGivenLanguage);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lmv-presets-bench-XXXXXX"));
    if (!home.isValid())
        return 2;
    lumivo::testsupport::usePrivateHome(home.path());
    // A platform chosen by the caller wins. The variable has to be set before QGuiApplication is
    // constructed, because that is when Qt picks its platform plugin.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    Environment::initApp(QStringLiteral("Lumivo"), QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"));
    Environment::setProductId("Lumivo Fleetrun v5");
    // Lies inside home and is declared after it, so it is removed first.
    QTemporaryDir work(home.path() + QStringLiteral("/work-XXXXXX"));
    g_work = &work;
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
