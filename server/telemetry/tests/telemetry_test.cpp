// The telemetry store, session, reports and upload, against a real SQLite file, real report files
// and a local HTTPS server with a certificate made for the test (trusted or not, as each test needs).

#include "telemetry/ATApp.h"
#include "telemetry/ATConfig.h"
#include "telemetry/AnalyticsUploader.h"
#include "testsupport/HttpsTestServer.h"

#include <json/json.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // A non-fatal check: a text that does not parse marks the test as failed, but the caller still
    // gets a value to go on with.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

Json::Value parseFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return parse(file.readAll().toStdString());
}

// Reads the database file through a connection of its own, so it sees what was really committed
// and not what a Persister holds in memory. It gives -1 when the query cannot run, which sets a
// failure apart from an empty table.
int rowCount(const std::string& db, const char* sql)
{
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    int count = -1;
    if (statement && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return count;
}

// Each test gets its own temporary folder, removed with the fixture, so no database or report
// carries over to the next test.
class Telemetry : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::string db() const { return dir.filePath(QStringLiteral("metrics.db")).toStdString(); }
    QString reports() const
    {
        const QString folder = dir.filePath(QStringLiteral("apptrack"));
        // Creates the folder on first use; calling it again for an existing folder does no harm,
        // so every helper can go through reports().
        QDir().mkpath(folder);
        return folder;
    }
    QStringList reportFiles() const { return QDir(reports()).entryList({QStringLiteral("*.json")}, QDir::Files); }
};

TEST_F(Telemetry, ClientIdIsMadeOnceAndEverySessionGetsItsOwnId)
{
    // Lower-case hexadecimal in groups of 8-4-4-4-12, without braces.
    const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    std::string client, session;
    {
        // The inner block ends the first ATApp before the second opens the same file, which stands
        // for a restart of the server. Only what was stored can then give the same client id.
        ATApp first(db());
        client = first.clientId();
        session = first.sessionId();
        EXPECT_TRUE(uuid.match(QString::fromStdString(client)).hasMatch()) << client;
        EXPECT_TRUE(uuid.match(QString::fromStdString(session)).hasMatch()) << session;
    }
    ATApp second(db());
    EXPECT_EQ(second.clientId(), client);
    EXPECT_NE(second.sessionId(), session);
    // The second start has to reuse the stored row and not add another.
    EXPECT_EQ(rowCount(db(), "SELECT COUNT(*) FROM config;"), 1);
}

TEST_F(Telemetry, EventTextsCarryTheirKindsMembers)
{
    ATApp app(db());
    // Start() stores the session_start event that is checked below as events[0]; the three calls
    // after it bring the total to 4.
    app.Start();
    app.EventTrackNum("export", "jobs_count", 3);
    app.EventTrackTxt("image", "image_saved", "a.jpg");
    app.EventTrackTxt("image", "other", "b.jpg");
    // Two text events were tracked, but only the one named image_saved raises the counter.
    EXPECT_EQ(app.GetSaveCounter(), 1);
    const std::vector<std::string> events = app.store().getEvents();
    ASSERT_EQ(events.size(), 4u);
    const Json::Value plain = parse(events[0]), number = parse(events[1]), text = parse(events[2]);
    for (const Json::Value& event : {plain, number, text}) {
        EXPECT_EQ(event["sessionID"].asString(), app.sessionId());
        ASSERT_TRUE(event["ts"].isString());
        // The clock counts microseconds times 1000, so the last three digits of the text are
        // zeros.
        EXPECT_EQ(event["ts"].asString().substr(event["ts"].asString().size() - 3), "000");
    }
    EXPECT_EQ(plain["EventType"].asInt(), 1);
    EXPECT_EQ(plain["category"].asString(), "session");
    EXPECT_EQ(plain["name"].asString(), "session_start");
    // A member that belongs to another kind of event must be absent, not present with a null.
    EXPECT_FALSE(plain.isMember("value"));
    EXPECT_EQ(number["EventType"].asInt(), 2);
    EXPECT_DOUBLE_EQ(number["value"].asDouble(), 3.0);
    EXPECT_EQ(text["EventType"].asInt(), 3);
    EXPECT_EQ(text["text"].asString(), "a.jpg");
}

TEST_F(Telemetry, AFullStoreDropsItsOldestSessionBeforeTheNextEvent)
{
    std::string oldSession;
    {
        ATApp old(db());
        oldSession = old.sessionId();
        // 600 events stay below the limit of 1000, so nothing is dropped here.
        for (int i = 0; i < 600; ++i)
            old.EventTrack("c", "n");
    }
    {
        // Opens on 600 events. The count is taken at opening, so the 400 added here trigger no
        // removal and leave exactly 1000 in the file.
        ATApp middle(db());
        for (int i = 0; i < 400; ++i)
            middle.EventTrack("c", "n");
    }
    ATApp app(db());   // opens on 1000 events
    app.EventTrack("c", "n");
    // The first session's 600 rows go, the 400 of the second stay and the new event makes 401. The
    // file and the store's own reading must agree.
    EXPECT_EQ(rowCount(db(), "SELECT COUNT(*) FROM metrics;"), 401);
    EXPECT_EQ(app.store().getEvents().size(), 401u);
}

TEST_F(Telemetry, AReportListsEverySessionAndTheReportedSessionsLeaveTheStore)
{
    {
        // Leaves one event of an earlier session behind, so that the report has two sessions to
        // collect.
        ATApp earlier(db());
        earlier.EventTrack("session", "session_start");
    }
    ATApp app(db());
    app.Start();
    // The folder is given with a closing slash here and without one in the next test. The address
    // is empty because this test only writes files.
    ATConfig writer("", reports().toStdString() + "/", "Lumivo Fleetrun v6", "6.2.0.3399", "v6");
    const std::string path = writer.WriteJsonFile(&app, true);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
    // No temporary file may remain beside the finished report.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path) + QStringLiteral(".tmp")));
    EXPECT_TRUE(QString::fromStdString(path).endsWith(QStringLiteral(".json")));
    EXPECT_TRUE(QString::fromStdString(path).contains(QString::fromStdString(app.clientId() + "_")));

    const Json::Value report = parseFile(QString::fromStdString(path));
    // One event from the earlier session and one from this one; the next check makes sure that
    // their session ids differ.
    ASSERT_EQ(report["Events"].size(), 2u);
    EXPECT_NE(report["Events"][0]["sessionID"].asString(), report["Events"][1]["sessionID"].asString());
    const Json::Value& info = report["SysInfo"];
    // Checks only that the members are present, because most of their values depend on the machine
    // that runs the test.
    for (const char* key : {"CpuCount", "CpuName", "CpuBits", "RamTotal", "OsName", "OsVersion", "OsBits", "LocaleCountry",
                            "LocaleLanguage", "DisplayGeometries", "ts", "AppName", "AppVersion", "AppBuild", "ClientID"})
        EXPECT_TRUE(info.isMember(key)) << key;
    EXPECT_EQ(info["AppName"].asString(), "Lumivo Fleetrun v6");
    EXPECT_EQ(info["ClientID"].asString(), app.clientId());
    EXPECT_GT(info["RamTotal"].asUInt64(), 0u);
    // The second argument of WriteJsonFile was true, so the events that went into the report are
    // gone from the store.
    EXPECT_EQ(app.store().getEvents().size(), 0u);

    // With nothing stored the next report has null events; its name differs by its timestamp.
    QTest::qWait(2);
    const std::string second = writer.WriteJsonFile(&app, true);
    EXPECT_NE(second, path);
    EXPECT_TRUE(parseFile(QString::fromStdString(second))["Events"].isNull());
}

// The target folder does not exist, so the write fails and the path comes back empty. Although
// removal was asked for, the event has to stay, or it would be lost without ever being reported.
TEST_F(Telemetry, AReportThatCannotBeWrittenKeepsItsSessions)
{
    ATApp app(db());
    app.Start();
    ATConfig writer("", dir.filePath(QStringLiteral("missing/folder")).toStdString(), "n", "v", "b");
    EXPECT_TRUE(writer.WriteJsonFile(&app, true).empty());
    EXPECT_EQ(app.store().getEvents().size(), 1u);
}

// The uploader against a local HTTPS service whose certificate the process trusts for the test, as
// it would a public one: the peer check stays on.
class Upload : public Telemetry
{
protected:
    void SetUp() override
    {
        certificate = TestCertificate::make(dir.path(), QStringLiteral("service"));
        ASSERT_TRUE(certificate.valid()) << "openssl could not make a certificate";
        // The default TLS configuration belongs to the whole process, so it is saved here and
        // TearDown puts it back. Otherwise later tests would go on trusting this certificate.
        savedSsl = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = savedSsl;
        // Adds the test's certificate to the known authorities and leaves the peer check as it is.
        trusting.addCaCertificates(QSslCertificate::fromPath(certificate.certificateFile));
        QSslConfiguration::setDefaultConfiguration(trusting);
        https = std::make_unique<HttpsTestServer>(certificate);
        ASSERT_TRUE(https->start());
        https->script(kPath, {HttpsTestServer::Answer::json("{}")});
        uploader.setUploadUrl(QUrl(https->url(QString::fromLatin1(kPath))));
        uploader.setSourceDirectory(reports());
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(savedSsl); }
    // The file's modification time is now, so the clean-up at the start of a pass leaves it alone.
    // A fatal check in here ends only this helper, not the calling test.
    void writeReport(const QString& name)
    {
        QFile file(QDir(reports()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"Events\":null}");
    }

    static constexpr char kPath[] = "/v0.1/metrics/macosx/uid";
    TestCertificate certificate;
    QSslConfiguration savedSsl;
    std::unique_ptr<HttpsTestServer> https;
    // Declared last and so destroyed first: a request still open at the end of a test goes away
    // before the server does.
    AnalyticsUploader uploader;
};

TEST_F(Upload, AcceptedReportsAreSentByPutAndDeleted)
{
    for (const char* name : {"a.json", "b.json", "c.json"})
        writeReport(QString::fromLatin1(name));
    // The spy has to exist before the pass starts, or it could miss the signal. Its first argument
    // is the number of reports accepted, the second the number that failed.
    QSignalSpy done(&uploader, &AnalyticsUploader::uploadComplete);
    uploader.uploadNow();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(done.at(0).at(0).toInt(), 3);
    EXPECT_EQ(done.at(0).at(1).toInt(), 0);
    EXPECT_TRUE(reportFiles().isEmpty());
    // One request for each file, and the folder is empty because every accepted file was deleted.
    ASSERT_EQ(https->requests().size(), 3);
    EXPECT_EQ(https->requests().at(0).method, "PUT");
    EXPECT_EQ(https->requests().at(0).path, kPath);
    EXPECT_EQ(https->requests().at(0).header("content-type"), "application/json");
    EXPECT_EQ(https->requests().at(0).body, "{\"Events\":null}");
}

TEST_F(Upload, ARefusedReportStaysForTheNextPass)
{
    writeReport(QStringLiteral("a.json"));
    // Replaces the good answer from SetUp. Qt reports the 500 as an error, so the report counts as
    // failed and its file is kept.
    https->script(kPath, {HttpsTestServer::Answer::json("{}", 500)});
    QSignalSpy done(&uploader, &AnalyticsUploader::uploadComplete);
    uploader.uploadNow();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(done.at(0).at(0).toInt(), 0);
    EXPECT_EQ(done.at(0).at(1).toInt(), 1);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("a.json")});
    // A failed report is not tried again within the same pass.
    EXPECT_EQ(https->requests().size(), 1);
}

TEST_F(Upload, ASilentServiceTimesOutAndTheReportStays)
{
    writeReport(QStringLiteral("a.json"));
    https->script(kPath, {HttpsTestServer::Answer::stall()});
    // Shortens the default of 60000 ms so that the request gives up well within the 10 seconds the
    // spy waits.
    uploader.setRequestTimeoutMs(500);
    QSignalSpy done(&uploader, &AnalyticsUploader::uploadComplete);
    uploader.uploadNow();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(done.at(0).at(1).toInt(), 1);
    EXPECT_EQ(reportFiles().size(), 1);
    // The time-out goes through the same finished handler as any answer, so the pass ends properly
    // and another one can start.
    EXPECT_FALSE(uploader.isUploading());
}

TEST_F(Upload, BlockingUploadIsBoundedByItsLimit)
{
    EXPECT_TRUE(uploader.uploadNowBlocking(30000));   // nothing to send: no loop at all
    writeReport(QStringLiteral("a.json"));
    // The server never answers: only the limit can end the wait, so returning at all is the bound.
    https->script(kPath, {HttpsTestServer::Answer::stall()});
    // The limit of 300 ms runs out long before the request's own 60000 ms, so the wait ends with
    // false while the request is still open. The report was not accepted and stays.
    EXPECT_FALSE(uploader.uploadNowBlocking(300));
    EXPECT_EQ(reportFiles().size(), 1);
}

QStringList g_diagnostics;
void collectDiagnostic(QtMsgType, const QMessageLogContext&, const QString& message) { g_diagnostics << message; }

// A report holds the client id and the machine's description: an http address, from the setting
// or the environment, never gets a byte of it, and the diagnostic log says so once.
TEST_F(Upload, AnHttpAddressIsRefusedOnceAndItsListenerSeesNoByte)
{
    // A plain TCP listener in place of an HTTP server: it counts connections and raw bytes, so
    // even an incomplete request would be noticed.
    QTcpServer plain;
    // Port 0 lets the system choose a free port, which serverPort() gives back below.
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    qint64 bytes = 0;
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = plain.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead, [&bytes, socket] { bytes += socket->readAll().size(); });
        }
    });
    const QUrl http(QStringLiteral("http://127.0.0.1:%1%2").arg(plain.serverPort()).arg(QLatin1String(kPath)));
    uploader.setUploadUrl(http);
    uploader.setRequestTimeoutMs(2000);
    // Without a report there would be nothing to send, and the test would pass for the wrong
    // reason.
    writeReport(QStringLiteral("a.json"));

    g_diagnostics.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectDiagnostic);
    QSignalSpy done(&uploader, &AnalyticsUploader::uploadComplete);
    QSignalSpy files(&uploader, &AnalyticsUploader::fileUploaded);
    // Tries every way in: two passes, a single file and the blocking call. Each one meets the same
    // address check, and together they may log only one line.
    uploader.uploadNow();
    uploader.uploadNow();
    // Skips the checks of uploadNow, so uploadFile itself has to refuse. It reports the file as
    // failed and then, with an empty queue, processNextFile emits uploadComplete, so the spy
    // already has an entry.
    uploader.uploadFile(QDir(reports()).filePath(QStringLiteral("a.json")));
    // A refused address leaves nothing to wait for, which counts as finished in time.
    EXPECT_TRUE(uploader.uploadNowBlocking(2000));
    // Anything sent would have arrived by the time a pass had its answer or its time-out.
    if (done.isEmpty())
        done.wait(5000);
    // Gives a late connection time to reach the listener before the counts are checked.
    QTest::qWait(300);
    // The old handler is back before the checks, so a fatal one cannot leave the collector
    // installed.
    qInstallMessageHandler(previous);

    EXPECT_EQ(connections, 0);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("a.json")});
    // Only the direct uploadFile call reports a file; the passes are turned away before they list
    // the folder.
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files.at(0).at(1).toBool());
    const QString line = QStringLiteral("AnalyticsUploader: Refusing to send reports to ") + http.toString() +
                         QStringLiteral(" - only https addresses are used");
    // Compares whole messages, so both the wording and the address have to match exactly.
    EXPECT_EQ(g_diagnostics.count(line), 1) << g_diagnostics.join(QLatin1Char('\n')).toStdString();

    // The https address is used again as soon as it is set.
    uploader.setUploadUrl(QUrl(https->url(QString::fromLatin1(kPath))));
    // A new spy, because the first one already holds the signal from the refused file. The same
    // a.json is still in the folder and is the one report sent now.
    QSignalSpy sent(&uploader, &AnalyticsUploader::uploadComplete);
    uploader.uploadNow();
    ASSERT_TRUE(sent.wait(10000));
    EXPECT_EQ(sent.at(0).at(0).toInt(), 1);
    EXPECT_EQ(https->requests().size(), 1);
}

TEST_F(Upload, AReportOlderThanAMonthIsDeletedUnsent)
{
    writeReport(QStringLiteral("old.json"));
    QFile old(QDir(reports()).filePath(QStringLiteral("old.json")));
    // The time can only be set on an open file.
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // The limit is one calendar month before now; one more day puts the file clearly past it.
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addMonths(-1).addDays(-1), QFileDevice::FileModificationTime));
    old.close();
    // No wait is needed: the clean-up deletes the file first, the folder is then empty, and
    // uploadNow returns without making a request.
    uploader.uploadNow();
    EXPECT_TRUE(reportFiles().isEmpty());
    EXPECT_TRUE(https->requests().isEmpty());
}

TEST_F(Upload, AServiceWhoseCertificateIsNotTrustedGetsNoReport)
{
    // This certificate and the server below hide the fixture's members of the same names. It is
    // not added to the known authorities, so the peer check has to fail.
    const TestCertificate certificate = TestCertificate::make(dir.path(), QStringLiteral("untrusted"));
    ASSERT_TRUE(certificate.valid()) << "openssl could not make a certificate";
    HttpsTestServer https(certificate);
    ASSERT_TRUE(https.start());
    https.script("/v0.1/metrics/macosx/uid", {HttpsTestServer::Answer::json("{}")});
    uploader.setUploadUrl(QUrl(https.url(QStringLiteral("/v0.1/metrics/macosx/uid"))));
    writeReport(QStringLiteral("a.json"));

    QSignalSpy done(&uploader, &AnalyticsUploader::uploadComplete);
    uploader.uploadNow();
    ASSERT_TRUE(done.wait(10000));
    // The connection was made, but the handshake ended it before a byte of the report went out.
    EXPECT_GE(https.connectionCount(), 1);
    EXPECT_TRUE(https.requests().isEmpty());
    EXPECT_EQ(done.at(0).at(0).toInt(), 0);
    // The failed handshake counts as an ordinary failed upload, and the report waits for a later
    // pass.
    EXPECT_EQ(done.at(0).at(1).toInt(), 1);
    EXPECT_EQ(reportFiles(), QStringList{QStringLiteral("a.json")});
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is created, because the platform plugin is chosen then.
    // The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The spies' waits, the network requests and the blocking upload all need an event loop, and
    // that needs an application object for the whole run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
