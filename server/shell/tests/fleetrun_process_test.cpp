// The real lumivo-fleetrun, headless, in a private home: hot folders corrected by real tonewright
// processes, fr-remote over loopback TCP, the listener's allow-list, the command-line mode's exit
// codes, a second start, and the ends by SIGTERM and by kill -9.

#include "channels/ChannelFile.h"
#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "fileutils/HandedOutInput.h"
#include "messages/NewCliMarkPathMessage.h"
#include "shell/FleetrunIdentity.h"
#include "testsupport/TestPhotos.h"
#include "HostileGraphs.h"
#include "ILMVAIEngine.h"
#include "testsupport/OnnxTestModels.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSharedMemory>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <iostream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The listener's refusal lines a minute, all addresses together.
constexpr int kRefusalLinesPerMinute = 100;

QString program(const char* name) { return QStringLiteral(LUMIVO_BIN_DIR "/") + QLatin1String(name); }

std::vector<uint8_t> bytesOf(const QString& path)
{
    return lumivo::testsupport::readFileBytes(QFile::encodeName(path).toStdString());
}

// Mean absolute difference of two decoded images of the same size.
double meanDifference(const lumivo::testsupport::DecodedImage& a, const lumivo::testsupport::DecodedImage& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return a.pixels.empty() ? 0 : sum / double(a.pixels.size());
}

QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        bool ok = false;
        const qint64 pid = QFileInfo(entry).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == parent)
            children << pid;
    }
    return children;
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The inodes of the sockets a process holds open.
QSet<quint32> socketInodes(qint64 pid)
{
    QSet<quint32> inodes;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0)
            continue;
        unsigned inode = 0;
        if (std::sscanf(target, "socket:[%u]", &inode) == 1)
            inodes.insert(inode);
    }
    return inodes;
}

// Whether the process's main thread sleeps in its event loop's wait. A worker sends "idle" on the
// way back to that wait, after its job's result and the job's clean-up: caught in between (by a
// SIGSTOP under load), it would stay busy in the server's eyes. Unknown (nullopt) where the
// kernel does not say.
std::optional<bool> waitsInItsEventLoop(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray first = file.readAll().split(' ').value(0).trimmed();
    bool number = false;
    const long call = first.toLong(&number);
    if (!number)
        return first == "running" ? std::optional<bool>(false) : std::nullopt;
    // poll, ppoll, epoll_wait, epoll_pwait, epoll_pwait2 on x86-64
    return call == 7 || call == 271 || call == 232 || call == 281 || call == 441;
}

// Bytes that wait unread in the reader's Unix sockets whose other end the writer holds, as the
// kernel counts them; nothing when this kernel cannot say (no socket diagnostics).
std::optional<qint64> unreadBytesFrom(qint64 writer, qint64 reader)
{
    const QSet<quint32> writerInodes = socketInodes(writer);
    const QSet<quint32> readerInodes = socketInodes(reader);
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query {};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_show = UDIAG_SHOW_RQLEN | UDIAG_SHOW_PEER;
    std::optional<qint64> unread;
    if (::send(diag, &query, sizeof query, 0) == ssize_t(sizeof query)) {
        qint64 sum = 0;
        alignas(nlmsghdr) char buffer[32768];
        bool more = true;
        while (more) {
            const ssize_t got = ::recv(diag, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            int left = int(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); more && NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type == NLMSG_DONE)
                    unread = sum;
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                    more = false;
                    continue;
                }
                auto* socket = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
                if (!readerInodes.contains(socket->udiag_ino))
                    continue;
                qint64 queued = 0;
                bool fromWriter = false;
                int length = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
                for (auto* attribute = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
                    if (attribute->rta_type == UNIX_DIAG_RQLEN)
                        queued = static_cast<const unix_diag_rqlen*>(RTA_DATA(attribute))->udiag_rqueue;
                    else if (attribute->rta_type == UNIX_DIAG_PEER)
                        fromWriter = writerInodes.contains(*static_cast<const quint32*>(RTA_DATA(attribute)));
                }
                if (fromWriter)
                    sum += queued;
            }
        }
    }
    ::close(diag);
    return unread;
}

// Whether the worker `pid` came back to waiting for a job: asleep in its event loop, and all it
// wrote read by the server. A worker held before that keeps its job from being handed out.
bool waitsForAJob(qint64 pid, qint64 serverPid)
{
    return QTest::qWaitFor([&] {
        const std::optional<bool> waiting = waitsInItsEventLoop(pid);
        const std::optional<qint64> unread = unreadBytesFrom(pid, serverPid);
        return waiting.value_or(true) && unread.value_or(0) == 0;
    }, 60000);
}

class Fleetrun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        env = QProcessEnvironment::systemEnvironment();
        // The single-instance lock of each test's server goes in its own temporary folder.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        const QString home = root.path();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        // The listener binds a port the system chooses and names it in its log line.
        env.insert(QStringLiteral("LUMIVO_REMOTE_ANY_PORT"), QStringLiteral("1"));
        QDir().mkpath(home + QStringLiteral("/tmp"));
        QDir().mkpath(home + QStringLiteral("/.config/Lumivo"));
        QFile settings(home + QStringLiteral("/.config/Lumivo/Lumivo Fleetrun v5.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // No outside service is ever reached: the feed and the upload point at a closed port.
        settings.write("[General]\nlimitWorkers=true\nworkerCount=2\n"
                       "UpdateFeedUrl=http://127.0.0.1:9/appcast.xml\nTelemetryUploadUrl=http://127.0.0.1:9/up\n");
    }

    void TearDown() override
    {
        if (server && server->state() != QProcess::NotRunning) {
            server->kill();
            server->waitForFinished(10000);
        }
    }

    QString path(const QString& relative) const { return root.filePath(relative); }
    // Only while no server runs: it writes the same file.
    void setServerSetting(const QString& key, const QVariant& value)
    {
        QSettings settings(path(QStringLiteral(".config/Lumivo/Lumivo Fleetrun v5.conf")), QSettings::IniFormat);
        settings.setValue(key, value);
    }
    QString channelsFile() const { return path(QStringLiteral(".local/share/Lumivo/Lumivo Fleetrun v5/channels.xml")); }
    QString sharedFile(const QString& name) const { return path(QStringLiteral(".local/share/Lumivo/Lumivo Shared/") + name); }

    QString readText(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The logger flushes every 5 s, so a line can take that long to reach its file.
    bool waitForLine(const QString& file, const QString& fragment, int ms = 20000) const
    {
        return QTest::qWaitFor([&] { return readText(file).contains(fragment); }, ms);
    }

    int run(const QString& executable, const QStringList& arguments, int timeoutMs = 60000,
            const QString& workingDirectory = QString())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDirectory.isEmpty() ? root.path() : workingDirectory);
        process.start(executable, arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        lastOutput = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    bool listening() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(200);
    }

    // `wrapper` (a program and its arguments) runs the server as its last argument and becomes
    // it (prlimit, unshare): the process started is the server.
    void startServer(const QString& executable = program("lumivo-fleetrun"), const QStringList& wrapper = {})
    {
        server = std::make_unique<QProcess>();
        server->setProcessEnvironment(env);
        server->setWorkingDirectory(root.path());
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Only this start's lines count: an earlier server's port is stale.
        const int logStart = readText(sharedFile(QStringLiteral("Fleetrun.log"))).size();
        if (wrapper.isEmpty())
            server->start(executable, QStringList());
        else
            server->start(wrapper.first(), wrapper.mid(1) << executable);
        ASSERT_TRUE(server->waitForStarted(10000));
        const QRegularExpression listeningLine(QStringLiteral(":(\\d+) - Msg1010"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto match = listeningLine.match(readText(sharedFile(QStringLiteral("Fleetrun.log"))).mid(logStart));
                port = match.hasMatch() ? match.captured(1).toInt() : 0;
                return port != 0;
            },
            // Only a deadline for a start that is stuck: on two busy cores the window, the
            // presets and the workers can take a good part of a minute.
            120000))
            << "the server names no listening port";
        ASSERT_TRUE(listening()) << "the server does not listen on port " << port;
    }

    int stopServer(int signalNumber)
    {
        // A server that has ended has no id: kill(0) would signal this test's own process group.
        const qint64 pid = server->processId();
        if (pid <= 0)
            return server->exitStatus() == QProcess::NormalExit ? server->exitCode() : -1;
        ::kill(pid_t(pid), signalNumber);
        if (!server->waitForFinished(60000))
            return -1;
        return server->exitStatus() == QProcess::NormalExit ? server->exitCode() : -signalNumber;
    }

    void addTargetChannel(const QString& name, const std::function<void(MarkChannel&)>& configure = {})
    {
        QList<Channel*> channels;
        if (QFile::exists(channelsFile()))
            channels = ChannelFile::fromFile(channelsFile(), nullptr).channels();
        auto* target = new MarkChannel;
        target->setName(name);
        target->setOutputMode(MarkChannel::OutputMode::NewFile);
        for (const char* folder : {"remote/out", "remote/rejected"})
            QDir().mkpath(path(QLatin1String(folder)));
        target->setOutputDirectory(path(QStringLiteral("remote/out")));
        target->setRejectedDirectory(path(QStringLiteral("remote/rejected")));
        target->setUsePreset(true);
        target->setPreset(QStringLiteral("Lumivo Primora"), QStringLiteral("Natural"));
        target->setAutoStart(true);
        target->setLogLevel(Logger::Level::Verbose);
        if (configure)
            configure(*target);
        channels << target;
        QDir().mkpath(QFileInfo(channelsFile()).absolutePath());
        ChannelFile file;
        file.setChannels(channels);
        ASSERT_TRUE(file.save(channelsFile()));
        qDeleteAll(channels);
    }

    QString copyPhoto(const char* name, const QString& folder)
    {
        QDir().mkpath(path(folder));
        const QString target = path(folder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath(name)), target));
        return target;
    }

    // The output is a JPEG of the input's size whose pixels the correction changed.
    void expectCorrected(const QString& output, const char* photo, int waitMs = 120000)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output); }, waitMs)) << output.toStdString();
        QTest::qWait(200);
        const auto original = lumivo::testsupport::loadPhoto(photo);
        const auto corrected = lumivo::testsupport::decodeJpeg(bytesOf(output));
        ASSERT_FALSE(corrected.empty()) << output.toStdString();
        EXPECT_EQ(corrected.width, original.width);
        EXPECT_EQ(corrected.height, original.height);
        EXPECT_GT(meanDifference(original, corrected), 0.5) << output.toStdString();
    }

    // A target channel that writes in place and keeps the originals in one folder for all inputs.
    void addInPlaceChannelKeepingOriginals(const QString& name)
    {
        QDir().mkpath(path(QStringLiteral("keep/originals")));
        addTargetChannel(name, [this](MarkChannel& target) {
            target.setOutputMode(MarkChannel::OutputMode::InPlace);
            target.setPreserveOriginal(true);
            target.setOriginalFilesDirectory(path(QStringLiteral("keep/originals")));
        });
    }

    // Hands the manifest to the running server through the command-line mode and waits for the
    // batch's trigger file, which comes once every listed file has its result.
    void runManifest(const QStringList& images, const QString& trigger)
    {
        const QString manifest = path(QStringLiteral("send/job-%1.txt").arg(QFileInfo(trigger).baseName()));
        QDir().mkpath(path(QStringLiteral("send")));
        QFile file(manifest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("manifest_format_version:2\nchannel_name:Remote\njob_complete_triggerfile:%1\njob_images:\n%2\n:end_of_job\n")
                       .arg(trigger, images.join(QLatin1Char('\n')))
                       .toUtf8());
        file.close();
        ASSERT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-m"), manifest}), 0)
            << lastOutput.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(trigger); }, 180000)) << trigger.toStdString();
    }

    QStringList filesIn(const QString& folder) const { return QDir(path(folder)).entryList(QDir::Files, QDir::Name); }

    // A hot-folder channel on <folder>/input with the given preset, logging every step, added to
    // the channels file.
    void addHotFolder(const QString& name, const QString& folder, bool keepOriginals,
                      const QString& group = QStringLiteral("Lumivo Primora"), const QString& preset = QStringLiteral("Natural"))
    {
        QList<Channel*> channels;
        if (QFile::exists(channelsFile()))
            channels = ChannelFile::fromFile(channelsFile(), nullptr).channels();
        auto* hot = new WatchChannel;
        hot->setName(name);
        for (const char* sub : {"input", "output", "rejected", "originals"})
            QDir().mkpath(path(folder + QLatin1Char('/') + QString::fromLatin1(sub)));
        hot->setWatchedDirectory(path(folder + QStringLiteral("/input")));
        hot->setOutputDirectory(path(folder + QStringLiteral("/output")));
        hot->setRejectedDirectory(path(folder + QStringLiteral("/rejected")));
        hot->setOriginalFilesDirectory(path(folder + QStringLiteral("/originals")));
        hot->setPreserveOriginal(keepOriginals);
        hot->setUsePreset(true);
        hot->setPreset(group, preset);
        hot->setAutoStart(true);
        hot->setLogLevel(Logger::Level::Verbose);
        channels << hot;
        QDir().mkpath(QFileInfo(channelsFile()).absolutePath());
        ChannelFile file;
        file.setChannels(channels);
        ASSERT_TRUE(file.save(channelsFile()));
        qDeleteAll(channels);
    }

    // Writes `bytes` beside the folder and moves them in whole, as a finished copy arrives; with
    // `mode` (not 0) they have that mode before they arrive.
    void dropBytes(const QByteArray& bytes, const QString& target, mode_t mode = 0)
    {
        const QString aside = path(QStringLiteral("aside-") + QFileInfo(target).fileName());
        QFile file(aside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (mode != 0) {
            ASSERT_EQ(::chmod(QFile::encodeName(aside).constData(), mode), 0);
        }
        ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path(target)).constData()), 0) << target.toStdString();
    }

    // A temporary folder for the server that every user may write (mode 1777, as the system's is),
    // "shared" below the test's folder; its path.
    QString useSharedTemporaryFolder()
    {
        const QString shared = path(QStringLiteral("shared"));
        EXPECT_TRUE(QDir().mkpath(shared));
        EXPECT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        env.insert(QStringLiteral("TMPDIR"), shared);
        return shared;
    }

    // With the server running and the hot folder `channel` set up on "<channel>/input": both
    // workers are stopped once they wait for a job, `bytes` (of `mode`, when not 0) arrive as
    // `name` in the input folder, and `workers` are the stopped workers once the job is on its way
    // to one of them, which holds it unread until it goes on.
    void holdAJobOnStoppedWorkers(const QString& channel, const QString& name, const QByteArray& bytes, mode_t mode, QList<qint64>* workers)
    {
        *workers = childrenOf(server->processId());
        ASSERT_EQ(workers->size(), 2);
        for (qint64 pid : *workers)
            ASSERT_TRUE(waitsForAJob(pid, server->processId())) << "worker " << pid << " never went back to waiting for a job";
        for (qint64 pid : *workers)
            ::kill(pid_t(pid), SIGSTOP);
        const QString relative = channel + QStringLiteral("/input/") + name;
        dropBytes(bytes, relative, mode);
        const QString channelLog = sharedFile(QStringLiteral("Fleetrun_%1.log").arg(channel));
        ASSERT_TRUE(waitForLine(channelLog, QStringLiteral("Next image starting: '%1' - Msg1001").arg(path(relative)), 60000))
            << readText(channelLog).toStdString();
        const bool delivered = QTest::qWaitFor([&] {
            for (qint64 pid : *workers) {
                const std::optional<qint64> unread = unreadBytesFrom(server->processId(), pid);
                if (!unread || *unread > 0)
                    return true;
            }
            return false;
        }, 60000);
        ASSERT_TRUE(delivered) << "no worker was sent the job";
    }

    QTemporaryDir root;
    QProcessEnvironment env;
    int port = 0;
    std::unique_ptr<QProcess> server;
    QString lastOutput;
};

TEST_F(Fleetrun, JpegsDroppedInTheSetUpHotFolderComeOutCorrectedAndADamagedOneIsRejectedWhole)
{
    ASSERT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("fr"))}), 0) << lastOutput.toStdString();
    startServer();
    copyPhoto("coffee.jpg", QStringLiteral("fr/input"));
    copyPhoto("chelsea.jpg", QStringLiteral("fr/input"));
    // A start marker and then no image at all, written aside and moved in whole.
    const QByteArray damaged = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(4096, 'x');
    {
        QFile file(path(QStringLiteral("damaged.jpg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("damaged.jpg")), path(QStringLiteral("fr/input/damaged.jpg"))));

    expectCorrected(path(QStringLiteral("fr/output/coffee.jpg")), "coffee.jpg");
    expectCorrected(path(QStringLiteral("fr/output/chelsea.jpg")), "chelsea.jpg");
    EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(path(QStringLiteral("fr/originals/coffee.jpg"))); }, 120000));

    // The damaged file fails, is tried once more after its cool-down, and is filed in rejected/
    // with the bytes it came with; the channel's log says why.
    const QString rejected = path(QStringLiteral("fr/rejected/damaged.jpg"));
    // Only a deadline for a stuck file: the retry waits out its 30 s cool-off behind busy workers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(rejected); }, 240000))
        << readText(sharedFile(QStringLiteral("Fleetrun_Hot folder.log"))).toStdString()
        << readText(sharedFile(QStringLiteral("Fleetrun.log"))).toStdString();
    QTest::qWait(200);
    QFile rejectedFile(rejected);
    ASSERT_TRUE(rejectedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(rejectedFile.readAll(), damaged);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("fr/output/damaged.jpg"))));
    EXPECT_TRUE(QDir(path(QStringLiteral("fr/input"))).entryList(QDir::Files).isEmpty());

    EXPECT_EQ(stopServer(SIGTERM), 143);
    const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_Hot folder.log")));
    const QString input = path(QStringLiteral("fr/input/damaged.jpg"));
    EXPECT_TRUE(channelLog.contains(QStringLiteral("Job for file '%1' finished with error: \"Image processing failed").arg(input)))
        << channelLog.toStdString();
    EXPECT_TRUE(channelLog.contains(QStringLiteral("Rejected:  '%1' - Err1203").arg(input))) << channelLog.toStdString();
    EXPECT_TRUE(channelLog.contains(QStringLiteral("Completed:  '%1'").arg(path(QStringLiteral("fr/input/coffee.jpg")))));
}

// An icon in a hot folder is too small for the engine to correct: it is filed in output/ as it
// came, under the status "Skipped", and the channel's verbose line says why.
TEST_F(Fleetrun, AnImageTooSmallToCorrectIsFiledAsItCameAndSkipped)
{
    addHotFolder(QStringLiteral("icons"), QStringLiteral("icons"), false);
    startServer();
    const QImage icon = QImage(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")))
                            .scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB888);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && icon.save(&buffer, "PNG"));
    dropBytes(png, QStringLiteral("icons/input/icon.png"));

    const QString input = path(QStringLiteral("icons/input/icon.png"));
    const QString log = sharedFile(QStringLiteral("Fleetrun_icons.log"));
    ASSERT_TRUE(waitForLine(log, QStringLiteral("Skipped: '%1' - Msg1205").arg(input), 120000)) << readText(log).toStdString();
    const QImage filed(path(QStringLiteral("icons/output/icon.png")));
    ASSERT_FALSE(filed.isNull());
    EXPECT_EQ(filed.convertToFormat(QImage::Format_RGB888), icon);
    EXPECT_TRUE(filesIn(QStringLiteral("icons/rejected")).isEmpty());
    EXPECT_TRUE(filesIn(QStringLiteral("icons/input")).isEmpty());
    EXPECT_TRUE(readText(log).contains(QStringLiteral("Skipping image of 20 x 20 pixels, under 32 on a side, too small to correct")))
        << readText(log).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray photoBytes(const char* name) { return fileBytes(QString::fromStdString(lumivo::testsupport::photoPath(name))); }

// The temporary outputs the workers finished (a whole JPEG under a job's reserved name), anywhere
// under the temporary folder (the server keeps them in a folder of its own there), as paths.
QStringList finishedTempOutputs(const QString& folder)
{
    static const QRegularExpression reserved(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.in-[0-9a-f-]+|\\.in-none)?\\.jpg$"));
    QStringList done;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!reserved.match(QFileInfo(path).fileName()).hasMatch())
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() > 2 && file.readAll().endsWith(QByteArray("\xFF\xD9", 2)))
            done << path;
    }
    return done;
}

// Two hot folders, one keeping originals and one not, fed what cameras and careless users hand
// them: a second photograph under a name already filed, a photograph moved over an input whose
// job is running, two damaged files of one name, and entries no job can take. Afterwards every
// set of bytes that went in is corrected in output/ or whole in originals/, rejected/ or input/,
// and the channel's log names each case.
TEST_F(Fleetrun, HotFoldersFileNothingOverAnotherPhotograph)
{
    struct Folder {
        const char* name;   // channel and folder
        bool keepOriginals;
    };
    const Folder folders[] = {{"keep", true}, {"drop", false}};
    for (const Folder& f : folders)
        addHotFolder(QLatin1String(f.name), QLatin1String(f.name), f.keepOriginals);
    auto in = [](const Folder& f, const char* sub, const QString& name) {
        return QStringLiteral("%1/%2/%3").arg(QLatin1String(f.name), QLatin1String(sub), name);
    };
    auto channelLog = [this](const Folder& f) { return sharedFile(QStringLiteral("Fleetrun_%1.log").arg(QLatin1String(f.name))); };
    auto filed = [&](const Folder& f, const QString& output, const QString& input) {
        return QTest::qWaitFor([&] { return QFile::exists(path(in(f, "output", output))) && !QFile::exists(path(in(f, "input", input))); },
                               180000);
    };
    const QString img = QStringLiteral("IMG_0001.jpg");
    const QString race = QStringLiteral("race.jpg");
    startServer();

    // Entries no job takes, in the folder that keeps originals.
    const Folder& keep = folders[0];
    const QString outside = copyPhoto("coffee.jpg", QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(outside, path(in(keep, "input", QStringLiteral("link.jpg")))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(in(keep, "input", QStringLiteral("pipe.jpg")))).constData(), 0600), 0);
    {
        const QByteArray socketPath = QFile::encodeName(path(in(keep, "input", QStringLiteral("sock.jpg"))));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
        std::copy(socketPath.cbegin(), socketPath.cend(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    dropBytes(QByteArray(), in(keep, "input", QStringLiteral("empty.jpg")));

    // The first IMG_0001.jpg in each folder.
    for (const Folder& f : folders)
        dropBytes(photoBytes("coffee.jpg"), in(f, "input", img));
    for (const Folder& f : folders)
        ASSERT_TRUE(filed(f, img, img)) << f.name << readText(channelLog(f)).toStdString();

    // race.jpg is handed to a worker and, before the server hears the result, another photograph
    // is moved over it. The workers are held until the server has handed the jobs out, then the
    // server is held until the workers have written their outputs: no step depends on timing.
    const QList<qint64> workers = childrenOf(server->processId());
    ASSERT_EQ(workers.size(), 2);
    // Each is held only once it told the server it is idle and the server read that: a worker
    // held before would keep one race.jpg from ever being handed out.
    for (qint64 pid : workers)
        ASSERT_TRUE(waitsForAJob(pid, server->processId())) << "worker " << pid << " never went back to waiting for a job";
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGSTOP);
    for (const Folder& f : folders)
        dropBytes(photoBytes("astronaut.jpg"), in(f, "input", race));
    for (const Folder& f : folders)
        ASSERT_TRUE(waitForLine(channelLog(f), QStringLiteral("Next image starting: '%1' - Msg1001").arg(path(in(f, "input", race))), 60000))
            << readText(channelLog(f)).toStdString();
    // The logger's own thread writes that line as the job is picked; the job's bytes leave the
    // server on a later turn of its event loop. Held between the two, the server would never hand
    // the job over, so it is held only once each stopped worker has its job waiting unread.
    for (qint64 pid : workers) {
        const bool delivered = QTest::qWaitFor([&] {
            const std::optional<qint64> unread = unreadBytesFrom(server->processId(), pid);
            return !unread || *unread > 0;
        }, 60000);
        ASSERT_TRUE(delivered) << "worker " << pid << " was never sent its job";
        if (!unreadBytesFrom(server->processId(), pid))
            std::cerr << "This kernel does not report socket queues; the server is held on its log line alone.\n";
    }
    ::kill(pid_t(server->processId()), SIGSTOP);
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGCONT);
    const bool written = QTest::qWaitFor([&] { return finishedTempOutputs(path(QStringLiteral("tmp"))).size() == 2; }, 120000);
    for (const Folder& f : folders) {
        if (written)
            dropBytes(photoBytes("motorcycle.jpg"), in(f, "input", race));
    }
    ::kill(pid_t(server->processId()), SIGCONT);
    ASSERT_TRUE(written) << finishedTempOutputs(path(QStringLiteral("tmp"))).join(' ').toStdString();

    // The second IMG_0001.jpg, and the first damaged bad.jpg.
    for (const Folder& f : folders)
        dropBytes(photoBytes("chelsea.jpg"), in(f, "input", img));
    const QByteArray damagedA = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(4096, 'a');
    const QByteArray damagedB = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'b');
    dropBytes(damagedA, in(keep, "input", QStringLiteral("bad.jpg")));
    for (const Folder& f : folders) {
        ASSERT_TRUE(filed(f, QStringLiteral("IMG_0001 (2).jpg"), img)) << f.name << readText(channelLog(f)).toStdString();
        ASSERT_TRUE(filed(f, QStringLiteral("race (2).jpg"), race)) << f.name << readText(channelLog(f)).toStdString();
    }
    // The damaged file is tried twice, 30 s apart, before it is rejected; then the second one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path(in(keep, "rejected", QStringLiteral("bad.jpg")))); }, 240000))
        << readText(channelLog(keep)).toStdString();
    dropBytes(damagedB, in(keep, "input", QStringLiteral("bad.jpg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path(in(keep, "rejected", QStringLiteral("bad (2).jpg")))); }, 240000))
        << readText(channelLog(keep)).toStdString();
    // An empty file is looked at again after 30 s before it is named.
    EXPECT_TRUE(waitForLine(channelLog(keep), QStringLiteral("- Err1219"), 120000)) << readText(channelLog(keep)).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);

    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        expectCorrected(path(in(f, "output", img)), "coffee.jpg");
        expectCorrected(path(in(f, "output", QStringLiteral("IMG_0001 (2).jpg"))), "chelsea.jpg");
        expectCorrected(path(in(f, "output", race)), "astronaut.jpg");
        expectCorrected(path(in(f, "output", QStringLiteral("race (2).jpg"))), "motorcycle.jpg");
        const QString log = readText(channelLog(f));
        EXPECT_TRUE(log.contains(QStringLiteral("Output name '%1' is already used by another input; '%2' is written as '%3' - Msg1220")
                                     .arg(path(in(f, "output", img)), path(in(f, "input", img)), path(in(f, "output", QStringLiteral("IMG_0001 (2).jpg"))))))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("'%1' changed while its job ran; the output of the file handed out is '%2'")
                                     .arg(path(in(f, "input", race)), path(in(f, "output", race)))))
            << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("the file now at that path stays in the watched folder for a job of its own - Err1217")), 1)
            << log.toStdString();
    }
    // Originals are kept whole, each under its own name; the folder that keeps none has none.
    EXPECT_EQ(filesIn(QStringLiteral("keep/originals")),
              (QStringList{QStringLiteral("IMG_0001 (2).jpg"), img, QStringLiteral("race (2).jpg"), race}));
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/originals/IMG_0001.jpg"))), photoBytes("coffee.jpg"));
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/originals/IMG_0001 (2).jpg"))), photoBytes("chelsea.jpg"));
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/originals/race.jpg"))), photoBytes("astronaut.jpg"));
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/originals/race (2).jpg"))), photoBytes("motorcycle.jpg"));
    EXPECT_TRUE(filesIn(QStringLiteral("drop/originals")).isEmpty());
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/rejected/bad.jpg"))), damagedA);
    EXPECT_EQ(fileBytes(path(QStringLiteral("keep/rejected/bad (2).jpg"))), damagedB);
    EXPECT_TRUE(QDir(path(QStringLiteral("drop/input"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    EXPECT_EQ(QDir(path(QStringLiteral("keep/input"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              (QStringList{QStringLiteral("empty.jpg"), QStringLiteral("link.jpg"), QStringLiteral("pipe.jpg"), QStringLiteral("sock.jpg")}));
    EXPECT_EQ(fileBytes(outside), photoBytes("coffee.jpg"));

    const QString log = readText(channelLog(keep));
    const QString keepOriginals = path(QStringLiteral("keep/originals/"));
    EXPECT_TRUE(log.contains(QStringLiteral("'%1' already holds another file; '%2' is filed as '%3' - Msg1221")
                                 .arg(keepOriginals + img, path(in(keep, "input", img)), keepOriginals + QStringLiteral("IMG_0001 (2).jpg"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(", its original is kept as '%1'").arg(keepOriginals + race))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("'%1' already holds another file; '%2' is filed as '%3' - Msg1221")
                                 .arg(path(QStringLiteral("keep/rejected/bad.jpg")), path(in(keep, "input", QStringLiteral("bad.jpg"))),
                                      path(QStringLiteral("keep/rejected/bad (2).jpg")))))
        << log.toStdString();
    const struct {
        const char* name;
        const char* what;
    } neverTaken[] = {{"link.jpg", "symbolic link"}, {"pipe.jpg", "FIFO"}, {"sock.jpg", "socket"}};
    for (const auto& entry : neverTaken)
        EXPECT_EQ(log.count(QStringLiteral("Not a regular file (%1); the entry is left in the watched folder: '%2' - Err1218")
                                .arg(QLatin1String(entry.what), path(in(keep, "input", QLatin1String(entry.name))))),
                  1)
            << entry.name << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("The file is empty (0 bytes); it is left in the watched folder until it has content: '%1' - Err1219")
                            .arg(path(in(keep, "input", QStringLiteral("empty.jpg"))))),
              1)
        << log.toStdString();
}

// A folder that goes for a while (a share unmounted, a folder moved away and back) pauses its hot
// folder; the channel looks again and runs once the folder is back, without anyone restarting it.
TEST_F(Fleetrun, AHotFolderWhoseFolderComesBackRunsAgain)
{
    const struct {
        const char* name;   // channel and folder
        std::function<bool(const QString& folder)> away, back;
    } cases[] = {
        {"input",
         [](const QString& folder) { return QDir().rename(folder + QStringLiteral("/input"), folder + QStringLiteral("/input-away")); },
         [](const QString& folder) { return QDir().rename(folder + QStringLiteral("/input-away"), folder + QStringLiteral("/input")); }},
        {"output", [](const QString& folder) { return QDir().rmdir(folder + QStringLiteral("/output")); },
         [](const QString& folder) { return QDir().mkdir(folder + QStringLiteral("/output")); }},
    };
    for (const auto& c : cases)
        addHotFolder(QLatin1String(c.name), QLatin1String(c.name), false);
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QLatin1String(c.name));
        const QString log = sharedFile(QStringLiteral("Fleetrun_%1.log").arg(QLatin1String(c.name)));
        ASSERT_TRUE(waitForLine(log, QStringLiteral("status: Running - Msg1300"), 120000)) << readText(log).toStdString();
        ASSERT_TRUE(c.away(folder));
        ASSERT_TRUE(waitForLine(log, QStringLiteral("one of its folders is missing; it runs again once the folder is back - Err1222"), 60000))
            << readText(log).toStdString();
        ASSERT_TRUE(c.back(folder));
        ASSERT_TRUE(waitForLine(log, QStringLiteral("its folders are back; it runs again - Msg1223"), 60000)) << readText(log).toStdString();
        dropBytes(photoBytes("coffee.jpg"), QLatin1String(c.name) + QStringLiteral("/input/back.jpg"));
        expectCorrected(folder + QStringLiteral("/output/back.jpg"), "coffee.jpg", 180000);
    }
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Whoever can write a hot folder can make entries no job takes without end; the channel's log
// names a minute's share of them and counts the rest, so that its history is not rotated away.
TEST_F(Fleetrun, EntriesNoJobTakesAreNamedUnderAMinutesLimitAndTheRestCounted)
{
    addHotFolder(QStringLiteral("fifos"), QStringLiteral("fifos"), false);
    const int fifos = 3 * WatchChannel::NeverTakenLinesPerMinute;
    for (int i = 0; i < fifos; ++i)
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifos/input/pipe-%1.jpg").arg(i))).constData(), 0600), 0);
    startServer();
    const QString log = sharedFile(QStringLiteral("Fleetrun_fifos.log"));
    // The count comes with the first scan after the minute of the first line.
    ASSERT_TRUE(waitForLine(log,
                            QStringLiteral("%1 further entries no job takes (not regular files, or empty) were not named; they are left "
                                           "in the watched folder - Err1218")
                                .arg(fifos - WatchChannel::NeverTakenLinesPerMinute),
                            180000))
        << readText(log).toStdString();
    EXPECT_EQ(readText(log).count(QStringLiteral("Not a regular file (FIFO)")), WatchChannel::NeverTakenLinesPerMinute);
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Copies the built install (programs, our libraries, the shared resources) into `target`, leaving
// out the files named in `without`.
bool copyInstallTree(const QString& target, const QStringList& without)
{
    const QString buildRoot = QDir::cleanPath(QStringLiteral(LUMIVO_BIN_DIR "/.."));
    const QStringList parts{QStringLiteral("bin/lumivo-fleetrun"), QStringLiteral("bin/tonewright"),
                            QStringLiteral("bin/lmvai-check-container"), QStringLiteral("bin/Looks"),
                            QStringLiteral("lib/lumivo"), QStringLiteral("share/lumivo")};
    for (const QString& part : parts) {
        const QString source = buildRoot + QLatin1Char('/') + part;
        QStringList files;
        if (QFileInfo(source).isDir()) {
            QDir().mkpath(target + QLatin1Char('/') + part);
            QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else {
            files << source;
        }
        for (const QString& file : files) {
            const QString relative = QDir(buildRoot).relativeFilePath(file);
            if (without.contains(QFileInfo(file).fileName()))
                continue;
            const QString copy = target + QLatin1Char('/') + relative;
            QDir().mkpath(QFileInfo(copy).absolutePath());
            if (!QFile::copy(file, copy))
                return false;
        }
    }
    return true;
}

TEST_F(Fleetrun, AMissingLibraryIsNamedInTheJobsLineAndOnceInTheGlobalLog)
{
    const QString tree = path(QStringLiteral("install"));
    ASSERT_TRUE(copyInstallTree(tree, {QStringLiteral("libRedEye.so")}));
    ASSERT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("fr"))}), 0) << lastOutput.toStdString();
    startServer(tree + QStringLiteral("/bin/lumivo-fleetrun"));
    copyPhoto("coffee.jpg", QStringLiteral("fr/input"));

    const QString missing = tree + QStringLiteral("/lib/lumivo/libRedEye.so");
    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_Hot folder.log"));
    const QString jobLine = QStringLiteral("Job for file '%1' finished with error: \"Image processing failed for '%1': "
                                           "the library '%2' could not be opened: ")
                                .arg(path(QStringLiteral("fr/input/coffee.jpg")), missing);
    EXPECT_TRUE(waitForLine(channelLog, jobLine, 120000)) << readText(channelLog).toStdString();
    EXPECT_TRUE(readText(channelLog).contains(QStringLiteral("- Err1343")));
    EXPECT_EQ(stopServer(SIGTERM), 143);

    const QString global = readText(sharedFile(QStringLiteral("Fleetrun.log")));
    const QString startLine = QStringLiteral("Workers cannot correct images: the library '%1' could not be opened: ").arg(missing);
    EXPECT_EQ(global.count(startLine), 1) << global.toStdString();
    // The photograph is never lost: it waits in the input for its retry or is filed as rejected.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("fr/input/coffee.jpg"))) ||
                QFile::exists(path(QStringLiteral("fr/rejected/coffee.jpg"))));
}

TEST_F(Fleetrun, RemoteClientAndCommandLineHandWorkToATargetChannel)
{
    addTargetChannel(QStringLiteral("Remote"));
    startServer();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    // A path over TCP.
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("send"));
    ASSERT_EQ(run(program("fr-remote"), {QStringLiteral("--fr"), address, QStringLiteral("-c"), QStringLiteral("Remote"),
                                         QStringLiteral("-p"), coffee}),
              0)
        << lastOutput.toStdString();
    expectCorrected(path(QStringLiteral("remote/out/coffee.jpg")), "coffee.jpg");

    // A manifest over TCP: its log line names the peer.
    const QString chelsea = copyPhoto("chelsea.jpg", QStringLiteral("send"));
    const QString manifest = path(QStringLiteral("send/job.txt"));
    {
        QFile file(manifest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("manifest_format_version:2\nchannel_name:Remote\njob_images:\n%1\n:end_of_job\n").arg(chelsea).toUtf8());
    }
    ASSERT_EQ(run(program("fr-remote"), {QStringLiteral("--fr"), address, QStringLiteral("-m"), manifest}), 0);
    expectCorrected(path(QStringLiteral("remote/out/chelsea.jpg")), "chelsea.jpg");
    EXPECT_TRUE(waitForLine(sharedFile(QStringLiteral("Fleetrun_Remote.log")), QStringLiteral("(127.0.0.1)@\"") + manifest));

    // The command line: a relative path is the caller's.
    copyPhoto("astronaut.jpg", QStringLiteral("rel"));
    ASSERT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"),
                                               QStringLiteral("-p"), QStringLiteral("rel/astronaut.jpg")}),
              0)
        << lastOutput.toStdString();
    expectCorrected(path(QStringLiteral("remote/out/astronaut.jpg")), "astronaut.jpg");

    // fr-remote sends a path as typed: a relative one is the server's, not the sender's.
    copyPhoto("motorcycle.jpg", QStringLiteral("rel"));
    ASSERT_EQ(run(program("fr-remote"),
                  {QStringLiteral("--fr"), address, QStringLiteral("-c"), QStringLiteral("Remote"), QStringLiteral("-p"),
                   QStringLiteral("rel/motorcycle.jpg")},
                  60000, path(QStringLiteral("send"))),
              0)
        << lastOutput.toStdString();
    expectCorrected(path(QStringLiteral("remote/out/motorcycle.jpg")), "motorcycle.jpg");

    const QString noImages = path(QStringLiteral("send/empty.txt"));
    {
        QFile file(noImages);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("manifest_format_version:2\nchannel_name:Remote\njob_images:\n:end_of_job\n");
    }
    const struct {
        QStringList arguments;
        int code;
    } cases[] = {
        {{QStringLiteral("--cli")}, 2},
        {{QStringLiteral("--cli"), QStringLiteral("-p"), coffee}, 2},
        {{QStringLiteral("--cli"), QStringLiteral("-m"), noImages}, 3},
        {{QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"), QStringLiteral("-p"), coffee,
          QStringLiteral("--wait"), QStringLiteral("0")},
         5},
        {{QStringLiteral("--cli"), QStringLiteral("--help")}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(program("lumivo-fleetrun"), c.arguments), c.code) << c.arguments.join(' ').toStdString();

    // A second start only raises the first one's window and ends.
    EXPECT_EQ(run(program("lumivo-fleetrun"), {}), 0);
    EXPECT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--unused")}), 0);
    EXPECT_TRUE(waitForLine(sharedFile(QStringLiteral("Fleetrun.log")), QStringLiteral("Raising window - Msg1004")));
    EXPECT_TRUE(readText(sharedFile(QStringLiteral("Fleetrun.log"))).contains(QStringLiteral("Received message from secondary instance - Msg1003")));
    EXPECT_EQ(server->state(), QProcess::Running);
    EXPECT_TRUE(listening());

    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"),
                                               QStringLiteral("-p"), coffee}),
              4);
}

// In place, a second job on the same file would correct the corrected file and move it over the
// saved original: the one copy of the original bytes would be gone.
TEST_F(Fleetrun, AFileListedTwiceInOneManifestIsCorrectedOnceAndItsOriginalKept)
{
    addInPlaceChannelKeepingOriginals(QStringLiteral("Remote"));
    startServer();
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("cam"));
    const std::vector<uint8_t> original = bytesOf(coffee);
    // The second copy names the same file another way.
    const QString sameFile = path(QStringLiteral("cam/../cam/coffee.jpg"));
    runManifest({coffee, sameFile, coffee}, path(QStringLiteral("send/done.txt")));
    if (HasFatalFailure())
        return;

    EXPECT_EQ(filesIn(QStringLiteral("keep/originals")), QStringList{QStringLiteral("coffee.jpg")});
    EXPECT_EQ(bytesOf(path(QStringLiteral("keep/originals/coffee.jpg"))), original);
    expectCorrected(coffee, "coffee.jpg");
    EXPECT_EQ(stopServer(SIGTERM), 143);
    const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_Remote.log")));
    EXPECT_EQ(channelLog.count(QStringLiteral("Completed:  ")), 1) << channelLog.toStdString();
    EXPECT_EQ(channelLog.count(QStringLiteral("Ignoring duplicate path: ")), 2) << channelLog.toStdString();
    EXPECT_TRUE(channelLog.contains(QStringLiteral("Ignoring duplicate path: '%1'").arg(sameFile))) << channelLog.toStdString();
}

// A target channel's queue is the server's alone: files it still held at a SIGTERM stay where
// they were and each is named, so whoever sent them knows to send them again.
TEST_F(Fleetrun, FilesATargetChannelStillHeldAtSigtermAreNamedAndLeftWhole)
{
    // Not started, the channel queues a manifest handed over without --force and holds it.
    addTargetChannel(QStringLiteral("Remote"), [](MarkChannel& target) { target.setAutoStart(false); });
    startServer();
    const QStringList photos{copyPhoto("coffee.jpg", QStringLiteral("cam")), copyPhoto("chelsea.jpg", QStringLiteral("cam"))};
    std::vector<std::vector<uint8_t>> originals;
    for (const QString& photo : photos)
        originals.push_back(bytesOf(photo));
    // Named so that a line filled in two steps would fill the second value into the name.
    const QString manifest = path(QStringLiteral("send/m%1x.txt"));
    QDir().mkpath(path(QStringLiteral("send")));
    QFile file(manifest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("manifest_format_version:2\nchannel_name:Remote\njob_images:\n%1\n:end_of_job\n")
                   .arg(photos.join(QLatin1Char('\n')))
                   .toUtf8());
    file.close();
    ASSERT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-m"), manifest}), 0) << lastOutput.toStdString();
    ASSERT_TRUE(waitForLine(sharedFile(QStringLiteral("Fleetrun_Remote.log")),
                            QStringLiteral("Processing manifest '%1' with '2' files - Msg1104").arg(manifest)))
        << readText(sharedFile(QStringLiteral("Fleetrun_Remote.log"))).toStdString();

    EXPECT_EQ(stopServer(SIGTERM), 143);
    const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_Remote.log")));
    EXPECT_EQ(channelLog.count(QStringLiteral(" - Err1113")), 2) << channelLog.toStdString();
    for (int i = 0; i < photos.size(); ++i) {
        EXPECT_TRUE(channelLog.contains(QStringLiteral("Not processed, the server stopped: '%1' - Err1113").arg(photos.at(i))))
            << channelLog.toStdString();
        EXPECT_EQ(bytesOf(photos.at(i)), originals.at(size_t(i)));
    }
    EXPECT_TRUE(filesIn(QStringLiteral("remote/out")).isEmpty());
}

// Without a base folder a manifest's originals all go straight into the originals folder, where
// two inputs of one name would meet.
TEST_F(Fleetrun, OriginalsOfTwoInputsOfOneNameAreBothKept)
{
    addInPlaceChannelKeepingOriginals(QStringLiteral("Remote"));
    // The server's umask decides the mode of the corrected files it puts in place.
    const mode_t umaskBefore = ::umask(027);
    startServer();
    ::umask(umaskBefore);
    QDir().mkpath(path(QStringLiteral("cam1")));
    QDir().mkpath(path(QStringLiteral("cam2")));
    const QString first = path(QStringLiteral("cam1/IMG_0001.jpg"));
    const QString second = path(QStringLiteral("cam2/IMG_0001.jpg"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")), first));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("chelsea.jpg")), second));
    const std::vector<uint8_t> firstBytes = bytesOf(first);
    const std::vector<uint8_t> secondBytes = bytesOf(second);
    runManifest({first, second}, path(QStringLiteral("send/done.txt")));
    if (HasFatalFailure())
        return;

    // The jobs end in whichever order the workers finish them.
    ASSERT_EQ(filesIn(QStringLiteral("keep/originals")), (QStringList{QStringLiteral("IMG_0001 (2).jpg"), QStringLiteral("IMG_0001.jpg")}));
    const std::vector<uint8_t> a = bytesOf(path(QStringLiteral("keep/originals/IMG_0001.jpg")));
    const std::vector<uint8_t> b = bytesOf(path(QStringLiteral("keep/originals/IMG_0001 (2).jpg")));
    EXPECT_TRUE((a == firstBytes && b == secondBytes) || (a == secondBytes && b == firstBytes));
    expectCorrected(first, "coffee.jpg");
    expectCorrected(second, "chelsea.jpg");
    for (const QString& output : {first, second}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << output.toStdString();
    }
    EXPECT_EQ(stopServer(SIGTERM), 143);
    const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_Remote.log")));
    EXPECT_TRUE(channelLog.contains(QStringLiteral("to '%1' - Msg1108").arg(QFileInfo(path(QStringLiteral("keep/originals/IMG_0001 (2).jpg"))).canonicalFilePath())))
        << channelLog.toStdString();
}

// Photographs handed to a new-file channel from its own output folder, by a manifest and by the
// command line: each output would be its own input's path. The input stays whole and the corrected
// file takes a free name beside it. Manifest entries that are no image are named, not dropped.
TEST_F(Fleetrun, InputsInTheOutputFolderAreKeptAndEntriesOfNoImageAreNamed)
{
    addTargetChannel(QStringLiteral("Remote"));
    startServer();
    const QString notes = path(QStringLiteral("send/notes.txt"));
    QDir().mkpath(path(QStringLiteral("send")));
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a photograph\n");
    }
    const struct {
        const char* photo;
        bool byManifest;
        const char* output;
    } cases[] = {
        {"coffee.jpg", true, "remote/out/coffee (2).jpg"},
        {"chelsea.jpg", false, "remote/out/chelsea (2).jpg"},
    };
    std::vector<std::vector<uint8_t>> originals;
    for (const auto& c : cases) {
        const QString input = copyPhoto(c.photo, QStringLiteral("remote/out"));
        originals.push_back(bytesOf(input));
        if (c.byManifest) {
            runManifest({input, QStringLiteral("/etc/passwd"), QStringLiteral("/dev/zero"), notes}, path(QStringLiteral("send/done.txt")));
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"),
                                                       QStringLiteral("-p"), input}),
                      0)
                << lastOutput.toStdString();
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        expectCorrected(path(QLatin1String(cases[i].output)), cases[i].photo);
        EXPECT_EQ(bytesOf(path(QStringLiteral("remote/out/") + QLatin1String(cases[i].photo))), originals[i]) << cases[i].photo;
    }
    EXPECT_EQ(stopServer(SIGTERM), 143);
    const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_Remote.log")));
    for (const auto& c : cases)
        EXPECT_TRUE(channelLog.contains(QStringLiteral("Output '%1' would replace its own input; written as '%2' - Msg1113")
                                            .arg(path(QStringLiteral("remote/out/") + QLatin1String(c.photo)), path(QLatin1String(c.output)))))
            << channelLog.toStdString();
    for (const QString& skipped : {QStringLiteral("/etc/passwd"), QStringLiteral("/dev/zero"), notes})
        EXPECT_TRUE(channelLog.contains(QStringLiteral("Ignoring file of no supported image type: '%1' - Err1112").arg(skipped)))
            << channelLog.toStdString();
}

// What fr-remote sends for "-c <channel> -p <file>", but from a source address of the test's choice.
std::unique_ptr<QTcpSocket> sendPathFrom(const char* source, int port, const QString& channel, const QString& file)
{
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(source))));
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_TRUE(socket->waitForConnected(5000));
    NewCliMarkPathMessage message;
    message.setForceChannelStart(true);
    message.setChannel(channel);
    message.setPath(file);
    message.write(socket.get());
    socket->flush();
    return socket;
}

TEST_F(Fleetrun, OnlyPeersOnTheAllowListHandWorkToTheServer)
{
    addTargetChannel(QStringLiteral("Remote"));
    setServerSetting(QStringLiteral("RemoteAllowedPeers"), QStringLiteral("127.0.0.1"));
    startServer();
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("send"));
    const std::vector<uint8_t> coffeeBytes = bytesOf(coffee);
    const QString globalLog = sharedFile(QStringLiteral("Fleetrun.log"));

    auto refused = sendPathFrom("127.0.0.2", port, QStringLiteral("Remote"), coffee);
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused->state() == QAbstractSocket::UnconnectedState; }, 60000));
    EXPECT_TRUE(waitForLine(globalLog, QStringLiteral("Refusing remote connection from 127.0.0.2: not in RemoteAllowedPeers - Err1015")));

    // The real fr-remote from 127.0.0.1 is served; by the time its photo is corrected, the refused
    // one would have been too.
    const QString chelsea = copyPhoto("chelsea.jpg", QStringLiteral("send"));
    ASSERT_EQ(run(program("fr-remote"), {QStringLiteral("--fr"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-c"),
                                         QStringLiteral("Remote"), QStringLiteral("-p"), chelsea}),
              0)
        << lastOutput.toStdString();
    expectCorrected(path(QStringLiteral("remote/out/chelsea.jpg")), "chelsea.jpg");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("remote/out/coffee.jpg"))));
    EXPECT_EQ(bytesOf(coffee), coffeeBytes);
    EXPECT_FALSE(readText(sharedFile(QStringLiteral("Fleetrun_Remote.log"))).contains(coffee));
    EXPECT_EQ(readText(globalLog).count(QStringLiteral("127.0.0.2")), 1) << readText(globalLog).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);

    // With 127.0.0.2 added (the settings file holds "127.0.0.1, 127.0.0.2"), the same send works.
    setServerSetting(QStringLiteral("RemoteAllowedPeers"), QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    startServer();
    auto allowed = sendPathFrom("127.0.0.2", port, QStringLiteral("Remote"), coffee);
    expectCorrected(path(QStringLiteral("remote/out/coffee.jpg")), "coffee.jpg");
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Another local account, in a child process of its own: keeps `count` connections open to the
// listener from 127.0.0.1 to 127.0.0.9 in turn, every other one with a message begun and never
// finished, and opens a new one from the same address the moment one is closed. It writes a byte
// to `report` for every connection it opens, and ends when `stop` is closed. It runs in a child
// forked from a process with threads, so what it needs is made before the fork: the bytes it
// sends and its table of `count` + 1 entries.
[[noreturn]] void holdConnections(int port, int count, int report, int stop, const QByteArray& unfinished, std::vector<pollfd>& fds)
{
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(2);
    const auto open = [&](int i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl((127u << 24) | quint32(1 + i % 9));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(quint16(port));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        if (i % 2 == 1)
            (void)::send(fd, unfinished.constData(), size_t(unfinished.size()), MSG_NOSIGNAL);
        (void)::write(report, "o", 1);
        return fd;
    };
    fds[0] = {stop, POLLIN, 0};
    for (int i = 0; i < count; ++i)
        fds[size_t(i) + 1] = {open(i), POLLIN, 0};
    for (;;) {
        if (::poll(fds.data(), nfds_t(fds.size()), 1000) < 0 && errno != EINTR)
            ::_exit(3);
        if (fds[0].revents != 0)
            ::_exit(0);
        for (int i = 0; i < count; ++i) {
            pollfd& held = fds[size_t(i) + 1];
            char byte;
            if (held.fd >= 0 && held.revents == 0)
                continue;
            if (held.fd >= 0 && ::recv(held.fd, &byte, 1, MSG_DONTWAIT) > 0)
                continue;   // the listener says nothing; were it to, the connection stays held
            if (held.fd >= 0)
                ::close(held.fd);
            held.fd = open(i);
            held.revents = 0;
        }
    }
}

// Another local account holds 64 connections from a mix of this machine's addresses, the one every
// local client uses among them, and opens a new one the moment one is closed; the listener keeps
// that account to its share, and each send of the real fr-remote from 127.0.0.1 is taken.
TEST_F(Fleetrun, ConnectionsHeldByAnotherAccountKeepNoSendOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account needs root";
    addTargetChannel(QStringLiteral("Remote"));
    startServer();
    QByteArray unfinished;
    {
        NewCliMarkPathMessage message;
        message.setChannel(QStringLiteral("Remote"));
        message.setPath(QStringLiteral("/never/whole.jpg"));
        unfinished = message.toByteArray().left(9);
    }
    std::vector<pollfd> table(64 + 1);
    int report[2], stop[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(stop[1]);
        holdConnections(port, 64, report[1], stop[0], unfinished, table);
    }
    ::close(report[1]);
    ::close(stop[0]);
    // Every one of the 64 opened, and more opened since in place of those the listener closed.
    int opened = 0;
    char bytes[256];
    while (opened < 2 * 64) {
        pollfd ready{report[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << opened << " connections opened";
        const ssize_t n = ::read(report[0], bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        opened += int(n);
    }
    const QString globalLog = sharedFile(QStringLiteral("Fleetrun.log"));
    EXPECT_TRUE(waitForLine(globalLog, QStringLiteral(" for a newer one: its sender (user 65534 of this machine) holds 8 connections "
                                                      "and this one waited longest without a whole message - Err1014")))
        << readText(globalLog).toStdString();

    const QString remoteLog = sharedFile(QStringLiteral("Fleetrun_Remote.log"));
    const char* photos[] = {"coffee.jpg", "chelsea.jpg", "astronaut.jpg", "motorcycle.jpg"};
    for (const char* photo : photos) {
        SCOPED_TRACE(photo);
        const QString sent = copyPhoto(photo, QStringLiteral("send"));
        EXPECT_EQ(run(program("fr-remote"), {QStringLiteral("--fr"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-c"),
                                             QStringLiteral("Remote"), QStringLiteral("-p"), sent, QStringLiteral("--wait"),
                                             QStringLiteral("60")}),
                  0)
            << lastOutput.toStdString();
        EXPECT_TRUE(lastOutput.contains(QStringLiteral("Sent path"))) << lastOutput.toStdString();
        EXPECT_TRUE(waitForLine(remoteLog, QStringLiteral("Adding file: '%1' - Msg1100").arg(sent), 60000))
            << readText(globalLog).toStdString();
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(report[0]);
    expectCorrected(path(QStringLiteral("remote/out/coffee.jpg")), "coffee.jpg");
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// A kibibyte figure of /proc/<pid>/status ("VmHWM" is the peak resident size so far), or -1.
qint64 statusKiB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The n-th source address of a flood: all distinct, all in 127.0.0.0/8 but never 127.0.0.1.
sockaddr_in floodSource(int n)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl((127u << 24) | (quint32(1 + n / (254 * 250)) << 16) | (quint32(n / 254 % 250 + 1) << 8) |
                                    quint32(n % 254 + 1));
    return address;
}

// How far the peak resident size of the server may grow under the flood below. Measured from 2 to
// 36 MiB depending on how busy the machine is (the allocator's arenas, sockets waiting for their
// deferred deletion); the per-address records have bounds of their own, held by the listener tests.
constexpr qint64 kFloodPeakGrowthBoundMiB = 64;

// Any local user can connect from all of 127.0.0.0/8: 50,000 refused peers from distinct addresses
// must neither push the start lines out of the log nor make the server keep a record per address.
TEST_F(Fleetrun, AFloodOfRefusedPeersKeepsTheStartLinesAndTheServersMemoryBounded)
{
    setServerSetting(QStringLiteral("RemoteAllowedPeers"), QStringLiteral("127.0.0.1"));
    startServer();
    const QString globalLog = sharedFile(QStringLiteral("Fleetrun.log"));
    // The start is over once both workers are in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readText(globalLog).count(QStringLiteral("TWK connected.")) >= 2; }, 60000));
    const QString startText = readText(globalLog);
    const qint64 peakBeforeKiB = statusKiB(server->processId(), "VmHWM");
    ASSERT_GT(peakBeforeKiB, 0);

    // The flood keeps at most 32 connections waiting for their refusal, so the server's accept
    // queue never overflows and every connection is one refusal.
    constexpr int kPeers = 50000;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(quint16(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QElapsedTimer clock;
    clock.start();
    std::vector<pollfd> waiting;
    int sent = 0;
    while ((sent < kPeers || !waiting.empty()) && clock.elapsed() < 240000) {
        while (sent < kPeers && waiting.size() < 32) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            const sockaddr_in source = floodSource(sent);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0) << std::strerror(errno);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0) << std::strerror(errno);
            waiting.push_back({fd, POLLIN, 0});
            ++sent;
        }
        if (::poll(waiting.data(), nfds_t(waiting.size()), 1000) <= 0)
            continue;
        for (size_t i = waiting.size(); i-- > 0;) {
            if (waiting[i].revents != 0) {
                ::close(waiting[i].fd);
                waiting.erase(waiting.begin() + long(i));
            }
        }
    }
    const qint64 floodMs = clock.elapsed();
    for (const pollfd& p : waiting)
        ::close(p.fd);
    ASSERT_EQ(sent, kPeers);
    ASSERT_TRUE(waiting.empty()) << "connections the server never refused: " << waiting.size();

    // Every refusal is a line of its own or counted in a minute's summary, which comes when its
    // minute ends.
    const QRegularExpression summary(QStringLiteral(" (\\d+) further connections from (\\d+) addresses refused\n"));
    int lines = 0, counted = 0, summaries = 0;
    const bool accounted = QTest::qWaitFor(
        [&] {
            const QString text = readText(globalLog).mid(startText.size());
            lines = text.count(QStringLiteral(": not in RemoteAllowedPeers - Err1015"));
            counted = summaries = 0;
            for (auto it = summary.globalMatch(text); it.hasNext();) {
                const auto match = it.next();
                counted += match.captured(1).toInt();
                EXPECT_EQ(match.captured(1), match.captured(2));   // all addresses distinct
                ++summaries;
            }
            return lines + counted >= kPeers;
        },
        180000);
    const qint64 peakAfterKiB = statusKiB(server->processId(), "VmHWM");
    std::cout << "flood of " << kPeers << " refused peers in " << floodMs << " ms: " << lines << " refusal lines, "
              << summaries << " summary lines; server peak resident " << peakBeforeKiB / 1024 << " MiB before, "
              << peakAfterKiB / 1024 << " MiB after" << std::endl;
    RecordProperty("peak_before_KiB", int(peakBeforeKiB));
    RecordProperty("peak_after_KiB", int(peakAfterKiB));
    EXPECT_TRUE(accounted) << lines << " lines and " << counted << " counted";
    EXPECT_EQ(lines + counted, kPeers);
    const int minutes = int(floodMs / 60000) + 2;
    EXPECT_LE(lines, kRefusalLinesPerMinute * minutes);
    EXPECT_LE(summaries, minutes);

    // The log is the one it was, with the flood's few lines after its start.
    const QString text = readText(globalLog);
    EXPECT_TRUE(text.startsWith(startText));
    EXPECT_TRUE(startText.contains(QStringLiteral(" - Msg1010\n")));
    EXPECT_TRUE(startText.contains(QStringLiteral("Remote jobs accepted from 127.0.0.1/32 - Msg1012\n")));
    EXPECT_FALSE(QFile::exists(sharedFile(QStringLiteral("Fleetrun.1.log"))));
    EXPECT_LE(text.mid(startText.size()).count(QLatin1Char('\n')) - lines - summaries, 20);
    EXPECT_LE(peakAfterKiB - peakBeforeKiB, kFloodPeakGrowthBoundMiB * 1024);
    EXPECT_TRUE(listening());
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

TEST_F(Fleetrun, SigtermSavesChannelsEndsWorkersAndEveryEndLeavesTheNextStartPrimary)
{
    ASSERT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("fr"))}), 0);
    startServer();
    // The workers start half-way through the window's construction: the signal may well arrive
    // before the event loop first runs, and must still save and end in order.
    ASSERT_TRUE(QTest::qWaitFor([this] { return childrenOf(server->processId()).size() == 2; }, 20000));
    const QList<qint64> workers = childrenOf(server->processId());
    ASSERT_TRUE(QFile::remove(channelsFile()));

    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_TRUE(QFile::exists(channelsFile()));
    EXPECT_TRUE(readText(sharedFile(QStringLiteral("Fleetrun.log"))).contains(QStringLiteral("Fleetrun stopping - Msg1402")));
    for (qint64 pid : workers)
        EXPECT_FALSE(alive(pid)) << pid;

    // After SIGTERM the next start is the primary; after kill -9 as well.
    startServer();
    EXPECT_EQ(stopServer(SIGKILL), -SIGKILL);
    startServer();
    EXPECT_EQ(run(program("lumivo-fleetrun"), {}), 0);
    EXPECT_EQ(server->state(), QProcess::Running);
    EXPECT_EQ(stopServer(SIGINT), 128 + SIGINT);
}

TEST_F(Fleetrun, AFirstStartWithArgumentsRefusesToRun)
{
    EXPECT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--CLI")}), 1);
    EXPECT_TRUE(readText(sharedFile(QStringLiteral("Fleetrun_qt.log"))).contains(QStringLiteral("Unused arguments in input trying to call --cli?")));
    EXPECT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("A"),
                                               QStringLiteral("-p"), QStringLiteral("x")}),
              4);
}

// With no folder of this user's own for the single-instance lock (the home folder is no folder, or
// another account's), the server cannot run, and says why where it can before any log is open.
TEST_F(Fleetrun, ALockWithNoFolderOfItsOwnStopsTheStartWithAReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root";
    const QString file = path(QStringLiteral("home-file"));
    dropBytes("no folder", QStringLiteral("home-file"));
    const QString others = path(QStringLiteral("home-nobody"));
    ASSERT_TRUE(QDir().mkpath(others));
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    const struct {
        QString home;
        const char* reason;
    } cases[] = {{file, "is no folder"}, {others, "another user could move what this user keeps in"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.toStdString());
        env.insert(QStringLiteral("HOME"), c.home);
        QProcess start;
        start.setProcessEnvironment(env);
        start.start(program("lumivo-fleetrun"), QStringList());
        ASSERT_TRUE(start.waitForFinished(60000));
        EXPECT_EQ(start.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(start.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("Cannot start: the single-instance lock has no folder of this user's own"))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.home)) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.reason))) << said.toStdString();
    }
    EXPECT_TRUE(QDir(others).isEmpty());
}

// A temporary folder with no room for a folder of the server's own (here no folder at all) takes
// nothing from the start: the server runs, and says that no job will start.
TEST_F(Fleetrun, ATemporaryFolderWithNoRoomForTheJobsFolderLeavesTheServerRunningAndSaysNoJobStarts)
{
    const QString file = path(QStringLiteral("tmp-file"));
    dropBytes("no folder", QStringLiteral("tmp-file"));
    env.insert(QStringLiteral("TMPDIR"), file);
    startServer();
    if (HasFatalFailure())
        return;
    const QString messages = sharedFile(QStringLiteral("Fleetrun_qt.log"));
    EXPECT_TRUE(waitForLine(messages, QStringLiteral("No job will start: no folder of this server's own for the temporary outputs can be made in '%1' - Not a directory").arg(file)))
        << readText(messages).right(4000).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_EQ(fileBytes(file), QByteArray("no folder"));
}

// The name the single-instance block and socket of this user's server are known by: any user can
// compute it from the program's identity, its path and the login name.
QString blockServerNameOf(const QString& executable)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(fleetrun::ApplicationName);
    hash.addData(fleetrun::Organization);
    hash.addData(fleetrun::Version);
    hash.addData(QFileInfo(executable).canonicalFilePath().toUtf8());
    const passwd* user = ::getpwuid(::geteuid());
    hash.addData(QByteArray(user ? user->pw_name : "") + '\n');
    QByteArray name = hash.result().toBase64();
    name.replace('/', '_');
    return QString::fromLatin1(name);
}

// The start of the names of the folders the server keeps its temporary outputs in: the same for
// every server of this build and user.
QString jobFolderStem()
{
    const QByteArray tag = QCryptographicHash::hash(blockServerNameOf(program("lumivo-fleetrun")).toUtf8(), QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    return QStringLiteral("lumivo-fleetrun-") + QString::fromLatin1(tag);
}

// Another user who shares the temporary folder makes the server's single-instance block (telling
// of a primary that runs) and socket there first, or offers a runtime folder of their own: the
// server trusts neither, starts, and the command line reaches it and no one else.
TEST_F(Fleetrun, AnotherUsersSingleInstanceBlockAndSocketNeitherStopNorSteerTheServer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root";
    constexpr uid_t nobody = 65534;
    const QString name = blockServerNameOf(program("lumivo-fleetrun"));
    const QString shared = useSharedTemporaryFolder();
    const QString othersRuntime = path(QStringLiteral("run-nobody"));
    ASSERT_TRUE(QDir().mkpath(othersRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(othersRuntime).constData(), 0700), 0);

    // The block: made where the server's own would be named, saying that a primary runs, and
    // handed to the other user with its key files.
    const QByteArray ownTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared));
    QSharedMemory block(name);
    const bool made = block.create(24);
    qputenv("TMPDIR", ownTmp);
    ASSERT_TRUE(made) << block.errorString().toStdString();
    block.lock();
    auto* bytes = static_cast<unsigned char*>(block.data());
    std::memset(bytes, 0, 24);
    bytes[0] = 1;
    const qint64 pid = qint64(::getpid());
    std::memcpy(bytes + 8, &pid, sizeof pid);
    const quint16 crc = qChecksum(reinterpret_cast<const char*>(bytes), 16);
    std::memcpy(bytes + 16, &crc, sizeof crc);
    block.unlock();
    for (const QString& file : QDir(shared).entryList(QDir::Files | QDir::System)) {
        const QByteArray keyFile = QFile::encodeName(shared + QLatin1Char('/') + file);
        ASSERT_EQ(::chown(keyFile.constData(), nobody, nobody), 0);
        if (file.startsWith(QLatin1String("qipc_sharedmemory_"))) {
            const int id = ::shmget(::ftok(keyFile.constData(), 'Q'), 0, 0);
            ASSERT_GE(id, 0);
            shmid_ds info {};
            ASSERT_EQ(::shmctl(id, IPC_STAT, &info), 0);
            info.shm_perm.uid = nobody;
            ASSERT_EQ(::shmctl(id, IPC_SET, &info), 0);
        }
    }
    // The sockets under the name, in the shared folder and in the other user's runtime folder.
    QLocalServer sharedSocket, runtimeSocket;
    int reached = 0;
    for (auto [socket, folder] : {std::pair{&sharedSocket, shared}, std::pair{&runtimeSocket, othersRuntime}}) {
        socket->setSocketOptions(QLocalServer::WorldAccessOption);
        ASSERT_TRUE(socket->listen(folder + QLatin1Char('/') + name)) << socket->errorString().toStdString();
        ASSERT_EQ(::chown(QFile::encodeName(socket->fullServerName()).constData(), nobody, nobody), 0);
        QObject::connect(socket, &QLocalServer::newConnection, [&reached] { ++reached; });
    }
    ASSERT_EQ(::chown(QFile::encodeName(othersRuntime).constData(), nobody, nobody), 0);

    const struct {
        const char* name;
        QString runtime;   // XDG_RUNTIME_DIR, or none
    } cases[] = {{"shared temporary folder", QString()}, {"another user's runtime folder", othersRuntime}};
    addTargetChannel(QStringLiteral("Remote"));
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("send"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime.isEmpty())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.runtime);
        startServer();
        if (HasFatalFailure())
            return;
        const int lines = readText(sharedFile(QStringLiteral("Fleetrun_Remote.log"))).count(QStringLiteral("Adding file: '%1' - Msg1100").arg(coffee));
        ASSERT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"),
                                                   QStringLiteral("-p"), coffee}),
                  0)
            << lastOutput.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return readText(sharedFile(QStringLiteral("Fleetrun_Remote.log"))).count(QStringLiteral("Adding file: '%1' - Msg1100").arg(coffee)) > lines; },
            60000));
        EXPECT_EQ(reached, 0);
        EXPECT_EQ(stopServer(SIGTERM), 143);
        // The server's own folder in its home, this user's alone.
        struct stat own {};
        ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral(".lumivo-fleetrun"))).constData(), &own), 0);
        EXPECT_TRUE(S_ISDIR(own.st_mode));
        EXPECT_EQ(own.st_uid, 0u);
        EXPECT_EQ(own.st_mode & 0777, 0700u);
    }
}

// Where another account could make the names of the server's lock and socket first, or where the
// runtime folder is one that others share, the server neither stops nor uses what it did not make:
// the lock and socket go to a folder of its own that no one else could have made (in the runtime
// folder, or in the home folder), the command line and a second start find it there, a kill -9
// leaves it free for the next start, and no folder the server did not make changes mode.
TEST_F(Fleetrun, TheLockAndSocketGoWhereNoOtherAccountMadeThemFirstAndNoFoldersModeChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root";
    constexpr uid_t nobody = 65534;
    const QString shared = useSharedTemporaryFolder();
    const QString othersFolder = path(QStringLiteral("nobody-own"));
    ASSERT_TRUE(QDir().mkpath(othersFolder));
    ASSERT_EQ(::chown(QFile::encodeName(othersFolder).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(othersFolder).constData(), 0700), 0);
    addTargetChannel(QStringLiteral("Remote"));
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("send"));
    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_Remote.log"));
    const QString adding = QStringLiteral("Adding file: '%1' - Msg1100").arg(coffee);

    struct Case {
        const char* what;
        const char* runtime;     // XDG_RUNTIME_DIR below the test's folder, or none
        mode_t runtimeMode;
        const char* takenFirst;  // a name another account makes first, or none
        bool asLink;             // ... as a link to a folder of its own, else as its folder
        const char* place;       // where the server's socket must be
    };
    const Case cases[] = {
        {"another account's folder under the name in the temporary folder", nullptr, 0, "shared/lumivo-fleetrun-0", false, ".lumivo-fleetrun"},
        {"another account's link under the name in the temporary folder", nullptr, 0, "shared/lumivo-fleetrun-0", true, ".lumivo-fleetrun"},
        {"a shared runtime folder of mode 1777", "run-shared", 01777, nullptr, false, "run-shared/lumivo-fleetrun-0"},
        {"a project folder of the same user of mode 755", "project", 0755, nullptr, false, "project/lumivo-fleetrun-0"},
        {"a shared runtime folder where another account made the name first", "run-taken", 01777, "run-taken/lumivo-fleetrun-0", false,
         ".lumivo-fleetrun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString runtime;
        if (c.runtime) {
            runtime = path(QLatin1String(c.runtime));
            ASSERT_TRUE(QDir().mkpath(runtime));
            ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), c.runtimeMode), 0);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        } else {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }
        QString taken;
        if (c.takenFirst) {
            taken = path(QLatin1String(c.takenFirst));
            const QByteArray name = QFile::encodeName(taken);
            if (c.asLink)
                ASSERT_EQ(::symlink(QFile::encodeName(othersFolder).constData(), name.constData()), 0);
            else
                ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
            ASSERT_EQ(::lchown(name.constData(), nobody, nobody), 0);
        }

        startServer();
        if (HasFatalFailure())
            return;
        const QString place = path(QLatin1String(c.place));
        QStringList sockets;
        for (const QString& entry : QDir(place).entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::lstat(QFile::encodeName(place + QLatin1Char('/') + entry).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
                sockets << entry;
        }
        EXPECT_EQ(sockets.size(), 1) << sockets.join(QLatin1Char(' ')).toStdString();
        const int lines = readText(channelLog).count(adding);
        EXPECT_EQ(run(program("lumivo-fleetrun"), {QStringLiteral("--cli"), QStringLiteral("-c"), QStringLiteral("Remote"),
                                                   QStringLiteral("-p"), coffee}),
                  0)
            << lastOutput.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return readText(channelLog).count(adding) > lines; }, 60000));
        EXPECT_EQ(run(program("lumivo-fleetrun"), {}), 0) << lastOutput.toStdString();
        EXPECT_EQ(server->state(), QProcess::Running);
        EXPECT_EQ(stopServer(SIGKILL), -SIGKILL);
        startServer();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(stopServer(SIGTERM), 143);

        struct stat own {};
        ASSERT_EQ(::lstat(QFile::encodeName(place).constData(), &own), 0);
        EXPECT_TRUE(S_ISDIR(own.st_mode));
        EXPECT_EQ(own.st_uid, 0u);
        EXPECT_EQ(own.st_mode & 07777, 0700u);
        if (c.runtime) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.runtimeMode);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(shared).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(01777));
        if (c.takenFirst) {
            ASSERT_EQ(::lstat(QFile::encodeName(taken).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, nobody);
            EXPECT_EQ(S_ISLNK(st.st_mode), c.asLink);
            EXPECT_TRUE(QDir(taken).isEmpty());
            EXPECT_TRUE(QFile::remove(taken) || QDir(taken).removeRecursively());
        }
        EXPECT_TRUE(QDir(othersFolder).isEmpty());
        // Nothing of the lock in the shared temporary folder: no key file, socket or folder of its.
        for (const QString& entry : QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            EXPECT_FALSE(entry.startsWith(QLatin1String("qipc_")) || entry.startsWith(QLatin1String("fr-"))
                         || entry == QLatin1String("lumivo-fleetrun-0"))
                << entry.toStdString();
    }
}

// Everything under the private home, for checking that a refused call wrote nothing.
QStringList treeOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

TEST_F(Fleetrun, TheSetUpProgramTakesNoOptionForAFolder)
{
    const QStringList before = treeOf(root.path());
    EXPECT_EQ(run(program("lumivo-fleetrun-setup"), {QStringLiteral("--help")}), 0);
    EXPECT_TRUE(lastOutput.startsWith(QStringLiteral("usage: lumivo-fleetrun-setup FOLDER"))) << lastOutput.toStdString();
    EXPECT_EQ(treeOf(root.path()), before);
    const QStringList refused[] = {{QStringLiteral("-h")},
                                   {QStringLiteral("--bogus")},
                                   {QStringLiteral("--folder=fr")},
                                   {QStringLiteral("-")},
                                   {QStringLiteral("--help"), QStringLiteral("fr")},
                                   {}};
    for (const QStringList& arguments : refused) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(run(program("lumivo-fleetrun-setup"), arguments), 2);
        EXPECT_TRUE(lastOutput.startsWith(QStringLiteral("usage: lumivo-fleetrun-setup FOLDER"))) << lastOutput.toStdString();
        EXPECT_EQ(treeOf(root.path()), before);
    }
    // A folder whose name starts with "-" is still reachable as a path.
    EXPECT_EQ(run(program("lumivo-fleetrun-setup"), {QStringLiteral("./-fr")}), 0) << lastOutput.toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("-fr/input"))).isDir());
    EXPECT_TRUE(readText(channelsFile()).contains(QStringLiteral("-fr/input")));
}

// The set-up program adds its channel by writing the whole channels file again: from a file that
// does not read whole, that would drop the channels it could not read.
TEST_F(Fleetrun, TheSetUpProgramLeavesAChannelsFileThatDoesNotReadWhole)
{
    ASSERT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("first"))}), 0) << lastOutput.toStdString();
    QByteArray whole = readText(channelsFile()).toUtf8();
    const QByteArray cut = whole.left(whole.size() - 40);
    QFile file(channelsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(cut), cut.size());
    file.close();
    EXPECT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("second"))}), 1);
    EXPECT_TRUE(lastOutput.contains(QStringLiteral("does not read whole"))) << lastOutput.toStdString();
    EXPECT_EQ(readText(channelsFile()).toUtf8(), cut);
}

// A channels file of nested elements costs the start nothing: the server names the file and where
// it passes the bound, starts with the channels before it, and leaves the file as it was.
TEST_F(Fleetrun, AChannelsFileOfNestedElementsIsRefusedWhereItPassesTheBound)
{
    addTargetChannel(QStringLiteral("Remote"));
    QByteArray bytes = readText(channelsFile()).toUtf8();
    const int levels = 200000;
    const int line = bytes.left(bytes.lastIndexOf("</channels>")).count('\n') + 1;
    bytes.insert(bytes.lastIndexOf("</channels>"), "<channel type=\"mark\"><name>Deep</name>" + QByteArray("<x>").repeated(levels)
                                                        + QByteArray("</x>").repeated(levels) + "</channel>\n");
    {
        QFile file(channelsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    startServer();
    const QString log = sharedFile(QStringLiteral("Fleetrun.log"));
    ASSERT_TRUE(waitForLine(log, QStringLiteral("Err1019")));
    EXPECT_TRUE(readText(log).contains(QStringLiteral("The channels file '%1' did not read whole: the file is damaged "
                                                      "(line %2: elements nested deeper than 32 levels)")
                                           .arg(channelsFile())
                                           .arg(line)))
        << readText(log).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_EQ(readText(channelsFile()).toUtf8(), bytes);
    EXPECT_EQ(readText(channelsFile() + QStringLiteral(".damaged")).toUtf8(), bytes);
}

// A user's own photograph moved over an output, and an output edited in place (which keeps its
// attributes), are the user's: the inputs sent again, in the same run and after a restart, are
// written under free names. No output's attributes show the inputs' folder.
TEST_F(Fleetrun, OutputsTheUserReplacedOrEditedSurviveTheirInputsSentAgain)
{
    addTargetChannel(QStringLiteral("Remote"));
    const QString coffee = copyPhoto("coffee.jpg", QStringLiteral("cam"));
    const QString chelsea = copyPhoto("chelsea.jpg", QStringLiteral("cam"));
    const QString movedOver = path(QStringLiteral("remote/out/coffee.jpg"));
    const QString edited = path(QStringLiteral("remote/out/chelsea.jpg"));
    startServer();
    runManifest({coffee, chelsea}, path(QStringLiteral("send/first.txt")));
    if (HasFatalFailure())
        return;
    expectCorrected(movedOver, "coffee.jpg");
    expectCorrected(edited, "chelsea.jpg");

    dropBytes(photoBytes("astronaut.jpg"), QStringLiteral("remote/out/coffee.jpg"));
    {
        QFile file(edited);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(photoBytes("motorcycle.jpg"));
    }
    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_Remote.log"));
    const auto fallbacks = [&] {
        return readText(channelLog).count(QStringLiteral("Output name '%1' is already used by another input; '%2' is written as ").arg(movedOver, coffee))
               + readText(channelLog).count(QStringLiteral("Output name '%1' is already used by another input; '%2' is written as ").arg(edited, chelsea));
    };
    runManifest({coffee, chelsea}, path(QStringLiteral("send/second.txt")));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(QTest::qWaitFor([&] { return fallbacks() == 2; }, 20000)) << readText(channelLog).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
    startServer();
    runManifest({coffee, chelsea}, path(QStringLiteral("send/third.txt")));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(QTest::qWaitFor([&] { return fallbacks() == 4; }, 20000)) << readText(channelLog).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);

    EXPECT_EQ(fileBytes(movedOver), photoBytes("astronaut.jpg"));
    EXPECT_EQ(fileBytes(edited), photoBytes("motorcycle.jpg"));
    const QStringList outputs = filesIn(QStringLiteral("remote/out"));
    EXPECT_EQ(outputs.size(), 4) << outputs.join(' ').toStdString();
    for (const QString& name : outputs) {
        SCOPED_TRACE(name.toStdString());
        const QString output = path(QStringLiteral("remote/out/") + name);
        if (output != movedOver && output != edited)
            expectCorrected(output, name.startsWith(QLatin1String("coffee")) ? "coffee.jpg" : "chelsea.jpg");
        const QByteArray file = QFile::encodeName(output);
        char names[4096];
        const ssize_t length = ::listxattr(file.constData(), names, sizeof names);
        for (const char* attribute = names; length > 0 && attribute < names + length; attribute += std::strlen(attribute) + 1) {
            char value[4096];
            const ssize_t n = ::getxattr(file.constData(), attribute, value, sizeof value);
            EXPECT_FALSE(QByteArray(value, int(qMax<ssize_t>(n, 0))).contains(QFile::encodeName(path(QStringLiteral("cam")))))
                << attribute;
        }
    }
}

// A server killed while a worker's finished output waits to be filed leaves that temporary output
// behind: the next start collects it from the folder the server keeps for its own, and nothing
// else (another instance's folder, the shared temporary folder, other names, links). The photograph
// itself is still in the hot folder, and is corrected by the next start.
TEST_F(Fleetrun, TheNextStartCollectsWhatAKilledServerLeftInItsTemporaryFolder)
{
    addHotFolder(QStringLiteral("hot"), QStringLiteral("hot"), true);
    startServer();
    // The job is held on a stopped worker, and the server is held once the job is on its way, so
    // that the output is written and never filed (as in HotFoldersFileNothingOverAnotherPhotograph).
    QList<qint64> workers;
    holdAJobOnStoppedWorkers(QStringLiteral("hot"), QStringLiteral("a.jpg"), photoBytes("coffee.jpg"), 0, &workers);
    if (HasFatalFailure())
        return;
    ::kill(pid_t(server->processId()), SIGSTOP);
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGCONT);
    const bool written = QTest::qWaitFor([&] { return finishedTempOutputs(path(QStringLiteral("tmp"))).size() == 1; }, 120000);
    EXPECT_EQ(stopServer(SIGKILL), -SIGKILL);
    for (qint64 pid : workers) {
        if (alive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    for (qint64 pid : workers)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alive(pid); }, 20000)) << pid;
    ASSERT_TRUE(written) << "no worker wrote its output";
    const QString leftover = finishedTempOutputs(path(QStringLiteral("tmp"))).value(0);
    const QString own = QFileInfo(leftover).absolutePath();
    ASSERT_NE(own, path(QStringLiteral("tmp"))) << "the output was written in the shared temporary folder";
    EXPECT_EQ(QFileInfo(own).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // What must stay: the same kind of names elsewhere, other names, and a link of such a name.
    const QString uuidName = QStringLiteral("0f0e0d0c-0b0a-4909-8807-060504030201.jpg");
    const QString otherInstance = path(QStringLiteral("tmp/lumivo-fleetrun-0000000000000000"));
    ASSERT_TRUE(QDir().mkpath(otherInstance));
    const QStringList staying = {path(QStringLiteral("tmp/")) + uuidName, otherInstance + QLatin1Char('/') + uuidName,
                                 own + QStringLiteral("/notes.txt")};
    for (const QString& file : staying)
        dropBytes("not this server's", QDir(root.path()).relativeFilePath(file));
    const QString sentinel = copyPhoto("chelsea.jpg", QStringLiteral("sentinel"));
    const QString link = own + QStringLiteral("/1f0e0d0c-0b0a-4909-8807-060504030201.jpg");
    ASSERT_TRUE(QFile::link(sentinel, link));
    // Folders named as this server's own are: another account's, and a link to a folder of root's.
    // Another account's folder can be made only by root; as the test's own it would rightly go.
    const bool asRoot = ::geteuid() == 0;
    const QString others = path(QStringLiteral("tmp/")) + jobFolderStem() + QStringLiteral("-nobody");
    const QString linked = path(QStringLiteral("tmp/")) + jobFolderStem() + QStringLiteral("-link01");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("sentinel")), linked));
    QStringList alsoStaying = {path(QStringLiteral("sentinel/")) + uuidName};
    if (asRoot) {
        ASSERT_TRUE(QDir().mkpath(others));
        alsoStaying << others + QLatin1Char('/') + uuidName;
    }
    for (const QString& file : alsoStaying)
        dropBytes("not this server's", QDir(root.path()).relativeFilePath(file));
    if (asRoot) {
        for (const QString& entry : {others, others + QLatin1Char('/') + uuidName})
            ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), 65534, 65534), 0);
    }

    startServer();
    EXPECT_FALSE(QFileInfo::exists(leftover)) << leftover.toStdString();
    for (const QString& file : staying + alsoStaying)
        EXPECT_EQ(fileBytes(file), QByteArray("not this server's")) << file.toStdString();
    EXPECT_EQ(QFileInfo(others).isDir(), asRoot);
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(sentinel), photoBytes("chelsea.jpg"));
    expectCorrected(path(QStringLiteral("hot/output/a.jpg")), "coffee.jpg");
    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_EQ(fileBytes(path(QStringLiteral("hot/originals/a.jpg"))), photoBytes("coffee.jpg"));
}

// A handle another account (uid 65534) holds on a file: a child of that user opens it for reading
// and writing as soon as it is made, and writes at the file's start when told to.
class OtherAccountsHandle
{
public:
    explicit OtherAccountsHandle(const QString& file)
    {
        const QByteArray name = QFile::encodeName(file);
        int opened[2];
        int go[2];
        if (::pipe(opened) != 0 || ::pipe(go) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(opened[0]);
            ::close(go[1]);
            int fd = -1;
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
                fd = ::open(name.constData(), O_RDWR);
            const char result = fd >= 0 ? 'y' : 'n';
            (void)!::write(opened[1], &result, 1);
            char command = 0;
            if (::read(go[0], &command, 1) == 1 && fd >= 0)
                (void)!::pwrite(fd, "TAMPERED", 8, 0);
            ::_exit(0);
        }
        ::close(opened[1]);
        ::close(go[0]);
        char result = 0;
        m_opened = m_child > 0 && ::read(opened[0], &result, 1) == 1 && result == 'y';
        ::close(opened[0]);
        m_go = go[1];
    }
    ~OtherAccountsHandle() { writeAndEnd(); }

    bool opened() const { return m_opened; }
    // Writes through the handle, when the child has one, and waits for the child to end.
    void writeAndEnd()
    {
        if (m_go < 0)
            return;
        (void)!::write(m_go, "w", 1);
        ::close(m_go);
        m_go = -1;
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }

private:
    pid_t m_child = -1;
    int m_go = -1;
    bool m_opened = false;
};

// Another account shares the temporary folder: it makes the folder the temporary outputs were
// named by first (the same name for every server of this build), open to all, and makes each name
// it sees the server reserve there first, with the name the worker's output takes, as its own file
// open to all. None of it reaches a job's bytes: the outputs lie in a folder the server made for
// itself, which the other account can neither enter nor have made first, and the photograph only
// root may read comes out whole, corrected and root's alone.
TEST_F(Fleetrun, AnotherAccountsNamesInTheSharedTemporaryFolderNeverReachAJobsBytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user need root";
    constexpr uid_t nobody = 65534;
    // The other account reaches the shared folder below the test's own.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    const QString shared = useSharedTemporaryFolder();
    const QString planted = shared + QLatin1Char('/') + jobFolderStem();
    ASSERT_EQ(::mkdir(QFile::encodeName(planted).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0777), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const std::unique_ptr<const int, void (*)(const int*)> closeWatch(&watch, [](const int* fd) { ::close(*fd); });
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(shared).constData(), IN_CREATE), 0);

    addHotFolder(QStringLiteral("hot"), QStringLiteral("hot"), false);
    startServer();
    if (HasFatalFailure())
        return;
    QList<qint64> workers;
    holdAJobOnStoppedWorkers(QStringLiteral("hot"), QStringLiteral("private.jpg"), photoBytes("coffee.jpg"), 0600, &workers);
    if (HasFatalFailure())
        return;
    const QString input = path(QStringLiteral("hot/input/private.jpg"));
    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_hot.log"));

    // Every reserved name seen in the shared folder gets the name of the worker's output made first.
    struct stat held {};
    ASSERT_EQ(::stat(QFile::encodeName(input).constData(), &held), 0);
    const handedout::Identity identity = handedout::Identity::of(held);
    static const QRegularExpression reserved(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    alignas(inotify_event) char events[65536];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (!reserved.match(name).hasMatch())
                continue;
            const QByteArray first = QFile::encodeName(handedout::taggedOutputPath(shared + QLatin1Char('/') + name, &identity, QStringLiteral("jpg")));
            const int fd = ::open(first.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0) << first.constData();
            ASSERT_EQ(::fchown(fd, nobody, nobody), 0);
            ASSERT_EQ(::fchmod(fd, 0666), 0);
            ::close(fd);
        }
    }

    // The output written and not yet filed: the other account tries to open it.
    ::kill(pid_t(server->processId()), SIGSTOP);
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGCONT);
    const bool written = QTest::qWaitFor([&] { return finishedTempOutputs(shared).size() == 1; }, 120000);
    const QString temporary = finishedTempOutputs(shared).value(0);
    std::optional<OtherAccountsHandle> handle;
    if (written)
        handle.emplace(temporary);
    ::kill(pid_t(server->processId()), SIGCONT);
    ASSERT_TRUE(written) << "no worker wrote its output";
    EXPECT_FALSE(handle->opened()) << temporary.toStdString();

    const QString filed = path(QStringLiteral("hot/output/private.jpg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(filed); }, 120000)) << readText(channelLog).toStdString();
    ASSERT_TRUE(waitForLine(channelLog, QStringLiteral("Completed:  '%1'").arg(input), 60000)) << readText(channelLog).toStdString();
    handle->writeAndEnd();
    EXPECT_FALSE(fileBytes(filed).startsWith("TAMPERED"));
    expectCorrected(filed, "coffee.jpg");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(filed).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The folder the output lay in: the server's own, made by this start, and no other's.
    const QString own = QFileInfo(temporary).absolutePath();
    EXPECT_TRUE(own.startsWith(planted + QLatin1Char('-'))) << own.toStdString();
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    EXPECT_TRUE(QDir(planted).isEmpty());
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// The set-up program writes the channels file that a running server writes again at its stop,
// and the running server would not watch the new channel: while one runs for this user it
// refuses, says why and changes nothing; once the server has ended, by SIGTERM or kill -9, it
// adds its channel.
TEST_F(Fleetrun, TheSetUpProgramRefusesWhileTheServerRuns)
{
    ASSERT_EQ(run(program("lumivo-fleetrun-setup"), {path(QStringLiteral("first"))}), 0) << lastOutput.toStdString();
    const struct {
        const char* folder;
        int signalNumber;
    } ends[] = {{"second", SIGTERM}, {"third", SIGKILL}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.folder);
        startServer();
        const QByteArray channels = readText(channelsFile()).toUtf8();
        const QStringList before = treeOf(path(QStringLiteral("first")));
        EXPECT_EQ(run(program("lumivo-fleetrun-setup"), {path(QLatin1String(end.folder))}), 1);
        EXPECT_TRUE(lastOutput.contains(QStringLiteral("lumivo-fleetrun is running (process %1); stop it first")
                                            .arg(server->processId())))
            << lastOutput.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QLatin1String(end.folder))));
        EXPECT_EQ(readText(channelsFile()).toUtf8(), channels);
        EXPECT_EQ(treeOf(path(QStringLiteral("first"))), before);
        stopServer(end.signalNumber);
        EXPECT_FALSE(readText(channelsFile()).contains(QLatin1String(end.folder)));
        EXPECT_EQ(run(program("lumivo-fleetrun-setup"), {path(QLatin1String(end.folder))}), 0) << lastOutput.toStdString();
        EXPECT_TRUE(readText(channelsFile()).contains(path(QLatin1String(end.folder)) + QStringLiteral("/input")));
    }
}

// The limits of open files of a running process, as the kernel states them: soft, hard.
std::pair<qint64, qint64> openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {-1, -1};
    const QRegularExpression line(QStringLiteral("^Max open files\\s+(\\d+)\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(limits.readAll()));
    return match.hasMatch() ? std::make_pair(match.captured(1).toLongLong(), match.captured(2).toLongLong())
                            : std::make_pair(qint64(-1), qint64(-1));
}

// A session's soft limit of open files (often 1,024) is far below what the system allows.
TEST_F(Fleetrun, TheServerRaisesItsLimitOfOpenFilesToTheHardLimit)
{
    struct rlimit own;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
    if (hard <= 256)
        GTEST_SKIP() << "the hard limit of open files is " << hard;
    startServer(program("lumivo-fleetrun"), {QStringLiteral("prlimit"), QStringLiteral("--nofile=256:%1").arg(hard), QStringLiteral("--")});
    EXPECT_EQ(openFileLimits(server->processId()), std::make_pair(qint64(hard), qint64(hard)));
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Hundreds of damaged files dropped at once under a small limit of open files: a failed job holds
// no descriptor through its cool-off, so workers can still be started, every file ends in
// rejected/ whole with its line, and a photograph dropped afterwards is corrected.
TEST_F(Fleetrun, AFloodOfDamagedFilesUnderASmallLimitOfOpenFilesIsRejectedAndTheChannelStillServes)
{
    constexpr int kDamaged = 600;
    addHotFolder(QStringLiteral("batch"), QStringLiteral("batch"), false);
    startServer(program("lumivo-fleetrun"), {QStringLiteral("prlimit"), QStringLiteral("--nofile=256:256"), QStringLiteral("--")});
    ASSERT_EQ(openFileLimits(server->processId()).first, 256);

    // A start marker and then no image, each file a little different, written aside and moved in.
    QDir().mkpath(path(QStringLiteral("aside")));
    auto damaged = [](int i) { return QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray::number(i) + QByteArray(4096, 'x'); };
    auto name = [](int i) { return QStringLiteral("d%1.jpg").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < kDamaged; ++i) {
        QFile file(path(QStringLiteral("aside/") + name(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged(i));
    }
    for (int i = 0; i < kDamaged; ++i)
        ASSERT_TRUE(QFile::rename(path(QStringLiteral("aside/") + name(i)), path(QStringLiteral("batch/input/") + name(i))));

    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_batch.log"));
    auto rejectedCount = [&] { return QDir(path(QStringLiteral("batch/rejected"))).entryList(QDir::Files).size(); };
    QElapsedTimer clock;
    clock.start();
    // Only a deadline for a batch that is stuck: each file is tried twice, 30 s apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rejectedCount() == kDamaged; }, 900000))
        << rejectedCount() << " of " << kDamaged << " rejected\n"
        << readText(sharedFile(QStringLiteral("Fleetrun.log"))).right(4000).toStdString();
    std::cout << kDamaged << " damaged files rejected in " << clock.elapsed() << " ms under a limit of 256 open files" << std::endl;
    // A file is in rejected/ before its line reaches the log: the logger writes from its own
    // thread and flushes its buffer every few seconds.
    QTest::qWaitFor([&] { return readText(channelLog).count(QStringLiteral("Rejected:  '")) >= kDamaged; }, 60000);
    const QString log = readText(channelLog);
    for (int i = 0; i < kDamaged; ++i) {
        EXPECT_EQ(fileBytes(path(QStringLiteral("batch/rejected/") + name(i))), damaged(i)) << name(i).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Rejected:  '%1' - Err1203").arg(path(QStringLiteral("batch/input/") + name(i)))))
            << name(i).toStdString();
    }

    copyPhoto("coffee.jpg", QStringLiteral("batch/input"));
    expectCorrected(path(QStringLiteral("batch/output/coffee.jpg")), "coffee.jpg");
    EXPECT_FALSE(readText(sharedFile(QStringLiteral("Fleetrun.log"))).contains(QStringLiteral("Too many open files")));
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Whether this process may give a child a mount namespace of its own with a read-only bind mount.
bool canMountReadOnly(const QString& folder)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                            QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && ! touch \"$0/.probe\" 2>/dev/null"),
                                            folder});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// One hot folder's output on a read-only mount: each of its corrections fails to be filed, which
// must not hold the other channels. The healthy channel's photograph, dropped after the first of
// those failures, is filed before any of the failing photographs has had its retry (30 s of
// cool-off later) and been rejected; the failures name the system's reason.
TEST_F(Fleetrun, AChannelWhoseOutputIsReadOnlyDoesNotHoldAnotherChannel)
{
    constexpr int kStuck = 12;
    addHotFolder(QStringLiteral("stuck"), QStringLiteral("stuck"), false);
    addHotFolder(QStringLiteral("healthy"), QStringLiteral("healthy"), false);
    const QString readOnly = path(QStringLiteral("stuck/output"));
    if (!canMountReadOnly(readOnly))
        GTEST_SKIP() << "this process cannot give the server a read-only bind mount (needs root and a mount namespace)";
    startServer(program("lumivo-fleetrun"),
                {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\""), readOnly});

    QDir().mkpath(path(QStringLiteral("aside")));
    for (int i = 0; i < kStuck; ++i) {
        const QString aside = path(QStringLiteral("aside/s%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("chelsea.jpg")), aside));
        ASSERT_TRUE(QFile::rename(aside, path(QStringLiteral("stuck/input/s%1.jpg").arg(i))));
    }
    const QString stuckLog = sharedFile(QStringLiteral("Fleetrun_stuck.log"));
    ASSERT_TRUE(waitForLine(stuckLog, QStringLiteral("Failed to move temp to output"), 180000))
        << readText(stuckLog).toStdString();

    const QString healthy = path(QStringLiteral("healthy/output/coffee.jpg"));
    QElapsedTimer clock;
    clock.start();
    copyPhoto("coffee.jpg", QStringLiteral("healthy/input"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(healthy); }, 180000)) << readText(stuckLog).toStdString();
    std::cout << "the healthy channel's photograph was filed " << clock.elapsed() << " ms after it was dropped" << std::endl;
    EXPECT_EQ(QDir(path(QStringLiteral("stuck/rejected"))).entryList(QDir::Files), QStringList())
        << "a failing photograph was retried and rejected before the healthy one was filed";
    expectCorrected(healthy, "coffee.jpg");

    // The moves' warnings, in the server's message log.
    const QString messages = sharedFile(QStringLiteral("Fleetrun_qt.log"));
    EXPECT_TRUE(waitForLine(messages, QStringLiteral(" - Read-only file system"))) << readText(messages).right(4000).toStdString();
    EXPECT_FALSE(readText(messages).contains(QStringLiteral("Unknown error"))) << readText(messages).right(4000).toStdString();
    EXPECT_FALSE(readText(messages).contains(QStringLiteral("(attempt 2/5)"))) << readText(messages).right(4000).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// Every entry below `folder` with its mode and bytes: what "unchanged" means for another folder.
QMap<QString, QByteArray> folderState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(entry).constData(), &st);
        state.insert(entry.mid(folder.size() + 1), QByteArray::number(st.st_mode & 07777, 8) + ' ' + fileBytes(entry));
    }
    return state;
}

// Whoever may write in a shared hot folder's folders puts links below them, to folders whose files
// only their owner may read: the server files nothing there, moves, changes or takes nothing from
// there, and names each job in the channel's log. A photograph only its owner may read comes out
// so too. One server takes every case at once.
TEST_F(Fleetrun, AHotFolderReachesNothingThroughALinkBelowItsFolders)
{
    addHotFolder(QStringLiteral("Shared"), QStringLiteral("shared"), true);
    const QByteArray damaged = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(4096, 'x');
    struct Case {
        const char* sub;      // input/<sub>/<name>, and the other folder "other-<sub>"
        const char* name;
        const char* linkAt;   // the folder whose <sub> is a link from the start; null: input/<sub> is swapped at the retry
        bool damaged;
    };
    const Case cases[] = {
        {"o", "planted.jpg", "output", false},
        {"k", "planted.jpg", "originals", false},
        {"r", "broken.jpg", "rejected", true},
        {"s", "secret.jpg", nullptr, true},
    };
    QMap<QString, QMap<QString, QByteArray>> before;
    for (const Case& c : cases) {
        const QString other = QStringLiteral("other-") + QLatin1String(c.sub);
        copyPhoto("chelsea.jpg", other);
        copyPhoto("motorcycle.jpg", other);
        // The file the swapped folder leads to has the name of the damaged one.
        ASSERT_TRUE(QFile::rename(path(other + QStringLiteral("/motorcycle.jpg")), path(other + QLatin1Char('/') + QLatin1String(c.name))));
        for (const QString& file : QDir(path(other)).entryList(QDir::Files))
            ASSERT_EQ(::chmod(QFile::encodeName(path(other + QLatin1Char('/') + file)).constData(), 0600), 0);
        before.insert(other, folderState(path(other)));
        if (c.linkAt)
            ASSERT_TRUE(QFile::link(path(other), path(QStringLiteral("shared/%1/%2").arg(QLatin1String(c.linkAt), QLatin1String(c.sub)))));
    }
    startServer();
    QDir().mkpath(path(QStringLiteral("shared/input/m")));
    const QString privateInput = copyPhoto("coffee.jpg", QStringLiteral("aside-m"));
    ASSERT_EQ(::chmod(QFile::encodeName(privateInput).constData(), 0600), 0);
    ASSERT_TRUE(QFile::rename(privateInput, path(QStringLiteral("shared/input/m/private.jpg"))));
    for (const Case& c : cases) {
        const QString target = QStringLiteral("shared/input/%1/%2").arg(QLatin1String(c.sub), QLatin1String(c.name));
        QDir().mkpath(path(QStringLiteral("shared/input/") + QLatin1String(c.sub)));
        if (c.damaged)
            dropBytes(damaged, target);
        else
            dropBytes(photoBytes("astronaut.jpg"), target);
    }
    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_Shared.log"));
    // The damaged file's folder is swapped for a link during its cool-off.
    const QString swapped = path(QStringLiteral("shared/input/s/secret.jpg"));
    ASSERT_TRUE(waitForLine(channelLog, QStringLiteral("Will retry:  '%1'").arg(swapped), 180000)) << readText(channelLog).toStdString();
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("shared/input/s")), path(QStringLiteral("shared/input/s-before"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("other-s")), path(QStringLiteral("shared/input/s"))));

    // Each job ends, one way or the other: only a deadline for a stuck one.
    for (const Case& c : cases) {
        const QString input = path(QStringLiteral("shared/input/%1/%2").arg(QLatin1String(c.sub), QLatin1String(c.name)));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QString text = readText(channelLog);
                return text.contains(QStringLiteral("Completed:  '%1'").arg(input)) || text.contains(QStringLiteral("Rejected:  '%1'").arg(input));
            },
            240000))
            << c.sub;
    }
    const QString privateOutput = path(QStringLiteral("shared/output/m/private.jpg"));
    expectCorrected(privateOutput, "coffee.jpg");
    EXPECT_EQ(stopServer(SIGTERM), 143);

    const QString text = readText(channelLog);
    for (const Case& c : cases) {
        const QString other = QStringLiteral("other-") + QLatin1String(c.sub);
        const QString input = path(QStringLiteral("shared/input/%1/%2").arg(QLatin1String(c.sub), QLatin1String(c.name)));
        EXPECT_EQ(folderState(path(other)), before.value(other)) << c.sub;
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("'%1'[^\n]*Err1221").arg(QRegularExpression::escape(input))))) << c.sub;
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("shared/output/s/secret.jpg"))));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(privateOutput).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
    EXPECT_TRUE(text.contains(QStringLiteral("Completed:  '%1'").arg(path(QStringLiteral("shared/input/m/private.jpg")))));
}

// Runs `step` in a child process as another account (uid and gid 65534); true when it answered
// true. The child makes system calls only.
bool asAnotherAccount(const std::function<bool()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void chownTree(const QString& folder, uid_t owner)
{
    ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), owner, owner), 0);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), owner, owner), 0);
}

// The account that owns a shared hot folder puts, once the server runs, a link to a folder of the
// server's own user in the place of one of the channel's folders, or of the folder above them: the
// server touches nothing there, pauses the channel with a line naming the folder, leaves a
// photograph dropped meanwhile alone, and corrects it once the folder is back. A link the user
// chose as a channel's folder works as any folder.
TEST_F(Fleetrun, AChannelsFolderSwappedForALinkAfterTheStartTouchesNothingOutside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's folder needs root";
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    struct Case {
        const char* name;      // the channel, its account's folder "<name>" and the server user's "<name>-private"
        const char* swapped;   // below "<name>": what the other account swaps for a link
        const char* named;     // below "<name>": the folder the pause line names
        const char* input;     // below "<name>": where the channel's input folder is while swapped
    };
    const Case cases[] = {
        {"output", "hot/output", "hot/output", "hot/input"},
        {"input", "hot/input", "hot/input", "hot/input-before"},
        {"originals", "hot/originals", "hot/originals", "hot/input"},
        {"above", "hot", "hot/input", "hot-before/input"},
    };
    QMap<QString, QMap<QString, QByteArray>> before;
    for (const Case& c : cases) {
        const QString name = QLatin1String(c.name);
        addHotFolder(name, name + QStringLiteral("/hot"), true);
        chownTree(path(name), nobody);
        // The server's user's own folder, which only it may read, with what a hot folder's tree holds.
        const QString own = name + QStringLiteral("-private");
        for (const char* sub : {"", "/input", "/output", "/originals", "/rejected"}) {
            copyPhoto("motorcycle.jpg", own + QLatin1String(sub));
            ASSERT_TRUE(QFile::rename(path(own + QLatin1String(sub) + QStringLiteral("/motorcycle.jpg")),
                                      path(own + QLatin1String(sub) + QStringLiteral("/secret.jpg"))));
            dropBytes("the server user's notes", own + QLatin1String(sub) + QStringLiteral("/notes.txt"));
        }
        QDirIterator it(path(own), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), QFileInfo(entry).isDir() ? 0700 : 0600), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path(own)).constData(), 0700), 0);
        before.insert(own, folderState(path(own)));
    }
    // A channel whose output folder the user chose as a link of its own.
    addHotFolder(QStringLiteral("linked"), QStringLiteral("linked"), false);
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("linked/output")), path(QStringLiteral("linked-output"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("linked-output")), path(QStringLiteral("linked/output"))));

    startServer();
    for (const Case& c : cases)
        ASSERT_TRUE(waitForLine(sharedFile(QStringLiteral("Fleetrun_%1.log").arg(QLatin1String(c.name))), QStringLiteral("status: Running - Msg1300"), 120000))
            << c.name;
    dropBytes(photoBytes("coffee.jpg"), QStringLiteral("linked/input/mine.jpg"));
    expectCorrected(path(QStringLiteral("linked-output/mine.jpg")), "coffee.jpg", 180000);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        const QByteArray swapped = QFile::encodeName(path(name + QLatin1Char('/') + QLatin1String(c.swapped)));
        const QByteArray aside = swapped + "-before";
        const QByteArray own = QFile::encodeName(path(name + QStringLiteral("-private")));
        ASSERT_TRUE(asAnotherAccount([&] {
            return ::rename(swapped.constData(), aside.constData()) == 0 && ::symlink(own.constData(), swapped.constData()) == 0;
        }));
        // Dropped once the folder is swapped, in the folder the channel started with.
        dropBytes(photoBytes("chelsea.jpg"), name + QLatin1Char('/') + QLatin1String(c.input) + QStringLiteral("/waiting.jpg"));
        const QString log = sharedFile(QStringLiteral("Fleetrun_%1.log").arg(name));
        EXPECT_TRUE(waitForLine(log, QStringLiteral("Channel '%1' paused: its folder '%2' is no longer the folder it started with")
                                         .arg(name, path(name + QLatin1Char('/') + QLatin1String(c.named))),
                                60000))
            << readText(log).toStdString();
    }
    for (const Case& c : cases) {
        const QString own = QLatin1String(c.name) + QStringLiteral("-private");
        EXPECT_EQ(folderState(path(own)), before.value(own)) << c.name;
        EXPECT_FALSE(QFile::exists(path(QLatin1String(c.name) + QStringLiteral("/hot/output/waiting.jpg")))) << c.name;
    }
    ASSERT_FALSE(HasFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        const QByteArray swapped = QFile::encodeName(path(name + QLatin1Char('/') + QLatin1String(c.swapped)));
        const QByteArray aside = swapped + "-before";
        ASSERT_TRUE(asAnotherAccount([&] { return ::unlink(swapped.constData()) == 0 && ::rename(aside.constData(), swapped.constData()) == 0; }));
        const QString log = sharedFile(QStringLiteral("Fleetrun_%1.log").arg(name));
        ASSERT_TRUE(waitForLine(log, QStringLiteral("its folders are back; it runs again - Msg1223"), 60000)) << readText(log).toStdString();
    }
    for (const Case& c : cases)
        expectCorrected(path(QLatin1String(c.name) + QStringLiteral("/hot/output/waiting.jpg")), "chelsea.jpg", 180000);
    EXPECT_EQ(stopServer(SIGTERM), 143);
    for (const Case& c : cases) {
        const QString own = QLatin1String(c.name) + QStringLiteral("-private");
        EXPECT_EQ(folderState(path(own)), before.value(own)) << c.name;
        EXPECT_EQ(fileBytes(path(QLatin1String(c.name) + QStringLiteral("/hot/originals/waiting.jpg"))), photoBytes("chelsea.jpg")) << c.name;
    }
}

// A photograph sent with fr-remote by a local account that alone may read it comes out so too: its
// correction gets no permission bit the input lacks.
TEST_F(Fleetrun, ATargetChannelsOutputIsNoMoreReadableThanItsInput)
{
    addTargetChannel(QStringLiteral("Remote"));
    startServer();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    const struct {
        const char* name;
        mode_t input;
    } cases[] = {{"private.jpg", 0600}, {"group.jpg", 0640}, {"open.jpg", 0644}};
    for (const auto& c : cases) {
        const QString sent = copyPhoto("coffee.jpg", QStringLiteral("send"));
        const QString input = path(QStringLiteral("send/") + QLatin1String(c.name));
        ASSERT_TRUE(QFile::rename(sent, input));
        ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), c.input), 0);
        ASSERT_EQ(run(program("fr-remote"), {QStringLiteral("--fr"), address, QStringLiteral("-c"), QStringLiteral("Remote"),
                                             QStringLiteral("-p"), input}),
                  0)
            << lastOutput.toStdString();
        const QString output = path(QStringLiteral("remote/out/") + QLatin1String(c.name));
        expectCorrected(output, "coffee.jpg");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~c.input, 0u) << c.name << " " << std::oct << (st.st_mode & 07777);
        EXPECT_NE(st.st_mode & 0400, 0u) << c.name;
    }
    EXPECT_EQ(stopServer(SIGTERM), 143);
}

// A photograph is handed to a worker and, before the worker opens it, another one is moved over
// its path: the worker refuses it, and nothing is filed as the first photograph's correction. The
// workers are held until the job's bytes wait in a worker's socket: no step depends on timing.
TEST_F(Fleetrun, AWorkerCorrectsOnlyTheFileTheServerHandedOut)
{
    addHotFolder(QStringLiteral("Swap"), QStringLiteral("swap"), true);
    startServer();
    const QList<qint64> workers = childrenOf(server->processId());
    ASSERT_EQ(workers.size(), 2);
    for (qint64 pid : workers)
        ASSERT_TRUE(waitsForAJob(pid, server->processId())) << "worker " << pid << " never went back to waiting for a job";
    if (!unreadBytesFrom(server->processId(), workers.first()))
        GTEST_SKIP() << "this kernel does not report socket queues";
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGSTOP);
    const QString input = QStringLiteral("swap/input/first.jpg");
    dropBytes(photoBytes("astronaut.jpg"), input);
    const bool delivered = QTest::qWaitFor([&] {
        for (qint64 pid : workers) {
            if (unreadBytesFrom(server->processId(), pid).value_or(0) > 0)
                return true;
        }
        return false;
    }, 120000);
    if (delivered)
        dropBytes(photoBytes("chelsea.jpg"), input);
    for (qint64 pid : workers)
        ::kill(pid_t(pid), SIGCONT);
    ASSERT_TRUE(delivered) << "no worker was sent the job";

    const QString channelLog = sharedFile(QStringLiteral("Fleetrun_Swap.log"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = readText(channelLog);
            return text.contains(QStringLiteral("Will retry:  '%1'").arg(path(input))) || text.contains(QStringLiteral("Completed:  '%1'").arg(path(input)));
        },
        180000))
        << readText(channelLog).toStdString();
    EXPECT_EQ(stopServer(SIGTERM), 143);
    EXPECT_TRUE(readText(channelLog).contains(QStringLiteral("Err1346"))) << readText(channelLog).toStdString();
    EXPECT_EQ(filesIn(QStringLiteral("swap/output")), QStringList());
    EXPECT_EQ(filesIn(QStringLiteral("swap/originals")), QStringList());
    EXPECT_EQ(fileBytes(path(input)), photoBytes("chelsea.jpg"));
}

// The peak resident memory of a process, in megabytes; -1 when it cannot be read.
long peakResidentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    }
    return -1;
}

// Scene models a user drops into the presets folder, each with a category group of its own that a
// hot folder corrects with: the server and its workers make an engine of each only after the
// checker loaded and ran it within the bounds of its kind. A hostile one is skipped with its line,
// its group stays a plain one, and its channel's photograph is still corrected; a sound one
// classifies its channel's photograph. Neither the server nor a worker grows by what the hostile
// ones would have taken.
TEST_F(Fleetrun, ModelsThatDoNotLoadOrCostTooMuchInTheCheckerAreNeverLoadedByTheServerOrItsWorkers)
{
    struct UserModel {
        const char* name;
        std::string payload;
        int kind;
        int group;   // its category group's id; 0: none, a container the folder scan alone meets
    };
    // A 4100-pixel white-balance input: the network imports, and no run of it ends well.
    const std::string neverRuns = testmodels::constantModel({1, 3, 4100, 4100}, {{"gains", {-1, 3}, {1.0f, 1.0f, 1.0f}}});
    const UserModel hostile[] = {
        {"quotient", hostilegraphs::roundedQuotientShape(), LMVAI_Scene, 3000591},
        {"ranged", hostilegraphs::rangedShapeExpand(), LMVAI_Scene, 3000592},
        {"halves", hostilegraphs::halvesCastExpand(), LMVAI_Scene, 3000593},
        // Six live layers: 1.3 GB at the first run, more than a scene model may take and less than
        // the checker's limit of its address space.
        {"live_layers", hostilegraphs::manyLiveLayers(6), LMVAI_Scene, 3000594},
        {"wide_pool", hostilegraphs::widePoolingOverAPaddedInput(), LMVAI_AIColor, 0},
        {"never_runs", neverRuns, LMVAI_AIColor, 0},
    };
    const UserModel sound = {"sound", testmodels::sceneModel(true, std::vector<float>(20, 0.05f)), LMVAI_Scene, 3000590};

    // The shipped scene group, under the model's id and a name of its own.
    QFile shipped(QStringLiteral(LUMIVO_SOURCE_DIR "/resources/presets/sd.preset"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QString scenes = QString::fromUtf8(shipped.readAll());
    const QString presets = sharedFile(QStringLiteral("presets/"));
    ASSERT_TRUE(QDir().mkpath(presets));
    auto install = [&](const UserModel& m) {
        testmodels::ContainerRecipe recipe;
        recipe.payload = m.payload;
        recipe.kindHint = m.kind;
        if (m.group)
            recipe.preset = "<profiles><group uuid=\"" + std::to_string(m.group) + "\"></group></profiles>";
        const QString file = QLatin1String(m.name) + QStringLiteral(".kmf");
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer(file.toStdString(), recipe)), presets + file));
        if (!m.group)
            return;
        const QString name = QStringLiteral("Scenes %1").arg(m.name);
        QString group = scenes;
        group.replace(QStringLiteral("uuid=\"20211221\""), QStringLiteral("uuid=\"%1\"").arg(m.group))
            .replace(QStringLiteral("Lumivo AI Scenes"), name)
            .replace(QStringLiteral("Lumivo KI-Szenen"), name);
        QFile preset(presets + QLatin1String(m.name) + QStringLiteral(".preset"));
        ASSERT_TRUE(preset.open(QIODevice::WriteOnly));
        preset.write(group.toUtf8());
        addHotFolder(QLatin1String(m.name), QLatin1String(m.name), false, name, QStringLiteral("Portrait"));
    };
    for (const UserModel& m : hostile)
        install(m);
    install(sound);
    // The sound model is the scene model in use, the server's and the workers': their scene groups
    // stay, and the channels know the sound model's group as a category group from the start.
    setServerSetting(QStringLiteral("lastSdModelUid"), sound.group);
    QSettings(path(QStringLiteral(".config/Lumivo/Raviduvudeve.conf")), QSettings::IniFormat)
        .setValue(QStringLiteral("lastSdModelUid"), sound.group);

    startServer();
    std::vector<const UserModel*> channels = {&sound};
    for (const UserModel& m : hostile) {
        if (m.group)
            channels.push_back(&m);
    }
    for (const UserModel* m : channels)
        copyPhoto("coffee.jpg", QLatin1String(m->name) + QStringLiteral("/input"));
    for (const UserModel* m : channels)
        expectCorrected(path(QLatin1String(m->name) + QStringLiteral("/output/coffee.jpg")), "coffee.jpg");

    // Read before they end: the server, and every worker it started.
    const qint64 serverPid = server->processId();
    QMap<qint64, long> peaks{{serverPid, peakResidentMb(serverPid)}};
    for (qint64 child : childrenOf(serverPid)) {
        if (readText(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == QLatin1String("tonewright"))
            peaks[child] = peakResidentMb(child);
    }
    EXPECT_EQ(stopServer(SIGTERM), 143);

    const QString log = readText(sharedFile(QStringLiteral("Fleetrun_qt.log")));
    for (const UserModel& m : hostile) {
        const QString file = presets + QLatin1String(m.name) + QStringLiteral(".kmf");
        EXPECT_TRUE(log.contains(QStringLiteral("skipping the model container %1 - it could not be loaded").arg(file))
                    || log.contains(QStringLiteral("Model container \"%1\" skipped").arg(file)))
            << m.name << "\n" << log.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("skipping the model container %1sound.kmf").arg(presets))) << log.toStdString();
    // The sound model named its photograph's scene; a refused model's group corrected as a plain one.
    const QRegularExpression scene(QStringLiteral("Completed: .*coffee.jpg' detected as (\\S*) "));
    for (const UserModel* m : channels) {
        const QString channelLog = readText(sharedFile(QStringLiteral("Fleetrun_%1.log").arg(m->name)));
        const QRegularExpressionMatch detected = scene.match(channelLog);
        ASSERT_TRUE(detected.hasMatch()) << channelLog.toStdString();
        EXPECT_EQ(detected.captured(1).isEmpty(), m != &sound) << m->name << ": " << detected.captured(0).toStdString();
    }

    // Below the least memory a scene or colour model may take in the checker, beyond the process's own.
    EXPECT_GE(peaks.size(), 2) << "no worker seen";
    for (auto it = peaks.cbegin(); it != peaks.cend(); ++it) {
        EXPECT_GT(it.value(), 0) << it.key();
        EXPECT_LT(it.value(), 1024) << "MB at the peak of " << (it.key() == serverPid ? "the server" : "a worker");
        std::cout << (it.key() == serverPid ? "server" : "worker") << " peak " << it.value() << " MB\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
