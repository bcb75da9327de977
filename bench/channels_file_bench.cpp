// Reading the channels file: a file of 51 MB of nested elements beside the largest real one of
// plain channels (100 channels, the channel limit), and the import's unpack and check of a
// settings archive (56 kB) whose channels.xml is that nested file. The goal: the nested file and
// its archive refused in well under a second, growing the process by no more than a few
// megabytes, where reading the file whole took about 15 s and 2 GB. Each case reports the peak
// resident size its runs added (peak_growth_MiB, from the kernel's high-water mark reset before
// them) and the file's size.
//
// The import works in a private home and temporary folder, made in the current folder's
// temporary one before the application starts.
#include "channels/ChannelFile.h"
#include "channels/MarkChannel.h"
#include "fileutils/FileUtils.h"
#include "shell/SettingsArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = folder().filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The kernel's high-water mark of this process's resident size, in KiB.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void report(benchmark::State& state, qint64 peakBefore, const QString& path)
{
    state.counters["peak_growth_MiB"] = double(peakKiB() - peakBefore) / 1024.0;
    state.counters["file_MiB"] = double(QFile(path).size()) / (1 << 20);
}

void readRepeatedly(benchmark::State& state, const QString& path)
{
    resetPeak();
    const qint64 before = peakKiB();
    qint64 channels = 0;
    for (auto _ : state) {
        const ChannelFile file = ChannelFile::fromFile(path, nullptr);
        channels = file.channels().size();
        qDeleteAll(file.channels());
        benchmark::DoNotOptimize(file.error());
    }
    report(state, before, path);
    state.counters["channels"] = double(channels);
}

const QString& nestedFile()
{
    const int levels = 51 * 1000 * 1000 / 7;
    static const QString path = write(QStringLiteral("nested.xml"),
                                      "<channels><channel type=\"mark\"><name>Deep</name>" + QByteArray("<x>").repeated(levels)
                                          + QByteArray("</x>").repeated(levels) + "</channel></channels>");
    return path;
}

void BM_NestedChannelsFile51MB(benchmark::State& state) { readRepeatedly(state, nestedFile()); }

void BM_NestedChannelsArchive(benchmark::State& state)
{
    static const QString zip = [] {
        const QString tree = folder().filePath(QStringLiteral("tree"));
        QDir().mkpath(tree);
        QFile::copy(nestedFile(), tree + QStringLiteral("/channels.xml"));
        write(QStringLiteral("tree/settings.xml"), "<?xml version=\"1.0\"?><export><settings/><channels/></export>");
        const QString path = folder().filePath(QStringLiteral("nested.zip"));
        FileUtils::zip(tree, path);
        return path;
    }();
    resetPeak();
    const qint64 before = peakKiB();
    bool refused = false;
    for (auto _ : state) {
        SettingsArchive archive;
        refused = !archive.unpack(zip);
        benchmark::DoNotOptimize(archive.error());
    }
    report(state, before, zip);
    state.counters["refused"] = refused ? 1 : 0;
}

void BM_HundredChannelsFile(benchmark::State& state)
{
    static const QString path = [] {
        QList<Channel*> channels;
        for (int i = 0; i < 100; ++i) {
            auto* channel = new MarkChannel;
            channel->setName(QStringLiteral("Channel %1").arg(i));
            channel->setOutputDirectory(QStringLiteral("/studio/channel-%1/output").arg(i));
            channel->setCloudApiKey(QStringLiteral("key-%1").arg(i));
            channels << channel;
        }
        ChannelFile file;
        file.setChannels(channels);
        const QString written = write(QStringLiteral("hundred.xml"), file.toXml());
        qDeleteAll(channels);
        return written;
    }();
    readRepeatedly(state, path);
}

}  // namespace

BENCHMARK(BM_NestedChannelsFile51MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HundredChannelsFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NestedChannelsArchive)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    const QByteArray home = QFile::encodeName(folder().path()) + "/home";
    QDir().mkpath(QString::fromLocal8Bit(home + "/tmp"));
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("TMPDIR", home + "/tmp");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
