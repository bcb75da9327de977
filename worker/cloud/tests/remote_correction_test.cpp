// The worker's cloud steps against a scripted service: the job URLs they send, the glare look and
// its skip copy, the stage log, the result files and how failures are classified.

#include "CloudTestSupport.h"

#include "cloud/CloudCorrectionClient.h"
#include "cloud/RemoteCorrectionWorker.h"

#include "messages/JobAssignmentMessage.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Answer = HttpsTestServer::Answer;
using Outcome = GlassesGlareCheck::Outcome;
using namespace cloudtest;

// A file that can't be opened reads as empty, the same as an empty file. The comparisons against a
// photo's bytes still fail for a missing file, because a photo is never empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only if the file opens and the write takes the whole array, so a short write counts as
// a failure. WriteOnly replaces existing content, and the parent folder must already exist.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns bare file names, not paths, covering both the downloaded results and the skip copies.
// Callers take one listing before the step and one after and compare them, so files that were
// already there are not blamed on the step.
QStringList cloudFilesIn(const QString& folder)
{
    return QDir(folder).entryList({"FRRemote_*", "FRRemoteSkip_*"}, QDir::Files);
}

// Shared ground for the step tests: a scripted HTTPS server, a worker pointed at it and a job with
// one photo as input. Each test gets its own instance, changes the job or the script, calls the
// worker directly in this process and inspects the returned step, the log and the requests the
// server recorded.
class RemoteSteps : public ::testing::Test
{
protected:
    // The pause is a static setting of the client, so it is set once per suite and holds for every
    // worker made afterwards. Shortening it keeps the tests that go through repeated downloads
    // quick. The parameterised suites below inherit this function.
    static void SetUpTestSuite() { CloudCorrectionClient::setDownloadRetryPauseForTesting(20); }

    void SetUp() override
    {
        // The order matters: the server starts before its host goes into the settings, and the
        // settings are in place before the worker is constructed.
        ASSERT_TRUE(m_server.start());
        useCloudSettings(m_server.host(), trustedCertificate().certificateFile);
        ASSERT_TRUE(m_dir.isValid());
        m_input = m_dir.filePath("intermediate.jpg");
        ASSERT_TRUE(writeFile(m_input, photoBytes("coffee.jpg")));
        m_worker = std::make_unique<RemoteCorrectionWorker>();
        m_worker->setAPIKey("k3y");
        // Short polling lets scripts that answer "running" a few times, or until a deadline,
        // finish quickly.
        m_worker->setPollIntervalForTesting(20);
        // Connected without a receiver object, so the lambda runs directly in the emitting call.
        // Lines emitted during a step are therefore already in m_log, in order, when the step
        // returns.
        QObject::connect(m_worker.get(), &RemoteCorrectionWorker::logMessage,
                         [this](const QUuid& id, const QString& line) {
                             // Checked for each line, so a log message carrying another job's id
                             // fails whichever test is running. The id is read from m_job when the
                             // line arrives, not when the connection is made.
                             EXPECT_EQ(id, m_job.jobId());
                             m_log << line;
                         });
        m_job.setJobId(QUuid::createUuid());
        m_job.setInputFile(m_input);
        // The "out" folder is not created here. The steps leave their result in the temporary
        // folder and report it in the step's outputFile; what matters about this name is its
        // suffix, which decides the kind of image asked for.
        m_job.setOutputFile(m_dir.filePath("out/final.jpg"));
        m_job.setCloudApiKey("k3y");
        // Taken last in the set-up, so anything listed later but missing here appeared during the
        // test itself.
        m_tempBefore = cloudFilesIn(QDir::tempPath());
    }

    // Runs after every test, including those where the step failed, so no path through the worker
    // may alter the input photo. Tests that use another input leave m_input alone and pass this
    // check too.
    void TearDown() override
    {
        EXPECT_EQ(readFile(m_input), photoBytes("coffee.jpg")) << "the step's input changed";
        // Results and skip copies belong to the caller once a step succeeds, so the fixture has to
        // remove them. Only names absent from the first listing are deleted.
        for (const QString& f : cloudFilesIn(QDir::tempPath()))
            if (!m_tempBefore.contains(f))
                m_newTempFiles << f;
        for (const QString& f : m_newTempFiles)
            QFile::remove(QDir(QDir::tempPath()).filePath(f));
    }

    // Replaces the look at the photo with a fixed outcome, whatever path it is given. This lets a
    // test reach the load and image failures without having to provoke them.
    void glareWillBe(Outcome outcome)
    {
        m_worker->setGlareDetectorForTesting([outcome](const QString&) {
            GlassesGlareCheck check;
            check.outcome = outcome;
            return check;
        });
    }

    // Gives the path and query of the first job request as sent, still percent-encoded. It is
    // empty when no job was started, so a test that checks for something missing from it must
    // first assert that the step succeeded.
    QString jobTarget() const
    {
        const auto jobs = m_server.requestsTo("/v2/lmv");
        return jobs.isEmpty() ? QString() : QString::fromUtf8(jobs.first().target);
    }

    HttpsTestServer m_server{trustedCertificate()};
    QTemporaryDir m_dir;
    QString m_input;
    std::unique_ptr<RemoteCorrectionWorker> m_worker;
    JobAssignmentMessage m_job;
    QStringList m_log;
    QStringList m_tempBefore;
    QStringList m_newTempFiles;
};

// One job set-up and the part of the query it must produce. The detected outcome only matters
// where glare is true: the first three cases say Detected without asking for glare removal, and
// their URLs must not contain it.
struct UrlCase {
    const char* name;
    bool background;
    const char* color;
    const char* fileKey;
    bool glare;
    Outcome detected;
    const char* output;
    const char* expectedQuery;   // between "fileKey=key-1&preset=none" and "&client=..."
};

// Makes the test framework print the case's name instead of the struct's raw bytes. It has to be
// in the same namespace as the struct to be found.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class CorrectionUrls : public RemoteSteps, public ::testing::WithParamInterface<UrlCase>
{
};

TEST_P(CorrectionUrls, CarryTheAskedCorrections)
{
    const UrlCase& c = GetParam();
    // A PNG where the job asks for one; any other output names no kind, or a JPEG.
    scriptSuccessfulJob(m_server, QString(c.output).toLower() == QLatin1String("png")
                                      ? photoEncodedAs("chelsea.jpg", "public.png")
                                      : photoBytes());
    m_job.setRemoveBackground(c.background);
    m_job.setBgColor(c.color);
    m_job.setBgFileKey(c.fileKey);
    m_job.setRemoveGlassesGlare(c.glare);
    // The suffix alone steers the outputType parameter: "jpg", "jpeg" and "JPEG" all give
    // outputType=jpg, "png" gives outputType=png, and "tif" gives no such parameter.
    m_job.setOutputFile(m_dir.filePath(QString("out/final.") + c.output));
    glareWillBe(c.detected);
    const auto result = m_worker->processJob(m_job, "photo.jpg");
    ASSERT_TRUE(result.success) << result.errorString.toStdString();
    // Compares the whole target, so order, duplicates and extra parameters count too. For
    // TifNamesNoType it must read
    // /v2/lmv?fileKey=key-1&preset=none&removeGlares=true&client=FRv6.2.0.3399.
    EXPECT_EQ(jobTarget().toStdString(),
              std::string("/v2/lmv?fileKey=key-1&preset=none") + c.expectedQuery + "&client=FRv6.2.0.3399");
}

// A colour suppresses the background file key; the key is sent only when the colour is empty.
// Values are percent-encoded: "bg/key 1&x=y" becomes bg%2Fkey%201%26x%3Dy, since a raw & would
// start a new parameter. Only NotDetected drops the glare request; a look that failed to load or
// to read the image keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionUrls,
    ::testing::Values(
        UrlCase{"ColourWinsOverKey", true, "#ff0000", "bg/key 1", false, Outcome::Detected, "jpg",
                "&removeBackground=true&bgColor=%23ff0000&outputType=jpg"},
        UrlCase{"KeyWhenNoColour", true, "", "bg/key 1&x=y", false, Outcome::Detected, "png",
                "&removeBackground=true&bgFileKey=bg%2Fkey%201%26x%3Dy&outputType=png"},
        UrlCase{"JpegInCapitals", true, "", "", false, Outcome::Detected, "JPEG",
                "&removeBackground=true&outputType=jpg"},
        UrlCase{"TifNamesNoType", false, "", "", true, Outcome::Detected, "tif", "&removeGlares=true"},
        UrlCase{"NoGlareLeavesBackgroundOnly", true, "white", "", true, Outcome::NotDetected, "jpg",
                "&removeBackground=true&bgColor=white&outputType=jpg"},
        UrlCase{"UnloadableKeepsGlareRemoval", true, "", "", true, Outcome::LoadFailed, "jpeg",
                "&removeBackground=true&removeGlares=true&outputType=jpg"},
        UrlCase{"UnreadableKeepsGlareRemoval", false, "", "", true, Outcome::ImageFailed, "jpg",
                "&removeGlares=true&outputType=jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The method is a plain number, cast to the enum in the test, which lets a case use a value that
// has no size parameter.
struct UpscaleCase {
    int method;
    const char* expectedTail;
};

void PrintTo(const UpscaleCase& c, std::ostream* os) { *os << "method " << c.method; }

class UpscaleUrls : public RemoteSteps, public ::testing::WithParamInterface<UpscaleCase>
{
};

// The same value, 2400, is sent under a different parameter name for each method, so a mix-up
// between width and height or long and short shows at once. The model name contains a space to
// check its encoding as %20.
TEST_P(UpscaleUrls, NameModelAndMethod)
{
    scriptSuccessfulJob(m_server, photoBytes());
    m_job.setAiUpscaleModel("hq model");
    m_job.setAiUpscaleMethod(static_cast<AiUpscaleMethod>(GetParam().method));
    m_job.setAiUpscaleValue(2400);
    const auto result = m_worker->processUpscaleJob(m_job, "photo.jpg");
    ASSERT_TRUE(result.success) << result.errorString.toStdString();
    EXPECT_EQ(jobTarget().toStdString(), std::string("/v2/lmv?fileKey=key-1&preset=none&resize=hq%20model")
                                             + GetParam().expectedTail + "&client=FRv6.2.0.3399");
}

// Method 5 must add nothing after the model: its URL goes from resize=hq%20model straight to the
// client parameter, and the value 2400 is not sent.
INSTANTIATE_TEST_SUITE_P(Methods, UpscaleUrls,
                         ::testing::Values(UpscaleCase{0, "&scale=2400"}, UpscaleCase{1, "&width=2400"},
                                           UpscaleCase{2, "&height=2400"}, UpscaleCase{3, "&long=2400"},
                                           UpscaleCase{4, "&short=2400"}, UpscaleCase{5, ""}));

TEST_F(RemoteSteps, ServiceFileKeyIsEncodedInTheJobUrl)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // Scripted after the usual answers so that this file key is the one the worker receives. The
    // key holds a slash, a space, an ampersand and an equals sign.
    m_server.script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"a/b c&preset=x"})")
                                                    .arg(m_server.url("/storage/put"))
                                                    .toUtf8())});
    m_job.setRemoveBackground(true);
    ASSERT_TRUE(m_worker->processJob(m_job, "photo.jpg").success);
    // Here a/b c&preset=x must arrive as a%2Fb%20c%26preset%3Dx. Unencoded, its tail would read as
    // a second preset parameter and the service would see a shorter key.
    EXPECT_TRUE(jobTarget().startsWith("/v2/lmv?fileKey=a%2Fb%20c%26preset%3Dx&preset=none&")) << jobTarget().toStdString();
}

TEST_F(RemoteSteps, SuccessfulCorrectionLogsEightStageLinesAndWritesTheResult)
{
    const QByteArray result = photoBytes("astronaut.jpg");
    // The trailing 1 and 2 are the glare counts the service reports; they must come back in the
    // step as removeGlaresCount 1 and removeGlaresTotalCount 2.
    scriptSuccessfulJob(m_server, result, 1, 2);
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "in/photo.jpg");
    ASSERT_TRUE(step.success) << step.errorString.toStdString();
    // The list is compared as a whole: four stages in this order, each closed before the next
    // opens, and no extra lines. The name in quotes is the one passed to processJob, not the path
    // of the input file.
    EXPECT_EQ(m_log, (QStringList{"Uploading starts: 'in/photo.jpg'", "Uploading finishes: 'in/photo.jpg'",
                                  "Triggering starts: 'in/photo.jpg'", "Triggering finishes: 'in/photo.jpg'",
                                  "Polling starts: 'in/photo.jpg'", "Polling finishes: 'in/photo.jpg'",
                                  "Downloading starts: 'in/photo.jpg'", "Downloading finishes: 'in/photo.jpg'"}));
    EXPECT_EQ(step.errorKind, 0);
    EXPECT_EQ(step.removeGlaresCount, 1);
    EXPECT_EQ(step.removeGlaresTotalCount, 2);
    // The status address is the one the service handed out, with the noRedirect query added by the
    // worker.
    EXPECT_EQ(step.statusUrl, m_server.url("/v2/status/job-1") + "?noRedirect=true");
    const QFileInfo output(step.outputFile);
    // The result stays in the temporary folder under the worker's own prefix with the job's
    // suffix; moving it to the job's output is not part of this step.
    EXPECT_EQ(output.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(output.fileName().startsWith("FRRemote_"));
    EXPECT_EQ(output.suffix(), "jpg");
    EXPECT_EQ(readFile(step.outputFile), result);
    // The input is uploaded byte for byte, without being encoded again.
    EXPECT_EQ(m_server.requestsTo("/storage/put").first().body, photoBytes("coffee.jpg"));
}

TEST_F(RemoteSteps, FailureWhileStartingClosesTriggeringAsFailed)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // The upload still succeeds and only the job request fails, so Triggering is the stage that
    // must be closed with "fails" and no Polling line may follow.
    m_server.script("/v2/lmv", {Answer::json("{}", 404)});
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(m_log, (QStringList{"Uploading starts: 'p.jpg'", "Uploading finishes: 'p.jpg'",
                                  "Triggering starts: 'p.jpg'", "Triggering fails: 'p.jpg'"}));
    EXPECT_TRUE(step.outputFile.isEmpty());
    // The status address comes from the answer to the job request, so a step that fails there has
    // none to report.
    EXPECT_TRUE(step.statusUrl.isEmpty());
}

TEST_F(RemoteSteps, SkipPathCopiesTheInputWithoutAnyConnection)
{
    // The real glare look: no glare detector is registered in the tests, so a photograph shows none.
    m_job.setRemoveGlassesGlare(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    ASSERT_TRUE(step.success) << step.errorString.toStdString();
    // Counts connections rather than requests, so even an upload that was opened and then dropped
    // would fail the test.
    EXPECT_EQ(m_server.connectionCount(), 0);
    EXPECT_TRUE(QFileInfo(step.outputFile).fileName().startsWith("FRRemoteSkip_"));
    EXPECT_EQ(QFileInfo(step.outputFile).suffix(), "jpg");
    EXPECT_EQ(readFile(step.outputFile), photoBytes("coffee.jpg"));
    // The skipped photo still counts as one looked at, with none corrected: count 0 of total 1.
    EXPECT_EQ(step.removeGlaresCount, 0);
    EXPECT_EQ(step.removeGlaresTotalCount, 1);
    EXPECT_TRUE(step.statusUrl.isEmpty());
    EXPECT_EQ(m_log, (QStringList{"Glasses glare detection starts: 'p.jpg'",
                                  "Glasses glare detection finishes (detected: no): 'p.jpg'"}));
}

TEST_F(RemoteSteps, NoGlareWithBackgroundClearsTheGlareRequest)
{
    scriptSuccessfulJob(m_server, photoBytes());
    m_job.setRemoveGlassesGlare(true);
    m_job.setRemoveBackground(true);
    ASSERT_TRUE(m_worker->processJob(m_job, "p.jpg").success);
    // The step changes the job it is given: after a look that finds no glare, the request is
    // cleared in the caller's own object. Code that needs the original wish must read it before
    // calling processJob.
    EXPECT_FALSE(m_job.removeGlassesGlare());
    EXPECT_FALSE(jobTarget().contains("removeGlares"));
}

TEST_F(RemoteSteps, ImageTheLookCannotLoadGoesToTheCloudWithGlareRemoval)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // These bytes are no image, so the real look fails to load them. The upload doesn't depend on
    // the look, so the step still goes through with the scripted answers.
    ASSERT_TRUE(writeFile(m_dir.filePath("broken.jpg"), "not an image at all"));
    m_job.setInputFile(m_dir.filePath("broken.jpg"));
    m_job.setRemoveGlassesGlare(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    ASSERT_TRUE(step.success) << step.errorString.toStdString();
    EXPECT_TRUE(jobTarget().contains("&removeGlares=true"));
    EXPECT_TRUE(m_log.contains("Glasses glare detection finishes (failed to load image): 'p.jpg'"));
}

// One stage is given other answers while the rest of the job stays scripted to succeed, so the
// failure must come from that stage. In these cases errorKind is 9 for a background file that is
// gone, 1 for a failed status request and 0 for the service's own refusals.
struct FailureCase {
    const char* name;
    const char* path;
    QList<Answer> answers;
    int errorKind;
    const char* errorString;
    const char* serviceMessage;   // the "Server error message" line's text, or none
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StepFailures : public RemoteSteps, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(StepFailures, AreClassified)
{
    const FailureCase& c = GetParam();
    scriptSuccessfulJob(m_server, photoBytes());
    // Must come after scriptSuccessfulJob, which scripts the same paths with answers that succeed.
    m_server.script(c.path, c.answers);
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, c.errorKind);
    EXPECT_EQ(step.errorString.toStdString(), c.errorString);
    EXPECT_TRUE(step.outputFile.isEmpty());
    const QStringList serverLines = m_log.filter("Server error message");
    // With a message, exactly one such line is expected, carrying the service's text as received;
    // without one, there must be no line at all, not a line with empty quotes.
    if (c.serviceMessage)
        EXPECT_EQ(serverLines, QStringList{QString("Server error message: '%1' ('p.jpg')").arg(c.serviceMessage)});
    else
        EXPECT_TRUE(serverLines.isEmpty());
}

// An HTTP error is not always a network failure: a 500 while polling gives kind 1, but a 503 to
// the job request gives kind 0 and its message is logged. BG_FILE_IS_NOT_AVAILABLE arrives in a
// normal answer, through the job's status text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFailures,
    ::testing::Values(
        FailureCase{"BackgroundGone", "/v2/status/job-1",
                    {Answer::json(R"({"status":"FAILED","statusText":"BG_FILE_IS_NOT_AVAILABLE"})")}, 9,
                    "Background image file is no longer available - Err1342", "BG_FILE_IS_NOT_AVAILABLE"},
        FailureCase{"StatusRequestHttpError", "/v2/status/job-1", {Answer::json("{}", 500)}, 1,
                    "Network error while waiting for the job to complete - Err1313", nullptr},
        FailureCase{"Unavailable", "/v2/lmv", {Answer::json(R"({"message":"maintenance"})", 503)}, 0,
                    "The service is temporarily unavailable - Err1310", "maintenance"},
        FailureCase{"Rejected", "/v2/status/job-1", {Answer::json(R"({"status":"REJECTED"})")}, 0,
                    "The job was rejected - Err1317", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteSteps, RefusedConnectionIsANetworkFailure)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Port 0 lets the system pick a free port. It has to be read before close(), which resets it,
    // and closing leaves an address where connections are refused.
    const quint16 port = closed.serverPort();
    closed.close();
    m_worker->setServerUrl(QStringLiteral("127.0.0.1:%1").arg(port));
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, 1);
    EXPECT_TRUE(step.errorString.startsWith("Error uploading image '")) << step.errorString.toStdString();
    EXPECT_TRUE(step.errorString.endsWith(" - Err1306"));
}

TEST_F(RemoteSteps, UpscalePollingPastItsDeadlineIsATimeout)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // The job never leaves RUNNING, so only the deadline can end the polling.
    m_server.script("/v2/status/job-1", {Answer::json(R"({"status":"RUNNING"})")});
    m_worker->setUpscaleTimeout(600);
    const auto step = m_worker->processUpscaleJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, 0);
    // Running out of time is kind 0, not a network failure, and the status address is kept because
    // the job was already accepted.
    EXPECT_EQ(step.errorString, "Timeout waiting for the job to complete - Err1337");
    EXPECT_EQ(step.statusUrl, m_server.url("/v2/status/job-1") + "?noRedirect=true");
    EXPECT_EQ(m_log.last(), "Polling fails: 'p.jpg'");
}

TEST_F(RemoteSteps, UpscaleWritesTheEnlargedImage)
{
    scriptSuccessfulJob(m_server, photoBytes("motorcycle.jpg"));
    const auto step = m_worker->processUpscaleJob(m_job, "p.jpg");
    ASSERT_TRUE(step.success) << step.errorString.toStdString();
    EXPECT_EQ(readFile(step.outputFile), photoBytes("motorcycle.jpg"));
    // An upscale never looks for glare, so the total stays 0 even though the step goes through the
    // same service.
    EXPECT_EQ(step.removeGlaresTotalCount, 0);
}

TEST_F(RemoteSteps, UnreadableInputFailsBeforeAnyRequest)
{
    m_job.setInputFile(m_dir.filePath("missing.jpg"));
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_TRUE(step.errorString.startsWith("Error opening image file '")) << step.errorString.toStdString();
    EXPECT_TRUE(step.errorString.endsWith("' - Err1304"));
    EXPECT_EQ(m_server.connectionCount(), 0);
    // The upscale path has to refuse the same missing input as the correction path, again before
    // it opens a connection.
    EXPECT_FALSE(m_worker->processUpscaleJob(m_job, "p.jpg").success);
    EXPECT_EQ(m_server.connectionCount(), 0);
}

TEST_F(RemoteSteps, ResultThatCannotBeStoredLeavesNoFile)
{
    scriptSuccessfulJob(m_server, photoBytes());
    m_job.setRemoveBackground(true);
    // A temporary "folder" that is a file: nothing can be created in it, not even by root.
    ASSERT_TRUE(writeFile(m_dir.filePath("not-a-folder"), "x"));
    // The temporary folder is looked up through TMPDIR, which belongs to the whole process. It is
    // restored right after the step, before the expectations, because the clean-up and the later
    // tests list that folder too.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_dir.filePath("not-a-folder")));
    const auto step = m_worker->processJob(m_job, "p.jpg");
    qputenv("TMPDIR", savedTmp);
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, 0);
    EXPECT_TRUE(step.errorString.startsWith("Error creating temporary file for download '")) << step.errorString.toStdString();
    EXPECT_TRUE(step.errorString.endsWith("' - Err1318"));
    EXPECT_TRUE(step.outputFile.isEmpty());
}

// The result bytes are built when the cases are registered, before any test runs, and the same
// array serves both as the service's answer and as the expected file content.
struct ResultCase {
    const char* name;
    const char* output;      // the suffix of the job's output
    QByteArray result;       // what the service sends back for coffee.jpg (600 x 400)
    const char* refusal;     // the reason in the job's error text, or none when the result is taken
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class CorrectionResults : public RemoteSteps, public ::testing::WithParamInterface<ResultCase>
{
};

// A result is filed under the output's name as it came. Where the job asked the service for a
// JPEG or a PNG, one of another kind would be a file whose suffix lies; where it asked for no kind
// (a TIFF output), and whatever its size, the service's answer is taken as it is.
TEST_P(CorrectionResults, AreTakenUnlessOfAnotherKindThanAskedFor)
{
    const ResultCase& c = GetParam();
    // An empty array means the photo could not be read or encoded on this machine. Stopping here
    // keeps that from looking like a verdict on the worker.
    ASSERT_FALSE(c.result.isEmpty());
    scriptSuccessfulJob(m_server, c.result);
    m_job.setRemoveBackground(true);
    m_job.setOutputFile(m_dir.filePath(QString("out/final.") + c.output));
    const auto step = m_worker->processJob(m_job, "p.jpg");
    if (!c.refusal) {
        ASSERT_TRUE(step.success) << step.errorString.toStdString();
        EXPECT_EQ(readFile(step.outputFile), c.result);
        return;
    }
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, 0);
    EXPECT_EQ(step.errorString.toStdString(), std::string("Error downloading image '") + c.refusal + "' - Err1317");
    EXPECT_TRUE(step.outputFile.isEmpty());
    // The job itself was completed by the service, so its status address is still reported
    // although the result was refused.
    EXPECT_EQ(step.statusUrl, m_server.url("/v2/status/job-1") + "?noRedirect=true");
    EXPECT_EQ(m_log.last(), "Downloading fails: 'p.jpg'");
    // Looks before TearDown does, which would otherwise remove a leftover file without complaint.
    QStringList created;
    for (const QString& f : cloudFilesIn(QDir::tempPath()))
        if (!m_tempBefore.contains(f))
            created << f;
    EXPECT_TRUE(created.isEmpty()) << created.join(' ').toStdString();
}

// HalfSize and AnotherPicture show that neither size nor content is compared with the input. The
// kind is judged from the bytes: a PNG sent for a "jpg" output is refused, while the same PNG for
// "tiff" is taken because no kind was asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrectionResults,
    ::testing::Values(
        ResultCase{"JpegForJpg", "jpg", photoEncodedAs("coffee.jpg", "public.jpeg"), nullptr},
        ResultCase{"JpegForJpegInCapitals", "JPEG", photoEncodedAs("coffee.jpg", "public.jpeg"), nullptr},
        ResultCase{"PngForPng", "png", photoEncodedAs("coffee.jpg", "public.png"), nullptr},
        ResultCase{"TiffForTif", "tif", photoEncodedAs("coffee.jpg", "public.tiff"), nullptr},
        ResultCase{"JpegForTif", "tif", photoEncodedAs("coffee.jpg", "public.jpeg"), nullptr},
        ResultCase{"PngForTiff", "tiff", photoEncodedAs("coffee.jpg", "public.png"), nullptr},
        ResultCase{"HalfSize", "jpg", photoEncodedAs("coffee.jpg", "public.jpeg", 2), nullptr},
        ResultCase{"AnotherPicture", "jpg", photoBytes("astronaut.jpg"), nullptr},
        ResultCase{"PngForJpg", "jpg", photoEncodedAs("coffee.jpg", "public.png"),
                   "The downloaded result is not a JPEG image"},
        ResultCase{"TiffForJpegInCapitals", "JPEG", photoEncodedAs("coffee.jpg", "public.tiff"),
                   "The downloaded result is not a JPEG image"},
        ResultCase{"GifForJpg", "jpg", tinyGif(), "The downloaded result is not a JPEG image"},
        ResultCase{"JpegForPng", "png", photoEncodedAs("coffee.jpg", "public.jpeg"),
                   "The downloaded result is not a PNG image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteSteps, FailedStepsLeaveNoCloudFiles)
{
    scriptSuccessfulJob(m_server, photoBytes());
    // The download itself succeeds with HTTP, but the body is no image, which must be caught
    // before a file is handed back.
    m_server.script("/results/out.jpg", {Answer::bytes("<html>not an image</html>")});
    m_job.setRemoveBackground(true);
    const auto step = m_worker->processJob(m_job, "p.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorString.toStdString(),
              "Error downloading image 'The downloaded result is not an image' - Err1317");
    // A body that is no image counts as a failed download and is fetched again, three times in
    // all, before the step gives up.
    EXPECT_EQ(m_server.requestsTo("/results/out.jpg").size(), 3);
    QStringList created;
    for (const QString& f : cloudFilesIn(QDir::tempPath()))
        if (!m_tempBefore.contains(f))
            created << f;
    EXPECT_TRUE(created.isEmpty()) << created.join(' ').toStdString();
}

} // namespace
