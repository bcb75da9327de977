// The real tonewright with its cloud steps against a scripted HTTPS service: the settings it reads,
// what reaches the server's end of its link, and that the input is never touched.

#include "testsupport/HttpsTestServer.h"
#include "WorkerFixtures.h"
#include "WorkerProcess.h"

#include "cloud/CloudSettings.h"
#include "testsupport/TestPhotos.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>

namespace {

using Answer = HttpsTestServer::Answer;
using Codes = std::vector<std::string>;
using namespace workerfixtures;

// Unusual enough that finding it in the error output or a log line can only mean the key leaked
// there.
const char kApiKey[] = "q7distinctivekey0931";

// Runs the worker as a separate process, so the tests can steer it only through its settings file,
// its arguments and the job message. They judge it by the status and log lines that reach the
// server and by the files it leaves.
class TonewrightCloud : public WorkerProcessTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because the certificate and the photo are placed in the folder
        // it provides.
        WorkerProcessTest::SetUp();
        m_certificate = TestCertificate::make(m_dir.path(), "service");
        ASSERT_TRUE(m_certificate.valid());
        // Held by pointer because the server needs the certificate, which doesn't exist until this
        // point.
        m_service = std::make_unique<HttpsTestServer>(m_certificate);
        ASSERT_TRUE(m_service->start());
        m_input = path("in/photo.jpg");
        m_inputBytes = bytes(lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("coffee.jpg")));
        ASSERT_TRUE(writeFile(m_input, m_inputBytes));
    }

    // A loopback address where nothing listens.
    static QString refusingHost()
    {
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost, 0))
            return QString();
        // The port is read while the socket still listens. The socket closes when the function
        // returns, so the caller gets an address that refuses connections.
        return QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    }

    // The worker's own settings store in the test's home.
    void writeWorkerSettings(const QString& host)
    {
        // Has to be written before startLinked(), so that the settings are there when the worker
        // process starts.
        QSettings store(path("home/.config/Lumivo/Raviduvudeve.conf"), QSettings::IniFormat);
        store.setValue(QLatin1String(CloudSettings::MainHostKey), host);
        store.setValue(QLatin1String(CloudSettings::CaCertificatesKey), m_certificate.certificateFile);
        // Forces the values to disk now, since another process reads them.
        store.sync();
    }

    // Gives a job whose only cloud step is the background removal. The colour's # must show up as
    // %23 in the job URL.
    JobAssignmentMessage backgroundJob() const
    {
        JobAssignmentMessage j = job(m_input, path("out/photo.jpg"));
        j.setRemoveBackground(true);
        j.setBgColor("#00ff00");
        j.setCloudApiKey(kApiKey);
        return j;
    }

    // The service takes the upload and completes the job with `result`.
    void scriptService(const QByteArray& result)
    {
        // Each answer leads to the next: upload gives the storage address, the job request gives
        // the status address and the status gives the result address. The storage address carries
        // a query, yet it is scripted and looked up by path alone.
        m_service->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"k1"})")
                                                          .arg(m_service->url("/storage/put?sig=abc"))
                                                          .toUtf8())});
        m_service->script("/storage/put", {Answer::bytes("")});
        m_service->script("/v2/lmv", {Answer::json(QStringLiteral(R"({"statusEndpoint":"%1"})")
                                                       .arg(m_service->url("/v2/status/1"))
                                                       .toUtf8())});
        m_service->script("/v2/status/1", {Answer::json(QStringLiteral(R"({"status":"COMPLETED","correctedFile":"%1"})")
                                                            .arg(m_service->url("/r/out.jpg"))
                                                            .toUtf8())});
        m_service->script("/r/out.jpg", {Answer::bytes(result)});
    }

    // Asks for an upscale and no background or glare correction, so a failure in these tests comes
    // from the upscale step.
    JobAssignmentMessage upscaleJob() const
    {
        JobAssignmentMessage j = job(m_input, path("out/photo.jpg"));
        j.setAiUpscaleEnabled(true);
        j.setAiUpscaleMethod(AiUpscaleMethod::Scale);
        j.setAiUpscaleValue(200);
        j.setCloudApiKey(kApiKey);
        return j;
    }

    // The job's final status, which must be a failure; null when there is none.
    const JobStatusMessage* failedStatus() const
    {
        const JobStatusMessage* status = m_server->lastJobStatus();
        // An EXPECT, because an ASSERT can't be used in a function that returns a value. A status
        // other than Failed is recorded but still returned, so callers only have to check for null
        // before reading it.
        EXPECT_TRUE(status && status->status() == JobStatusMessage::Status::Failed);
        return status;
    }

    // Closes the tests here, whether the job succeeded or failed. The index from is the one runJob
    // returned, so only that job's log lines are searched; the error output is searched in full.
    void expectInputUntouchedAndNoKeyOut(size_t from, bool outputWritten = false)
    {
        EXPECT_EQ(readFile(m_input), m_inputBytes);
        EXPECT_EQ(QFileInfo::exists(path("out/photo.jpg")), outputWritten);
        // Neither the downloaded results nor the other temporary files with these prefixes may
        // outlive the job, even after a failure.
        EXPECT_TRUE(QDir(tmp()).entryList({"FRRemote*", "FR_*"}, QDir::Files).isEmpty());
        const QString key = QString::fromLatin1(kApiKey);
        EXPECT_FALSE(stderrText().contains(key));
        for (const QString& line : server().logLines(from))
            EXPECT_FALSE(line.contains(key)) << line.toStdString();
    }

    TestCertificate m_certificate;
    std::unique_ptr<HttpsTestServer> m_service;
    QString m_input;
    QByteArray m_inputBytes;
};

TEST_F(TonewrightCloud, BackgroundRemovalWritesTheServiceImageAsTheOutput)
{
    writeWorkerSettings(m_service->host());
    // The service's answer is filed as it came, whatever its size.
    const QByteArray result = bytes(lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("astronaut.jpg")));
    scriptService(result);
    startLinked();
    const size_t from = runJob(backgroundJob());
    const JobStatusMessage* status = server().lastJobStatus();
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->status(), JobStatusMessage::Status::Succeeded) << status->errorString().toStdString();
    EXPECT_EQ(status->remoteStatusUrl(), m_service->url("/v2/status/1") + "?noRedirect=true");
    EXPECT_EQ(readFile(path("out/photo.jpg")), result);
    // The service got the locally corrected image, not the input.
    const QByteArray uploaded = m_service->requestsTo("/storage/put").value(0).body;
    EXPECT_FALSE(uploaded.isEmpty());
    EXPECT_NE(uploaded, m_inputBytes);
    // The output name photo.jpg yields outputType=jpg, and the colour #00ff00 is sent as
    // %2300ff00.
    EXPECT_EQ(QString::fromUtf8(m_service->requestsTo("/v2/lmv").value(0).target),
              "/v2/lmv?fileKey=k1&preset=none&removeBackground=true&bgColor=%2300ff00&outputType=jpg"
              "&client=FRv6.2.0.3399");
    // Four stages with a start and a finish line each make eight; a stage that ran twice would
    // raise the count.
    EXPECT_EQ(server().logLines(from).filter(QRegularExpression("^(Uploading|Triggering|Polling|Downloading) "))
                  .size(),
              8);
    expectInputUntouchedAndNoKeyOut(from, true);
}

TEST_F(TonewrightCloud, UnavailableServiceFailsTheBackgroundRemoval)
{
    writeWorkerSettings(m_service->host());
    scriptService(QByteArray());
    // Replaces the job answer scripted just above. The result image is left empty there because
    // the job never gets as far as a download.
    m_service->script("/v2/lmv", {Answer::json(R"({"message":"maintenance"})", 503)});
    startLinked();
    const size_t from = runJob(backgroundJob());
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->errorString(), "The service is temporarily unavailable - Err1310");
    // The service did answer, so a 503 must not be reported as a network error.
    EXPECT_FALSE(status->hasNetworError());
    EXPECT_TRUE(server().logLines(from).contains("Server error message: 'maintenance' ('" + m_input + "')"));
    expectInputUntouchedAndNoKeyOut(from);
}

TEST_F(TonewrightCloud, NoGlareToRemoveSkipsTheServiceAltogether)
{
    writeWorkerSettings(m_service->host());
    // The service is up and scripted, so the connection count of 0 below comes from the worker's
    // decision and not from an unreachable host.
    scriptService(QByteArray());
    JobAssignmentMessage j = job(m_input, path("out/photo.jpg"));
    j.setRemoveGlassesGlare(true);
    j.setCloudApiKey(kApiKey);
    startLinked();
    const size_t from = runJob(j);
    const JobStatusMessage* status = server().lastJobStatus();
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->status(), JobStatusMessage::Status::Succeeded) << status->errorString().toStdString();
    EXPECT_EQ(status->getRemoveGlaresTotalCount(), 1);
    EXPECT_EQ(m_service->connectionCount(), 0);
    EXPECT_TRUE(server().logLines(from).contains("Glasses glare detection finishes (detected: no): '" + m_input + "'"));
    // The corrected image itself is the output.
    const QByteArray output = readFile(path("out/photo.jpg"));
    // FF D8 are the two bytes that open a JPEG. Together with the next check they show that the
    // output is a newly encoded image and not a copy of the input.
    EXPECT_TRUE(output.startsWith("\xFF\xD8"));
    EXPECT_NE(output, m_inputBytes);
    expectInputUntouchedAndNoKeyOut(from, true);
}

TEST_F(TonewrightCloud, UnavailableServiceFailsTheUpscale)
{
    writeWorkerSettings(m_service->host());
    m_service->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"k1"})")
                                                      .arg(m_service->url("/storage/put"))
                                                      .toUtf8())});
    m_service->script("/storage/put", {Answer::bytes("")});
    // The service's message repeats the key on purpose: the final check then fails if the worker
    // passes that text on to its log or error output unaltered.
    m_service->script("/v2/lmv", {Answer::json(QStringLiteral(R"({"message":"down for %1"})").arg(kApiKey).toUtf8(),
                                               503)});
    startLinked();
    const size_t from = runJob(upscaleJob());
    EXPECT_EQ(server().codes(from).back(), "W0");
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->errorString(), "The service is temporarily unavailable - Err1333");
    EXPECT_FALSE(status->hasNetworError());
    EXPECT_TRUE(server().logLines(from).contains("Triggering fails: '" + m_input + "'"))
        << server().logLines(from).join('\n').toStdString();
    // A 503 to the job request is final: the worker must not send the request a second time.
    ASSERT_EQ(m_service->requestsTo("/v2/lmv").size(), 1);
    EXPECT_EQ(m_service->requestsTo("/v2/lmv").first().header("x-api-key"), kApiKey);
    // The upscale uploads the input exactly as it is, unlike the background removal, which uploads
    // the locally corrected image.
    EXPECT_EQ(m_service->requestsTo("/storage/put").first().body, m_inputBytes);
    expectInputUntouchedAndNoKeyOut(from);
}

TEST_F(TonewrightCloud, RefusedConnectionIsReportedAsANetworkError)
{
    writeWorkerSettings(refusingHost());
    startLinked();
    // Both jobs go to the same running worker, so the second also shows that a failed job doesn't
    // stop it from taking the next one.
    for (const JobAssignmentMessage& j : {upscaleJob(), backgroundJob()}) {
        const size_t from = runJob(j);
        const JobStatusMessage* status = failedStatus();
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->hasNetworError());
        EXPECT_FALSE(status->hasBgFileNotAvailableError());
        EXPECT_TRUE(status->errorString().startsWith("Error uploading image '")) << status->errorString().toStdString();
        EXPECT_TRUE(status->errorString().endsWith(" - Err1306")) << status->errorString().toStdString();
        EXPECT_TRUE(status->errorString().contains("refused", Qt::CaseInsensitive)) << status->errorString().toStdString();
        // The job log says which stage gave up.
        const QStringList lines = server().logLines(from);
        EXPECT_TRUE(lines.contains("Uploading starts: '" + m_input + "'")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("Uploading fails: '" + m_input + "'")) << lines.join('\n').toStdString();
        expectInputUntouchedAndNoKeyOut(from);
    }
}

TEST_F(TonewrightCloud, RegionalWorkerAsksTheRegionalHost)
{
    // The main host refuses connections, so a request can reach the service only through the
    // regional host.
    writeWorkerSettings(refusingHost());
    // Opens the same file again and adds one key; the main host and the certificate written before
    // stay in place.
    QSettings store(path("home/.config/Lumivo/Raviduvudeve.conf"), QSettings::IniFormat);
    store.setValue(QLatin1String(CloudSettings::RegionalHostKey), m_service->host());
    store.sync();
    // The 500 ends the job at its first request. It is still an answer, so hasNetworError() stays
    // false, whereas falling back to the refusing main host would set it.
    m_service->script("/v2/upload", {Answer::json("{}", 500)});
    startLinked({"--ausEndpoint", "true"});
    const size_t from = runJob(upscaleJob());
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->hasNetworError());
    EXPECT_EQ(m_service->requestsTo("/v2/upload").size(), 1);
    expectInputUntouchedAndNoKeyOut(from);
}

TEST_F(TonewrightCloud, UntrustedServiceIsANetworkFailure)
{
    writeWorkerSettings(m_service->host());
    QSettings store(path("home/.config/Lumivo/Raviduvudeve.conf"), QSettings::IniFormat);
    // Without this entry the worker has no reason to accept the test's own certificate, although
    // the service is running and its host is right.
    store.remove(QLatin1String(CloudSettings::CaCertificatesKey));
    store.sync();
    startLinked();
    const size_t from = runJob(upscaleJob());
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->hasNetworError());
    // Checks requests and not connections: a connection may be opened for the handshake, but
    // nothing may be sent over it once the certificate is refused.
    EXPECT_TRUE(m_service->requests().isEmpty());
    expectInputUntouchedAndNoKeyOut(from);
}

} // namespace
