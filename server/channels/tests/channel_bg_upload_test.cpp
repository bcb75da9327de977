// The background-key refresh through the real cloud upload against a local HTTPS service: the new
// key is kept and saved, and a service that cannot be reached, is not trusted or is not set leaves
// the old key, lets the channel's jobs be asked for again and says why in the log. A re-upload that
// keeps failing is tried again only after a pause, while the jobs go on with the key there is.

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

#include <atomic>
#include <climits>

namespace {

using Answer = HttpsTestServer::Answer;

// An unusual text, so that finding it in a log line can only mean the key was written there.
const char kApiKey[] = "bgkey7distinctive2208";

// Every diagnostic line written while the test runs; the upload writes some from a pool thread.
QMutex g_linesMutex;
// Guarded by g_linesMutex, as the handler may be called from several threads at once.
QStringList g_lines;

// Keeps the bare text and passes nothing on, so while it is installed the lines appear only where
// a check prints them.
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << text;
}

// Fixture with one target channel whose key is a week old and a local HTTPS service with its own
// certificate. A test scripts the answers, points the settings at a host with useService(), then
// runs refresh() and looks at the channel, the requests and the log.
class ChannelBgUpload : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        // Each test is a process of its own: this is the server's identity for the whole run.
        Environment::setProductId("Lumivo Fleetrun v5");
        // Comes back in the presign request as client=FRv6.2.0.3399, which the first test compares
        // whole, so the two must change together.
        QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0.3399"));
        m_certificate = TestCertificate::make(dir.path(), QStringLiteral("service"));
        ASSERT_TRUE(m_certificate.valid());
        m_service = std::make_unique<HttpsTestServer>(m_certificate);
        ASSERT_TRUE(m_service->start());
        const std::vector<uint8_t> photo =
            lumivo::testsupport::readFileBytes(lumivo::testsupport::photoPath("coffee.jpg"));
        // Copies the bytes, since the vector ends with SetUp() while m_image is compared with the
        // stored body later.
        m_image = QByteArray(reinterpret_cast<const char*>(photo.data()), int(photo.size()));

        m_channel.setBgFileKey(QStringLiteral("old-key"));
        m_channel.setBgFileBase64(QString::fromLatin1(m_image.toBase64()));
        m_channel.setCloudApiKey(QString::fromLatin1(kApiKey));
        // Kept in a member so that the failure tests can show the time was left as it was. Seven
        // days is old enough for shouldRefreshBgFileKey() to say yes, which refresh() asserts
        // first.
        m_uploadedAt = QDateTime::currentDateTimeUtc().addDays(-7);
        m_channel.setBgFileUploadTimestamp(m_uploadedAt);
        // Cleared without the lock because keepLine is installed only after it.
        g_lines.clear();
        qInstallMessageHandler(keepLine);
    }

    void TearDown() override
    {
        // Gives the messages back to Qt's default handler before the base fixture is taken down.
        qInstallMessageHandler(nullptr);
        ChannelFixture::TearDown();
    }

    // Writes the host and the certificate setting that the upload goes by. With trusted false the
    // service's own certificate is not named, so the handshake with it fails.
    void useService(const QString& host, bool trusted)
    {
        QSettings store;
        store.setValue(QLatin1String(CloudSettings::MainHostKey), host);
        store.setValue(QLatin1String(CloudSettings::CaCertificatesKey),
                       trusted ? m_certificate.certificateFile : QString());
        // Writes the values out now instead of leaving it to the destructor or the event loop.
        store.sync();
    }

    // Scripts the two steps of an upload: a GET that answers with the new key and a URL on this
    // same service, then the PUT of the image to that URL. The key the channel ends up with comes
    // from the first answer.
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
        // A failed ASSERT here leaves refresh() only; the calling test goes on to its own checks.
        ASSERT_TRUE(m_channel.shouldRefreshBgFileKey());
        m_channel.refreshBgFileKey();
        // The flag has to be up as soon as the call returns, or the wait below would end at once
        // with no upload done.
        EXPECT_TRUE(m_channel.bgFileKeyRefreshInProgress());
        ASSERT_TRUE(waitUntil([this] { return !m_channel.bgFileKeyRefreshInProgress(); }, 20000));
    }

    // Returns a copy taken under the lock, so a caller can go through it while other threads still
    // add lines.
    static QStringList lines()
    {
        QMutexLocker lock(&g_linesMutex);
        return g_lines;
    }

    TestCertificate m_certificate;
    // Held by pointer because the server needs the certificate, which is made only in SetUp().
    std::unique_ptr<HttpsTestServer> m_service;
    QByteArray m_image;
    QDateTime m_uploadedAt;
    // Declared last and so destroyed first, while the service still exists.
    MarkChannel m_channel;
};

TEST_F(ChannelBgUpload, StaleKeyIsReplacedByTheServiceUpload)
{
    useService(m_service->host(), true);
    scriptUpload();
    // The spies are made after the fixture has set up the channel, so they count signals of the
    // refresh alone.
    QSignalSpy saved(&m_channel, &Channel::shouldBeSaved);
    QSignalSpy waiting(&m_channel, &Channel::jobsWaiting);
    refresh();

    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("fresh-key"));
    // Allows a minute either way for a slow run; the old time is 604800 seconds off and cannot
    // pass.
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
    // The storage URL carries its own signature, so the API key must not be sent along with the
    // image.
    EXPECT_TRUE(stored[0].header("x-api-key").isEmpty());
    // contains() on a string list compares whole entries, so the wording and the quotes round the
    // key must match exactly.
    EXPECT_TRUE(lines().contains(QStringLiteral("Channel::refreshBgFileKey - Re-upload complete, new key: \"fresh-key\"")))
        << lines().join('\n').toStdString();
}

TEST_F(ChannelBgUpload, UploadRunsOffTheMainThread)
{
    useService(m_service->host(), true);
    scriptUpload();
    QThread* uploadThread = nullptr;
    // Wraps the real upload, noting the thread it runs on. The local may be read after refresh(),
    // which returns only when the upload is over or its wait has timed out.
    Channel::setBgImageUploader([&uploadThread](const QByteArray& image, const QString& key) {
        uploadThread = QThread::currentThread();
        return CloudBgImageUpload::upload(image, key);
    });
    refresh();
    // The uploader is static and this lambda refers to a local variable, so it must be gone before
    // the test returns.
    Channel::setBgImageUploader(nullptr);
    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("fresh-key"));
    // Without this check a lambda that was not called would pass the next one, as null also
    // differs from the current thread.
    EXPECT_NE(uploadThread, nullptr);
    EXPECT_NE(uploadThread, QThread::currentThread());
}

TEST_F(ChannelBgUpload, QuittingTheServerEndsAnUploadTheServiceNeverAnswers)
{
    useService(m_service->host(), true);
    m_service->script("/v2/upload", {Answer::stall()});
    // Called directly, since refresh() would wait for an end that does not come before the quit.
    m_channel.refreshBgFileKey();
    // Waits for the request to arrive, so that the quit meets an upload already under way.
    ASSERT_TRUE(waitUntil([this] { return !m_service->requestsTo("/v2/upload").isEmpty(); }));
    // The application's own end, as the server's main loop ends on a quit.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The timer fires once this loop runs; a quit() called before exec() would have no effect.
    QCoreApplication::exec();
    // Far inside the upload's own deadline of ten minutes.
    ASSERT_TRUE(waitUntil([this] { return !m_channel.bgFileKeyRefreshInProgress(); }, 10000));
    // An upload ended by the quit counts as a failed one: the old key stays and one failure is
    // logged.
    EXPECT_EQ(m_channel.bgFileKey(), QStringLiteral("old-key"));
    EXPECT_EQ(lines().filter(QStringLiteral("Channel::refreshBgFileKey - Re-upload failed:")).size(), 1);
}

// A loopback address where nothing listens.
QString refusingHost()
{
    // Port 0 lets the system pick a free port. The server stops listening when it goes out of
    // scope at the return, so a connection to that port is refused.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
}

// Refusing has a host where nothing listens, Untrusted a running service whose certificate is not
// named, NotSet no host.
enum class Service { Refusing, Untrusted, NotSet };

struct FailureCase {
    // Also the last part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    Service service;
    const char* errorPart;   // in the logged failure
};

// GoogleTest finds this by the argument's type and prints the name instead of the bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BgUploadFailures : public ChannelBgUpload, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(BgUploadFailures, KeepTheOldKeyAndLetTheJobsBeAskedAgain)
{
    const FailureCase& c = GetParam();
    // The answers are scripted even though no request should arrive: if one did, the upload could
    // succeed and the checks below would show it.
    scriptUpload();
    // One thing is wrong in each case: Untrusted keeps the real host and drops the certificate,
    // while Refusing and NotSet keep the certificate and change the host.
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
    // The signal must come after a failure too, since jobs are held back during the refresh and
    // have to be asked for again.
    EXPECT_EQ(waiting.count(), 1);
    // An untrusted service never sees a request: the handshake fails first.
    EXPECT_TRUE(m_service->requests().isEmpty());

    const QStringList failures = lines().filter(QStringLiteral("Channel::refreshBgFileKey - Re-upload failed:"));
    ASSERT_EQ(failures.size(), 1) << lines().join('\n').toStdString();
    // All three cases fail at the first step and share this text and code; only errorPart tells
    // them apart.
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

enum class Kind { Target, HotFolder };

void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::Target ? "Target" : "HotFolder"); }

// Channels of both kinds with a stale key, the upload replaced by one that fails a given number of
// times and then hands out "fresh-key".
class StaleBgKey : public ChannelFixture, public ::testing::WithParamInterface<Kind>
{
protected:
    // Shortens the scan and watcher delays, then replaces the upload with a counter that needs no
    // network.
    void SetUp() override
    {
        ChannelFixture::SetUp();
        ChannelTimings& t = ChannelTimings::current();
        t.afterScanMs = 100;
        t.watcherDelayMs = 50;
        Channel::setBgImageUploader([this](const QByteArray&, const QString&) {
            Channel::UploadResponse response;
            // With m_failures at 2, calls 1 and 2 fail and call 3 hands out the key.
            if (++m_uploads > m_failures) {
                response.ok = true;
                response.fileKey = QStringLiteral("fresh-key");
            } else {
                response.error = QStringLiteral("Error getting presigned URL 'Connection refused' - Err1302");
            }
            return response;
        });
    }

    void TearDown() override
    {
        // The uploader holds this fixture's pointer, so it is removed before the fixture goes
        // away.
        Channel::setBgImageUploader(nullptr);
        ChannelFixture::TearDown();
    }

    // A started channel of the test's kind, its background key a week old, three photographs waiting.
    Channel* startedWithPhotos()
    {
        const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        const bool target = GetParam() == Kind::Target;
        // The two branches have different pointer types; casting one to Channel* lets the other
        // convert to it.
        Channel* channel = target ? static_cast<Channel*>(addMarkChannel()) : addWatchChannel();
        channel->setRemoveBackground(true);
        channel->setCloudApiKey(QStringLiteral("bgkey7distinctive2208"));
        channel->setBgFileKey(QStringLiteral("old-key"));
        // The replaced upload ignores the image, so these bytes need not be a picture.
        channel->setBgFileBase64(QString::fromLatin1(QByteArray("background").toBase64()));
        channel->setBgFileUploadTimestamp(QDateTime::currentDateTimeUtc().addDays(-7));
        for (const QString& name : names)
            writeFile((target ? QStringLiteral("photos/") : QStringLiteral("in/")) + name);
        channel->setEnabled(true);
        EXPECT_TRUE(channel->isEnabled()) << logger.all().toStdString();
        // A target channel is handed the folder, while a hot folder finds the files by itself, so
        // the test waits until all three are queued.
        if (target) {
            static_cast<MarkChannel*>(channel)->addPath(path("photos/"));
        } else {
            auto* hot = static_cast<WatchChannel*>(channel);
            EXPECT_TRUE(waitUntil([hot] { return hot->queuedFiles().size() >= 3; }, 15000));
        }
        return channel;
    }

    // Asks for a job as the worker manager does, again at each end of a re-upload, which holds the
    // jobs back while it runs.
    QSharedPointer<Job> askForJob(Channel* channel)
    {
        // With two failures and no pause, asks 1 to 3 each start an upload and get no job, and ask
        // 4 gets one, so five are enough.
        for (int ask = 0; ask < 5; ++ask) {
            if (QSharedPointer<Job> job = channel->nextJob())
                return job;
            // No job and no re-upload running means there is nothing to wait for; the null job
            // makes the caller's ASSERT fail.
            if (!channel->bgFileKeyRefreshInProgress())
                return {};
            EXPECT_TRUE(waitUntil([channel] { return !channel->bgFileKeyRefreshInProgress(); }, 10000));
        }
        return {};
    }

    // Searches the channel's own log in the fixture's logger, not the Qt messages kept in g_lines.
    QList<RecordingLogger::Line> linesWith(const QString& code) const
    {
        QList<RecordingLogger::Line> found;
        for (const RecordingLogger::Line& line : logger.lines) {
            if (line.text.contains(code))
                found << line;
        }
        return found;
    }

    // Atomic because the uploader runs on another thread while the test reads the count.
    std::atomic<int> m_uploads{0};
    // INT_MAX lets each upload fail unless a test sets a lower number.
    std::atomic<int> m_failures{INT_MAX};
};

TEST_P(StaleBgKey, FailedReuploadWaitsForItsPauseWhileJobsGoOnWithTheOldKey)
{
    // An hour, far longer than the test runs, so a second upload would mean that the pause was not
    // kept.
    ChannelTimings::current().bgKeyRetryPauseMs = 3600000;
    Channel* channel = startedWithPhotos();
    for (int n = 0; n < 3; ++n) {
        QSharedPointer<Job> job = askForJob(channel);
        ASSERT_TRUE(job) << "job " << n << " after " << m_uploads << " uploads\n" << logger.all().toStdString();
        EXPECT_EQ(job->bgFileKey(), QStringLiteral("old-key"));
    }
    // Three jobs were given out after a single upload: the first ask met the failure and the later
    // ones fell within the pause.
    EXPECT_EQ(m_uploads, 1);
    EXPECT_EQ(channel->bgFileKey(), QStringLiteral("old-key"));
    // The key still counts as stale, so it is the pause that holds back the next upload, not a
    // changed time.
    EXPECT_TRUE(channel->shouldRefreshBgFileKey());

    const QList<RecordingLogger::Line> failures = linesWith(QStringLiteral("Err1344"));
    ASSERT_EQ(failures.size(), 1) << logger.all().toStdString();
    EXPECT_EQ(failures[0].level, Logger::Level::Error);
    EXPECT_EQ(failures[0].channel, channel->name());
    EXPECT_TRUE(failures[0].text.contains(QLatin1String("Connection refused' - Err1302"))) << failures[0].text.toStdString();
    EXPECT_FALSE(failures[0].text.contains(QLatin1String("bgkey7distinctive2208")));
}

TEST_P(StaleBgKey, ReuploadIsTriedAgainAfterThePauseAndItsSuccessIsLoggedOnce)
{
    // With no pause, the next ask after a failure may start another upload at once.
    ChannelTimings::current().bgKeyRetryPauseMs = 0;
    m_failures = 2;
    Channel* channel = startedWithPhotos();
    // Made after the channel is set up and started, so the one save counted below is that of the
    // new key; the two failures save nothing.
    QSignalSpy saved(channel, &Channel::shouldBeSaved);

    QSharedPointer<Job> first = askForJob(channel);
    ASSERT_TRUE(first) << logger.all().toStdString();
    EXPECT_EQ(m_uploads, 3);
    EXPECT_EQ(first->bgFileKey(), QStringLiteral("fresh-key"));
    EXPECT_FALSE(channel->shouldRefreshBgFileKey());
    EXPECT_EQ(saved.count(), 1);
    QSharedPointer<Job> second = askForJob(channel);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bgFileKey(), QStringLiteral("fresh-key"));
    // Still three: the second job uses the renewed key without another upload.
    EXPECT_EQ(m_uploads, 3);

    // Two failures in a row are one failure to the user, and the end of it is told as well.
    EXPECT_EQ(linesWith(QStringLiteral("Err1344")).size(), 1) << logger.all().toStdString();
    const QList<RecordingLogger::Line> renewed = linesWith(QStringLiteral("Msg1303"));
    ASSERT_EQ(renewed.size(), 1) << logger.all().toStdString();
    EXPECT_EQ(renewed[0].level, Logger::Level::Finished);
    EXPECT_EQ(renewed[0].channel, channel->name());
}

// Runs both tests for each kind, with the kind at the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, StaleBgKey, ::testing::Values(Kind::Target, Kind::HotFolder),
                         [](const auto& info) { return std::string(info.param == Kind::Target ? "Target" : "HotFolder"); });

} // namespace
