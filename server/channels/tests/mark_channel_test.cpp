// The target channel: batches from paths, manifests and PDF images, output paths, retries and the
// finish file.

#include "channels/JobManifestParser.h"
#include "channels/MarkJob.h"
#include "messages/JobAssignmentMessage.h"
#include "support/ChannelFixture.h"

#include <QSignalSpy>

#include <cstring>
#include <ostream>

#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Base for the tests of MarkChannel. The tests play the worker themselves: they send paths, take a
// job with nextJob(), write the corrected file and end the job, then look at the folders and the
// log.
class Target : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        // A failed job is offered again only after this wait. At 50 ms the retry tests stay short,
        // and the pumpEvents(200) in one of them is long enough to cover it.
        ChannelTimings::current().jobCoolOffMs = 50;
    }

    // Returns a channel that is already enabled, because a paused one refuses paths. The check is
    // an EXPECT since an ASSERT cannot be used in a function that returns a value.
    MarkChannel* started(MarkChannel::OutputMode mode = MarkChannel::OutputMode::NewFile)
    {
        MarkChannel* channel = addMarkChannel(QStringLiteral("Target"), mode);
        channel->setEnabled(true);
        EXPECT_TRUE(channel->isEnabled()) << logger.all().toStdString();
        return channel;
    }

    // Stands in for a worker that finishes a job. The steps must keep this order: the assignment
    // message says where the worker writes, which need not be outputFilePath(), and job->succeed()
    // then moves that file to its final place.
    void succeed(const QSharedPointer<Job>& job)
    {
        job->processing();
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        writeFile(message.outputFile(), "corrected");
        job->succeed();
    }

    // As succeed(), but with bytes the caller picks, so that a test can tell from the content
    // which job wrote a file. It also requires the job to end as Succeeded.
    void succeedWith(const QSharedPointer<Job>& job, const QByteArray& bytes)
    {
        job->processing();
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        writeFile(message.outputFile(), bytes);
        job->succeed();
        // This ASSERT ends only the helper; the calling test is marked as failed and carries on.
        ASSERT_EQ(job->status(), Job::Status::Succeeded) << logger.all().toStdString();
    }
};

// One rule for deriving paths: what is sent, with which output settings, and where the output and
// the finish file must appear.
struct PathCase {
    const char* given;        // relative to the test folder; may end in "/"
    const char* file;         // the file inside it to look at
    // A leading "@" marks a name handed to the channel as a relative folder, without the "@".
    // Anything else is made absolute under the test folder first.
    const char* outputFolder; // relative to the test folder, or a relative name
    // Cast to Channel::OutputFormat. In the rows below, 1 turns a .tif into .jpg, while 0 keeps
    // the suffix of .jpg and .tif inputs.
    int format;
    const char* output;       // expected output, relative to the test folder
    const char* finish;       // expected finish file
};

class TargetPaths : public Target, public ::testing::WithParamInterface<PathCase> {};

TEST_P(TargetPaths, OutputPathsFollowTheBatchFolder)
{
    const PathCase c = GetParam();
    MarkChannel* channel = started();
    const QString outFolder = QString::fromLatin1(c.outputFolder);
    // The settings are changed on a channel that is already running, but before the path is sent,
    // so the batch is prepared with them.
    channel->setOutputDirectory(outFolder.startsWith('@') ? outFolder.mid(1) : path(outFolder));
    channel->setOutputFormat(Channel::OutputFormat(c.format));
    writeFile(QString::fromLatin1(c.file));
    channel->addPath(path(QString::fromLatin1(c.given)));
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->outputFilePath(), path(QString::fromLatin1(c.output)));
    succeed(job);
    // The batch has a single file, so ending its job ends the batch, and the finish file must be
    // there by the time succeed() returns.
    EXPECT_TRUE(exists(QString::fromLatin1(c.finish))) << c.finish;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TargetPaths,
    ::testing::Values(PathCase{"in/a.jpg", "in/a.jpg", "out", 0, "out/a.jpg", "in/finished.txt"},
                      PathCase{"in/photos", "in/photos/x/a.tif", "out", 0, "out/photos/x/a.tif", "in/photos/finished.txt"},
                      PathCase{"in/photos/", "in/photos/x/a.tif", "out", 0, "out/x/a.tif", "in/photos/finished.txt"},
                      PathCase{"in/photos", "in/photos/x/a.tif", "@done", 0, "in/photos/done/photos/x/a.tif",
                               "in/photos/finished.txt"},
                      PathCase{"in/a.jpg", "in/a.jpg", "@done", 0, "in/done/a.jpg", "in/finished.txt"},
                      PathCase{"in/a.tif", "in/a.tif", "out", 1, "out/a.jpg", "in/finished.txt"},
                      PathCase{"in/a.JPG", "in/a.JPG", "out", 1, "out/a.JPG", "in/finished.txt"},
                      PathCase{"in/a.NEF", "in/a.NEF", "out", 0, "out/a.jpg", "in/finished.txt"}));

TEST_F(Target, InPlaceWritesBesideTheInputAndKeepsTheOriginal)
{
    MarkChannel* channel = started(MarkChannel::OutputMode::InPlace);
    channel->setPreserveOriginal(true);
    writeFile("in/a.jpg", "input");
    channel->addPath(path("in/a.jpg"));
    QSharedPointer<Job> job = channel->nextJob();
    // In place, input and output are one path, so the original has to be moved to the originals
    // folder before the correction takes its name.
    EXPECT_EQ(job->outputFilePath(), path("in/a.jpg"));
    EXPECT_EQ(job->originalFilePath(), path("originals/a.jpg"));
    // An in-place job has no rejected path, unlike a new-file job, whose failed input ends up in
    // the rejected folder.
    EXPECT_TRUE(job->rejectedFilePath().isEmpty());
    succeed(job);
    EXPECT_EQ(readFile("in/a.jpg"), QByteArray("corrected"));
    EXPECT_EQ(readFile("originals/a.jpg"), QByteArray("input"));
}

TEST_F(Target, InPlaceNeverWritesOverAnotherFileOfTheFolder)
{
    MarkChannel* channel = started(MarkChannel::OutputMode::InPlace);
    // The JPEG format is what causes the clash: a.tif would be written as a.jpg, a name another
    // picture of the folder already has.
    channel->setOutputFormat(Channel::OutputFormat::Jpeg);
    writeFile("in/a.tif", "tiff");
    writeFile("in/a.jpg", "another picture");
    channel->addPath(path("in/a.tif"));
    QSharedPointer<Job> job = channel->nextJob();
    // The fallback adds the new suffix to the whole file name, so a.tif gives a.tif.jpg.
    EXPECT_EQ(job->outputFilePath(), path("in/a.tif.jpg"));
    succeed(job);
    EXPECT_EQ(readFile("in/a.jpg"), QByteArray("another picture"));
}

// Three inputs of one name from three folders share the output folder: the second falls back to
// "<name>.<suffix>", and the third must not take that name too, nor a file already there.
TEST_F(Target, OutputNamesFallingBackForTheSameNameEachGetAFreeOne)
{
    MarkChannel* channel = started();
    // Occupies the name the third input would otherwise get, to show that files on disk count as
    // well as names the channel gave out.
    writeFile("out/IMG.jpg (2).jpg", "a file already in the output folder");
    QStringList outputs;
    for (const char* folder : {"cam1", "cam2", "cam3"}) {
        const QString input = path(QLatin1String(folder) + QStringLiteral("/IMG.jpg"));
        writeFile(input, folder);
        channel->addPath(input);
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job) << folder;
        outputs << job->outputFilePath();
        succeed(job);
    }
    // cam1 gets the plain name and cam2 the fallback IMG.jpg.jpg. For cam3 both are gone and
    // "IMG.jpg (2).jpg" exists on disk, so the count goes on to (3).
    EXPECT_EQ(outputs, (QStringList{path("out/IMG.jpg"), path("out/IMG.jpg.jpg"), path("out/IMG.jpg (3).jpg")}));
    EXPECT_EQ(readFile("out/IMG.jpg (2).jpg"), QByteArray("a file already in the output folder"));
    // Only cam2 and cam3 were given another name, so two lines are expected and none for cam1.
    EXPECT_EQ(logger.count(QStringLiteral("- Msg1220")), 2);
    EXPECT_EQ(logger.count(QStringLiteral("is written as '%1' - Msg1220").arg(path("out/IMG.jpg (3).jpg"))), 1);
}

// One file sent again under another spelling of its path, once its job has ended, is the same
// input, not a second one that must give way: in place its output keeps the file's own name.
TEST_F(Target, OneFileSentUnderTwoSpellingsKeepsItsOwnNameInPlace)
{
    MarkChannel* channel = started(MarkChannel::OutputMode::InPlace);
    writeFile("in/a.jpg");
    QStringList outputs;
    // All three resolve to in/a.jpg, although they differ as text.
    for (const char* spelling : {"in/a.jpg", "in/../in/a.jpg", "in/./a.jpg"}) {
        channel->addPath(path(QLatin1String(spelling)));
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job) << spelling;
        outputs << job->outputFilePath();
        // The job has to end before the next spelling is sent; in place, a file that is still held
        // would be refused as a duplicate.
        succeed(job);
        EXPECT_EQ(job->status(), Job::Status::Succeeded) << spelling << logger.all().toStdString();
    }
    EXPECT_EQ(outputs, (QStringList{path("in/a.jpg"), path("in/a.jpg"), path("in/a.jpg")}));
    EXPECT_EQ(logger.count(QStringLiteral("- Msg1220")), 0) << logger.all().toStdString();
}

// In place, a second job on a file still held would take the first job's correction for its
// original, correct it again and file it over the true original. While the file is queued, on a
// worker or waiting for a retry, sending it again, under another spelling, by path, folder, list
// or manifest, is named and queues nothing; once its job has ended it is taken again. In new-file
// mode a second job only writes the same output again, and is taken.
TEST_F(Target, InPlaceAFileStillHeldIsNotQueuedAgain)
{
    // The ways a file can reach the channel, and below them the states its first job can be in
    // when the file is sent again.
    enum class Send { Path, Folder, Paths, Manifest };
    enum class Held { Queued, OnWorker, WaitingForRetry, Done };
    struct Case {
        Send send;
        Held held;
        MarkChannel::OutputMode mode;
        bool refused;
    };
    const auto inPlace = MarkChannel::OutputMode::InPlace;
    const auto newFile = MarkChannel::OutputMode::NewFile;
    // Eight rows expect a refusal, all of them in place and not Done; the check after the loop
    // counts the same eight in the log.
    const Case cases[] = {
        {Send::Path, Held::Queued, inPlace, true},         {Send::Path, Held::OnWorker, inPlace, true},
        {Send::Path, Held::WaitingForRetry, inPlace, true}, {Send::Path, Held::Done, inPlace, false},
        {Send::Folder, Held::Queued, inPlace, true},       {Send::Folder, Held::OnWorker, inPlace, true},
        {Send::Paths, Held::OnWorker, inPlace, true},      {Send::Paths, Held::Done, inPlace, false},
        {Send::Manifest, Held::Queued, inPlace, true},     {Send::Manifest, Held::OnWorker, inPlace, true},
        {Send::Manifest, Held::Done, inPlace, false},      {Send::Path, Held::OnWorker, newFile, false},
        {Send::Folder, Held::OnWorker, newFile, false},    {Send::Manifest, Held::OnWorker, newFile, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case has its own folder and channel, so a file held by one case cannot affect the
        // next.
        const QString folder = QStringLiteral("c%1").arg(++index);
        const QString where = QStringLiteral("case %1").arg(index);
        writeFile(folder + QStringLiteral("/a.jpg"), "a");
        writeFile(folder + QStringLiteral("/b.jpg"), "b");
        MarkChannel* channel = addMarkChannel(QStringLiteral("Target %1").arg(index), c.mode);
        channel->setEnabled(true);
        ASSERT_TRUE(channel->isEnabled()) << logger.all().toStdString();
        channel->addPath(path(folder + QStringLiteral("/a.jpg")));
        // A queued file is one nobody has asked for yet, so nextJob() is called only for the other
        // states.
        if (c.held != Held::Queued) {
            QSharedPointer<Job> job = channel->nextJob();
            ASSERT_TRUE(job) << where.toStdString();
            if (c.held == Held::Done) {
                succeed(job);
                ASSERT_EQ(job->status(), Job::Status::Succeeded) << where.toStdString();
            } else {
                job->processing();
                // fail() sends the job back to cool off. No events are run before the file is sent
                // again, so it is still waiting then.
                if (c.held == Held::WaitingForRetry)
                    job->fail();
            }
        }
        // Counted once the first job is in its state, so that the difference taken later holds
        // only what the second sending added.
        const int before = channel->pendingJobCount();

        // Sent again under another spelling, together with a file the channel does not hold.
        const QString again = path(folder + QStringLiteral("/../") + folder + QStringLiteral("/a.jpg"));
        const QString other = path(folder + QStringLiteral("/b.jpg"));
        QString named = again;
        switch (c.send) {
        case Send::Path:
            channel->addPath(again);
            break;
        case Send::Folder:
            channel->addPath(path(folder));
            // A folder yields its files under its own spelling, so the log names this path and not
            // the one with "..".
            named = path(folder + QStringLiteral("/a.jpg"));
            break;
        case Send::Paths:
            channel->addPaths({again, other});
            break;
        case Send::Manifest: {
            JobConfiguration manifest;
            manifest.files = QStringList{again, other};
            manifest.finishFile = path(folder + QStringLiteral("/done.txt"));
            channel->addManifest(manifest, QStringLiteral("m"));
            break;
        }
        }
        // The folder, list and manifest also bring b.jpg, which the channel does not hold and must
        // accept. A refused folder therefore still adds 0 + 1 = 1 job, and an accepted one 1 + 1 =
        // 2.
        const int othersSent = c.send == Send::Path ? 0 : 1;
        const int queued = channel->pendingJobCount() - before;
        EXPECT_EQ(queued, (c.refused ? 0 : 1) + othersSent) << where.toStdString() << logger.all().toStdString();
        // The message quotes the path as it was sent, which shows that the comparison itself is
        // not one of plain text.
        EXPECT_EQ(logger.count(QStringLiteral("Ignoring duplicate path: '%1' - Err1111").arg(named)), c.refused ? 1 : 0)
            << where.toStdString() << logger.all().toStdString();
        // Refusing or queuing the second sending must not touch the file: it holds a correction
        // only where the first job had already ended.
        EXPECT_EQ(readFile(folder + QStringLiteral("/a.jpg")), QByteArray(c.held == Held::Done ? "corrected" : "a"))
            << where.toStdString();
    }
    EXPECT_EQ(logger.count(QStringLiteral("- Err1111")), 8) << logger.all().toStdString();
}

// In place, a file put at the input's path while the worker corrected the earlier bytes is not
// written over: it stays, and the job fails to be retried on what is there now.
TEST_F(Target, AnInputReplacedWhileItsJobRanIsNotWrittenOverInPlace)
{
    // The same replacement with and without keeping originals, since keeping them adds a move of
    // the input that must not happen either.
    struct Case {
        const char* name;
        bool keepOriginals;
    };
    for (const Case& c : {Case{"in/plain.jpg", false}, Case{"in/kept.jpg", true}}) {
        const QString input = path(QLatin1String(c.name));
        MarkChannel* channel = addMarkChannel(QStringLiteral("InPlace %1").arg(QLatin1String(c.name)), MarkChannel::OutputMode::InPlace);
        channel->setPreserveOriginal(c.keepOriginals);
        channel->setOriginalFilesDirectory(path("originals"));
        channel->setEnabled(true);
        writeFile(input, "first bytes");
        channel->addPath(input);
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job) << c.name;
        // The worker's steps are written out instead of calling succeed(job), because the file has
        // to be replaced between the worker's output and job->succeed().
        job->processing();
        JobAssignmentMessage message;
        job->toJobAssignmentMessage(message);
        writeFile(message.outputFile(), "corrected first bytes");
        // A new copy arrives whole under the same name, as a copy program renames it into place.
        writeFile(QStringLiteral("aside.jpg"), "second bytes");
        // rename() puts a different file under the old name in one step, so the job never sees a
        // half-written input.
        ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(input).constData()), 0);
        job->succeed();
        // Calling succeed() does not guarantee success: the job checks its input first and ends as
        // Failed if that is no longer the file it started from.
        EXPECT_EQ(job->status(), Job::Status::Failed) << c.name;
        EXPECT_EQ(readFile(input), QByteArray("second bytes")) << c.name;
        // The new file was never corrected, so it must not have been filed as an original.
        EXPECT_FALSE(exists(QStringLiteral("originals/") + QFileInfo(input).fileName())) << c.name;
        EXPECT_TRUE(logger.has(QStringLiteral("'%1' changed while its job ran").arg(input))) << logger.all().toStdString();

        // Retried, the job corrects what is there now.
        pumpEvents(200);
        QSharedPointer<Job> retried = channel->nextJob();
        ASSERT_TRUE(retried) << c.name;
        succeed(retried);
        EXPECT_EQ(retried->status(), Job::Status::Succeeded) << c.name;
        EXPECT_EQ(readFile(input), QByteArray("corrected")) << c.name;
        if (c.keepOriginals) {
            // The original kept is the one the retry worked on. The first bytes were replaced from
            // outside and are not kept.
            EXPECT_EQ(readFile(QStringLiteral("originals/") + QFileInfo(input).fileName()), QByteArray("second bytes"));
        }
    }
}

TEST_F(Target, AFileThatAlwaysFailsIsTriedFourTimesAndGivesOneResult)
{
    MarkChannel* channel = started();
    writeFile("in/bad.jpg", "broken");
    channel->addPath(path("in/bad.jpg"));
    QSharedPointer<Job> job = channel->nextJob();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(job) << "attempt " << attempt;
        // retryCount() counts the failures so far: 0 on the first attempt and 3 on the last.
        EXPECT_EQ(job->retryCount(), attempt);
        job->processing();
        job->fail();
        if (attempt < 3) {
            // The failed job is not offered until its cool-off ends, so nextJob() is only called
            // once the channel reports work again.
            ASSERT_TRUE(waitUntil([&] { return channel->hasPendingJobs(); }));
            job = channel->nextJob();
        }
    }
    // Four failures give three "Will retry" lines and one rejection. From the fourth on there is
    // no further attempt.
    EXPECT_EQ(job->status(), Job::Status::Rejected);
    EXPECT_EQ(logger.count(QStringLiteral("Will retry: ")), 3);
    EXPECT_EQ(logger.count(QStringLiteral("Rejected:   '")), 1);
    EXPECT_EQ(readFile("rejected/bad.jpg"), QByteArray("broken"));
    // A rejection is a final result too, so it completes the batch and the finish file is written.
    ASSERT_TRUE(waitUntil([&] { return exists("in/finished.txt"); }));
    EXPECT_EQ(channel->pendingJobCount(), 0);
}

TEST_F(Target, TheFinishFileNeverEmptiesOrFollowsAnExistingFile)
{
    MarkChannel* channel = started();
    writeFile("in/a.jpg");
    writeFile("precious.txt", "keep me");
    // The finish file's name is a link to precious.txt. Opening it for writing would follow the
    // link and empty that file.
    ASSERT_EQ(::symlink(QFile::encodeName(path("precious.txt")).constData(), QFile::encodeName(path("in/finished.txt")).constData()), 0);
    channel->addPath(path("in/a.jpg"));
    succeed(channel->nextJob());
    // Runs the event loop for a moment, so that a write made later than the job's end would be
    // noticed as well.
    pumpEvents(50);
    EXPECT_EQ(readFile("precious.txt"), QByteArray("keep me"));

    JobConfiguration manifest;
    writeFile("m/b.jpg");
    writeFile("m/done.txt", "existing content");
    manifest.files = QStringList{path("m/b.jpg")};
    manifest.finishFile = path("m/done.txt");
    channel->addManifest(manifest, QStringLiteral("manifest"));
    succeed(channel->nextJob());
    pumpEvents(50);
    EXPECT_EQ(readFile("m/done.txt"), QByteArray("existing content"));
    // The log line appears although the file exists already; only its content must stay as it was.
    EXPECT_TRUE(logger.has(QStringLiteral("Writing finish file '%1' for manifest 'manifest' - Msg1105").arg(path("m/done.txt"))));
}

TEST_F(Target, APausedChannelTakesManifestsButNoPaths)
{
    // Not started() here: a channel is paused until it is enabled.
    MarkChannel* channel = addMarkChannel();
    writeFile("in/a.jpg");
    channel->addPath(path("in/a.jpg"));
    EXPECT_EQ(channel->pendingJobCount(), 0);
    EXPECT_TRUE(logger.has(QStringLiteral("Not processed, the channel is paused: '%1' - Err1113").arg(path("in/a.jpg"))));
    // A refused file list gives no batch, so a caller must be ready for a null pointer.
    EXPECT_EQ(channel->addFileList({path("in/a.jpg")}), nullptr);
    JobConfiguration manifest;
    // The missing file is dropped and logged when the manifest is taken, which is why the next
    // messages speak of one file and not two.
    manifest.files = QStringList{path("in/a.jpg"), path("in/missing.jpg")};
    channel->addManifest(manifest, QStringLiteral("m"));
    EXPECT_EQ(channel->pendingJobCount(), 1);
    EXPECT_TRUE(logger.has(QStringLiteral("Ignoring non-file path: '%1'  - Err1101").arg(path("in/missing.jpg"))));
    EXPECT_TRUE(logger.has(QStringLiteral("Processing manifest 'm' with '1' files - Msg1104")));
    // Connected before the channel is enabled, so it catches the signal that tells of work queued
    // during the pause.
    QSignalSpy waiting(channel, &Channel::jobsWaiting);
    channel->setEnabled(true);
    EXPECT_EQ(waiting.count(), 1);
}

TEST_F(Target, PausingDropsBatchesButNotThoseOfPdfJobs)
{
    MarkChannel* channel = started();
    writeFile("in/a.jpg");
    writeFile("pdf/p1.jpg");
    channel->addPath(path("in/a.jpg"));
    FileListMarkChannelTask* pdfBatch = channel->addFileList({path("pdf/p1.jpg")});
    ASSERT_NE(pdfBatch, nullptr);
    QObject pdfJob;
    // The parent marks the batch as belonging to a PDF job, so the pause leaves it alone. It also
    // makes pdfJob the owner, and the batch is deleted with it at the end of the test.
    pdfBatch->setParent(&pdfJob);
    channel->setEnabled(false);
    channel->setEnabled(true);
    // Only p1.jpg is left: a.jpg was in a batch of the channel's own and was dropped by the pause.
    EXPECT_EQ(channel->pendingJobCount(), 1);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->inputFilePath(), path("pdf/p1.jpg"));
}

TEST_F(Target, APathEndingInAQuoteIsTakenAsItsFolder)
{
    MarkChannel* channel = started();
    writeFile("in/photos/a.jpg");
    // The quote is removed and a slash takes its place, so the path counts as a folder with a
    // final slash: the output is out/a.jpg and not out/photos/a.jpg.
    channel->addPath(path("in/photos\""));
    EXPECT_TRUE(logger.has(QStringLiteral("- Err1107")));
    EXPECT_TRUE(logger.has(QStringLiteral("Adding contents of directory: '%1/' - Msg1101").arg(path("in/photos"))));
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->outputFilePath(), path("out/a.jpg"));
}

TEST_F(Target, EmptyFoldersAndMissingPathsQueueNothing)
{
    // The two cases are logged differently, an existing folder without files with Msg1103 and a
    // path that does not exist with Err1100, but neither leaves anything in the queue.
    MarkChannel* channel = started();
    QDir().mkpath(path("empty"));
    channel->addPath(path("empty"));
    channel->addPath(path("nothing"));
    EXPECT_TRUE(logger.has(QStringLiteral("Skipping empty directory path: '%1' - Msg1103").arg(path("empty"))));
    EXPECT_TRUE(logger.has(QStringLiteral("Ignoring non-file nor directory path: '%1'- Err1100").arg(path("nothing"))));
    EXPECT_FALSE(channel->hasPendingJobs());
}

// An input handed in from the new-file channel's own output folder: its output would be written
// over it. It goes under a free name beside it, and the input stays whole.
struct OwnOutputCase {
    const char* name;
    const char* given;   // "manifest" for a manifest listing out/IMG.jpg, else a path for addPath
};

// GoogleTest uses this to show a parameter by its name; without it the struct would be printed as
// raw bytes.
void PrintTo(const OwnOutputCase& c, std::ostream* os) { *os << c.name; }

class TargetOwnOutput : public Target, public ::testing::WithParamInterface<OwnOutputCase> {};

TEST_P(TargetOwnOutput, AnInputInTheOutputFolderIsNeverWrittenOver)
{
    MarkChannel* channel = started();
    writeFile("out/IMG.jpg", "the only copy");
    // Takes the first free name, so the fallback has to count on to (3).
    writeFile("out/IMG (2).jpg", "another photograph");
    const QString given = QString::fromLatin1(GetParam().given);
    if (given == QLatin1String("manifest")) {
        JobConfiguration manifest;
        manifest.files = QStringList{path("out/IMG.jpg")};
        channel->addManifest(manifest, QStringLiteral("m"));
    } else {
        channel->addPath(path(given));
    }
    QSharedPointer<Job> job;
    // A folder hands out its other file too; the one of interest is IMG.jpg.
    for (int i = 0; i < 2 && (!job || job->inputFilePath() != path("out/IMG.jpg")); ++i) {
        job = channel->nextJob();
        ASSERT_TRUE(job);
        if (QFileInfo(job->inputFilePath()).fileName() != QLatin1String("IMG.jpg")) {
            // The other photograph is an input in the same position, so it gets a number of its
            // own after its whole base name: "IMG (2)" becomes "IMG (2) (2)".
            EXPECT_EQ(job->outputFilePath(), path("out/IMG (2) (2).jpg"));
        }
    }
    // "IMG.jpg" is the input and "IMG (2).jpg" is another file, so (3) is the first name that
    // harms neither.
    EXPECT_EQ(job->outputFilePath(), path("out/IMG (3).jpg"));
    succeed(job);
    EXPECT_EQ(readFile("out/IMG.jpg"), QByteArray("the only copy"));
    EXPECT_EQ(readFile("out/IMG (2).jpg"), QByteArray("another photograph"));
    EXPECT_EQ(readFile("out/IMG (3).jpg"), QByteArray("corrected"));
    EXPECT_TRUE(logger.has(QStringLiteral("Output '%1' would replace its own input; written as '%2' - Msg1113")
                               .arg(path("out/IMG.jpg"), path("out/IMG (3).jpg"))))
        << logger.all().toStdString();
}

// The last argument turns each case's name into part of the test's name. Such names may hold only
// letters, digits and underscores, hence "folder_contents".
INSTANTIATE_TEST_SUITE_P(Intakes, TargetOwnOutput,
                         ::testing::Values(OwnOutputCase{"file", "out/IMG.jpg"}, OwnOutputCase{"manifest", "manifest"},
                                           OwnOutputCase{"folder_contents", "out/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Target, ANewFileJobNeverMovesItsOutputOverItsInput)
{
    // The last guard, whatever path the job was given: the same file under another name.
    writeFile("out/a.jpg", "the only copy");
    // alias points to out, so alias/a.jpg and out/a.jpg are one file although their paths differ.
    // Comparing the paths as text would not show it.
    ASSERT_EQ(::symlink(QFile::encodeName(path("out")).constData(), QFile::encodeName(path("alias")).constData()), 0);
    MarkChannel* channel = addMarkChannel();
    // The job is built by hand to reach the check without the channel choosing a name first.
    // deleteLater leaves its destruction to the event loop, after events already posted to it.
    auto job = QSharedPointer<MarkJob>(new MarkJob, &QObject::deleteLater);
    job->setChannel(channel);
    job->setLogger(&logger);
    job->setInputFilePath(path("out/a.jpg"));
    job->setOutputFilePath(path("alias/a.jpg"));
    // States that this job is not meant to replace its input; an in-place job is the opposite
    // case, where input and output are meant to be one file.
    job->setReplacesInput(false);
    succeed(job);
    EXPECT_EQ(job->status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile("out/a.jpg"), QByteArray("the only copy"));
    EXPECT_EQ(readFile("out/a (2).jpg"), QByteArray("corrected"));
    // The log names the free path by way of the alias, as the job was given it, while the file
    // itself is found in out.
    EXPECT_TRUE(logger.has(QStringLiteral("written as '%1' - Msg1113").arg(path("alias/a (2).jpg")))) << logger.all().toStdString();
}

TEST_F(Target, AUsersPauseNamesEveryFileItDrops)
{
    MarkChannel* channel = started();
    for (const char* name : {"in/a.jpg", "in/b.jpg", "in/c.jpg"})
        writeFile(QLatin1String(name), name);
    channel->addPath(path("in"));
    QSharedPointer<Job> taken = channel->nextJob();
    ASSERT_TRUE(taken);
    channel->setEnabled(false);
    // Of three files one is already on a worker, so the pause drops and names the other two.
    EXPECT_EQ(logger.count(QStringLiteral("- Err1113")), 2) << logger.all().toStdString();
    for (const char* name : {"in/a.jpg", "in/b.jpg", "in/c.jpg"}) {
        const QString file = path(QLatin1String(name));
        EXPECT_EQ(readFile(file), QByteArray(name));
        // The file on the worker is left out of the check, since its job is not dropped.
        if (file != taken->inputFilePath()) {
            EXPECT_TRUE(logger.has(QStringLiteral("Not processed, the channel was paused: '%1' - Err1113").arg(file)))
                << logger.all().toStdString();
        }
    }
}

// The queue lives only in the server: at its stop every file it still held, queued, on a worker
// or cooling off after a failure, is named once and left as it was; a finished one is not named.
TEST_F(Target, AStopNamesEveryFileTheQueueStillHeld)
{
    MarkChannel* channel = started();
    for (const char* name : {"in/a.jpg", "in/b.jpg", "in/c.jpg", "in/d.jpg", "in/e.jpg"})
        writeFile(QLatin1String(name), name);
    channel->addPath(path("in"));
    QSharedPointer<Job> done = channel->nextJob();
    ASSERT_TRUE(done);
    // Three of the five files are put into different states, one finished, one cooling off after a
    // failure and one on a worker, which leaves two in the queue.
    succeed(done);
    QSharedPointer<Job> failed = channel->nextJob();
    ASSERT_TRUE(failed);
    failed->processing();
    failed->fail();
    QSharedPointer<Job> running = channel->nextJob();
    ASSERT_TRUE(running);
    running->processing();
    channel->pauseKeepingBatches();
    // This kind of pause drops nothing, so it must not name a file as unprocessed. The names come
    // only from the call below.
    ASSERT_FALSE(logger.has(QStringLiteral("- Err1113")));

    channel->nameFilesLeftAtStop();
    // Five files less the finished one: one failed, one running and two queued.
    EXPECT_EQ(logger.count(QStringLiteral("- Err1113")), 4) << logger.all().toStdString();
    for (const char* name : {"in/a.jpg", "in/b.jpg", "in/c.jpg", "in/d.jpg", "in/e.jpg"}) {
        const QString file = path(QLatin1String(name));
        // The finished file is unchanged as well, because in new-file mode the correction goes to
        // the output folder.
        EXPECT_EQ(readFile(file), QByteArray(name));
        const QString line = QStringLiteral("Not processed, the server stopped: '%1' - Err1113").arg(file);
        // Each line is counted, not merely looked for, so a file named twice would fail too.
        EXPECT_EQ(logger.count(line), file == done->inputFilePath() ? 0 : 1) << logger.all().toStdString();
    }
}

TEST_F(Target, APauseNobodyAskedForKeepsTheBatchesForTheRestart)
{
    MarkChannel* channel = started();
    writeFile("in/a.jpg");
    writeFile("in/b.jpg");
    channel->addPath(path("in"));
    channel->pauseKeepingBatches();
    EXPECT_FALSE(channel->isEnabled());
    // The two calls differ during a pause: hasPendingJobs() tells whether a job can be handed out
    // now, while pendingJobCount() still counts the two files kept.
    EXPECT_FALSE(channel->hasPendingJobs());
    EXPECT_EQ(channel->pendingJobCount(), 2);
    EXPECT_FALSE(logger.has(QStringLiteral("- Err1113")));
    QSignalSpy waiting(channel, &Channel::jobsWaiting);
    channel->setEnabled(true);
    // The restart must announce the kept files once; otherwise no worker would be asked to take
    // them.
    EXPECT_EQ(waiting.count(), 1);
    QStringList handedOut;
    for (int i = 0; i < 2; ++i) {
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job);
        handedOut << job->inputFilePath();
        succeed(job);
    }
    // Sorted because the order in which the files are handed out is not what is tested.
    handedOut.sort();
    EXPECT_EQ(handedOut, (QStringList{path("in/a.jpg"), path("in/b.jpg")}));
    EXPECT_TRUE(waitUntil([&] { return exists("in/finished.txt"); }));
}

// Files kept over a pause are prepared with the settings the channel has at the restart.
TEST_F(Target, BatchesKeptOverAPauseTakeTheSettingsOfTheRestart)
{
    // Run in both directions, so that a job ignoring the setting altogether could not pass both
    // times.
    for (const bool correct : {false, true}) {
        MarkChannel* channel = addMarkChannel(QStringLiteral("Target %1").arg(correct));
        channel->setPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
        // Set to the opposite of what is expected and turned round during the pause. A job
        // prepared when the path was sent would keep this earlier value.
        channel->setUsePreset(!correct);
        channel->setEnabled(true);
        const QString file = path(QStringLiteral("kept%1/a.jpg").arg(correct));
        writeFile(file);
        channel->addPath(file);
        channel->pauseKeepingBatches();
        channel->setUsePreset(correct);
        channel->setEnabled(true);
        QSharedPointer<Job> job = channel->nextJob();
        ASSERT_TRUE(job) << correct << logger.all().toStdString();
        EXPECT_EQ(job->useCorrection(), correct);
    }
}

// A pause that outlasts a failed job's cool-off: the restart asks for a worker for the retry.
TEST_F(Target, ARestartAsksForTheRetryWhoseCoolOffEndedDuringThePause)
{
    MarkChannel* channel = started();
    writeFile("in/bad.jpg", "broken");
    channel->addPath(path("in/bad.jpg"));
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    job->processing();
    job->fail();
    channel->pauseKeepingBatches();
    // The cool-off ends while the channel is paused, so its end cannot lead to a worker being
    // asked for; enabling the channel has to do it.
    ASSERT_TRUE(waitUntil([&] { return job->isCool(); }));
    QSignalSpy waiting(channel, &Channel::jobsWaiting);
    channel->setEnabled(true);
    EXPECT_EQ(waiting.count(), 1);
    // The retry is the same job object with its count carried on, not a new job made from the
    // path.
    EXPECT_EQ(channel->nextJob(), job);
    EXPECT_EQ(job->retryCount(), 1);
}

TEST_F(Target, ManifestEntriesOfNoSupportedImageAreNamed)
{
    MarkChannel* channel = started();
    writeFile("m/a.jpg");
    JobConfiguration manifest;
    manifest.files = QStringList{path("m/a.jpg")};
    // The name holds an escape character. The expected log line is built with logSafe(), as the
    // channel must not write such a name to the log unchanged.
    const QString odd = path("m/notes\x1b[31m.txt");
    manifest.skippedFiles = QStringList{QStringLiteral("/etc/passwd"), QStringLiteral("/dev/zero"), odd};
    channel->addManifest(manifest, QStringLiteral("m"));
    // Skipped entries are only named; the single job is for a.jpg.
    EXPECT_EQ(channel->pendingJobCount(), 1);
    for (const QString& skipped : manifest.skippedFiles)
        EXPECT_TRUE(logger.has(QStringLiteral("Ignoring file of no supported image type: '%1' - Err1112").arg(logSafe(skipped))))
            << logger.all().toStdString();
}

// A folder listing goes one subfolder level deep and takes no links inside it: what it leaves out
// is named, or a photograph sent would come back neither corrected nor mentioned.
TEST_F(Target, ManifestFolderLinksAndDeepFoldersAreNamed)
{
    MarkChannel* channel = started();
    writeFile("shoot/top.jpg");
    writeFile("shoot/day1/one.jpg");
    writeFile("shoot/day1/cam1/two.jpg");
    writeFile("elsewhere/photo.jpg");
    ASSERT_TRUE(QFile::link(path("elsewhere/photo.jpg"), path("shoot/link.jpg")));
    // The braces matter: with round brackets this line would declare a function instead of
    // creating a parser.
    JobManifestParser parser{QString()};
    parser.setFileContent(QStringLiteral("include_subfolders:yes\njob_complete_triggerfile:%1\njob_images:\n%2\n:end_of_job\n")
                              .arg(path("done.txt"), path("shoot")));
    ASSERT_TRUE(parser.parse()) << parser.errors.join('|').toStdString();
    // The parser's own result is passed on, so the test covers both halves: the parser collects
    // what it left out, and the channel writes it to the log.
    channel->addManifest(parser.configuration, QStringLiteral("m"));
    // top.jpg and day1/one.jpg. The link and the folder two levels down add no jobs.
    EXPECT_EQ(channel->pendingJobCount(), 2);
    EXPECT_EQ(logger.count(QStringLiteral("Ignoring link inside a listed folder: '%1' - Err1115").arg(path("shoot/link.jpg"))), 1)
        << logger.all().toStdString();
    EXPECT_EQ(logger.count(QStringLiteral("Not entering folder below the listed folder's subfolders: '%1' - Err1116")
                               .arg(path("shoot/day1/cam1"))),
              1)
        << logger.all().toStdString();
    // The folder is named, not each file in it.
    EXPECT_FALSE(logger.has(QStringLiteral("two.jpg"))) << logger.all().toStdString();
    for (const RecordingLogger::Line& line : logger.lines) {
        if (line.text.contains(QLatin1String("Err1115")) || line.text.contains(QLatin1String("Err1116"))) {
            // Both kinds are logged as errors and not as information, since the files concerned
            // were sent but will not be corrected.
            EXPECT_EQ(line.level, Logger::Level::Error) << line.text.toStdString();
        }
    }
}

// A restart empties the channel's memory of the output names it gave: what is already in the
// output folder must still tell another input's output, or a file the server did not write, from
// the input's own earlier output, which the input sent again replaces.
struct RestartCase {
    // One input sent to the second channel, with the name its output must get beside the files
    // already there.
    const char* name;
    const char* input;    // sent to the channel of the second run
    const char* output;   // where its output must go
    bool fallsBack;       // with a Msg1220 line naming it
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class TargetAfterRestart : public Target, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(TargetAfterRestart, FilesAlreadyInTheOutputFolderAreOnlyReplacedByTheirOwnInput)
{
    const RestartCase c = GetParam();
    writeFile("probe");
    // Outputs are recognised after a restart by a mark in their extended attributes. Where the
    // file system keeps none, the test has nothing to check and is skipped.
    if (::setxattr(QFile::encodeName(path("probe")).constData(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    writeFile("out/keep.jpg", "the user's own file");
    // Each input gets bytes of its own, so the final content of the folder shows whose output was
    // replaced.
    const QMap<QString, QByteArray> firstRun = {{"n2/x.jpg", "n2 corrected"}, {"n1/x.jpg", "n1 corrected"}};
    MarkChannel* before = addMarkChannel(QStringLiteral("First run"));
    before->setEnabled(true);
    // The order decides the names: n2 comes first and gets x.jpg, and n1 falls back to x.jpg.jpg.
    for (const char* input : {"n2/x.jpg", "n1/x.jpg"}) {
        writeFile(QLatin1String(input), input);
        before->addPath(path(QLatin1String(input)));
        QSharedPointer<Job> job = before->nextJob();
        ASSERT_TRUE(job) << input;
        succeedWith(job, firstRun.value(QLatin1String(input)));
    }
    ASSERT_EQ(readFile("out/x.jpg"), QByteArray("n2 corrected"));
    ASSERT_EQ(readFile("out/x.jpg.jpg"), QByteArray("n1 corrected"));

    // The same channel after a restart: a new one over the same folders.
    MarkChannel* after = addMarkChannel(QStringLiteral("Second run"));
    // This channel has given out no names yet, so it can only judge by the files in the output
    // folder.
    after->setEnabled(true);
    const QString input = path(QLatin1String(c.input));
    if (!QFileInfo::exists(input))
        writeFile(input, "another photograph");
    const QString fallback = QStringLiteral("'%1' is written as '%2' - Msg1220").arg(input, path(QLatin1String(c.output)));
    // For n1/x.jpg the first run has already logged the same line, so only the increase is
    // compared later.
    const int fallbacksBefore = logger.count(fallback);
    after->addPath(input);
    QSharedPointer<Job> job = after->nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->outputFilePath(), path(QLatin1String(c.output)));
    succeedWith(job, "corrected again");

    QMap<QString, QString> expected = {{"keep.jpg", "the user's own file"}, {"x.jpg", "n2 corrected"}, {"x.jpg.jpg", "n1 corrected"}};
    // insert() replaces the entry of an output written again and adds one for a new name. For n3
    // the folder must end up with a fourth file, and the other three unchanged.
    expected.insert(QFileInfo(QLatin1String(c.output)).fileName(), QStringLiteral("corrected again"));
    QMap<QString, QString> found;
    for (const QString& name : QDir(path("out")).entryList(QDir::Files))
        found.insert(name, QString::fromUtf8(readFile(QStringLiteral("out/") + name)));
    // The whole folder is compared, so a file that is lost, altered or left over fails the test,
    // not only a wrong output.
    EXPECT_EQ(found, expected);
    EXPECT_EQ(logger.count(fallback) - fallbacksBefore, c.fallsBack ? 1 : 0) << logger.all().toStdString();
}

// An output the user replaced or edited is the user's: the input sent again, in the same run or
// after a restart, and whether its job was prepared before the change or after, writes its
// correction under a free name and says so.
enum class UserChange { None, MovedOver, EditedInPlace, EditedSameSize, MarkedByAnOlderServer };
// Whether the second job gets its output name before the user's change, after it, or in a new
// channel that remembers nothing.
enum class Resent { BeforeTheChange, AfterTheChange, AfterARestart };

struct UserOutputCase {
    const char* name;
    UserChange change;
    Resent resent;
};

void PrintTo(const UserOutputCase& c, std::ostream* os) { *os << c.name; }

class TargetUserOutputs : public Target, public ::testing::WithParamInterface<UserOutputCase> {};

TEST_P(TargetUserOutputs, AreNeverReplacedByTheInputSentAgain)
{
    const UserOutputCase c = GetParam();
    writeFile("probe");
    if (::setxattr(QFile::encodeName(path("probe")).constData(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    MarkChannel* channel = started();
    const QString input = path("in/a.jpg");
    writeFile("in/a.jpg", "photograph");
    channel->addPath(input);
    QSharedPointer<Job> first = channel->nextJob();
    ASSERT_TRUE(first);
    succeedWith(first, "first correction");
    ASSERT_EQ(readFile("out/a.jpg"), QByteArray("first correction"));

    // What out/a.jpg must hold at the end. The change below sets it to the user's bytes, except
    // where the content itself is left as it was.
    QByteArray users = "first correction";
    auto change = [&] {
        const QString output = path("out/a.jpg");
        switch (c.change) {
        case UserChange::None:
            return;
        case UserChange::MovedOver:
            users = "the user's own photograph";
            writeFile("aside.jpg", users);
            // The file moved in was written separately, so it comes without the mark of the
            // earlier output.
            ASSERT_EQ(::rename(QFile::encodeName(path("aside.jpg")).constData(), QFile::encodeName(output).constData()), 0);
            return;
        case UserChange::EditedInPlace:
        case UserChange::EditedSameSize: {
            // As `cp` over it or an editor saving in place: the attribute stays.
            users = c.change == UserChange::EditedInPlace ? QByteArray("retouched by hand") : QByteArray("FIRST CORRECTION");
            QFile file(output);
            // Truncating writes into the same file, so the mark survives and its mere presence
            // cannot prove that the content is still the server's. "FIRST CORRECTION" is as long
            // as the text it replaces, 16 bytes, so the size cannot tell either.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(users);
            return;
        }
        case UserChange::MarkedByAnOlderServer: {
            // Such a server marked its outputs with the input's path alone, nothing that tells an
            // edit: its outputs are taken for the user's.
            const QByteArray mark = QFile::encodeName(QFileInfo(input).canonicalFilePath());
            // Flags of 0 create the attribute or replace its value; here the newer mark gives way
            // to one holding the bare path.
            ASSERT_EQ(::setxattr(QFile::encodeName(output).constData(), "user.lumivo.input", mark.constData(), size_t(mark.size()), 0), 0);
            return;
        }
        }
    };

    // The channel that gets the input again: the same one, unless the case is a restart.
    MarkChannel* second = channel;
    QSharedPointer<Job> again;
    if (c.resent == Resent::BeforeTheChange) {
        channel->addPath(input);
        // The output name is chosen here, while the file is still the server's own. The check has
        // to be made again when the job ends, or the change that follows would be written over.
        again = channel->nextJob();
        change();
    } else {
        change();
        if (c.resent == Resent::AfterARestart) {
            second = addMarkChannel(QStringLiteral("After a restart"));
            second->setEnabled(true);
        }
        second->addPath(input);
        again = second->nextJob();
    }
    ASSERT_TRUE(again);
    succeedWith(again, "second correction");

    QMap<QString, QByteArray> found;
    for (const QString& name : QDir(path("out")).entryList(QDir::Files))
        found.insert(name, readFile(QStringLiteral("out/") + name));
    // Only the beginning of the message is counted, without the new name, which the test does not
    // prescribe.
    const int fallbacks = logger.count(QStringLiteral("Output name '%1' is already used by another input; '%2' is written as ")
                                           .arg(path("out/a.jpg"), input));
    if (c.change == UserChange::None) {
        // The opposite case: an output nobody touched is replaced under its own name, and no
        // second file appears.
        EXPECT_EQ(found, (QMap<QString, QByteArray>{{QStringLiteral("a.jpg"), "second correction"}}));
        EXPECT_EQ(fallbacks, 0) << logger.all().toStdString();
        return;
    }
    ASSERT_EQ(found.size(), 2) << logger.all().toStdString();
    EXPECT_EQ(found.value(QStringLiteral("a.jpg")), users);
    // With the user's file taken out, the remaining entry must be the new correction, and its name
    // is the one the log has to give.
    found.remove(QStringLiteral("a.jpg"));
    EXPECT_EQ(found.first(), QByteArray("second correction"));
    EXPECT_TRUE(logger.has(QStringLiteral("is written as '%1' - Msg1220").arg(path(QStringLiteral("out/") + found.firstKey()))))
        << logger.all().toStdString();
    // Exactly one line, even where the name was first chosen before the change and had to be
    // chosen again.
    EXPECT_EQ(fallbacks, 1) << logger.all().toStdString();
}

// The two untouched rows guard against the simple way of passing the others, which would be to
// give each repeated input a new name.
INSTANTIATE_TEST_SUITE_P(
    Changes, TargetUserOutputs,
    ::testing::Values(UserOutputCase{"untouched_same_run", UserChange::None, Resent::AfterTheChange},
                      UserOutputCase{"untouched_after_a_restart", UserChange::None, Resent::AfterARestart},
                      UserOutputCase{"moved_over_same_run", UserChange::MovedOver, Resent::AfterTheChange},
                      UserOutputCase{"moved_over_while_the_job_is_queued", UserChange::MovedOver, Resent::BeforeTheChange},
                      UserOutputCase{"moved_over_after_a_restart", UserChange::MovedOver, Resent::AfterARestart},
                      UserOutputCase{"edited_same_run", UserChange::EditedInPlace, Resent::AfterTheChange},
                      UserOutputCase{"edited_while_the_job_is_queued", UserChange::EditedInPlace, Resent::BeforeTheChange},
                      UserOutputCase{"edited_after_a_restart", UserChange::EditedInPlace, Resent::AfterARestart},
                      UserOutputCase{"edited_to_the_same_size", UserChange::EditedSameSize, Resent::AfterARestart},
                      UserOutputCase{"marked_by_an_older_server", UserChange::MarkedByAnOlderServer, Resent::AfterARestart}),
    [](const auto& info) { return std::string(info.param.name); });

// The mark goes with every copy that keeps attributes: it names no folder of the server's.
TEST_F(Target, NoOutputAttributeHoldsTheInputsPath)
{
    writeFile("probe");
    if (::setxattr(QFile::encodeName(path("probe")).constData(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
    MarkChannel* channel = started();
    const QString input = path("shoot/day one/a.jpg");
    writeFile(input, "photograph");
    channel->addPath(input);
    QSharedPointer<Job> job = channel->nextJob();
    ASSERT_TRUE(job);
    succeed(job);
    ASSERT_EQ(job->status(), Job::Status::Succeeded) << logger.all().toStdString();
    const QByteArray output = QFile::encodeName(path("out/a.jpg"));
    char names[4096];
    // Returns the names one after another, each ended by a zero byte, or -1 on an error. Requiring
    // more than 0 covers both an error and an output without a mark.
    const ssize_t length = ::listxattr(output.constData(), names, sizeof names);
    ASSERT_GT(length, 0) << "the output carries no mark";
    int marks = 0;
    // Steps over the name and its closing zero byte to reach the next one.
    for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
        char value[4096];
        const ssize_t n = ::getxattr(output.constData(), name, value, sizeof value);
        ASSERT_GE(n, 0) << name;
        // The value has no closing zero byte, so the length returned must be used to build the
        // byte array.
        const QByteArray bytes(value, int(n));
        ++marks;
        // Looks for the full path as well as for parts of it, so that a mark holding a shortened
        // or relative path is found too.
        for (const QString& part : {path("shoot"), QStringLiteral("shoot/day one"), QStringLiteral("day one/a.jpg"), dir.path()})
            EXPECT_FALSE(bytes.contains(QFile::encodeName(part))) << name << " holds " << bytes.toStdString();
    }
    EXPECT_GT(marks, 0);
    // Still the input's own output: sent again, it replaces it under the same name.
    channel->addPath(input);
    QSharedPointer<Job> again = channel->nextJob();
    ASSERT_TRUE(again);
    // The mark must still identify the input without spelling out its path, or this output would
    // count as another's and the name would fall back.
    EXPECT_EQ(again->outputFilePath(), path("out/a.jpg"));
}

// n1 finds x.jpg belonging to n2 and goes back to its own x.jpg.jpg, which is logged as a fallback
// again. The spelling with ".." leads to the same file and the same result. n3 owns neither name
// and gets the next free one, x.jpg (2).jpg. keep.jpg was not written by a job, so an input of
// that name must leave it alone.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TargetAfterRestart,
    ::testing::Values(RestartCase{"the_input_that_fell_back_keeps_its_name", "n1/x.jpg", "out/x.jpg.jpg", true},
                      RestartCase{"the_same_file_under_another_spelling", "n1/../n1/x.jpg", "out/x.jpg.jpg", true},
                      RestartCase{"the_first_input_replaces_its_output", "n2/x.jpg", "out/x.jpg", false},
                      RestartCase{"a_third_input_of_that_name", "n3/x.jpg", "out/x.jpg (2).jpg", true},
                      RestartCase{"a_users_file_is_not_written_over", "u/keep.jpg", "out/keep.jpg.jpg", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
