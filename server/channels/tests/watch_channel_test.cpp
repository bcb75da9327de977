// The hot-folder channel with its jobs driven by hand: output paths, retries, rejection, the
// tidying of emptied folders, trigger folders, inputs left behind and colliding output names.

#include "channels/Job.h"
#include "channels/JobTempOutput.h"
#include "channels/WatchJob.h"
#include "messages/JobAssignmentMessage.h"
#include "support/ChannelFixture.h"

#include <QPointer>
#include <QSignalSpy>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class HotFolder : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        ChannelTimings& t = ChannelTimings::current();
        t.afterScanMs = 100;
        t.watcherDelayMs = 50;
        t.jobCoolOffMs = 100;
        t.recentlyFinishedMs = 300;
        t.triggerFolderDelayMs = 50;
        channel = addWatchChannel();
    }

    // Starts the channel and waits until `count` files are queued.
    void startAndWaitForQueue(int count)
    {
        channel->setEnabled(true);
        ASSERT_TRUE(channel->isEnabled()) << logger.all().toStdString();
        ASSERT_TRUE(waitUntil([&] { return channel->queuedFiles().size() >= count; }, 15000))
            << channel->queuedFiles().size() << " queued";
    }

    // The worker's part: writes the output into the job's temporary file and reports success.
    void succeed(const QSharedPointer<Job>& job, const QByteArray& bytes = "corrected")
    {
        job->processing();
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        writeFile(message.outputFile(), bytes);
        job->succeed();
    }

    WatchChannel* channel = nullptr;
};

TEST_F(HotFolder, OutputPathsFollowTheChannelsFormat)
{
    channel->setOutputFormat(Channel::OutputFormat::Jpeg);
    channel->setPreserveOriginal(true);
    for (const char* f : {"sub/a.tif", "b.JPG", "c.pdf", "d.NEF", "e.txt"})
        writeFile(QString::fromLatin1("in/") + QLatin1String(f));
    startAndWaitForQueue(5);
    QMap<QString, QSharedPointer<Job>> jobs;
    while (QSharedPointer<Job> job = channel->nextJob())
        jobs.insert(job->inputFilePath().mid(path("in/").size()), job);
    ASSERT_EQ(jobs.size(), 5);
    EXPECT_EQ(jobs["sub/a.tif"]->outputFilePath(), path("out/sub/a.jpg"));
    EXPECT_EQ(jobs["sub/a.tif"]->rejectedFilePath(), path("rejected/sub/a.tif"));
    EXPECT_EQ(jobs["sub/a.tif"]->originalFilePath(), path("originals/sub/a.tif"));
    EXPECT_EQ(jobs["b.JPG"]->outputFilePath(), path("out/b.JPG"));
    EXPECT_EQ(jobs["c.pdf"]->outputFilePath(), path("out/c.pdf"));
    EXPECT_EQ(jobs["d.NEF"]->outputFilePath(), path("out/d.jpg"));
    EXPECT_EQ(jobs["e.txt"]->outputFilePath(), path("out/e.txt"));
    EXPECT_EQ(jobs["c.pdf"]->queueEntrance(), jobs["b.JPG"]->queueEntrance().addSecs(600));
    EXPECT_EQ(jobs["b.JPG"]->colorSpaceMode(), 3);
    EXPECT_EQ(jobs["b.JPG"]->channel(), channel);
}

TEST_F(HotFolder, TransparentBackgroundGivesPngOutputs)
{
    channel->setRemoveBackground(true);
    channel->setCloudApiKey(QStringLiteral("abc123"));
    writeFile("in/a.jpg");
    startAndWaitForQueue(1);
    EXPECT_EQ(channel->nextJob()->outputFilePath(), path("out/a.png"));
}

TEST_F(HotFolder, AFailedJobIsRetriedOnceThenRejected)
{
    writeFile("in/bad.jpg", "broken");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    job->processing();
    job->fail();
    EXPECT_TRUE(logger.has(QStringLiteral("Will retry:  '%1' - Err1202").arg(job->inputFilePath())));
    EXPECT_EQ(channel->pendingJobCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return channel->hasPendingJobs(); }));
    QSharedPointer<Job> again = channel->nextJob();
    EXPECT_EQ(again, job);
    EXPECT_EQ(again->retryCount(), 1);
    again->processing();
    again->fail();
    EXPECT_EQ(again->status(), Job::Status::Rejected);
    EXPECT_EQ(readFile("rejected/bad.jpg"), QByteArray("broken"));
    EXPECT_TRUE(logger.has(QStringLiteral("Rejected:  '%1' - Err1203").arg(job->inputFilePath())));
    EXPECT_EQ(channel->rejectedJobCount(), 1);
    EXPECT_EQ(channel->processedJobCount(), 1);
}

// A photograph still being written when it looked settled fails as a truncated file; grown since,
// its retry is an attempt at other bytes, and failing that does not reject it. Only two failures
// of the same bytes do.
TEST_F(HotFolder, AFileThatGrewSinceItsFailedAttemptIsNotRejectedForIt)
{
    writeFile("in/scan.jpg", "first part");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    auto attempt = [&] {
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        job->processing();
        job->fail();
    };
    auto nextAttempt = [&] {
        EXPECT_TRUE(waitUntil([&] { return channel->hasPendingJobs(); }));
        EXPECT_EQ(channel->nextJob(), job);
    };
    attempt();
    nextAttempt();
    QFile scan(path("in/scan.jpg"));
    ASSERT_TRUE(scan.open(QIODevice::Append));
    scan.write(", second part");
    scan.close();
    attempt();
    EXPECT_EQ(job->status(), Job::Status::Failed);
    EXPECT_TRUE(logger.has(QStringLiteral("'%1' changed since its last attempt; the earlier failure does not count - Msg1222")
                               .arg(job->inputFilePath())));
    nextAttempt();
    attempt();   // the same bytes again
    EXPECT_EQ(job->status(), Job::Status::Rejected);
    EXPECT_EQ(readFile("rejected/scan.jpg"), QByteArray("first part, second part"));
}

// The descriptors this process holds open on the file now at `path`.
int descriptorsOn(const QString& path)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return 0;
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (const dirent* entry = ::readdir(fds)) {
        struct stat st;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            ++count;
    }
    ::closedir(fds);
    return count;
}

// A job holds its input open only while it is on a worker and at its end, never through its
// cool-off: a batch of failing files would otherwise hold one descriptor each, until the server
// could start no worker. A file moved over the input during the cool-off is looked at when the
// retry is handed out, and is a new photograph whose failure is its own.
TEST_F(HotFolder, AJobInItsCoolOffHoldsNoDescriptorAndItsRetryLooksAtTheInputAgain)
{
    writeFile("in/bad.jpg", "broken");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    auto handOut = [&] {
        job->processing();
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
    };
    auto retry = [&] {
        ASSERT_TRUE(waitUntil([&] { return channel->hasPendingJobs(); }));
        ASSERT_EQ(channel->nextJob(), job);
    };
    handOut();
    EXPECT_EQ(descriptorsOn(path("in/bad.jpg")), 1);
    job->fail();
    ASSERT_FALSE(job->isCool());
    EXPECT_EQ(descriptorsOn(path("in/bad.jpg")), 0);

    // Another file moved in over the input while the job cools off.
    writeFile("aside.jpg", "other broken bytes");
    ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(path("in/bad.jpg")).constData()), 0);
    retry();
    handOut();
    EXPECT_EQ(descriptorsOn(path("in/bad.jpg")), 1);
    EXPECT_TRUE(logger.has(QStringLiteral("'%1' changed since its last attempt; the earlier failure does not count - Msg1222")
                               .arg(job->inputFilePath())));
    job->fail();
    EXPECT_EQ(job->status(), Job::Status::Failed) << "the new file's first failure";
    EXPECT_EQ(descriptorsOn(path("in/bad.jpg")), 0);

    retry();
    handOut();
    job->fail();
    EXPECT_EQ(job->status(), Job::Status::Rejected);
    EXPECT_EQ(readFile("rejected/bad.jpg"), QByteArray("other broken bytes"));
    EXPECT_EQ(descriptorsOn(path("rejected/bad.jpg")), 0);
}

TEST_F(HotFolder, ANetworkErrorOnTheRetryPausesTheChannelAndKeepsTheJob)
{
    writeFile("in/a.jpg");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    job->fail();
    ASSERT_TRUE(waitUntil([&] { return channel->hasPendingJobs(); }));
    channel->nextJob();
    job->setNetowrkError(true);
    job->fail();
    EXPECT_FALSE(channel->isEnabled());
    EXPECT_EQ(job->status(), Job::Status::Failed);
    EXPECT_TRUE(logger.has(QStringLiteral("Pausing channel - Err1209")));
    channel->setEnabled(true);
    EXPECT_EQ(channel->nextJob(), job);
}

// A pause (the user's, or an older server starting beside this one) that outlasts a failed job's
// cool-off: the resumed channel asks for a worker for the retry itself, or the file would stay in
// the folder, neither retried nor rejected.
TEST_F(HotFolder, AResumedChannelAsksForTheRetryWhoseCoolOffEndedDuringThePause)
{
    writeFile("in/bad.jpg", "broken");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    job->processing();
    job->fail();
    channel->setEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return job->isCool(); }));
    EXPECT_FALSE(channel->hasPendingJobs());
    QSignalSpy waiting(channel, &Channel::jobsWaiting);
    channel->setEnabled(true);
    EXPECT_EQ(waiting.count(), 1);
    EXPECT_EQ(channel->nextJob(), job);
    EXPECT_EQ(job->retryCount(), 1);
    job->processing();
    job->fail();
    EXPECT_EQ(job->status(), Job::Status::Rejected);
    EXPECT_EQ(readFile("rejected/bad.jpg"), QByteArray("broken"));
}

TEST_F(HotFolder, AnOutputThatIsNotThereEndsTheJobFailedWithoutCompletion)
{
    writeFile("in/a.jpg", "input");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    job->processing();
    job->succeed();   // the worker said so, but wrote nothing
    EXPECT_EQ(job->status(), Job::Status::Failed);
    EXPECT_FALSE(logger.has(QStringLiteral("- Msg1202")));
    EXPECT_EQ(channel->succeededJobCount(), 0);
    EXPECT_TRUE(logger.has(QStringLiteral("- Err1210")));
    EXPECT_TRUE(logger.has(QStringLiteral("Will retry:  '%1' - Err1202").arg(path("in/a.jpg"))));
    EXPECT_EQ(readFile("in/a.jpg"), QByteArray("input"));
}

TEST_F(HotFolder, EmptiedFoldersGoButHiddenFilesKeepTheirs)
{
    writeFile("in/A/B/a.jpg");
    writeFile("in/C/c.jpg");
    writeFile("in/C/.keep", "hidden");
    startAndWaitForQueue(2);
    while (QSharedPointer<Job> job = channel->nextJob())
        succeed(job);
    EXPECT_FALSE(exists("in/A/B"));
    EXPECT_FALSE(exists("in/A"));
    EXPECT_TRUE(exists("in"));
    EXPECT_EQ(readFile("in/C/.keep"), QByteArray("hidden"));
    EXPECT_EQ(readFile("out/A/B/a.jpg"), QByteArray("corrected"));
    EXPECT_EQ(readFile("out/C/c.jpg"), QByteArray("corrected"));
    // A folder kept for its hidden files is no fault: nothing at Error level lights the warning.
    for (const RecordingLogger::Line& line : qAsConst(logger.lines))
        EXPECT_NE(line.level, Logger::Level::Error) << line.text.toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("Failed to delete '%1' - Err1205").arg(QFileInfo(path("in/C")).canonicalFilePath())), 1);
}

// A folder emptied by its job is removed through the folders above it: one swapped for a link to
// another place meanwhile leads the removal nowhere, and the empty folder there stays.
TEST_F(HotFolder, AnEmptiedFolderSwappedForALinkLeavesTheFolderItLeadsTo)
{
    writeFile("in/A/B/a.jpg");
    QDir().mkpath(path("elsewhere/B"));
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    jobtemp::setAfterPlaceForTesting([this](const QString&) {
        ASSERT_EQ(::rename(QFile::encodeName(path("in/A")).constData(), QFile::encodeName(path("A-old")).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(path("in/A")).constData()), 0);
    });
    succeed(job);
    jobtemp::setAfterPlaceForTesting({});
    EXPECT_TRUE(QFileInfo(path("elsewhere/B")).isDir()) << logger.all().toStdString();
    EXPECT_EQ(readFile("out/A/B/a.jpg"), QByteArray("corrected"));
}

TEST_F(HotFolder, ATriggerFolderIsHandedOnWhenItsLastImageSucceeds)
{
    channel->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
    channel->setStartTriggerFileName(QStringLiteral("GO"));
    channel->setPreserveOriginal(true);
    writeFile("in/A/a.jpg");
    writeFile("in/A/B/b.jpg");
    writeFile("in/A/GO", "go");
    startAndWaitForQueue(2);
    while (QSharedPointer<Job> job = channel->nextJob())
        succeed(job);
    ASSERT_TRUE(waitUntil([&] { return !exists("in/A"); }, 60000)) << logger.all().toStdString();
    EXPECT_EQ(readFile("out/A/GO"), QByteArray("go"));
    EXPECT_EQ(readFile("originals/A/GO"), QByteArray("go"));
    EXPECT_EQ(readFile("originals/A/B/b.jpg"), QByteArray("data"));
}

// A writer of the output folder swaps the trigger folder's place there for a link to another
// folder once the photograph is filed: the trigger file goes nowhere through it and stays where it
// was, named in the log.
TEST_F(HotFolder, ATriggerFileIsNotHandedOnThroughALinkInTheOutput)
{
    channel->setMonitoringMode(WatchChannel::MonitoringMode::TriggerFile);
    channel->setStartTriggerFileName(QStringLiteral("GO"));
    writeFile("elsewhere/kept.txt", "another folder's file");
    writeFile("in/A/GO", "go");
    writeFile("in/A/a.jpg");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    succeed(job);
    ASSERT_EQ(job->status(), Job::Status::Succeeded) << logger.all().toStdString();
    // The trigger folder is handed on from the event loop, after the job's end.
    ASSERT_TRUE(QFile::rename(path("out/A"), path("out/A-filed")));
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(path("out/A")).constData()), 0);
    const QString line = QStringLiteral("Failed to move:  '%1'").arg(path("in/A/GO"));
    ASSERT_TRUE(waitUntil([&] { return logger.has(line); }, 60000)) << logger.all().toStdString();
    EXPECT_EQ(QDir(path("elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.txt")});
    EXPECT_EQ(readFile("in/A/GO"), QByteArray("go"));
}

TEST_F(HotFolder, AnInputLeftBehindIsNotTakenAgainUntilItChanges)
{
    channel->setPreserveOriginal(true);
    // A file where the original's folder should be: the move of the input fails after its
    // attempts (a taken name alone no longer fails it: the original takes a free one).
    writeFile("originals/sub", "x");
    writeFile("in/sub/a.jpg", "first");
    startAndWaitForQueue(1);
    succeed(channel->nextJob());
    EXPECT_TRUE(logger.has(QStringLiteral("Failed to move: '%1'").arg(path("in/sub/a.jpg"))));
    EXPECT_EQ(logger.count(QStringLiteral("it is not taken again until it changes")), 1);
    pumpEvents(3500);   // past the recently-finished time and several scans
    EXPECT_TRUE(channel->queuedFiles().isEmpty());
    EXPECT_FALSE(channel->hasPendingJobs());
    writeFile("in/sub/a.jpg", "second version");
    ASSERT_TRUE(waitUntil([&] { return !channel->queuedFiles().isEmpty(); }, 60000));
}

// A photograph dropped under the name of one whose job has just filed it away (a second damaged
// file after the first went to rejected/, a new shot after the last was corrected) arrives before
// the channel has let the finished job go: it is a new file, taken like any other.
struct DroppedAgainCase {
    const char* what;
    bool keepOriginals;
    enum End { Reject, Succeed, Skip } end;
    const char* filedAs;   // where the first file went; empty: removed
};

void PrintTo(const DroppedAgainCase& c, std::ostream* os) { *os << c.what; }

class HotFolderDroppedAgain : public HotFolder, public ::testing::WithParamInterface<DroppedAgainCase> {};

TEST_P(HotFolderDroppedAgain, TheNewFileIsTaken)
{
    const DroppedAgainCase c = GetParam();
    channel->setPreserveOriginal(c.keepOriginals);
    writeFile("in/a.jpg", "first");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    // The job's end has filed the input when its status is announced; the channel forgets the
    // job only on the announcement of its end, after this.
    bool dropped = false;
    QObject::connect(job.data(), &Job::statusChanged, [&](Job::Status status) {
        if (Job::isFinishedStatus(status) && !dropped) {
            dropped = true;
            writeFile("in/a.jpg", "second, dropped at once");
        }
    });
    job->processing();
    switch (c.end) {
    case DroppedAgainCase::Reject: job->reject(); break;
    case DroppedAgainCase::Succeed: succeed(job); break;
    case DroppedAgainCase::Skip: job->skip(); break;
    }
    ASSERT_TRUE(dropped) << c.what;
    if (*c.filedAs) {
        EXPECT_EQ(readFile(QLatin1String(c.filedAs)), QByteArray("first")) << c.what;
    }
    EXPECT_EQ(logger.count(QStringLiteral("it is not taken again until it changes")), 0) << c.what << logger.all().toStdString();
    ASSERT_TRUE(waitUntil([&] { return channel->queuedFiles().contains(path("in/a.jpg")); }, 60000))
        << c.what << logger.all().toStdString();
    QSharedPointer<Job> again = channel->nextJob();
    ASSERT_TRUE(again) << c.what;
    EXPECT_NE(again, job) << c.what;
    EXPECT_EQ(again->inputFilePath(), path("in/a.jpg")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HotFolderDroppedAgain,
    ::testing::Values(
        DroppedAgainCase{"rejected", false, DroppedAgainCase::Reject, "rejected/a.jpg"},
        DroppedAgainCase{"corrected, input removed", false, DroppedAgainCase::Succeed, ""},
        DroppedAgainCase{"corrected, original kept", true, DroppedAgainCase::Succeed, "originals/a.jpg"},
        DroppedAgainCase{"passed through", false, DroppedAgainCase::Skip, "out/a.jpg"}));

// A photograph moved over the input while the job's end takes its time (the corrected output
// copied onto another disk, the input compared with a file already under its filing name) is not
// the one the job handed out: it is neither removed nor filed in its place, and it gets a job of
// its own; the bytes handed out are filed as they would have been.
struct MovedOverCase {
    const char* what;
    bool keepOriginals;
    bool reject;
    QMap<QString, QByteArray> before;   // files already filed
    const char* movedOverAt;            // a part of the channel line at which it happens
    QMap<QString, QByteArray> filed;    // every file of originals/ and rejected/ afterwards
};

void PrintTo(const MovedOverCase& c, std::ostream* os) { *os << c.what; }

class HotFolderMovedOver : public HotFolder, public ::testing::WithParamInterface<MovedOverCase> {};

TEST_P(HotFolderMovedOver, TheNewPhotographStaysForItsOwnJob)
{
    const MovedOverCase c = GetParam();
    channel->setPreserveOriginal(c.keepOriginals);
    for (auto it = c.before.cbegin(); it != c.before.cend(); ++it)
        writeFile(it.key(), it.value());
    writeFile("in/a.jpg", "first");
    startAndWaitForQueue(1);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    bool movedOver = false;
    logger.onChannelLine = [&](const QString& line) {
        if (!movedOver && line.contains(QLatin1String(c.movedOverAt))) {
            movedOver = true;
            writeFile("aside.jpg", "second");
            ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(path("in/a.jpg")).constData()), 0);
        }
    };
    if (c.reject) {
        job->processing();
        JobAssignmentMessage handedOut;
        job->toJobAssignmentMessage(handedOut);
        job->reject();
    } else {
        succeed(job, "corrected first");
    }
    logger.onChannelLine = nullptr;
    ASSERT_TRUE(movedOver) << c.what << logger.all().toStdString();
    EXPECT_EQ(readFile("out/a.jpg"), c.reject ? QByteArray() : QByteArray("corrected first")) << c.what;
    EXPECT_EQ(readFile("in/a.jpg"), QByteArray("second")) << c.what << logger.all().toStdString();
    QMap<QString, QByteArray> filed;
    for (const char* folder : {"originals", "rejected"}) {
        for (const QString& name : QDir(path(QLatin1String(folder))).entryList(QDir::Files)) {
            const QString rel = QLatin1String(folder) + QLatin1Char('/') + name;
            filed.insert(rel, readFile(rel));
        }
    }
    EXPECT_EQ(filed, c.filed) << c.what << logger.all().toStdString();
    EXPECT_TRUE(logger.has(QStringLiteral("'%1' changed while its job ran").arg(path("in/a.jpg")))) << c.what << logger.all().toStdString();
    ASSERT_TRUE(waitUntil([&] { return channel->queuedFiles().contains(path("in/a.jpg")); }, 60000)) << c.what << logger.all().toStdString();
    QSharedPointer<Job> again = channel->nextJob();
    ASSERT_TRUE(again) << c.what;
    EXPECT_NE(again, job) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HotFolderMovedOver,
    ::testing::Values(
        MovedOverCase{"while the output is placed, input removed", false, false, {}, "Moving temp to output:", {}},
        MovedOverCase{"while the output is placed, original kept", true, false, {}, "Moving temp to output:",
                      {{"originals/a.jpg", "first"}}},
        MovedOverCase{"while compared with an older original", true, false, {{"originals/a.jpg", "older"}}, "already holds another file",
                      {{"originals/a.jpg", "older"}, {"originals/a (2).jpg", "first"}}},
        MovedOverCase{"while compared with an older rejected file", false, true, {{"rejected/a.jpg", "older"}}, "already holds another file",
                      {{"rejected/a.jpg", "older"}, {"rejected/a (2).jpg", "first"}}}));

TEST_F(HotFolder, CollidingOutputNamesKeepTheInputSuffix)
{
    channel->setOutputFormat(Channel::OutputFormat::Jpeg);
    writeFile("in/a.tif", "tiff");
    writeFile("in/a.jpg", "jpeg");
    startAndWaitForQueue(2);
    QStringList outputs;
    while (QSharedPointer<Job> job = channel->nextJob())
        outputs << job->outputFilePath();
    outputs.sort();
    EXPECT_EQ(outputs, (QStringList{path("out/a.jpg"), path("out/a.tif.jpg")})) << outputs.join(' ').toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("- Msg1220")), 1);
}

TEST_F(HotFolder, AQueuedFileWrittenAgainWaitsUntilItIsStillAgain)
{
    writeFile("in/a.jpg", "first");
    startAndWaitForQueue(1);
    writeFile("in/a.jpg", "written again, longer");
    EXPECT_FALSE(channel->nextJob());
    EXPECT_TRUE(channel->queuedFiles().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !channel->queuedFiles().isEmpty(); }, 60000));
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->inputFilePath(), path("in/a.jpg"));
}

TEST_F(HotFolder, PausingEmptiesTheQueue)
{
    writeFile("in/a.jpg");
    startAndWaitForQueue(1);
    QSignalSpy pending(channel, &Channel::pendingJobCountChanged);
    channel->setEnabled(false);
    EXPECT_TRUE(channel->queuedFiles().isEmpty());
    ASSERT_GE(pending.count(), 1);
    EXPECT_EQ(pending.last().at(0).toInt(), 0);
    EXPECT_TRUE(logger.has(QStringLiteral("Channel Paused: 'Hot'- Msg1200 ")));
}

TEST_F(HotFolder, AnInvalidChannelDoesNotStart)
{
    channel->setOutputDirectory(path("in/out"));
    QDir().mkpath(path("in/out"));
    channel->setEnabled(true);
    EXPECT_FALSE(channel->isEnabled());
    EXPECT_TRUE(logger.has(QStringLiteral("Channel cannot start: : 'Hot' - Err1200")));
}

TEST_F(HotFolder, ADeletedWatchedFolderPausesTheChannel)
{
    channel->setEnabled(true);
    ASSERT_TRUE(channel->isEnabled());
    QDir(path("in")).removeRecursively();
    ASSERT_TRUE(waitUntil([&] { return !channel->isEnabled(); }, 60000));
}

// A job the dispatch took from the hot folder and set aside (no worker free for it yet) is
// Waiting, but no longer the channel's to hand out. Counting it as pending would end every
// first-in-first-out pick at this channel, which then has nothing to give, and the other
// channel's files would wait while workers stand idle.
TEST_F(HotFolder, AJobHandedOutButNotStartedDoesNotStarveTheOtherChannels)
{
    writeFile("in/a.jpg");
    startAndWaitForQueue(1);
    MarkChannel* other = addMarkChannel(QStringLiteral("Other"));
    other->setEnabled(true);
    writeFile("elsewhere/b.jpg");
    other->addPath(path("elsewhere/b.jpg"));
    ASSERT_TRUE(channel->peekNextJob());
    channel->peekNextJob()->setQueueEntrance(other->peekNextJob()->queueEntrance().addSecs(-60));

    QSharedPointer<Job> first = manager.nextJob();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->channel(), channel);
    EXPECT_EQ(first->status(), Job::Status::Waiting);
    EXPECT_TRUE(channel->hasJobNeverStarted());   // a Waiting job is there
    EXPECT_FALSE(channel->hasPendingJobs());      // but nothing is left to hand out
    QSharedPointer<Job> second = manager.nextJob();
    ASSERT_TRUE(second) << "the other channel's file starves behind the job set aside";
    EXPECT_EQ(second->channel(), other);
}

// A name that is not valid UTF-8 can be reached by no path the channel makes: it is logged once,
// with its bytes escaped, and left where it is, however many scans meet it.
TEST_F(HotFolder, AnUndecodableNameIsLoggedOnceAndLeft)
{
    const QByteArray folder = QFile::encodeName(path("in"));
    const QByteArray badFile = folder + "/bad\xff\xfe.jpg";
    const QByteArray badFolder = folder + "/dir\xc0";
    {
        const int fd = ::open(badFile.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "bytes", 5), 5);
        ::close(fd);
        ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
        const int inner = ::open((badFolder + "/x.jpg").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(inner, 0);
        ::close(inner);
    }
    writeFile("in/a.jpg");
    startAndWaitForQueue(1);
    pumpEvents(1500);   // many scans
    EXPECT_EQ(channel->queuedFiles(), QStringList{path("in/a.jpg")});
    EXPECT_EQ(logger.count(QStringLiteral("- Err1216")), 2) << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("'%1/bad\\xff\\xfe.jpg' - Err1216").arg(path("in"))), 1);
    EXPECT_EQ(logger.count(QStringLiteral("'%1/dir\\xc0' - Err1216").arg(path("in"))), 1);
    struct stat st;
    EXPECT_EQ(::stat(badFile.constData(), &st), 0);
    EXPECT_EQ(::stat((badFolder + "/x.jpg").constData(), &st), 0);
    // Gone and back: a new sighting is logged again, once.
    ASSERT_EQ(::unlink(badFile.constData()), 0);
    pumpEvents(600);
    const int fd = ::open(badFile.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    pumpEvents(1000);
    EXPECT_EQ(logger.count(QStringLiteral("'%1/bad\\xff\\xfe.jpg' - Err1216").arg(path("in"))), 2);
    channel->setEnabled(false);
    // The temporary folder's removal reaches no such name either.
    ::unlink(badFile.constData());
    ::unlink((badFolder + "/x.jpg").constData());
    ::rmdir(badFolder.constData());
}

// The lines a job wrote to the channel log of the given name at the given level.
QStringList channelLines(const RecordingLogger& logger, const QString& channel)
{
    QStringList texts;
    for (const RecordingLogger::Line& line : logger.lines) {
        if (line.channel == channel)
            texts << line.text;
    }
    return texts;
}

TEST_F(HotFolder, JobsOnWorkersWhenTheChannelIsDeletedLogToItsLogByName)
{
    channel->setLogLevel(Logger::Level::Verbose);
    for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        writeFile(QString::fromLatin1("in/") + QLatin1String(f), f);
    startAndWaitForQueue(4);
    QMap<QString, QSharedPointer<Job>> jobs;
    for (int i = 0; i < 3; ++i) {
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job);
        job->processing();
        jobs.insert(QFileInfo(job->inputFilePath()).fileName(), job);
    }
    ASSERT_EQ(jobs.size(), 3);
    // Three are on workers: one file is left to the user.
    EXPECT_EQ(channel->inputFilesLeft(), 1);

    QPointer<WatchChannel> guard(channel);
    manager.removeChannel(channel);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    logger.lines.clear();

    const QString first = jobs.firstKey(), second = jobs.keys().at(1), third = jobs.lastKey();
    succeed(jobs[first]);
    jobs[second]->fail();
    jobs[third]->reject();
    EXPECT_EQ(readFile("out/" + first), QByteArray("corrected"));
    EXPECT_EQ(readFile("rejected/" + third), third.toUtf8());
    EXPECT_TRUE(exists("in/" + second));

    const QStringList hot = channelLines(logger, QStringLiteral("Hot"));
    EXPECT_EQ(hot.size(), logger.lines.size()) << logger.all().toStdString();
    for (const QString& expected :
         {QStringLiteral("Moving temp to output: "), QStringLiteral("Removing input file: '%1' - Msg1203").arg(path("in/" + first)),
          QStringLiteral("Completed:  '%1' (its channel was deleted) - Msg1301").arg(path("in/" + first)),
          QStringLiteral("Failed: '%1' stays where it is (its channel was deleted) - Err1307").arg(path("in/" + second)),
          QStringLiteral("Rejecting file, moving input to rejected folder: '%1'").arg(path("in/" + third)),
          QStringLiteral("Rejected:  '%1' (its channel was deleted) - Err1308").arg(path("in/" + third))}) {
        EXPECT_EQ(hot.filter(expected).size(), 1) << expected.toStdString() << "\n" << logger.all().toStdString();
    }
}

TEST_F(HotFolder, ADeletedChannelsLevelAndSwitchStillChooseItsJobsLines)
{
    writeFile("in/a.jpg");
    writeFile("in/b.jpg");
    startAndWaitForQueue(2);
    QSharedPointer<Job> done = channel->nextJob();
    QSharedPointer<Job> failed = channel->nextJob();
    done->processing();
    failed->processing();
    channel->setLogLevel(Logger::Level::Error);
    QPointer<WatchChannel> guard(channel);
    manager.removeChannel(channel);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    logger.lines.clear();
    succeed(done);
    failed->fail();
    // At the error level only the failure is written.
    ASSERT_EQ(logger.lines.size(), 1) << logger.all().toStdString();
    EXPECT_EQ(logger.lines.first().channel, QStringLiteral("Hot"));
    EXPECT_TRUE(logger.lines.first().text.endsWith(QStringLiteral("- Err1307")));

    // A job no channel ever handed over has nowhere to write.
    auto orphan = QSharedPointer<Job>(new WatchJob, &QObject::deleteLater);
    orphan->setLogger(&logger);
    orphan->setInputFilePath(path("in/x.jpg"));
    orphan->processing();
    orphan->fail();
    EXPECT_EQ(logger.lines.size(), 1);
}

// The watcher is handed each subfolder once, while it stays: scans of a tree that does not change
// give it nothing, a new folder is handed over at the scan that finds it, and one that went and
// came back is handed over again.
TEST_F(HotFolder, SubfoldersAreHandedToTheWatcherOnceWhileTheyStay)
{
    constexpr int folders = 40;
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(path(QStringLiteral("in/sub%1").arg(i)));
    channel->setEnabled(true);
    ASSERT_TRUE(channel->isEnabled()) << logger.all().toStdString();
    const auto scansFromNow = [this](int scans) {
        const int target = channel->completedScanCount() + scans;
        return waitUntil([&] { return channel->completedScanCount() >= target; }, 30000);
    };
    ASSERT_TRUE(scansFromNow(5));
    EXPECT_EQ(channel->subfoldersHandedToWatcher(), folders);

    QDir().mkpath(path("in/new"));
    ASSERT_TRUE(scansFromNow(3));
    EXPECT_EQ(channel->subfoldersHandedToWatcher(), folders + 1);

    ASSERT_TRUE(QDir().rmdir(path("in/sub0")));
    ASSERT_TRUE(scansFromNow(3));
    ASSERT_TRUE(QDir().mkdir(path("in/sub0")));
    ASSERT_TRUE(scansFromNow(3));
    EXPECT_EQ(channel->subfoldersHandedToWatcher(), folders + 2);
}

}  // namespace
