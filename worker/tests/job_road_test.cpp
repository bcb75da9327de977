// The road of one job inside an ImageCorrectionWorker built by the test, linked to a real local
// server, with the cloud steps scripted: the cloud's outcomes and the job's temporary files.

#include "ImageCorrectionWorker.h"
#include "ScriptedCloud.h"
#include "ServerEnd.h"
#include "WorkerFixtures.h"
#include "WorkerTestEnvironment.h"

#include "TestImages.h"
#include "pdf_fixtures.h"

#include "testsupport/TestPhotos.h"


#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

namespace {

using Codes = std::vector<std::string>;
using namespace workerfixtures;

// Fixture that calls processImage directly in the test process while the worker's statuses still
// travel over the local socket to m_server. A test scripts results through m_cloud, calls run()
// and compares the messages, the recorded cloud calls and the files left behind.
class JobRoadTest : public WorkerTestBase
{
protected:
    void SetUp() override
    {
        WorkerTestBase::SetUp();
        m_worker = std::make_unique<ImageCorrectionWorker>();
        auto cloud = std::make_unique<ScriptedCloud>();
        // Ownership moves to the worker with setRemoteWorker; this plain pointer stays for
        // scripting the steps and reading their record, and is valid only while m_worker lives.
        m_cloud = cloud.get();
        m_worker->setRemoteWorker(std::move(cloud));
        m_worker->connectToServer(m_server->name(), QStringLiteral("token"));
        // Two messages reach the server on connecting, before any job. Waiting for both keeps them
        // out of the range that run() measures, so codes(from) can start at W1.
        ASSERT_TRUE(m_server->waitForMessageCount(2));
    }

    void TearDown() override
    {
        // The worker goes first, so its end of the link closes while the server end still exists.
        // The scripted cloud goes with it, and m_cloud must not be used afterwards.
        m_worker.reset();
        m_server.reset();
    }

    // Jobs of one test share a single output path, so an output left by one job is still there for
    // the next. The key set here shows up as "key:k-123" in the cloud's calls.
    JobAssignmentMessage job(const QString& input) const
    {
        JobAssignmentMessage j = workertest::testJob(input, path("out/result.jpg"));
        j.setCloudApiKey(QStringLiteral("k-123"));
        return j;
    }

    // Runs the job in the worker and waits until the server end has its Idle.
    size_t run(JobAssignmentMessage& j)
    {
        // Taken before the job starts: the server end keeps the messages of earlier jobs, and an
        // old W0 in the searched range would end the wait at once.
        const size_t from = m_server->messages().size();
        m_worker->processImage(j);
        EXPECT_TRUE(m_server->waitForIdleAfter(from));
        EXPECT_EQ(m_worker->status(), ImageCorrectionWorker::Status::Idle);
        return from;
    }

    // QDir::Files leaves out sockets, which on Unix need QDir::System, so the server's own socket
    // in this folder is not mistaken for a file the job left.
    QStringList tempFiles() const { return QDir(tmp()).entryList(QDir::Files); }

    std::unique_ptr<ImageCorrectionWorker> m_worker;
    ScriptedCloud* m_cloud = nullptr;
};

} // namespace

// The upscale is the only cloud step asked for, and it fails after leaving a file and a log line.
// The failure status has to carry the step's own details, and the job still has to clean up.
TEST_F(JobRoadTest, AFailedUpscaleReportsTheCloudsTextFlagsAndStatusUrl)
{
    const QString input = path("in/photo.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    m_cloud->upscale.result.errorKind = CloudCorrectionSteps::NetworkError;
    m_cloud->upscale.result.errorString = "Network error while waiting for the job to complete - Err1335";
    m_cloud->upscale.result.statusUrl = "https://cloud.example/status/7";
    // A result file the step made before failing is the job's to remove.
    m_cloud->upscale.result.outputFile = tmp() + "/FRRemote_abc123.jpg";
    // ScriptedCloud writes the file only when both its path and its bytes are set, so without
    // these bytes the empty folder checked below would prove nothing.
    m_cloud->upscale.outputBytes = "partial";
    m_cloud->upscale.logLine = "Uploading starts: 'photo.jpg'";

    JobAssignmentMessage j = job(input);
    j.setAiUpscaleEnabled(true);
    const size_t from = run(j);
    // Busy, the Processing status that opens the job, a second Processing status carrying the
    // scripted log line, the failure, then Idle. Where no log line is sent, the second J2 is
    // absent.
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J2", "J4", "W0"}));
    EXPECT_EQ(m_server->logLines(from), QStringList{"Uploading starts: 'photo.jpg'"});
    const JobStatusMessage* status = m_server->lastJobStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->errorString(), m_cloud->upscale.result.errorString);
    EXPECT_TRUE(status->hasNetworError());
    EXPECT_FALSE(status->hasBgFileNotAvailableError());
    EXPECT_EQ(status->remoteStatusUrl(), "https://cloud.example/status/7");
    EXPECT_EQ(m_cloud->calls, (QStringList{"key:k-123", "upscale"}));
    EXPECT_EQ(m_cloud->upscaleInput, input);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    EXPECT_EQ(readFile(input), bytes(photo("coffee.jpg").bytes));
}

// The checks that pass a file through unchanged decide on the user's photograph: an enlarged
// image the correction cannot take is the upscale's failure, never a reason to skip the job.
TEST_F(JobRoadTest, AnUpscaleResultTheCorrectionCannotTakeFailsTheJob)
{
    // The first two rows are refused for their colour model, the last two for holding 3 and 2
    // images, a count the error text has to repeat.
    const struct {
        const char* name;
        QByteArray result;
        QString error;   // %1 is the input
    } results[] = {
        {"cmyk", bytes(testimages::cmykJpeg(64, 48)),
         "The AI upscale result of '%1' is no RGB image and cannot be corrected - Err1345"},
        {"grey", bytes(testimages::grayJpeg(64, 48)),
         "The AI upscale result of '%1' is no RGB image and cannot be corrected - Err1345"},
        {"pages", bytes(testimages::tiffOfPages(3)),
         "The AI upscale result of '%1' holds 3 images and cannot be corrected - Err1345"},
        {"frames", bytes(testimages::gifOfImages(2)),
         "The AI upscale result of '%1' holds 2 images and cannot be corrected - Err1345"},
    };
    // Named so that a line filled in two steps would fill the count into the name.
    const QString input = path("in/p%1x.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        // One worker and one scripted cloud serve all rows, and each job sets its key again, so
        // without clearing, the second row would find four entries instead of two.
        m_cloud->calls.clear();
        m_cloud->upscale.result.success = true;
        // The name ends in .jpg for the TIFF and GIF rows too, so the image count in the expected
        // error cannot come from the suffix.
        m_cloud->upscale.result.outputFile = tmp() + "/FRRemote_up0001.jpg";
        m_cloud->upscale.result.statusUrl = "https://cloud.example/upscale/3";
        m_cloud->upscale.outputBytes = r.result;
        // The later cloud step is set to succeed and the job asks for background removal, so a
        // missing "job" call below means the worker stopped after the upscale.
        m_cloud->corrections.result.success = true;

        JobAssignmentMessage j = job(input);
        j.setAiUpscaleEnabled(true);
        j.setRemoveBackground(true);
        const size_t from = run(j);
        EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J4", "W0"}));
        const JobStatusMessage* status = m_server->lastJobStatus();
        ASSERT_TRUE(status);
        // One arg() call replaces the single %1 with the whole path and does not look at the
        // inserted text, so "p%1x.jpg" survives. Chaining a second arg(3) for the page count would
        // turn it into "p3x.jpg".
        EXPECT_EQ(status->errorString(), r.error.arg(input));
        EXPECT_FALSE(status->hasNetworError());
        EXPECT_EQ(status->remoteStatusUrl(), "https://cloud.example/upscale/3");
        EXPECT_EQ(m_cloud->calls, (QStringList{"key:k-123", "upscale"}));
        EXPECT_FALSE(QFileInfo::exists(j.outputFile()));
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
        EXPECT_EQ(readFile(input), bytes(photo("coffee.jpg").bytes));
    }
}

// A greyscale photograph is upscaled like any other; the image the correction would take then
// decides: a greyscale enlargement is skipped, the original kept and named, and a colour one is
// corrected.
TEST_F(JobRoadTest, AGreyscaleInputIsUpscaledAndThenSkippedOrCorrected)
{
    const struct {
        const char* name;
        QByteArray upscaled;
        // Index 2 holds the outcome, J7 for the skipped job and J3 for the corrected one; the
        // checks further down branch on it.
        Codes codes;
    } results[] = {
        {"grey", bytes(testimages::grayJpeg(128, 96)), {"W1", "J2", "J7", "W0"}},
        {"colour", bytes(photo("coffee.jpg").bytes), {"W1", "J2", "J3", "W0"}},
    };
    const QString input = path("in/grey.jpg");
    const QByteArray grey = bytes(testimages::grayJpeg(64, 48));
    ASSERT_TRUE(writeFile(input, grey));
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        m_cloud->calls.clear();
        m_cloud->upscale.result.success = true;
        m_cloud->upscale.result.outputFile = tmp() + "/FRRemote_up0002.jpg";
        m_cloud->upscale.outputBytes = r.upscaled;

        JobAssignmentMessage j = job(input);
        j.setAiUpscaleEnabled(true);
        const size_t from = run(j);
        EXPECT_EQ(m_server->codes(from), r.codes);
        EXPECT_EQ(m_cloud->calls, (QStringList{"key:k-123", "upscale"}));
        EXPECT_EQ(m_cloud->upscaleInput, input);
        if (r.codes[2] == "J7") {
            // lastJobStatus() passes over texts of Processing statuses only, so this J7 is
            // returned although it carries one. The text names the user's input, not the temporary
            // enlargement.
            EXPECT_EQ(m_server->lastJobStatus()->logMessage(),
                      QStringLiteral("Skipping non-RGB image, keeping original: '%1'").arg(input));
            EXPECT_FALSE(QFileInfo::exists(j.outputFile()));
        } else {
            // The input is 64 by 48, so an output of 600 by 400 shows that the correction read the
            // scripted enlargement and not the original.
            const QImage written(j.outputFile());
            EXPECT_EQ(written.size(), QSize(600, 400)) << "the enlarged image, corrected";
        }
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
        EXPECT_EQ(readFile(input), grey);
        // The rows share the output path, and a leftover would break the check that a skipped job
        // writes nothing. After a skip there is no file, and remove() just returns false.
        QFile::remove(j.outputFile());
    }
}

TEST_F(JobRoadTest, NoCloudStepAfterAFailedCorrectionAndNoIntermediateLeft)
{
    // A JPEG whose frame header says RGB but whose data ends there: the correction cannot read it.
    const QString input = path("in/broken.jpg");
    QByteArray broken = bytes(photo("coffee.jpg").bytes).left(700);
    ASSERT_TRUE(writeFile(input, broken));
    // A cloud step would succeed if it were called, so the failure below can only come from the
    // worker's own handling of the file.
    m_cloud->corrections.result.success = true;

    JobAssignmentMessage j = job(input);
    // Even with the correction switched off the worker has to read the image before the cloud may
    // have it, which is where the cut data fails.
    j.setUseCorrection(false);
    j.setRemoveBackground(true);
    const size_t from = run(j);
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    const JobStatusMessage* status = m_server->lastJobStatus();
    ASSERT_TRUE(status);
    // The beginning and end of the text are checked separately, leaving the status number between
    // them open except for its minus sign.
    EXPECT_TRUE(status->errorString().startsWith("Image processing failed with status -")) << status->errorString().toStdString();
    EXPECT_TRUE(status->errorString().endsWith(QStringLiteral(" for '%1': JPEG: premature end of data - Err1326").arg(input)))
        << status->errorString().toStdString();
    // Not even the key is recorded, unlike in the upscale tests, where setting the key is the
    // first entry.
    EXPECT_TRUE(m_cloud->calls.isEmpty()) << m_cloud->calls.join(", ").toStdString();
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(j.outputFile()));
}

TEST_F(JobRoadTest, AMissingInputFailsBeforeAnyCloudStep)
{
    JobAssignmentMessage j = job(path("in/missing.jpg"));
    j.setAiUpscaleEnabled(true);
    j.setRemoveGlassesGlare(true);
    const size_t from = run(j);
    // The opening J2 goes out before the input is found missing, so this early failure still shows
    // the full sequence from Busy to Idle.
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    EXPECT_TRUE(m_server->lastJobStatus()->errorString().endsWith("Err1321"));
    EXPECT_TRUE(m_cloud->calls.isEmpty());
}

TEST_F(JobRoadTest, TheCloudWorksOnTheCorrectedIntermediateAndItsResultBecomesTheOutput)
{
    // A suffix the platform does not write: the intermediate is a ".jpg" from the start.
    const QString input = path("in/photo.jpe");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    // A re-encoded copy differs from the input's bytes, so the comparison with the output below
    // can tell the cloud's result from a copy of the input.
    const QByteArray cloudImage = bytes(reencoded(photo("coffee.jpg"), 1, 2, 80).bytes);
    m_cloud->corrections.result.success = true;
    m_cloud->corrections.result.outputFile = tmp() + "/FRRemote_c0ffee.jpg";
    m_cloud->corrections.result.statusUrl = "https://cloud.example/status/9";
    // Two different numbers, so that swapping the count and the total on the way to the server
    // would show.
    m_cloud->corrections.result.removeGlaresCount = 2;
    m_cloud->corrections.result.removeGlaresTotalCount = 3;
    m_cloud->corrections.outputBytes = cloudImage;
    m_cloud->corrections.logLine = "Uploading starts: 'photo.jpe'";

    JobAssignmentMessage j = job(input);
    j.setRemoveBackground(true);
    const size_t from = run(j);
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J2", "J3", "W0"}));
    const JobStatusMessage* status = m_server->lastJobStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->remoteStatusUrl(), "https://cloud.example/status/9");
    EXPECT_EQ(status->getRemoveGlaresCount(), 2);
    EXPECT_EQ(status->getRemoveGlaresTotalCount(), 3);
    EXPECT_EQ(m_cloud->calls, (QStringList{"key:k-123", "job"}));
    // By the time of the cloud step the job's input path points to the intermediate in the
    // temporary folder, not to the user's file, and its suffix is .jpg instead of .jpe.
    EXPECT_TRUE(m_cloud->correctionsInput.startsWith(tmp() + "/FR_")) << m_cloud->correctionsInput.toStdString();
    EXPECT_TRUE(m_cloud->correctionsInput.endsWith(".jpg")) << m_cloud->correctionsInput.toStdString();
    EXPECT_TRUE(m_cloud->correctionsInputExisted) << "the cloud reads the file the correction wrote";
    // The user's file name travels separately, because the input path no longer contains it once
    // the intermediate has taken its place.
    EXPECT_EQ(m_cloud->correctionsOriginalName, "photo.jpe");
    // Equal bytes mean the cloud's file becomes the output as it is, without being encoded again.
    EXPECT_EQ(readFile(j.outputFile()), cloudImage);
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    EXPECT_EQ(readFile(input), bytes(photo("coffee.jpg").bytes));
}

TEST_F(JobRoadTest, AFailedCloudStepFailsTheJobWithItsFlagsAndLeavesNoFile)
{
    const QString input = path("in/photo.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    // Each row pairs an error kind with the two flags the server should see: one flag for each of
    // the first two kinds, none for the last.
    const struct {
        int errorKind;
        bool network, background;
    } kinds[] = {{CloudCorrectionSteps::BackgroundFileUnavailable, false, true},
                 {CloudCorrectionSteps::NetworkError, true, false},
                 {CloudCorrectionSteps::NoErrorKind, false, false}};
    for (const auto& k : kinds) {
        m_cloud->corrections.result.errorKind = k.errorKind;
        // The text stays the same for all three kinds, even the network one, so the flags checked
        // below must follow errorKind and not the wording.
        m_cloud->corrections.result.errorString = "Background image file is no longer available - Err1342";
        m_cloud->corrections.result.statusUrl = "https://cloud.example/status/4";
        m_cloud->corrections.result.outputFile = tmp() + "/FRRemoteSkip_abcdef.jpg";
        // The step leaves a file although it fails. Together with the intermediate of the
        // correction, that makes two temporary files the job has to remove.
        m_cloud->corrections.outputBytes = "left behind";
        JobAssignmentMessage j = job(input);
        j.setRemoveBackground(true);
        const size_t from = run(j);
        EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J4", "W0"})) << k.errorKind;
        const JobStatusMessage* status = m_server->lastJobStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->errorString(), m_cloud->corrections.result.errorString);
        EXPECT_EQ(status->hasNetworError(), k.network) << k.errorKind;
        EXPECT_EQ(status->hasBgFileNotAvailableError(), k.background) << k.errorKind;
        EXPECT_EQ(status->remoteStatusUrl(), "https://cloud.example/status/4");
        EXPECT_FALSE(QFileInfo::exists(j.outputFile()));
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
    }
}

TEST_F(JobRoadTest, GlareDetectionReadsTheUpscaledFileBeforeItIsRemoved)
{
    const QString input = path("in/photo.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    m_cloud->upscale.result.success = true;
    m_cloud->upscale.result.outputFile = tmp() + "/FRRemote_up0002.jpg";
    m_cloud->upscale.result.statusUrl = "https://cloud.example/upscale/1";
    // A picture with other dimensions than the input stands for the enlargement, so the output's
    // size tells which of the two was corrected.
    m_cloud->upscale.outputBytes = bytes(photo("chelsea.jpg").bytes);

    JobAssignmentMessage j = job(input);
    j.setAiUpscaleEnabled(true);
    j.setDetectGlassesGlare(true);
    const size_t from = run(j);
    // The second and third J2 are the two detection log lines, one at the start and one at the
    // finish; both name the user's input although the upscaled file is the one read.
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J2", "J2", "J3", "W0"}));
    EXPECT_EQ(m_server->logLines(from),
              (QStringList{QStringLiteral("Glasses glare detection starts: '%1'").arg(input),
                           QStringLiteral("Glasses glare detection finishes (detected: no): '%1'").arg(input)}));
    // In a job that succeeds, the upscale's address arrives in a field of its own; in the failing
    // upscale tests it is the remote status address instead.
    EXPECT_EQ(m_server->lastJobStatus()->aiUpscaleStatusUrl(), "https://cloud.example/upscale/1");
    EXPECT_EQ(m_server->lastJobStatus()->getDetectedGlaresCount(), 0);
    // The upscaled picture was corrected: the output has its size, not the input's.
    const Jpeg upscaled = photo("chelsea.jpg");
    EXPECT_EQ(QImage(j.outputFile()).size(), QSize(upscaled.width, upscaled.height));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
}

TEST_F(JobRoadTest, AContentRejectionSkipsTheJobWithoutACloudStep)
{
    // A flat grey picture, refused by the monolith rejection.
    const QString input = path("in/flat.jpg");
    // Three samples for each pixel, all 128, give 320 * 240 * 3 = 230400 bytes of one even grey.
    std::vector<uint8_t> grey(size_t(320) * 240 * 3, 128);
    ASSERT_TRUE(writeFile(input, bytes(lumivo::testsupport::encodeJpeg(grey.data(), 320, 240, 0, 90))));
    JobAssignmentMessage j = job(input);
    j.setContentRejection(ContentRejection::Monolith);
    j.setRemoveBackground(true);
    const size_t from = run(j);
    EXPECT_EQ(m_server->codes(from), (Codes{"W1", "J2", "J7", "W0"}));
    EXPECT_EQ(m_server->lastJobStatus()->categoryId(), -1);
    // The channel's log says why the file was passed through.
    EXPECT_EQ(m_server->lastJobStatus()->logMessage(),
              QStringLiteral("Refused as a flat image by the channel's content rejection, keeping original: '%1'").arg(input));
    EXPECT_TRUE(m_cloud->calls.isEmpty()) << m_cloud->calls.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(j.outputFile()));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(", ").toStdString();
}

TEST_F(JobRoadTest, TheRegionalEndpointIsChosenOnlyWhenAsked)
{
    // Passing false must leave the cloud untouched, while true reaches it at once, without a job
    // being run.
    m_worker->useAustraliaEndpoint(false);
    EXPECT_TRUE(m_cloud->calls.isEmpty());
    m_worker->useAustraliaEndpoint(true);
    EXPECT_EQ(m_cloud->calls, QStringList{"regional"});
}
