// The channel manager: FIFO picks across channels, names, the channel list operations, laps,
// pausing everything, and jobs that outlive their channel.

#include "channels/Job.h"
#include "channels/MarkJob.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "support/ChannelFixture.h"

#include <QSettings>
#include <QSignalSpy>

#include <vector>

namespace {

class Manager : public ChannelFixture {};

TEST_F(Manager, TheHelperChannelIsFirstHiddenAndNotPersistent)
{
    // The helper is there before a test adds a channel, so positions and counts further down are
    // one higher than the number of channels added.
    ASSERT_EQ(manager.channels().size(), 1);
    Channel* helper = manager.helperChannel();
    EXPECT_EQ(manager.channels().first(), helper);
    EXPECT_FALSE(helper->isVisible());
    EXPECT_FALSE(helper->isPersistent());
    EXPECT_FALSE(helper->isLoggingEnabled());
    EXPECT_EQ(helper->presetGroup(), QStringLiteral("Lumivo Primora"));
    // The name has to be a UUID: QUuid is null when its text cannot be parsed as one.
    EXPECT_TRUE(QUuid(helper->name()).isNull() == false);
}

TEST_F(Manager, EqualEntranceTimesGoToTheEarlierChannel)
{
    MarkChannel* first = addMarkChannel(QStringLiteral("First"));
    MarkChannel* second = addMarkChannel(QStringLiteral("Second"));
    first->setEnabled(true);
    second->setEnabled(true);
    writeFile("a/1.jpg");
    writeFile("b/1.jpg");
    // The second channel gets its file first, so a pick that followed the order of adding would
    // give the wrong channel.
    second->addPath(path("b/1.jpg"));
    first->addPath(path("a/1.jpg"));
    // Batches made in the same millisecond tie; make the tie explicit.
    second->peekNextJob()->setQueueEntrance(first->peekNextJob()->queueEntrance());
    // With equal times the position in the channel list decides, and First was appended before
    // Second.
    QSharedPointer<Job> job = manager.nextJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->channel(), first);
    EXPECT_TRUE(logger.has(QStringLiteral("Next image starting: '%1' - Msg1001").arg(QDir::toNativeSeparators(path("a/1.jpg")))));
    // The first job was handed out and is not on a worker yet (set aside, say): it must not end
    // the pick at its channel.
    QSharedPointer<Job> next = manager.nextJob();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), second);
    // Both files have been handed out, so the pick returns a null pointer and does not offer a job
    // twice.
    EXPECT_FALSE(manager.nextJob());
}

TEST_F(Manager, TheEarliestEntranceWinsAcrossChannels)
{
    MarkChannel* first = addMarkChannel(QStringLiteral("First"));
    MarkChannel* second = addMarkChannel(QStringLiteral("Second"));
    first->setEnabled(true);
    second->setEnabled(true);
    writeFile("a/1.jpg");
    writeFile("b/1.jpg");
    first->addPath(path("a/1.jpg"));
    second->addPath(path("b/1.jpg"));
    // peekNextJob shows the waiting job without taking it, so the new time counts in the pick
    // below. Second is now five seconds ahead although it is later in the list and was fed later.
    second->peekNextJob()->setQueueEntrance(first->peekNextJob()->queueEntrance().addSecs(-5));
    EXPECT_EQ(manager.nextJob()->channel(), second);
}

TEST_F(Manager, NewNamesAvoidEveryExistingName)
{
    addMarkChannel(QStringLiteral("New channel"));
    addMarkChannel(QStringLiteral("New channel 1"));
    // An empty wish falls back to "New channel". That name and the one with 1 are taken, so the
    // first free number is 2.
    EXPECT_EQ(manager.newUnusedChannelName(QString()), QStringLiteral("New channel 2"));
    // A name that is still free comes back without a number.
    EXPECT_EQ(manager.newUnusedChannelName(QStringLiteral("Other")), QStringLiteral("Other"));
}

TEST_F(Manager, AUniqueChannelGetsTheNextNumberAndItsFolders)
{
    // The base folder under which the new channel's own folders are made.
    QSettings().setValue(QStringLiteral("channelDefaultPath"), path("base"));
    addMarkChannel(QStringLiteral("X"));
    addMarkChannel(QStringLiteral("X 2"));
    auto* channel = new WatchChannel;
    channel->setName(QStringLiteral("X"));
    manager.appendEnsureUniqueChannel(channel);
    // "X" and "X 2" are both taken, so the channel becomes "X 3". The folders must be derived
    // after the renaming, or they would end up under base/X.
    EXPECT_EQ(channel->name(), QStringLiteral("X 3"));
    EXPECT_EQ(channel->watchedDirectory(), path("base/X 3/input"));
    EXPECT_TRUE(exists("base/X 3/output"));
    // A null channel has to be accepted without a crash.
    manager.appendEnsureUniqueChannel(nullptr);
    // QSettings outlives the test, so the value is removed to keep it from other tests. The checks
    // above are EXPECTs, which do not return early and skip this line.
    QSettings().remove(QStringLiteral("channelDefaultPath"));
}

TEST_F(Manager, SetChannelsKeepsTheFirstHundred)
{
    QList<Channel*> channels;
    // Twenty more than the limit, named c0 to c119, so that the names tell which ones were kept.
    for (int i = 0; i < 120; ++i) {
        auto* c = new MarkChannel;
        c->setName(QStringLiteral("c%1").arg(i));
        channels << c;
    }
    QSignalSpy count(&manager, &ChannelManager::channelCountChanged);
    manager.setChannels(channels);
    // The whole replacement is announced once, not once per channel.
    ASSERT_EQ(count.count(), 1);
    // The 100 channels kept plus the helper, which the limit does not count.
    EXPECT_EQ(count.first().at(0).toInt(), 101);
    EXPECT_TRUE(logger.has(QStringLiteral("Too many channels found. Keeping the first 100 - Err1001")));
    // Index 0 is the helper and c0 sits at 1, so c99 at index 100 is the last one kept.
    EXPECT_EQ(manager.channels().at(100)->name(), QStringLiteral("c99"));
}

TEST_F(Manager, PausingOneChannelAnnouncesTheCloudState)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    // The spies are attached after the channel was enabled, so they record only what pausing it
    // sends.
    QSignalSpy cloud(&manager, &ChannelManager::extraCloudWorkersEnabledChanged);
    QSignalSpy ggr(&manager, &ChannelManager::ggrEnabledChanged);
    channel->setEnabled(false);
    EXPECT_EQ(cloud.count(), 1);
    EXPECT_EQ(ggr.count(), 1);
    EXPECT_FALSE(cloud.first().at(0).toBool());
}

TEST_F(Manager, LapsSumOverChannels)
{
    MarkChannel* a = addMarkChannel(QStringLiteral("A"));
    MarkChannel* b = addMarkChannel(QStringLiteral("B"));
    a->countProcessedJob();
    b->countProcessedJob();
    b->countProcessedJob();
    // One job from A and two from B make 3. Reading the lap also starts a new one, hence the 0 on
    // the second call.
    EXPECT_EQ(manager.processedJobCountLap(), 3);
    EXPECT_EQ(manager.processedJobCountLap(), 0);
}

TEST_F(Manager, PauseAllLeavesTheHelperRunning)
{
    MarkChannel* channel = addMarkChannel();
    manager.enableAllChannels();
    EXPECT_TRUE(channel->isEnabled());
    // Checked before pausing as well, so the last line proves that the helper was left running and
    // not merely that it was started.
    EXPECT_TRUE(manager.helperChannel()->isEnabled());
    manager.disableAllChannels();
    EXPECT_FALSE(channel->isEnabled());
    EXPECT_TRUE(manager.helperChannel()->isEnabled());
}

TEST_F(Manager, AJobOutlivesItsDeletedChannelSafely)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/a.jpg");
    channel->addPath(path("in/a.jpg"));
    QSharedPointer<Job> job = manager.nextJob();
    ASSERT_TRUE(job);
    // This drops the channel while the shared pointer held here keeps the job alive. The job then
    // has to report a null channel, not a dangling one.
    manager.setChannels({});
    EXPECT_EQ(job->channel(), nullptr);
    job->processing();
    JobAssignmentMessage message;
    job->toJobAssignmentMessage(message);
    // The test plays the worker: the assignment names the file where the result is expected, and
    // it must be written before succeed() moves it to the output folder.
    writeFile(message.outputFile(), "corrected");
    job->succeed();   // logs and moves with no channel to report to
    EXPECT_EQ(job->status(), Job::Status::Succeeded);
    EXPECT_EQ(readFile("out/a.jpg"), QByteArray("corrected"));
}

TEST_F(Manager, APdfJobThatGetsNoBatchFailsCleanly)
{
    MarkChannel* channel = addMarkChannel();
    channel->setEnabled(true);
    writeFile("in/doc.pdf");
    channel->addPath(path("in/doc.pdf"));
    QSharedPointer<Job> job = manager.nextJob();
    ASSERT_TRUE(job);
    job->processing();
    JobStatusMessage unpacked(job->id(), JobStatusMessage::Status::PdfUnpacked);
    // This image is never written to disk, so there is nothing the helper could correct and the
    // PDF job has to fail instead of waiting.
    unpacked.setUnpackedImages({path("tmp/missing-1.jpg")});
    job->processMessage(&unpacked);
    EXPECT_EQ(job->status(), Job::Status::Failed);
    // The job stays in its unpacking phase, because it moves on to repacking only once its images
    // are queued.
    EXPECT_TRUE(job->isPdfUnpackJob());
    EXPECT_TRUE(logger.has(QStringLiteral("could not be queued for correction")));
}

TEST_F(Manager, APdfJobIsRepackedAfterTheHelperCorrectedItsImages)
{
    MarkChannel* channel = addMarkChannel();
    // This starts the helper as well as the channel; the helper is the one that takes the unpacked
    // images.
    manager.enableAllChannels();
    writeFile("in/doc.pdf");
    writeFile("tmp/p1.jpg", "page");
    channel->addPath(path("in/doc.pdf"));
    QSharedPointer<Job> job = manager.nextJob();
    job->processing();
    JobStatusMessage unpacked(job->id(), JobStatusMessage::Status::PdfUnpacked);
    unpacked.setUnpackedImages({path("tmp/p1.jpg")});
    job->processMessage(&unpacked);
    EXPECT_EQ(job->status(), Job::Status::PdfUnpacked);
    // From here on the same job stands for the repack, which waits until the images are done.
    EXPECT_FALSE(job->isPdfUnpackJob());
    manager.disableAllChannels();   // the helper keeps going
    QSharedPointer<Job> image = manager.nextJob();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->channel(), manager.helperChannel());
    // The image's output is the unpacked file itself, so the correction replaces the page in place
    // and the repack finds it under the same name.
    EXPECT_EQ(image->outputFilePath(), path("tmp/p1.jpg"));
    image->processing();
    JobAssignmentMessage message;
    image->toJobAssignmentMessage(message);
    writeFile(message.outputFile(), "corrected page");
    image->succeed();
    // The status is polled, so the PDF job may learn of its finished image after succeed() has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return job->status() == Job::Status::PdfImagesDone; }));
    EXPECT_EQ(readFile("tmp/p1.jpg"), QByteArray("corrected page"));
}

// An image the helper rejects stays in the PDF as it was, and the PDF's line counts it: a PDF with
// images left uncorrected is never reported as if every image had been corrected.
struct RejectedImagesCase {
    const char* what;
    // In page order: the first entry belongs to p1.jpg, the second to p2.jpg.
    std::vector<bool> corrected;     // per unpacked image: corrected, or rejected by the helper
    int workerSkipped;               // what the worker's repack reports
    // Relative names; the test puts them through path() before comparing.
    QStringList repacked;            // the files handed to the repack
    // Usually the rejected images plus workerSkipped, but when all were rejected, the images the
    // worker skipped are already among them.
    int reported;                    // the count of images left unchanged
};

class PdfRejectedImages : public ChannelFixture, public ::testing::WithParamInterface<RejectedImagesCase> {};

TEST_P(PdfRejectedImages, AreLeftUnchangedAndCounted)
{
    const RejectedImagesCase c = GetParam();
    MarkChannel* channel = addMarkChannel();
    manager.enableAllChannels();
    // Named so that a line filled in two steps would fill the count into the name.
    writeFile("in/d%1c.pdf");
    QStringList unpacked;
    for (size_t i = 0; i < c.corrected.size(); ++i) {
        unpacked << path(QStringLiteral("tmp/p%1.jpg").arg(i + 1));
        writeFile(QStringLiteral("tmp/p%1.jpg").arg(i + 1), "page");
    }
    channel->addPath(path("in/d%1c.pdf"));
    QSharedPointer<Job> job = manager.nextJob();
    ASSERT_TRUE(job);
    job->processing();
    JobStatusMessage unpackedMessage(job->id(), JobStatusMessage::Status::PdfUnpacked);
    unpackedMessage.setUnpackedImages(unpacked);
    job->processMessage(&unpackedMessage);
    ASSERT_EQ(job->status(), Job::Status::PdfUnpacked) << c.what;
    // The helper hands out the images in the order they were unpacked, so each entry meets its own
    // image. The PDF job itself must not turn up before they are finished.
    for (bool corrected : c.corrected) {
        QSharedPointer<Job> image = manager.nextJob();
        ASSERT_TRUE(image) << c.what;
        ASSERT_EQ(image->channel(), manager.helperChannel()) << c.what;
        image->processing();
        if (corrected) {
            JobAssignmentMessage message;
            image->toJobAssignmentMessage(message);
            writeFile(message.outputFile(), "corrected page");
            image->succeed();
        } else {
            // A rejected image writes no result, so the unpacked file still holds the uncorrected
            // page.
            image->reject();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return job->status() == Job::Status::PdfImagesDone; })) << c.what;
    QStringList repacked;
    for (const QString& name : c.repacked)
        repacked << path(name);
    // Rejected images are left out of the repack, so with p2 rejected only p1 and p3 are handed
    // over. If every image was rejected, all files stay in the list.
    EXPECT_EQ(job->packFiles(), repacked) << c.what;
    for (const QString& file : unpacked)
        EXPECT_EQ(QFile::exists(file), repacked.contains(file)) << c.what << " " << file.toStdString();

    QSharedPointer<Job> repack = manager.nextJob();
    // The repack is no new job: the same object enters the queue a second time and is assigned
    // again, now with the files to pack.
    ASSERT_EQ(repack, job) << c.what;
    job->processing();
    JobAssignmentMessage assignment;
    job->toJobAssignmentMessage(assignment);
    EXPECT_EQ(assignment.packFiles(), repacked) << c.what;
    writeFile(assignment.outputFile(), "repacked pdf");
    JobStatusMessage done(job->id(), JobStatusMessage::Status::Succeeded);
    // The worker's own count travels in the status message, which is why the job is finished
    // through processMessage here and not by calling succeed().
    done.setPdfSkippedImageCount(c.workerSkipped);
    job->processMessage(&done);
    EXPECT_EQ(job->status(), Job::Status::Succeeded) << c.what;
    EXPECT_EQ(job->skippedExtractedImageCount(), c.reported) << c.what;
    // Both values go into one arg() call. Chained calls would put the name in first and then
    // replace the %1 inside it, giving "d1c.pdf" and leaving %2 unfilled.
    EXPECT_TRUE(logger.has(QStringLiteral("'%1' contains %2 image(s) we could not correct; they were left unchanged - Msg1111")
                               .arg(path("in/d%1c.pdf"), QString::number(c.reported))))
        << c.what << logger.all().toStdString();
}

// The first case counts one rejected image. The second adds one the worker skipped, 1 + 1 = 2. In
// the third both images were rejected and both files are packed, so the skipped one is already
// counted and the result is 2, not 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfRejectedImages,
    ::testing::Values(
        RejectedImagesCase{"one of three rejected", {true, false, true}, 0, {"tmp/p1.jpg", "tmp/p3.jpg"}, 1},
        RejectedImagesCase{"rejected beside one the repack could not use", {true, false, true}, 1,
                           {"tmp/p1.jpg", "tmp/p3.jpg"}, 2},
        RejectedImagesCase{"every image rejected, some also unusable", {false, false}, 1, {"tmp/p1.jpg", "tmp/p2.jpg"}, 2}));

}  // namespace
