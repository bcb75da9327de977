// The main window's services in this process with real worker processes (the channels' test
// worker): the intake of second-start bytes and messages, the manifest throttle, the dispatcher's
// set-aside list, the health check, the channels file migration and the orderly shut-down.

#include "shell/ZUNMainWindow.h"

#include "HotFolderChannel.h"

#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/JobTempOutput.h"
#include "channels/MarkChannel.h"
#include "channels/PresetManagerLookup.h"
#include "channels/WatchChannel.h"
#include "channels/Worker.h"
#include "channels/WorkerManager.h"
#include "environment/Environment.h"
#include "logging/Logger.h"
#include "messages/NewCliMarkPathMessage.h"
#include "messages/RaiseMainWindowMessage.h"
#include "messages/WorkerStatusMessage.h"
#include "shell/ManifestThrottler.h"
#include "testsupport/TestPhotos.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// The worker program of the tests lies in the folder beside the build's bin folder. The macro is a
// string literal, so the path is joined at compile time.
QString testWorker() { return QStringLiteral(LUMIVO_BIN_DIR "/../tests/fr_test_worker"); }

// Every line the window's logger wrote, as it wrote them (on its own thread).
class LogLines
{
public:
    // Channel lines are stored as "name: line", the form the tests search for, such as "Text: Next
    // image starting:". Lines flagged as global are left out of that second connection, so they
    // are not taken for a channel's own. The lambdas keep a pointer to this object, which must
    // therefore outlive the logger.
    void follow(Logger* logger)
    {
        // A direct connection runs the lambda on the thread that emits, so a line is stored before
        // the emit returns and needs no event loop here. It is also why the list is guarded by a
        // mutex.
        QObject::connect(logger, &Logger::newFrMessage, logger, [this](const QString& line) { add(line); },
                         Qt::DirectConnection);
        QObject::connect(logger, &Logger::newMessage, logger,
                         [this](const QString& channel, const QString& line, Logger::Level, bool global) {
                             if (!global)
                                 add(channel + QStringLiteral(": ") + line);
                         },
                         Qt::DirectConnection);
    }
    // Counts lines that contain the fragment, not its occurrences: a line holding it twice counts
    // once.
    int count(const QString& fragment) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const QString& line : m_lines)
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    // The count runs from the moment follow() was called and is not reset between waits. A test
    // that expects a third line of the same text therefore passes 3, not 1.
    bool waitFor(const QString& fragment, int times = 1, int ms = 10000) const
    {
        return QTest::qWaitFor([&] { return count(fragment) >= times; }, ms);
    }
    QString all() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    void add(const QString& line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << line;
    }
    // Mutable, so that the const readers can lock it too.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// SetUp just prepares settings; the window comes into being with open(). Tests use the gap to
// write a channels file, set the temporary folder or change the environment before the window
// loads its channels and starts its workers.
class Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Environment::setLogFileName(QStringLiteral("Fleetrun"));
        // Must be set before the window is built, since its worker processes are started from this
        // path.
        Worker::setDefaultExecutablePath(testWorker());
        QSettings settings;
        // The limit fixes the number of workers at two whatever the machine has, and open() waits
        // for exactly two idle ones.
        settings.setValue(QStringLiteral("limitWorkers"), true);
        settings.setValue(QStringLiteral("workerCount"), 2);
        settings.setValue(QStringLiteral("RemoteEnabled"), false);
        settings.setValue(QStringLiteral("healthCheckEnabled"), false);
    }

    void open()
    {
        window = std::make_unique<ZUNMainWindow>();
        // The lines are followed from here on, so what the constructor logged is not in the list.
        // Tests about the loading of the channels read the log file instead.
        log.follow(window->logger());
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->workerManager()->idleWorkers().size() == 2; }, 20000));
    }

    // Adds a target channel that is valid but not started: both folders are made before they are
    // set, and the caller enables it when the test needs it. Once appended, the channel is no
    // longer deleted by the test.
    MarkChannel* addTarget(const QString& name)
    {
        auto* channel = new MarkChannel;
        channel->setName(name);
        channel->setPresetManager(window->presetLookup());
        channel->setOutputMode(MarkChannel::OutputMode::NewFile);
        for (const char* folder : {"out", "rejected"})
            QDir().mkpath(dir.filePath(QLatin1String(folder)));
        channel->setOutputDirectory(dir.filePath(QStringLiteral("out")));
        channel->setRejectedDirectory(dir.filePath(QStringLiteral("rejected")));
        window->channelManager()->appendChannel(channel);
        return channel;
    }

    // Takes a name relative to the test's folder and returns the full path. The file is closed
    // when the function returns, so the bytes are on disk for the caller. It uses EXPECT because
    // ASSERT cannot stand in a function that returns a value.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Gives the bytes a second start would send for a manifest, ready for
    // receivedSingleAppMessage.
    QByteArray manifestPathMessage(const QString& path, bool force = false)
    {
        NewCliMarkPathMessage message;
        message.setPath(path);
        message.setPathType(NewCliMarkPathMessage::PathType::Manifest);
        message.setForceChannelStart(force);
        return message.toByteArray();
    }

    // Ends the window while the temporary folder and the log list still exist. After a test that
    // has already reset the window this does nothing.
    void TearDown() override { window.reset(); }

    QTemporaryDir dir;
    LogLines log;
    // Declared last, so it is destroyed first: the logger goes before the list its lambdas write
    // to, and the workers before the folder they use.
    std::unique_ptr<ZUNMainWindow> window;
};

TEST_F(Window, SecondStartBytesAreReassembledAndDispatchedAndUnreadableBytesDropped)
{
    open();
    const QByteArray raise = RaiseMainWindowMessage().toByteArray();
    const QByteArray status = WorkerStatusMessage(WorkerStatusMessage::Status::Idle).toByteArray();
    // Two messages arrive as one run of bytes and must be told apart. The first raises the window;
    // the second can be decoded, but it is not one a second start may send, so it is logged and
    // ignored.
    window->receivedSingleAppMessage(1, raise + status, nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Ignoring unknown message - Err1006")));
    EXPECT_EQ(log.count(QStringLiteral("Received message from secondary instance - Msg1003")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Raising window - Msg1004")), 1);

    // Five bytes are not yet a message. They must be kept until the rest arrives, and the two
    // pieces then count as one more raise.
    window->receivedSingleAppMessage(1, raise.left(5), nullptr);
    window->receivedSingleAppMessage(1, raise.mid(5), nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Raising window - Msg1004"), 2));

    // Bytes that cannot be a message are dropped as a whole. If some of them stayed in the buffer,
    // they would stand in front of the raise sent next and it would not be recognised.
    QByteArray junk(64, char(0x7f));
    window->receivedSingleAppMessage(1, junk, nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Err1007")));
    window->receivedSingleAppMessage(1, raise, nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Raising window - Msg1004"), 3));
}

TEST_F(Window, AManifestPathIsHeldForItsDuplicateLimitEvenForAMissingChannel)
{
    open();
    const QString image = writeFile(QStringLiteral("a.jpg"), "x");
    // The channel name carries an escape character, which the log must show as the text \x1b. The
    // limit of 60 is what holds the path for the second message below.
    const QString manifest = writeFile(QStringLiteral("m.txt"), QStringLiteral("manifest_format_version:2\nchannel_name:No\x1b[31mwhere\n"
                                                                               "manifest_duplicate_time_limit:60\njob_images:\n%1\n:end_of_job\n")
                                                                    .arg(image)
                                                                    .toUtf8());
    window->receivedSingleAppMessage(1, manifestPathMessage(manifest), nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Ignoring manifest for channel 'No\\x1b[31mwhere' which doesn't exist - Err1004")))
        << log.all().toStdString();
    // The path is held although the manifest led to no channel, so a sender that repeats it is
    // answered by the throttle and not by the missing channel's line again.
    EXPECT_FALSE(window->manifestThrottler()->isManifestAccepted(manifest));
    window->receivedSingleAppMessage(1, manifestPathMessage(manifest), nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("due to duplicate prevention - Err1008")));

    // The parser refuses format version 3, so this manifest fails before a channel is looked up,
    // and its errors are logged once.
    const QString broken = writeFile(QStringLiteral("broken.txt"), "manifest_format_version:3\n");
    window->receivedSingleAppMessage(1, manifestPathMessage(broken), nullptr);
    ASSERT_TRUE(log.waitFor(QStringLiteral("Ignoring Manifest ") + broken + QStringLiteral(" - Err1003")));
    EXPECT_EQ(log.count(QStringLiteral("Parser errors: ")), 1);
}

TEST_F(Window, AForcedPathMessageStartsTheTargetChannelAndItsFileIsCorrected)
{
    open();
    MarkChannel* channel = addTarget(QStringLiteral("Target"));
    // The channel must be off here, or the check after the message would not show that the force
    // flag started it.
    ASSERT_FALSE(channel->isEnabled());
    const QString input = dir.filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(lumivo::testsupport::photoPath("coffee.jpg")), input));
    NewCliMarkPathMessage message;
    message.setChannel(QStringLiteral("Target"));
    message.setPath(input);
    message.setForceChannelStart(true);
    // Handed over as an object, past the byte intake, so the effect on the channel is there when
    // the call returns. The corrected file takes a worker and is waited for.
    window->processMessage(&message);
    EXPECT_TRUE(channel->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(dir.filePath(QStringLiteral("out/in.jpg"))); }, 20000))
        << log.all().toStdString();
}

TEST_F(Window, SetAsideJobsOfARemovedChannelLeaveTheListAndTheirInputsStay)
{
    open();
    // Only the second worker, which takes no RAW file, asks for work.
    window->workerManager()->workers().first()->stop();
    MarkChannel* channel = addTarget(QStringLiteral("Raw"));
    channel->setEnabled(true);
    // The contents are plain text, so the file is taken for a RAW one by its name. The test needs
    // no real photograph because no worker gets to open it.
    const QString raw = writeFile(QStringLiteral("photo.nef"), "raw bytes");
    channel->addPath(raw);
    // The job reaches the list when the remaining worker asks for work and cannot take it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->deferredJobList().size() == 1; }, 60000));
    window->channelManager()->removeChannel(channel);
    // No wait: removing the channel must take its jobs off the list within the call, before
    // something could touch a job whose channel is gone.
    EXPECT_TRUE(window->deferredJobList().isEmpty());
    ASSERT_TRUE(log.waitFor(QStringLiteral("of removed channel 'Raw'; the input is left in place - Err1009")));
    EXPECT_TRUE(QFile::exists(raw));
}

TEST_F(Window, ALongRunOfFilesThatNeedNoWorkerIsServedWholeFromTheEventLoop)
{
    open();
    MarkChannel* channel = addTarget(QStringLiteral("Text"));
    // The test counts one line per started file, so the channel has to log in full detail.
    channel->setLogLevel(Logger::Level::Verbose);
    channel->setEnabled(true);
    const QString folder = dir.filePath(QStringLiteral("notes"));
    QDir().mkpath(folder);
    constexpr int kFiles = 300;
    // The numbers are padded to three digits, so 7 gives 007.txt and the names sort in number
    // order.
    for (int i = 0; i < kFiles; ++i)
        writeFile(QStringLiteral("notes/%1.txt").arg(i, 3, 10, QLatin1Char('0')), "no image");
    channel->addPath(folder);
    // The files hold no image, so each is finished without a worker. The wait for 300 lines shows
    // that the run does not stop part of the way.
    ASSERT_TRUE(log.waitFor(QStringLiteral("Text: Next image starting:"), kFiles, 60000)) << log.all().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel->pendingJobCount() == 0; }, 10000));
    // Workers that reached their job quota on the way come back.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->workerManager()->idleWorkers().size() == 2; }, 20000));
}

// With no temporary folder of the server's own, idle workers are handed nothing: the channel keeps
// its files, and they go their way once there is a folder.
TEST_F(Window, NoJobStartsWhileTheTemporaryOutputsHaveNoFolder)
{
    open();
    MarkChannel* channel = addTarget(QStringLiteral("Waiting"));
    channel->setLogLevel(Logger::Level::Verbose);
    channel->setEnabled(true);
    const QString folder = dir.filePath(QStringLiteral("notes"));
    QDir().mkpath(folder);
    for (int i = 0; i < 3; ++i)
        writeFile(QStringLiteral("notes/%1.txt").arg(i), "no image");
    // The folder for temporary outputs is a setting of the whole process, closed here after the
    // window has opened.
    jobtemp::closeFolder();
    channel->addPath(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->pendingJobCount() == 3; }, 10000));
    // Called by hand so that the check does not depend on when the next hand-out comes. With two
    // idle workers and three files waiting, nothing but the missing folder holds the jobs back.
    window->assignJobsToIdleWorkers();
    EXPECT_EQ(channel->pendingJobCount(), 3);
    EXPECT_EQ(window->workerManager()->idleWorkers().size(), 2);

    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    jobtemp::setFolder(temp);
    window->assignJobsToIdleWorkers();
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel->pendingJobCount() == 0; }, 20000)) << log.all().toStdString();
    // The folder lies in this test's own directory, which goes with the fixture, so the setting
    // must not keep pointing there.
    jobtemp::setFolder(QString());
    EXPECT_TRUE(log.waitFor(QStringLiteral("Waiting: Next image starting:"), 3)) << log.all().toStdString();
}

TEST_F(Window, HealthCheckNamesEveryLoggingChannelAndTheReasonsOfAnInvalidOne)
{
    open();
    MarkChannel* channel = addTarget(QStringLiteral("Broken"));
    // The folder "gone" is never made, which turns the channel invalid at once, without a wait.
    channel->setOutputDirectory(dir.filePath(QStringLiteral("gone")));
    ASSERT_EQ(channel->status(), Channel::Status::Invalid);
    window->logHealthCheck();
    ASSERT_TRUE(log.waitFor(QStringLiteral("Fleetrun OK - Msg1400")));
    ASSERT_TRUE(log.waitFor(QStringLiteral("Channel 'Broken' Invalid - Msg1401")));
    // The reasons come in the channel's own log, hence the name in front; the two lines before it
    // are the health check's.
    ASSERT_TRUE(log.waitFor(QStringLiteral("Broken: Channel 'Broken' invalid: ")));
}

// A stop while the workers have written outputs they never reported: the jobs end with the
// window, and the outputs go with them rather than stay in the temporary folder; the inputs stay
// whole in the hot folder for the next start.
TEST_F(Window, AStopRemovesTheOutputsItsWorkersWroteButNeverReported)
{
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    jobtemp::setFolder(temp);
    // The workers take over the environment when they are started, so the variable must be set
    // before open(). It can be removed right after, as open() returns when both workers are up.
    qputenv("LUMIVO_TEST_WORKER_HOLD_AFTER_WRITE", "1");
    open();
    qunsetenv("LUMIVO_TEST_WORKER_HOLD_AFTER_WRITE");
    WatchChannel* hot = hotFolderChannel(dir);
    hot->setPresetManager(window->presetLookup());
    window->channelManager()->appendChannel(hot);
    const std::vector<uint8_t> bytes = lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("coffee.jpg"));
    const QByteArray photo(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    const QString input = writeFile(QStringLiteral("in/a.jpg"), photo);
    hot->setEnabled(true);
    // True once there is exactly one file and it has content: the worker has then written its
    // output but, held by the variable, has not reported it.
    const auto written = [&] {
        const QStringList files = QDir(temp).entryList(QDir::Files);
        return files.size() == 1 && QFileInfo(temp + QLatin1Char('/') + files.first()).size() > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(written, 60000)) << log.all().toStdString();

    // Ends the window in the middle of the job. The checks below then look at three places: the
    // temporary folder and the output folder are empty, and the input has the same bytes as
    // before.
    window.reset();
    jobtemp::setFolder(QString());
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList());
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
    QFile kept(input);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), photo);
}

TEST_F(Window, ChannelsOfThePreviousGenerationAreMigratedAndShutDownSavesAndEndsInOrder)
{
    // The former generation's file: two folders above the data folder, under the former maker.
    // The server makes its folders before the window loads the channels.
    Environment::ensurePathsExist();
    QDir data(Environment::dataLocation());
    data.cdUp();
    data.cdUp();
    const QString former = data.absoluteFilePath(QStringLiteral("Corvantis/Fleetrun/channels.xml"));
    QDir().mkpath(QFileInfo(former).absolutePath());
    {
        auto* channel = new MarkChannel;
        channel->setName(QStringLiteral("Old target"));
        channel->setOutputDirectory(dir.filePath(QStringLiteral("out")));
        ChannelFile file;
        file.setChannels({channel});
        ASSERT_TRUE(file.save(former));
        // The channel was needed just to write the file. Neither setChannels nor save takes it
        // over, so the test deletes it.
        delete channel;
    }
    // The old file is looked for when there is no current one; a file left by an earlier test
    // would make this test pass or fail for the wrong reason.
    ASSERT_FALSE(QFile::exists(Environment::channelsLocation()));
    open();
    EXPECT_TRUE(QFile::exists(Environment::channelsLocation()));
    ASSERT_NE(window->channelManager()->channel(QStringLiteral("Old target")), nullptr);

    // The process ids are noted while the window lives, because the Worker objects go with it.
    QList<qint64> workerPids;
    for (Worker* worker : window->workerManager()->workers())
        workerPids << worker->processId();
    // The migration has already written this file. With it removed, its presence after the reset
    // shows that the shut-down saved the channels.
    QFile::remove(Environment::channelsLocation());
    // Asked for now, as the logger goes with the window while its file stays.
    const QString globalLog = window->logger()->filePath(0);
    window.reset();

    EXPECT_TRUE(QFile::exists(Environment::channelsLocation()));
    QFile file(globalLog);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Fleetrun stopping - Msg1402"));
    // An ended process that nobody has collected still has its folder under /proc, so a missing
    // entry means the worker has ended and was waited for.
    for (qint64 pid : workerPids)
        EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid))) << pid;
}

// One row of the table at the end of the suite: the contents of a channels file, the reason the
// log must give, and how many kept copies exist before the start.
struct DamagedChannelsFile {
    const char* name;
    QByteArray (*bytes)();   // made in the test, where the channels can be made
    const char* reason;   // null: the file reads whole and nothing is kept aside
    int earlierCopies;    // copies of an earlier start already beside the file
};
// GoogleTest finds this function by its argument type and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const DamagedChannelsFile& c, std::ostream* os) { *os << c.name; }

// Two channels as the server writes them, cut inside the second one's settings.
QByteArray channelsCutInTheSecond()
{
    auto* first = new MarkChannel;
    first->setName(QStringLiteral("First"));
    auto* second = new MarkChannel;
    second->setName(QStringLiteral("Second"));
    second->setOutputMode(MarkChannel::OutputMode::NewFile);
    second->setAutoStart(true);
    ChannelFile file;
    file.setChannels({first, second});
    // Written to memory, not to disk, so the channels can go before the text is cut.
    const QByteArray whole = file.toXml();
    delete first;
    delete second;
    // "Second</name>" is 13 characters long, so the cut comes right after the closing tag: the
    // second channel has its name, but its settings and the closing tags after it are missing.
    return whole.left(whole.indexOf("Second</name>") + 13);
}

class DamagedChannelsFileTest : public Window, public ::testing::WithParamInterface<DamagedChannelsFile> {};

TEST_P(DamagedChannelsFileTest, IsKeptAsItWasBesideItAndTheLogSaysWhereAndWhy)
{
    Environment::ensurePathsExist();
    const QString path = Environment::channelsLocation();
    // The row's function is called here because its result may need real channels, which cannot be
    // made while the table is set up.
    const QByteArray bytes = GetParam().bytes();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList earlier;
    for (int n = 1; n <= GetParam().earlierCopies; ++n) {
        // The first copy ends in .damaged and the n-th in .damaged-n. With two earlier copies
        // there are .damaged and .damaged-2, so the new one must be .damaged-3.
        earlier << (n == 1 ? path + QStringLiteral(".damaged") : path + QStringLiteral(".damaged-%1").arg(n));
        QFile copy(earlier.last());
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("earlier");
    }
    const QString expected = GetParam().earlierCopies == 0
                                 ? path + QStringLiteral(".damaged")
                                 : path + QStringLiteral(".damaged-%1").arg(GetParam().earlierCopies + 1);

    open();
    // The channels that read whole are loaded; one the fault cut short is not, as its defaults
    // (in place, no originals) would lose the photographs sent to it.
    Channel* first = window->channelManager()->channel(QStringLiteral("First"));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(window->channelManager()->channel(QStringLiteral("Second")), nullptr);
    // A save nobody asked for (a renewed key) and the stop leave a file that did not read whole
    // as it is: written from the channels loaded, what they lack would be gone.
    if (first)
        emit first->shouldBeSaved();
    // The path is taken before the reset, and the file is read after it, when the log of the stop
    // is in it as well.
    const QString globalLog = window->logger()->filePath(0);
    window.reset();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // A file that read whole may be written again by the saves above, so its bytes are
        // compared just in the damaged cases.
        if (GetParam().reason)
            EXPECT_EQ(file.readAll(), bytes);
    }

    QFile logFile(globalLog);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(logFile.readAll());
    // Copies from earlier starts must keep their contents; the new copy takes the next name
    // instead of replacing one.
    for (const QString& copy : qAsConst(earlier)) {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "earlier") << copy.toStdString();
    }
    // For the whole file the test ends here: no copy beside it and no line about one.
    if (!GetParam().reason) {
        EXPECT_FALSE(QFileInfo::exists(expected));
        EXPECT_FALSE(logText.contains(QStringLiteral("Err1019"))) << logText.toStdString();
        return;
    }
    QFile copy(expected);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << expected.toStdString();
    EXPECT_EQ(copy.readAll(), bytes);
    // The mask leaves the read rights of the group and of others, and neither may be set on the
    // copy.
    EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The reason in the table is the beginning of the text, as "(line " shows, so the line number
    // that follows is not fixed by the test.
    const QString line = QStringLiteral("The channels file '%1' did not read whole: %2").arg(path, QLatin1String(GetParam().reason));
    EXPECT_TRUE(logText.contains(line)) << logText.toStdString();
    EXPECT_TRUE(logText.contains(QStringLiteral("the file as it was is kept in '%1' - Err1019").arg(expected)))
        << logText.toStdString();
    EXPECT_EQ(logText.count(QStringLiteral("Err1019")), 1);
}

// The first change the user makes writes the channels file again, from the channels loaded.
TEST_F(Window, AChannelsFileThatDidNotReadWholeIsWrittenAgainOnceTheUserChangesTheChannels)
{
    Environment::ensurePathsExist();
    const QString path = Environment::channelsLocation();
    const QByteArray cut = channelsCutInTheSecond();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cut);
    }
    open();
    // Held means that saves without the user's doing leave the file alone. Without this state the
    // save below would prove nothing.
    ASSERT_TRUE(window->channelManager()->channelsFileHeld());
    // What the table, the drawer and the import call once the user changed something.
    ASSERT_TRUE(window->channelManager()->saveAllChannelsToDisk(path));
    // A save the user caused ends the hold, so the stop that follows may write the file too.
    EXPECT_FALSE(window->channelManager()->channelsFileHeld());
    window.reset();
    // The second channel is gone from the file for good: it was not loaded, and the file now holds
    // what was loaded. The channels read here belong to the test, which deletes them.
    const QList<Channel*> channels = ChannelFile::fromFile(path, nullptr).channels();
    ASSERT_EQ(channels.size(), 1);
    EXPECT_EQ(channels.first()->name(), QStringLiteral("First"));
    qDeleteAll(channels);
}

// The rows share one test body, so each contains a channel "First" that must load, and none has a
// "Second" that may. The lambdas capture nothing, which lets them turn into plain function
// pointers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedChannelsFileTest,
    ::testing::Values(
        DamagedChannelsFile{"cut_short", channelsCutInTheSecond, "the file is damaged (line ", 0},
        DamagedChannelsFile{"cut_short_with_earlier_copies", channelsCutInTheSecond, "the file is damaged (line ", 2},
        DamagedChannelsFile{"nameless_channel",
                            [] {
                                return QByteArray("<?xml version=\"1.0\"?>\n<channels><channel type=\"mark\"><name>First"
                                                  "</name></channel><channel type=\"mark\"><description>x</description>"
                                                  "</channel></channels>");
                            },
                            "a channel in the file has no name", 0},
        DamagedChannelsFile{"whole",
                            [] {
                                return QByteArray("<?xml version=\"1.0\"?>\n<channels><channel type=\"mark\"><name>First"
                                                  "</name></channel></channels>");
                            },
                            nullptr, 0}));

// Each start with the same damaged file finds the copy an earlier start kept of it: no second copy
// of the same bytes, and the line names the one there is.
TEST_F(Window, ADamagedChannelsFileAlreadyKeptIsNotCopiedAgain)
{
    Environment::ensurePathsExist();
    const QString path = Environment::channelsLocation();
    const QByteArray cut = channelsCutInTheSecond();
    // The existing .damaged file has other contents, so it does not count as a copy of this one
    // and the first start must make .damaged-2.
    for (const auto& [file, bytes] : {std::pair{path, cut}, std::pair{path + QStringLiteral(".damaged"), QByteArray("another damaged file")}}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    const QString kept = path + QStringLiteral(".damaged-2");
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        open();
        const QString globalLog = window->logger()->filePath(0);
        window.reset();
        QFile logFile(globalLog);
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
        const QString logText = QString::fromUtf8(logFile.readAll());
        // The global log goes on from one start to the next, so after the n-th start the line
        // stands there n times, naming the same copy each time.
        EXPECT_EQ(logText.count(QStringLiteral("the file as it was is kept in '%1' - Err1019").arg(kept)), start) << logText.toStdString();
    }
    QStringList copies = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged*")}, QDir::Files);
    // The list comes sorted by name, so .damaged is ahead of .damaged-2. A third entry would be a
    // second copy of the same bytes.
    EXPECT_EQ(copies, QStringList({QFileInfo(path).fileName() + QStringLiteral(".damaged"), QFileInfo(kept).fileName()}));
    QFile copy(kept);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), cut);
}

} // namespace
