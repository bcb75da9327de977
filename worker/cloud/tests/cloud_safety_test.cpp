// What the cloud client refuses to do: trust an unknown certificate, send anything but https,
// hold an answer larger than its bound, take a non-image as a result, or let the API key or the
// storage credential reach a log line or an error text.

#include "CloudTestSupport.h"

#include "cloud/CloudCorrectionClient.h"
#include "cloud/CloudImageUploaderDownloader.h"
#include "cloud/CloudReply.h"
#include "cloud/CloudSettings.h"
#include "cloud/RemoteCorrectionWorker.h"

#include "messages/JobAssignmentMessage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Answer = HttpsTestServer::Answer;
using JobResult = CloudCorrectionClient::JobResult;
using JobType = CloudCorrectionClient::JobType;
using namespace cloudtest;

// Looks at each job from both ends. The server's record shows which requests arrived and with
// which headers; the result, the captured log and, in the size tests, a counting network manager
// show what the client took in and gave out. The default script is a successful job, so a refusal
// comes from the one thing a test changes.
class CloudSafety : public ::testing::Test
{
protected:
    // Several tests go through all three download tries more than once, so a long pause would add
    // up: the non-image test alone makes nine.
    static void SetUpTestSuite() { CloudCorrectionClient::setDownloadRetryPauseForTesting(20); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.start());
        useCloudSettings(m_server.host(), trustedCertificate().certificateFile);
        scriptSuccessfulJob(m_server, photoBytes());
    }

    // Passes no stage callback, since these tests judge by requests and results. The key is a
    // parameter so that the credential test can use one that is easy to find in text.
    JobResult run(const QString& apiKey = "k3y", int deadlineMs = 10000)
    {
        return CloudCorrectionClient::runJob(
            photoBytes("coffee.jpg"), apiKey, m_server.host(), m_manager, QDeadlineTimer(deadlineMs),
            [this](const QString& key) { return m_server.url("/v2/lmv?fileKey=" + key); }, JobType::Corrections, {},
            20);
    }

    QTemporaryDir m_dir;
    HttpsTestServer m_server{trustedCertificate()};
    QNetworkAccessManager m_manager;
};

TEST_F(CloudSafety, UntrustedCertificateIsANetworkFailure)
{
    // Freshly made in the temporary directory. The settings still name the fixture server's
    // certificate, so the client has no reason to accept this one.
    const TestCertificate other = TestCertificate::make(m_dir.path(), "stranger");
    ASSERT_TRUE(other.valid());
    HttpsTestServer stranger(other);
    ASSERT_TRUE(stranger.start());
    scriptSuccessfulJob(stranger, photoBytes());
    const JobResult result = CloudCorrectionClient::runJob(
        photoBytes(), "k3y", stranger.host(), m_manager, QDeadlineTimer(10000),
        [&](const QString& key) { return stranger.url("/v2/lmv?fileKey=" + key); }, JobType::Corrections, {}, 20);
    EXPECT_EQ(result.status, JobResult::Error);
    EXPECT_TRUE(result.networkError);
    // The code of the upload step, because asking for the upload URL is the job's first request
    // and already fails.
    EXPECT_EQ(result.errorCode, 1306);
    // The TLS handshake comes before any HTTP, so the server must not have seen even a request
    // line, let alone the key header.
    EXPECT_TRUE(stranger.requests().isEmpty()) << "a request reached a server that was not trusted";
}

TEST_F(CloudSafety, WithoutAHostNothingIsSentAndTheStepIsANetworkFailure)
{
    // Opened under the application's own organization and name, the store in which SetUp placed
    // the host.
    QSettings store(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    store.remove(QLatin1String("CloudTools/ApiHost"));
    // Writes the removal out before the worker is created, so that it cannot still find the old
    // host.
    store.sync();
    RemoteCorrectionWorker worker;
    JobAssignmentMessage job;
    const QString input = m_dir.filePath("in.jpg");
    QFile f(input);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(photoBytes()) > 0);
    // Flushes the photo to disk; the worker opens the file by its path.
    f.close();
    job.setInputFile(input);
    job.setOutputFile(m_dir.filePath("out.jpg"));
    job.setRemoveBackground(true);
    worker.setAPIKey("k3y");
    const auto step = worker.processJob(job, "in.jpg");
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.errorKind, 1);
    // The worker's text has the code appended. The detail in quotes says that the host is missing,
    // yet the step is still reported as an upload error.
    EXPECT_EQ(step.errorString, "Error uploading image 'No cloud API host is set' - Err1306");
    // Counts connections and not just requests, so even an attempt that broke off before sending
    // anything would show. The server is still running and would have been reachable.
    EXPECT_EQ(m_server.connectionCount(), 0);
}

// One answer that hands the client a URL it must not follow. The URL can turn up in three places:
// where to upload, where to ask for the status and where to fetch the result.
struct ForeignUrlCase {
    const char* name;
    // Also the path of the last request the server may see, since the job has to stop at this
    // answer.
    const char* path;       // the answer that names the URL
    const char* jsonFormat; // %1 is the URL
    const char* scheme;     // "http" or "file"
    int status;
    // The Corrections code, as run() uses that job type. It is the one an unreadable answer gets
    // at the same step: 1303, 1312 or 1314.
    int code;
};

void PrintTo(const ForeignUrlCase& c, std::ostream* os) { *os << c.name; }

// CloudSafety has no parameter of its own, so GetParam() comes from the added interface; the
// fixture's set-up and run() stay as they are.
class ForeignUrls : public CloudSafety, public ::testing::WithParamInterface<ForeignUrlCase>
{
};

TEST_P(ForeignUrls, AreNeverRequested)
{
    const ForeignUrlCase& c = GetParam();
    // A local file that a request to a file: URL would read or overwrite.
    const QString victim = m_dir.filePath("victim.jpg");
    {
        // The inner scope closes the file, so its contents are on disk before the job runs.
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(photoBytes("astronaut.jpg")) > 0);
    }
    const QString url = QString(c.scheme) == "file" ? QUrl::fromLocalFile(victim).toString()
                                                    : QStringLiteral("http://") + m_server.host() + "/plain";
    m_server.script(c.path, {Answer::json(QString::fromUtf8(c.jsonFormat).arg(url).toUtf8())});
    m_server.script("/plain", {Answer::bytes(photoBytes())});

    const JobResult result = run();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errorCode, c.code);
    // A refused URL counts as a bad answer from the service, not as a connection problem.
    EXPECT_FALSE(result.networkError);
    EXPECT_TRUE(result.data.isEmpty());
    EXPECT_TRUE(m_server.requestsTo("/plain").isEmpty());
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Unchanged bytes show that nothing was uploaded over the file; the empty result data above
    // shows that it was not read in as a result either.
    EXPECT_EQ(f.readAll(), photoBytes("astronaut.jpg"));
    // Nothing after the refusal.
    const QByteArray last = m_server.requests().last().path;
    EXPECT_EQ(last, QByteArray(c.path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignUrls,
    ::testing::Values(
        ForeignUrlCase{"UploadToFile", "/v2/upload", R"({"upload_url":"%1","fileKey":"k"})", "file", 6, 1303},
        ForeignUrlCase{"UploadToHttp", "/v2/upload", R"({"upload_url":"%1","fileKey":"k"})", "http", 6, 1303},
        ForeignUrlCase{"StatusFromFile", "/v2/lmv", R"({"statusEndpoint":"%1"})", "file", 6, 1312},
        ForeignUrlCase{"StatusFromHttp", "/v2/lmv", R"({"statusEndpoint":"%1"})", "http", 6, 1312},
        ForeignUrlCase{"ResultFromFile", "/v2/status/job-1", R"({"status":"COMPLETED","correctedFile":"%1"})", "file",
                       11, 1314},
        ForeignUrlCase{"ResultFromHttp", "/v2/status/job-1", R"({"status":"COMPLETED","correctedFile":"%1"})", "http",
                       11, 1314}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudSafety, DownloadOfAFileUrlIsRefusedDirectly)
{
    // Calls the downloader without the status step, which turns down such a URL earlier in a whole
    // job. This shows that the downloader makes the check itself.
    const auto download = CloudImageUploaderDownloader::downloadImage(
        QUrl::fromLocalFile(QString::fromStdString(std::string(LUMIVO_TESTDATA_DIR) + "/photos/coffee.jpg")).toString(),
        m_manager, QDeadlineTimer(5000));
    EXPECT_FALSE(download.success);
    EXPECT_FALSE(download.networkError);
    EXPECT_TRUE(download.data.isEmpty());
}

TEST_F(CloudSafety, ResultOverItsLimitIsAbandonedWhileItArrives)
{
    // The third argument is the result limit: 64 * 1024 = 65536 bytes, the number expected in the
    // message below.
    useCloudSettings(m_server.host(), trustedCertificate().certificateFile, 64 * 1024);
    const qint64 huge = qint64(256) << 20;
    // The size is either left out or announced in the headers, and the two are noticed at
    // different moments: while the body is read, or before any of it. Each pass has its own server
    // and manager, so the counts start at zero.
    for (const bool announced : {false, true}) {
        HttpsTestServer server(trustedCertificate());
        ASSERT_TRUE(server.start());
        scriptSuccessfulJob(server, photoBytes());
        server.script("/results/out.jpg", {Answer::stream(huge, announced)});
        CountingNetworkManager manager;
        const JobResult result = CloudCorrectionClient::runJob(
            photoBytes(), "k3y", server.host(), manager, QDeadlineTimer(20000),
            [&](const QString& key) { return server.url("/v2/lmv?fileKey=" + key); }, JobType::Corrections, {}, 20);
        EXPECT_EQ(result.status, JobResult::Error) << announced;
        EXPECT_EQ(result.errorCode, 1317);
        // The client gave up by its own decision and the connection did not fail, so the flag
        // stays false although the code is that of a failed download.
        EXPECT_FALSE(result.networkError);
        EXPECT_TRUE(result.message.contains("larger than 65536 bytes")) << result.message.toStdString();
        // Three tries, each holding at most the limit and one read buffer, whatever the server
        // managed to push into the sockets meanwhile.
        const qint64 delivered = manager.deliveredTo("/results/out.jpg");
        // The count adds up all three tries, hence the factor 3. A try may pass the limit by one
        // read buffer, because the excess shows only after a piece has been read.
        EXPECT_LE(delivered, 3 * (64 * 1024 + CloudReply::ReadBufferBytes));
        if (announced)
            EXPECT_EQ(delivered, 0) << "abandoned on the headers";
        else
            EXPECT_EQ(manager.readBufferOf("/results/out.jpg"), CloudReply::ReadBufferBytes);
    }
}

TEST_F(CloudSafety, JsonAnswerOverOneMebibyteIsUnusable)
{
    // 64 MiB against a bound of 1 MiB (1048576 bytes), so a client that read to the end would go
    // far past the range checked below.
    const qint64 huge = qint64(64) << 20;
    m_server.script("/v2/status/job-1", {Answer::stream(huge, false)});
    CountingNetworkManager manager;
    LogCapture log;
    const JobResult result = CloudCorrectionClient::runJob(
        photoBytes("coffee.jpg"), "k3y", m_server.host(), manager, QDeadlineTimer(10000),
        [this](const QString& key) { return m_server.url("/v2/lmv?fileKey=" + key); }, JobType::Corrections, {}, 20);
    // Same outcome as a status answer that is not JSON: the job ends here and does not poll again.
    EXPECT_EQ(result.status, JobResult::BadStatusResponse);
    EXPECT_EQ(result.errorCode, 1314);
    EXPECT_TRUE(log.contains("answer larger than 1048576 bytes abandoned"));
    // The poll took the answer in bounded pieces and let go of it past its bound: what reached it
    // is the bound and one read buffer at most, not what the server pushed into the sockets.
    EXPECT_GT(manager.deliveredTo("/v2/status/job-1"), CloudSettings::MaxJsonBytes);
    EXPECT_LE(manager.deliveredTo("/v2/status/job-1"), CloudSettings::MaxJsonBytes + CloudReply::ReadBufferBytes);
    EXPECT_EQ(manager.readBufferOf("/v2/status/job-1"), CloudReply::ReadBufferBytes);

    // The same bound at the upload step, this time with the size announced. The uploader is called
    // directly, so its own flag and text can be checked.
    HttpsTestServer presign(trustedCertificate());
    ASSERT_TRUE(presign.start());
    presign.script("/v2/upload", {Answer::stream(huge, true)});
    CountingNetworkManager presignManager;
    const auto upload = CloudImageUploaderDownloader::uploadImage("x", "k3y", presign.host(), presignManager,
                                                                  QDeadlineTimer(10000));
    EXPECT_TRUE(upload.badResponse);
    EXPECT_EQ(upload.errorMessage, "Error interpreting presigned URL response - Err1303");
    // Announced over the bound: abandoned on the headers, before any of the body is handed over.
    EXPECT_EQ(presignManager.deliveredTo("/v2/upload"), 0);
}

TEST_F(CloudSafety, EmptyOrNonImageResultsAreFailedDownloads)
{
    // All three bodies arrive as the result of an otherwise successful job, so only their content
    // can fail them. The second merely begins like a GIF.
    for (const QByteArray& body : {QByteArray(), QByteArray("GIF89 but not really"), QByteArray("{\"ok\":true}")}) {
        HttpsTestServer server(trustedCertificate());
        ASSERT_TRUE(server.start());
        scriptSuccessfulJob(server, body);
        const JobResult result = CloudCorrectionClient::runJob(
            photoBytes(), "k3y", server.host(), m_manager, QDeadlineTimer(10000),
            [&](const QString& key) { return server.url("/v2/lmv?fileKey=" + key); }, JobType::Upscale, {}, 20);
        EXPECT_EQ(result.status, JobResult::Error);
        EXPECT_EQ(result.errorCode, 1317);
        EXPECT_TRUE(result.data.isEmpty());
        // Unusable content is tried again just like a failed request, so each body is fetched
        // three times before the job gives up.
        EXPECT_EQ(server.requestsTo("/results/out.jpg").size(), 3);
    }
}

TEST_F(CloudSafety, ApiKeyAndStorageCredentialStayOutOfLogsAndTexts)
{
    // Long and unusual, so that finding it in a log line cannot be a coincidence.
    const QString key = QStringLiteral("zq9distinctivekey4417");
    // A service that echoes the key back in every answer it can.
    const QString echo = QStringLiteral(R"({"status":"FAILED","statusText":"key %1 rejected","message":"%1"})").arg(key);
    // Two polls: the first echoes the key in an answer that keeps the job running, the second in
    // the failure itself. QString::arg fills both %1 marks in that one.
    m_server.script("/v2/status/job-1", {Answer::json(QStringLiteral(R"({"status":"RUNNING","note":"%1"})").arg(key).toUtf8()),
                                         Answer::json(echo.toUtf8())});
    // Created before the first run and read after the last, so the log checks cover all three
    // endings.
    LogCapture log;
    JobResult result = run(key);
    EXPECT_EQ(result.status, JobResult::JobFailed);
    EXPECT_FALSE(result.apiMessage.contains(key)) << result.apiMessage.toStdString();

    m_server.script("/v2/lmv", {Answer::json(QStringLiteral(R"({"message":"unknown key %1"})").arg(key).toUtf8(), 403)});
    result = run(key);
    EXPECT_EQ(result.status, JobResult::KeyNotAuthorized);
    EXPECT_FALSE(result.apiMessage.contains(key));

    // The storage URL's credential: neither in the log nor in the failure text.
    m_server.script("/storage/put", {Answer::json("denied", 403)});
    result = run(key);
    EXPECT_EQ(result.errorCode, 1306);
    EXPECT_FALSE(result.message.contains("s3cr3tsig")) << result.message.toStdString();
    // The path stays in the text so the failure can be placed; only the query with the credential
    // is dropped.
    EXPECT_TRUE(result.message.contains("/storage/put")) << result.message.toStdString();

    const QStringList lines = log.lines();
    // Without this the loop below would pass on an empty log.
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
        EXPECT_FALSE(line.contains("s3cr3tsig")) << line.toStdString();
    }
    EXPECT_TRUE(log.contains("Uploading image to presigned URL: " + m_server.url("/storage/put")));
    // The key travelled only as the header of the service's own requests.
    for (const auto& r : m_server.requests()) {
        EXPECT_FALSE(r.target.contains(key.toUtf8()));
        // Works in both directions: the service's requests must carry the key, and the storage
        // PUT, whose URL has its own credential, must not.
        const bool keyed = r.path.startsWith("/v2/");
        EXPECT_EQ(r.header("x-api-key"), keyed ? key.toUtf8() : QByteArray()) << r.target.constData();
    }
}

} // namespace
