// The real tonewright with its cloud steps against a scripted HTTPS service: the settings it reads,
// what reaches the server's end of its link, and that the input is never touched.

#include "HttpsTestServer.h"
#include "WorkerFixtures.h"
#include "WorkerProcess.h"

#include "cloud/CloudSettings.h"
#include "testsupport/TestPhotos.h"

#include <QSettings>
#include <QTcpServer>

namespace {

using Answer = HttpsTestServer::Answer;
using Codes = std::vector<std::string>;
using namespace workerfixtures;

const char kApiKey[] = "q7distinctivekey0931";

class TonewrightCloud : public WorkerProcessTest
{
protected:
    void SetUp() override
    {
        WorkerProcessTest::SetUp();
        m_certificate = TestCertificate::make(m_dir.path(), "service");
        ASSERT_TRUE(m_certificate.valid());
        m_service = std::make_unique<HttpsTestServer>(m_certificate);
        ASSERT_TRUE(m_service->start());
        m_input = path("in/photo.jpg");
        m_inputBytes = bytes(lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("coffee.jpg")));
        ASSERT_TRUE(writeFile(m_input, m_inputBytes));
    }

    // The worker's own settings store in the test's home.
    void writeWorkerSettings(const QString& host)
    {
        QSettings store(path("home/.config/Lumivo/Raviduvudeve.conf"), QSettings::IniFormat);
        store.setValue(QLatin1String(CloudSettings::MainHostKey), host);
        store.setValue(QLatin1String(CloudSettings::CaCertificatesKey), m_certificate.certificateFile);
        store.sync();
    }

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
        EXPECT_TRUE(status && status->status() == JobStatusMessage::Status::Failed);
        return status;
    }

    void expectInputUntouchedAndNoKeyOut(size_t from)
    {
        EXPECT_EQ(readFile(m_input), m_inputBytes);
        EXPECT_FALSE(QFileInfo::exists(path("out/photo.jpg")));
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

TEST_F(TonewrightCloud, UnavailableServiceFailsTheUpscale)
{
    writeWorkerSettings(m_service->host());
    m_service->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"k1"})")
                                                      .arg(m_service->url("/storage/put"))
                                                      .toUtf8())});
    m_service->script("/storage/put", {Answer::bytes("")});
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
    ASSERT_EQ(m_service->requestsTo("/v2/lmv").size(), 1);
    EXPECT_EQ(m_service->requestsTo("/v2/lmv").first().header("x-api-key"), kApiKey);
    EXPECT_EQ(m_service->requestsTo("/storage/put").first().body, m_inputBytes);
    expectInputUntouchedAndNoKeyOut(from);
}

TEST_F(TonewrightCloud, RefusedConnectionIsReportedAsANetworkError)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    writeWorkerSettings(QStringLiteral("127.0.0.1:%1").arg(port));
    startLinked();
    const size_t from = runJob(upscaleJob());
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->hasNetworError());
    EXPECT_TRUE(status->errorString().endsWith(" - Err1306")) << status->errorString().toStdString();
    expectInputUntouchedAndNoKeyOut(from);
}

TEST_F(TonewrightCloud, RegionalWorkerAsksTheRegionalHost)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    writeWorkerSettings(QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    QSettings store(path("home/.config/Lumivo/Raviduvudeve.conf"), QSettings::IniFormat);
    store.setValue(QLatin1String(CloudSettings::RegionalHostKey), m_service->host());
    store.sync();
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
    store.remove(QLatin1String(CloudSettings::CaCertificatesKey));
    store.sync();
    startLinked();
    const size_t from = runJob(upscaleJob());
    const JobStatusMessage* status = failedStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->hasNetworError());
    EXPECT_TRUE(m_service->requests().isEmpty());
    expectInputUntouchedAndNoKeyOut(from);
}

} // namespace
