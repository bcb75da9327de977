// Throughput of the real server: JPEGs of 11.8 megapixels (3968 x 2976, the shared photographs
// scaled up, quality 90) dropped into a hot folder, timed from the drop to the last corrected
// output, with one worker and with one worker per core. The floor is the codec alone:
// djpeg | cjpeg -quality 90 of the same files, one after another on one core, and one pipeline per
// core, in the same run. The goal is a steady rate with one worker per core of at least half of the
// all-core floor's. Peak memory: the largest sum of the resident sizes of the server and its
// workers seen while they run, and the high-water marks of the server and of the largest worker.
//
// LUMIVO_BENCH_IMAGES sets the number of photographs (default 100); e.g. 500 for a long steady state:
//   LUMIVO_BENCH_IMAGES=500 build/bench/fleetrun_server_bench --benchmark_filter='AllCores|Server/8'
//
// IdleHotFolderOfManyFolders: the real server with 20,000 empty subfolders in its hot folder and
// nothing to do: the share of a core it uses while it only watches, and its resident size, beside
// a bare QDirIterator walk of the same tree in the same run (the scan cannot cost less than one
// walk every two seconds).

#include "testsupport/TestPhotos.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <turbojpeg.h>

#include <csignal>
#include <unistd.h>
#include <memory>
#include <cstdio>

namespace {

constexpr int kWidth = 3968;
constexpr int kHeight = 2976;

int imageCount()
{
    static const int count = [] {
        const int n = qEnvironmentVariableIntValue("LUMIVO_BENCH_IMAGES");
        return n > 0 ? n : 100;
    }();
    return count;
}

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Bilinear scale of packed RGB.
std::vector<uint8_t> scaled(const lumivo::testsupport::DecodedImage& photo)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    const double sx = double(photo.width - 1) / kWidth, sy = double(photo.height - 1) / kHeight;
    for (int y = 0; y < kHeight; ++y) {
        const double fy = y * sy;
        const int y0 = int(fy);
        const int y1 = std::min(y0 + 1, photo.height - 1);
        const double wy = fy - y0;
        for (int x = 0; x < kWidth; ++x) {
            const double fx = x * sx;
            const int x0 = int(fx);
            const int x1 = std::min(x0 + 1, photo.width - 1);
            const double wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return double(photo.pixels[(size_t(yy) * photo.width + xx) * 3 + c]); };
                const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                out[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return out;
}

// The inputs, made once: the four photographs in turn, each with a brightness shift of its own
// (mirrored every other time) so that no two inputs are alike.
const QStringList& inputs()
{
    static QStringList files;
    if (!files.isEmpty())
        return files;
    const char* names[] = {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"};
    std::vector<std::vector<uint8_t>> bases;
    for (const char* name : names)
        bases.push_back(scaled(lumivo::testsupport::loadPhoto(name)));
    const QString folder = workDir().filePath(QStringLiteral("inputs"));
    QDir().mkpath(folder);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    for (int i = 0; i < imageCount(); ++i) {
        const std::vector<uint8_t>& base = bases[size_t(i % 4)];
        const int shift = (i / 4) % 33 - 16;
        const bool mirrored = (i / 4) % 2 == 1;
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* s = base.data() + size_t(y) * kWidth * 3;
            uint8_t* d = pixels.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = s + size_t(mirrored ? kWidth - 1 - x : x) * 3;
                for (int c = 0; c < 3; ++c)
                    d[size_t(x) * 3 + c] = uint8_t(std::clamp(int(p[c]) + shift, 0, 255));
            }
        }
        const std::vector<uint8_t> jpeg = lumivo::testsupport::encodeJpeg(pixels.data(), kWidth, kHeight, TJPF_RGB, 90);
        const QString path = QStringLiteral("%1/image_%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0'));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
        files << path;
    }
    return files;
}

double g_floorRate = 0;           // images per second of the codec floor on one core
double g_parallelFloorRate = 0;   // the same with one pipeline per core, all at once

void CodecFloor(benchmark::State& state)
{
    const QStringList& files = inputs();
    const QString out = workDir().filePath(QStringLiteral("floor.jpg"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (const QString& file : files) {
            QProcess shell;
            shell.start(QStringLiteral("taskset"),
                        {QStringLiteral("-c"), QStringLiteral("0"), QStringLiteral("bash"), QStringLiteral("-c"),
                         QStringLiteral("djpeg \"$1\" | cjpeg -quality 90 > \"$2\""), QStringLiteral("floor"), file, out});
            shell.waitForFinished(-1);
            if (shell.exitCode() != 0)
                state.SkipWithError("djpeg | cjpeg failed (libjpeg-turbo-progs installed?)");
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        g_floorRate = files.size() / seconds;
    }
    state.counters["images_per_s"] = g_floorRate;
}

// How far this machine's cores scale on the codec alone: one djpeg | cjpeg pipeline pinned to each
// core, the files shared out between them. A bound for the server with one worker per core.
void CodecFloorAllCores(benchmark::State& state)
{
    const QStringList& files = inputs();
    const int cores = QThread::idealThreadCount();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QProcess>> shells;
        for (int core = 0; core < cores; ++core) {
            QStringList args{QStringLiteral("-c"), QString::number(core), QStringLiteral("bash"), QStringLiteral("-c"),
                             QStringLiteral("out=\"$1\"; shift; for f; do djpeg \"$f\" | cjpeg -quality 90 > \"$out\" || exit 1; done"),
                             QStringLiteral("floor"), workDir().filePath(QStringLiteral("floor-%1.jpg").arg(core))};
            for (int i = core; i < files.size(); i += cores)
                args << files.at(i);
            shells.push_back(std::make_unique<QProcess>());
            shells.back()->start(QStringLiteral("taskset"), args);
        }
        for (auto& shell : shells) {
            shell->waitForFinished(-1);
            if (shell->exitCode() != 0)
                state.SkipWithError("djpeg | cjpeg failed (libjpeg-turbo-progs installed?)");
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        g_parallelFloorRate = files.size() / seconds;
    }
    state.counters["images_per_s"] = g_parallelFloorRate;
    state.counters["cores"] = cores;
    state.counters["scaling_over_one_core"] = g_floorRate > 0 ? g_parallelFloorRate / g_floorRate : 0;
}

// A "Vm...:" line of /proc/PID/status, in KiB.
qint64 statusKiB(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

std::vector<qint64> children(qint64 parent)
{
    std::vector<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == parent)
            pids.push_back(pid);
    }
    return pids;
}

// The server's resident size plus that of every process whose parent it is.
qint64 treeResidentKiB(qint64 server)
{
    qint64 total = residentKiB(server);
    for (qint64 pid : children(server))
        total += residentKiB(pid);
    return total;
}

void Server(benchmark::State& state)
{
    const int workers = int(state.range(0));
    const QStringList& files = inputs();
    for (auto _ : state) {
        QTemporaryDir home(workDir().filePath(QStringLiteral("home-XXXXXX")));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            env.remove(QLatin1String(name));
        for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CONFIG_HOME", "/.config"},
                                        {"XDG_CACHE_HOME", "/.cache"}, {"TMPDIR", "/tmp"}})
            env.insert(QLatin1String(name), home.path() + QLatin1String(sub));
        QDir().mkpath(home.path() + QStringLiteral("/tmp"));
        QDir().mkpath(home.path() + QStringLiteral("/.config/Lumivo"));
        QFile settings(home.path() + QStringLiteral("/.config/Lumivo/Lumivo Fleetrun v5.conf"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("[General]\nlimitWorkers=true\nworkerCount=%1\nRemoteListeningPort=%2\n"
                                      "UpdateFeedUrl=http://127.0.0.1:9/a.xml\nTelemetryUploadUrl=http://127.0.0.1:9/u\n")
                           .arg(workers)
                           .arg(port)
                           .toUtf8());
        settings.close();

        const QString folder = home.path() + QStringLiteral("/fr");
        QProcess setup;
        setup.setProcessEnvironment(env);
        setup.start(QStringLiteral(LUMIVO_BIN_DIR "/lumivo-fleetrun-setup"), {folder});
        setup.waitForFinished(-1);
        // Inputs go in by rename from a staging folder on the same file system: whole at once.
        const QString staging = home.path() + QStringLiteral("/staging");
        QDir().mkpath(staging);
        for (const QString& file : files)
            QFile::copy(file, staging + QLatin1Char('/') + QFileInfo(file).fileName());

        QProcess server;
        server.setProcessEnvironment(env);
        server.start(QStringLiteral(LUMIVO_BIN_DIR "/lumivo-fleetrun"), QStringList());
        server.waitForStarted();
        for (int i = 0; i < 600; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (socket.waitForConnected(100))
                break;
            QThread::msleep(100);
        }
        QThread::sleep(3);   // the workers register

        QElapsedTimer clock;
        clock.start();
        for (const QString& file : files) {
            const QString name = QFileInfo(file).fileName();
            QFile::rename(staging + QLatin1Char('/') + name, folder + QStringLiteral("/input/") + name);
        }
        qint64 peak = 0;
        qint64 firstOutputMs = -1;
        const QDir output(folder + QStringLiteral("/output"));
        for (;;) {
            const int done = output.entryList(QDir::Files).size();
            if (done > 0 && firstOutputMs < 0)
                firstOutputMs = clock.elapsed();
            if (done >= files.size() || clock.elapsed() >= 3600000)
                break;
            peak = std::max(peak, treeResidentKiB(server.processId()));
            QThread::msleep(done > 0 ? 200 : 20);
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        qint64 workerHWM = 0;
        for (qint64 pid : children(server.processId()))
            workerHWM = std::max(workerHWM, statusKiB(pid, "VmHWM:"));
        const qint64 serverHWM = statusKiB(server.processId(), "VmHWM:");
        ::kill(pid_t(server.processId()), SIGTERM);
        server.waitForFinished(60000);

        const double rate = files.size() / seconds;
        state.counters["images_per_s"] = rate;
        state.counters["floor_images_per_s"] = g_floorRate;
        state.counters["ratio_to_N_x_floor"] = g_floorRate > 0 ? rate / (workers * g_floorRate) : 0;
        // The hot folder takes a file only once it has stood unchanged for a while, so the first
        // output comes seconds after the drop whatever the workers do; the steady rate leaves that out.
        state.counters["first_output_s"] = firstOutputMs / 1000.0;
        const double steady = seconds - firstOutputMs / 1000.0;
        state.counters["steady_images_per_s"] = steady > 0 ? (files.size() - 1) / steady : 0;
        if (workers == QThread::idealThreadCount()) {
            state.counters["ratio_to_all_cores_floor"] = g_parallelFloorRate > 0 ? rate / g_parallelFloorRate : 0;
            state.counters["steady_ratio_to_all_cores_floor"] =
                g_parallelFloorRate > 0 && steady > 0 ? (files.size() - 1) / steady / g_parallelFloorRate : 0;
        }
        state.counters["peak_rss_MiB"] = peak / 1024.0;
        state.counters["server_hwm_MiB"] = serverHWM / 1024.0;
        state.counters["worker_hwm_MiB"] = workerHWM / 1024.0;
        state.counters["workers"] = workers;
    }
}

// User and system time of a process so far, in milliseconds.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

void IdleHotFolderOfManyFolders(benchmark::State& state)
{
    const int folders = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home(workDir().filePath(QStringLiteral("home-XXXXXX")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            env.remove(QLatin1String(name));
        for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CONFIG_HOME", "/.config"},
                                        {"XDG_CACHE_HOME", "/.cache"}, {"TMPDIR", "/tmp"}})
            env.insert(QLatin1String(name), home.path() + QLatin1String(sub));
        env.insert(QStringLiteral("LUMIVO_REMOTE_ANY_PORT"), QStringLiteral("1"));
        QDir().mkpath(home.path() + QStringLiteral("/tmp"));
        QDir().mkpath(home.path() + QStringLiteral("/.config/Lumivo"));
        QFile settings(home.path() + QStringLiteral("/.config/Lumivo/Lumivo Fleetrun v5.conf"));
        settings.open(QIODevice::WriteOnly);
        settings.write("[General]\nlimitWorkers=true\nworkerCount=1\n"
                       "UpdateFeedUrl=http://127.0.0.1:9/a.xml\nTelemetryUploadUrl=http://127.0.0.1:9/u\n");
        settings.close();
        const QString folder = home.path() + QStringLiteral("/fr");
        QProcess setup;
        setup.setProcessEnvironment(env);
        setup.start(QStringLiteral(LUMIVO_BIN_DIR "/lumivo-fleetrun-setup"), {folder});
        setup.waitForFinished(-1);
        for (int i = 0; i < folders; ++i)
            QDir().mkdir(folder + QStringLiteral("/input/empty%1").arg(i));

        // The baseline: one bare walk of the tree.
        QElapsedTimer walkClock;
        walkClock.start();
        int entries = 0;
        QDirIterator walk(folder + QStringLiteral("/input"), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            ++entries;
        }
        const double walkMs = walkClock.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(entries);

        QProcess server;
        server.setProcessEnvironment(env);
        server.start(QStringLiteral(LUMIVO_BIN_DIR "/lumivo-fleetrun"), QStringList());
        server.waitForStarted();
        const QString log = home.path() + QStringLiteral("/.local/share/Lumivo/Lumivo Shared/Fleetrun.log");
        for (int i = 0; i < 1200; ++i) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("Msg1010"))
                break;
            QThread::msleep(100);
        }
        QThread::sleep(10);   // the first scans have seen every folder
        const qint64 cpuBefore = cpuMs(server.processId());
        QElapsedTimer clock;
        clock.start();
        QThread::sleep(20);
        const double cores = double(cpuMs(server.processId()) - cpuBefore) / double(clock.elapsed());
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        const qint64 rss = residentKiB(server.processId());
        const qint64 hwm = statusKiB(server.processId(), "VmHWM:");
        ::kill(pid_t(server.processId()), SIGTERM);
        server.waitForFinished(60000);
        state.counters["server_cores"] = cores;
        state.counters["bare_walk_ms"] = walkMs;
        state.counters["server_cpu_ms_per_2s_over_walk"] = walkMs > 0 ? cores * 2000.0 / walkMs : 0;
        state.counters["server_rss_MiB"] = rss / 1024.0;
        state.counters["server_hwm_MiB"] = hwm / 1024.0;
        state.counters["folders"] = folders;
    }
}

BENCHMARK(IdleHotFolderOfManyFolders)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(CodecFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(CodecFloorAllCores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Server)->Arg(1)->Arg(QThread::idealThreadCount())->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
