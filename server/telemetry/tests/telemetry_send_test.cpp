// The report writer's sending path against a local HTTPS service with a certificate made for the
// test: refused while the certificate is not trusted, whatever the setters ask; accepted once the
// certificate is the trusted authority.
#include "telemetry/ATApp.h"
#include "telemetry/ATConfig.h"
#include "testsupport/HttpsTestServer.h"

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A Qt message handler is a plain function pointer and cannot carry state, so the messages are
// collected in a global.
QStringList g_log;
void collect(QtMsgType, const QMessageLogContext&, const QString& message) { g_log << message; }

// Installs the collector for its own lifetime and puts the previous handler back, even when a
// fatal assertion leaves the test early. The list is cleared at the start, so counts cover this
// capture only.
struct LogCapture {
    QtMessageHandler previous;
    LogCapture() : previous(qInstallMessageHandler(collect)) { g_log.clear(); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Counts messages that contain the text; a message holding it twice still counts once.
    int count(const QString& part) const { return g_log.filter(part).size(); }
};

Json::Value parse(const QByteArray& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.constData(), text.constData() + text.size(), &value, &errors)) << errors;
    return value;
}

class TelemetrySend : public ::testing::Test
{
protected:
    // A fatal assertion in here keeps the test body from running, so the tests may rely on a
    // started server and a valid certificate.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        certificate = TestCertificate::make(dir.path(), QStringLiteral("service"));
        ASSERT_TRUE(certificate.valid()) << "openssl could not make a certificate";
        https = std::make_unique<HttpsTestServer>(certificate);
        ASSERT_TRUE(https->start());
        https->script("/report", {HttpsTestServer::Answer::json("{}")});
    }
    // Only names the reports folder and does not create it; a test that writes a file there has to
    // make it first.
    ATConfig writer(const QString& url)
    {
        return ATConfig(url.toStdString(), dir.filePath(QStringLiteral("reports")).toStdString(), "Lumivo Fleetrun v6",
                        "6.0", "v6");
    }
    QTemporaryDir dir;
    TestCertificate certificate;
    std::unique_ptr<HttpsTestServer> https;
};

TEST_F(TelemetrySend, UntrustedServiceGetsNothingEvenWithChecksAskedOff)
{
    LogCapture log;
    ATConfig config = writer(https->url(QStringLiteral("/report")));
    // Asks twice to turn the peer check off and once the host check. All three calls together may
    // leave just one line in the log.
    config.setSslVerifyPeer(false);
    config.setSslVerifyPeer(false);
    config.setSslVerifyHost(0);
    EXPECT_TRUE(config.sslVerifyPeer());
    // 2 is the libcurl level at which the certificate must also name the host that was contacted.
    EXPECT_EQ(config.sslVerifyHost(), 2);
    EXPECT_EQ(log.count(QStringLiteral("certificate checks stay on")), 1);

    EXPECT_FALSE(config.SendEvents({R"({"EventType":1,"sessionID":"s"})"}));
    // The connection was made, but the handshake ended it before a byte of the report went out.
    EXPECT_GE(https->connectionCount(), 1);
    EXPECT_TRUE(https->requests().isEmpty());
}

TEST_F(TelemetrySend, TrustedAuthorityCarriesEachKindOfReport)
{
    ATConfig config = writer(https->url(QStringLiteral("/report")));
    // Making the test's own certificate the authority is what lets the handshake succeed here, in
    // contrast to the test above.
    config.setSslCaPath(certificate.certificateFile.toStdString());
    config.setCurlTimeout(60);
    config.setCurlSilent(true);

    ASSERT_TRUE(config.SendEvents({R"({"EventType":1,"sessionID":"s1"})", R"({"EventType":2,"value":3})"}));
    // Both events travel in one request, as the Events array, in the order given.
    ASSERT_EQ(https->requests().size(), 1);
    const HttpsTestServer::Request& events = https->requests().at(0);
    EXPECT_EQ(events.method, "POST");
    EXPECT_EQ(events.header("content-type"), "application/json");
    const Json::Value sent = parse(events.body);
    ASSERT_EQ(sent["Events"].size(), 2u);
    EXPECT_EQ(sent["Events"][0]["sessionID"].asString(), "s1");
    EXPECT_EQ(sent["Events"][1]["value"].asInt(), 3);

    ATApp app(dir.filePath(QStringLiteral("metrics.db")).toStdString());
    app.Start();
    ASSERT_TRUE(config.SendReport(&app));
    ASSERT_EQ(https->requests().size(), 2);
    const Json::Value report = parse(https->requests().at(1).body);
    EXPECT_EQ(report["SysInfo"]["ClientID"].asString(), app.clientId());
    // The database is new, so the single event is the one app.Start() stored.
    ASSERT_EQ(report["Events"].size(), 1u);
    EXPECT_EQ(report["Events"][0]["sessionID"].asString(), app.sessionId());
    EXPECT_EQ(app.store().getEvents().size(), 1u);  // sending removes nothing from the store

    // The writer needs an existing folder; without this line WriteJsonFile would return an empty
    // path.
    QDir().mkpath(dir.filePath(QStringLiteral("reports")));
    const std::string file = config.WriteJsonFile(&app, false);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(config.SendJsonFile(file));
    QFile written(QString::fromStdString(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(https->requests().at(2).body, written.readAll());
    // A file that cannot be read fails before any request is made, so the server's count stays at
    // the three earlier ones: events, report and file.
    EXPECT_FALSE(config.SendJsonFile(dir.filePath(QStringLiteral("missing.json")).toStdString()));
    EXPECT_EQ(https->requests().size(), 3);
}

TEST_F(TelemetrySend, OnlyHttpsAddressesAreUsed)
{
    // Covers an empty address and a plain http one.
    for (const QString& url : {QString(), QStringLiteral("http://") + https->host() + QStringLiteral("/report")}) {
        ATConfig config = writer(url);
        // The certificate is trusted here, so a missing trust setting cannot be the cause of the
        // refusal.
        config.setSslCaPath(certificate.certificateFile.toStdString());
        EXPECT_FALSE(config.SendEvents({"{}"})) << url.toStdString();
    }
    // No connection at all, unlike the untrusted case, where the server is reached and the
    // handshake fails.
    EXPECT_EQ(https->connectionCount(), 0);
}

} // namespace
