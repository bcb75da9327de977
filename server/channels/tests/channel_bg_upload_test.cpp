// The background-key refresh through the real cloud upload against a local HTTPS service: the new
// key is kept and saved, and a service that cannot be reached, is not trusted or is not set leaves
// the old key, lets the channel's jobs be asked for again and says why in the log.

#include "channels/CloudBgImageUpload.h"
#include "cloud/CloudSettings.h"
#include "environment/Environment.h"
#include "support/ChannelFixture.h"
#include "testsupport/HttpsTestServer.h"
#include "testsupport/TestPhotos.h"

#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace {

using Answer = HttpsTestServer::Answer;

const char kApiKey[] = "bgkey7distinctive2208";

// Every diagnostic line written while the test runs; the upload writes some from a pool thread.
QMutex g_linesMutex;
QStringList g_lines;

void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << text;
}

class ChannelBgUpload : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        // Each test is a process of its own: this is the server's identity for the whole run.
        Environment::setProductId("Lumivo Fleetrun v5");
        QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0.3399"));
        m_certificate = TestCertificate::make(dir.path(), QStringLiteral("service"));
        ASSERT_TRUE(m_certificate.valid());
        m_service = std::make_unique<HttpsTestServer>(m_certificate);
        ASSERT_TRUE(m_service->start());
        const std::vector<uint8_t> photo =
            lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("coffee.jpg"));
        m_image = QByteArray(reinterpret_cast<const char*>(photo.data()), int(photo.size()));

        m_channel.setBgFileKey(QStringLiteral("old-key"));
        m_channel.setBgFileBase64(QString::fromLatin1(m_image.toBase64()));
        m_channel.setCloudApiKey(QString::fromLatin1(kApiKey));
        m_uploadedAt = QDateTime::currentDateTimeUtc().addDays(-7);
        m_channel.setBgFileUploadTimestamp(m_uploadedAt);
        g_lines.clear();
        qInstallMessageHandler(keepLine);
    }

    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        ChannelFixture::TearDown();
    }

    void useService(const QString& host, bool trusted)
    {
        QSettings store;
        store.setValue(QLatin1String(CloudSettings::MainHostKey), host);
        store.setValue(QLatin1String(CloudSettings::CaCertificatesKey),
                       trusted ? m_certificate.certificateFile : QString());
        store.sync();
    }

    void scriptUpload()
    {
        m_service->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"fresh-key"})")
                                                          .arg(m_service->url("/storage/put?X-Signature=sig"))
                                                          .toUtf8())});
        m_service->script("/storage/put", {Answer::bytes("")});
    }

    // Runs one refresh to its end on this thread's event loop, which also serves the service.
    void refresh()
    {
        ASSERT_TRUE(m_channel.shouldRefreshBgFileKey());
        m_channel.refreshBgFileKey();
        EXPECT_TRUE(m_channel.bgFileKeyRefreshInProgress());
        ASSERT_TRUE(waitUntil([this] { return !m_channel.bgFileKeyRefreshInProgress(); }, 20000));
    }

    static QStringList lines()
    {
        QMutexLocker lock(&g_linesMutex);
        return g_lines;
    }

    TestCertificate m_certificate;
    std::unique_ptr<HttpsTestServer> m_service;
    QByteArray m_image;
    QDateTime m_uploadedAt;
    MarkChannel m_channel;
};

TEST_F(ChannelBgUpload, StaleKeyIsReplacedByTheServiceUpload)
{
    useService(m_service->host(), true);
    scriptUpload();
    QSignalSpy saved(&m_channel, &Channel::shouldBeSaved);
    QSignalSpy waiting(&m_channel, &Channel::jobsWaiting);
    refresh();

    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("fresh-key"));
    EXPECT_LE(qAbs(m_channel.bgFileUploadTimestamp().secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_FALSE(m_channel.shouldRefreshBgFileKey());
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(waiting.count(), 1);

    const QList<HttpsTestServer::Request> presign = m_service->requestsTo("/v2/upload");
    ASSERT_EQ(presign.size(), 1);
    EXPECT_EQ(presign[0].method, "GET");
    EXPECT_EQ(presign[0].target, "/v2/upload?client=FRv6.2.0.3399");
    EXPECT_EQ(presign[0].header("x-api-key"), kApiKey);
    const QList<HttpsTestServer::Request> stored = m_service->requestsTo("/storage/put");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].method, "PUT");
    EXPECT_EQ(stored[0].body, m_image);
    EXPECT_TRUE(stored[0].header("x-api-key").isEmpty());
    EXPECT_TRUE(lines().contains(QStringLiteral("Channel::refreshBgFileKey - Re-upload complete, new key: \"fresh-key\"")))
        << lines().join('\n').toStdString();
}

TEST_F(ChannelBgUpload, UploadRunsOffTheMainThread)
{
    useService(m_service->host(), true);
    scriptUpload();
    QThread* uploadThread = nullptr;
    Channel::setBgImageUploader([&uploadThread](const QByteArray& image, const QString& key) {
        uploadThread = QThread::currentThread();
        return CloudBgImageUpload::upload(image, key);
    });
    refresh();
    Channel::setBgImageUploader(nullptr);
    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("fresh-key"));
    EXPECT_NE(uploadThread, nullptr);
    EXPECT_NE(uploadThread, QThread::currentThread());
}

TEST_F(ChannelBgUpload, QuittingTheServerEndsAnUploadTheServiceNeverAnswers)
{
    useService(m_service->host(), true);
    m_service->script("/v2/upload", {Answer::stall()});
    m_channel.refreshBgFileKey();
    ASSERT_TRUE(waitUntil([this] { return !m_service->requestsTo("/v2/upload").isEmpty(); }));
    // The application's own end, as the server's main loop ends on a quit.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // Far inside the upload's own deadline of ten minutes.
    ASSERT_TRUE(waitUntil([this] { return !m_channel.bgFileKeyRefreshInProgress(); }, 10000));
    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("old-key"));
    EXPECT_EQ(lines().filter(QStringLiteral("Channel::refreshBgFileKey - Re-upload failed:")).size(), 1);
}

// A loopback address where nothing listens.
QString refusingHost()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
}

enum class Service { Refusing, Untrusted, NotSet };

struct FailureCase {
    const char* name;
    Service service;
    const char* errorPart;   // in the logged failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BgUploadFailures : public ChannelBgUpload, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(BgUploadFailures, KeepTheOldKeyAndLetTheJobsBeAskedAgain)
{
    const FailureCase& c = GetParam();
    scriptUpload();
    if (c.service == Service::Refusing)
        useService(refusingHost(), true);
    else
        useService(c.service == Service::NotSet ? QString() : m_service->host(), c.service != Service::Untrusted);
    QSignalSpy saved(&m_channel, &Channel::shouldBeSaved);
    QSignalSpy waiting(&m_channel, &Channel::jobsWaiting);
    refresh();

    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("old-key"));
    EXPECT_EQ(m_channel.bgFileUploadTimestamp(), m_uploadedAt);
    EXPECT_TRUE(m_channel.shouldRefreshBgFileKey());
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(waiting.count(), 1);
    // An untrusted service never sees a request: the handshake fails first.
    EXPECT_TRUE(m_service->requests().isEmpty());

    const QStringList failures = lines().filter(QStringLiteral("Channel::refreshBgFileKey - Re-upload failed:"));
    ASSERT_EQ(failures.size(), 1) << lines().join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains(QLatin1String("Error getting presigned URL")));
    EXPECT_TRUE(failures[0].contains(QLatin1String(" - Err1302")));
    EXPECT_TRUE(failures[0].contains(QLatin1String(c.errorPart), Qt::CaseInsensitive)) << failures[0].toStdString();
    for (const QString& line : lines())
        EXPECT_FALSE(line.contains(QLatin1String(kApiKey))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, BgUploadFailures,
                         ::testing::Values(FailureCase{"Refusing", Service::Refusing, "refused"},
                                           FailureCase{"Untrusted", Service::Untrusted, "SSL handshake failed"},
                                           FailureCase{"NotSet", Service::NotSet, "No cloud API host is set"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
