// A hot-folder scan of a 50,000-file tree (250 folders of 200 files) against a bare QDirIterator
// walk of the same tree, in the same run. The goals: the scan within 1.5 times the walk, and the
// main-thread merge of its result within 0.1 times the walk.
// - BM_BareQDirIteratorWalk: the baseline, every file and folder path listed.
// - BM_HotFolderScan_Steady: the scan as it runs every two seconds on a tree it already knows.
// - BM_HotFolderScan_FirstSight: the first scan, which measures every file once.
// - BM_ScanMerge: the merge of 50,000 ready files into a queue that already holds them.
#include "channels/WatchScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int kFolders = 250;
constexpr int kFilesPerFolder = 200;

const QString& tree()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = dir.path() + QStringLiteral("/batch%1").arg(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(folder + QStringLiteral("/image%1.jpg").arg(i));
                file.open(QIODevice::WriteOnly);
                file.write("x");
            }
        }
        return true;
    }();
    (void)made;
    static const QString path = dir.path();
    return path;
}

void reportMemory(benchmark::State& state)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MiB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["files"] = double(kFolders * kFilesPerFolder);
}

void BM_BareQDirIteratorWalk(benchmark::State& state)
{
    const QString root = tree();
    for (auto _ : state) {
        QStringList paths;
        QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (walk.hasNext())
            paths << walk.next();
        benchmark::DoNotOptimize(paths.size());
    }
    reportMemory(state);
}

WatchScanSettings settings()
{
    WatchScanSettings s;
    s.watchedDirectory = tree();
    return s;
}

// Every file known, past its threshold, ready and queued: each is measured again, as it is at
// every scan of a busy hot folder.
void BM_HotFolderScan_Steady(benchmark::State& state)
{
    ScanData data;
    WatchScanSettings s = settings();
    watchscan::scanWatchedTree(s, data);
    for (auto it = data.files.begin(); it != data.files.end(); ++it)
        it->lastChangeMs -= 5000;
    auto first = watchscan::scanWatchedTree(s, data);
    s.queue = first->readyFiles;
    for (auto _ : state) {
        auto result = watchscan::scanWatchedTree(s, data);
        benchmark::DoNotOptimize(result->stillQueued.size());
    }
    reportMemory(state);
}

void BM_HotFolderScan_FirstSight(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto data = std::make_unique<ScanData>();
        state.ResumeTiming();
        auto result = watchscan::scanWatchedTree(settings(), *data);
        benchmark::DoNotOptimize(result->notReadyCount);
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
    reportMemory(state);
}

void BM_ScanMerge(benchmark::State& state)
{
    // Every file of the tree ready and queued: the scan after the queue was made.
    ScanData data;
    WatchScanSettings s = settings();
    watchscan::scanWatchedTree(s, data);
    for (auto it = data.files.begin(); it != data.files.end(); ++it)
        it->lastChangeMs -= 5000;
    auto first = watchscan::scanWatchedTree(s, data);
    QStringList queue;
    QHash<QString, QDateTime> entrance;
    QHash<QString, ReadyStamp> stamps;
    const QDateTime now = QDateTime::currentDateTime();
    watchscan::applyScan(queue, entrance, stamps, *first, now, [](const QString&) { return false; });
    s.queue = queue;
    auto result = watchscan::scanWatchedTree(s, data);
    QSet<QString> withJobs;   // the jobs of a busy channel: a few per worker
    for (int i = 0; i < 16; ++i)
        withJobs.insert(queue.at(i * 100));
    for (auto _ : state) {
        QStringList current = queue;
        const bool changed = watchscan::applyScan(current, entrance, stamps, *result, now,
                                                  [&](const QString& path) { return withJobs.contains(path); });
        benchmark::DoNotOptimize(changed);
    }
    state.counters["queued"] = double(queue.size());
    reportMemory(state);
}

BENCHMARK(BM_BareQDirIteratorWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HotFolderScan_Steady)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HotFolderScan_FirstSight)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanMerge)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
