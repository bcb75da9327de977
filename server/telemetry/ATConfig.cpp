/*
 * Builds the telemetry report as JSON and either writes it to a file or posts it over HTTPS.
 * System details and stored events are imported into a root shared by the whole process and then
 * turned into text; SendEvents builds its own root and leaves that one alone. Importing events
 * also collects their session ids, which WriteJsonFile uses to clear the store once the file is in
 * place. The send methods go through post(), which does not return until the request has finished.
 */
#include "telemetry/ATConfig.h"

#include "telemetry/ATApp.h"

#include <json/json.h>

#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <cassert>
#include <memory>

namespace {

// The report of the process: each report replaces both members.
Json::Value& reportRoot()
{
    static Json::Value root(Json::objectValue);
    return root;
}

// The report layout, whether written to a file or sent.
std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, value) + "\n";
}

std::string reportText() { return jsonText(reportRoot()); }

// The certificates of a PEM file, or of every PEM file in a folder.
QList<QSslCertificate> certificatesAt(const std::string& path)
{
    const QString p = QFile::decodeName(path.c_str());
    if (QFileInfo(p).isDir())
        return QSslCertificate::fromPath(QDir(p).filePath(QStringLiteral("*")), QSsl::Pem,
                                         QSslCertificate::PatternSyntax::Wildcard);
    return QSslCertificate::fromPath(p, QSsl::Pem);
}

} // namespace

ATConfig::ATConfig(std::string uploadUrl, std::string reportFolder, std::string appName, std::string appVersion,
                   std::string appBuild)
    : m_reportFolder(std::move(reportFolder)),
      m_uploadUrl(std::move(uploadUrl)),
      m_appName(std::move(appName)),
      m_appVersion(std::move(appVersion)),
      m_appBuild(std::move(appBuild))
{
}

bool ATConfig::ImportEvents(ATApp* app)
{
    assert(app);
    Json::Value events;   // null until the first event
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& text : app->store().getEvents()) {
        Json::Value event;
        std::string errors;
        // A text that does not parse still adds what the parser made of it.
        reader->parse(text.data(), text.data() + text.size(), &event, &errors);
        events.append(event);
        // get() may not be called on an array or a plain value, nor asString() on an array or
        // object, so both are guarded. Events without a usable session count under the empty id.
        const Json::Value session = event.isObject() ? event.get("sessionID", "") : Json::Value("");
        m_reportedSessions.insert(session.isString() ? session.asString() : std::string());
    }
    reportRoot()["Events"] = events;
    return true;
}

void ATConfig::ImportSysInfo(ATSysInfo* sysInfo, std::string clientId)
{
    assert(sysInfo);
    // Refreshed here, so the report's "ts" and the file name built later come from the same
    // snapshot.
    sysInfo->GetSysInfo();
    Json::Value info(Json::objectValue);
    info["CpuCount"] = Json::UInt(sysInfo->cpuCount());
    info["CpuName"] = sysInfo->cpuName();
    info["CpuVendor"] = sysInfo->cpuVendor();
    info["CpuBits"] = Json::UInt(sysInfo->cpuBits());
    info["RamTotal"] = Json::UInt64(sysInfo->ramTotalMiB());
    info["OsName"] = sysInfo->osName();
    info["OsVersion"] = sysInfo->osVersion();
    info["OsBits"] = Json::UInt(sysInfo->osBits());
    info["LocaleCountry"] = sysInfo->localeCountry();
    info["LocaleLanguage"] = sysInfo->localeLanguage();
    Json::Value displays;   // null when there is no display
    for (const auto& size : sysInfo->displayGeometries()) {
        Json::Value display(Json::objectValue);
        display["Width"] = Json::UInt(size.first);
        display["Height"] = Json::UInt(size.second);
        displays.append(display);
    }
    info["DisplayGeometries"] = displays;
    info["ts"] = std::to_string(sysInfo->timestamp());
    info["AppName"] = m_appName;
    info["AppVersion"] = m_appVersion;
    info["AppBuild"] = m_appBuild;
    info["ClientID"] = clientId;
    reportRoot()["SysInfo"] = info;
}

std::string ATConfig::WriteJsonFile(ATApp* app, bool removeSessions)
{
    assert(app);
    ImportSysInfo(&app->sysInfo(), app->clientId());
    ImportEvents(app);

    // Relies on ImportSysInfo having run above, as that sets the timestamp. Client id abc and
    // timestamp 1700000000000000000 give abc_1700000000000000000.json.
    const std::string name = app->clientId() + "_" + std::to_string(app->sysInfo().timestamp()) + ".json";
    const std::string path = m_reportFolder.empty() ? name : m_reportFolder + "/" + name;

    const std::string text = reportText();

    // Written beside its final name (".tmp", which the uploader's "*.json" never matches) and
    // renamed over it, so the uploader never sends half a report.
    const QString finalPath = QFile::decodeName(path.c_str());
    const QString tempPath = finalPath + QStringLiteral(".tmp");
    bool written = false;
    {
        QFile temp(tempPath);
        if (temp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Writes are buffered, so a full disk may show only at the flush; the byte count alone
            // would not prove that the data got out.
            written = temp.write(text.data(), qint64(text.size())) == qint64(text.size()) && temp.flush();
            temp.close();
        }
    }
    if (written) {
        // QFile::rename refuses to overwrite an existing file, so an old report of the same name
        // has to go first.
        QFile::remove(finalPath);
        written = QFile::rename(tempPath, finalPath);
    }
    if (!written) {
        QFile::remove(tempPath);
        qWarning() << "Telemetry report could not be written:" << finalPath;
        return std::string();
    }
    if (removeSessions) {
        // The set is not emptied between calls, so sessions from earlier imports, SendReport's
        // included, are removed again with the new ones. Whatever the store still held of them has
        // just been imported for this file.
        for (const std::string& session : m_reportedSessions)
            app->store().removeSession(session);
    }
    return path;
}

void ATConfig::refuseWeakerCheck(const char* what)
{
    // One flag serves both checks, so after a refused peer setting a refused host setting goes
    // unlogged.
    if (m_refusalLogged)
        return;
    m_refusalLogged = true;
    qWarning() << "Telemetry: a request to switch off" << what << "was refused; certificate checks stay on";
}

void ATConfig::setSslVerifyPeer(bool verify)
{
    // Nothing is stored either way: post() sets peer verification itself and does not read the
    // member.
    if (!verify)
        refuseWeakerCheck("the certificate check");
}

void ATConfig::setSslVerifyHost(long level)
{
    if (level != 2)
        refuseWeakerCheck("the host name check");
}

void ATConfig::setCurlTimeout(long seconds) { m_curlTimeout = seconds > 0 ? seconds : 0; }

void ATConfig::setSslCaPath(const std::string& path) { m_sslCaPath = path; }

void ATConfig::setCurlSilent(bool silent) { m_curlSilent = silent; }

bool ATConfig::SendJsonFile(const std::string& path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        if (!m_curlSilent)
            qWarning() << "Telemetry: report file could not be read:" << file.fileName();
        return false;
    }
    // The bytes are sent unparsed, and the file stays on disk whatever the outcome.
    const QByteArray body = file.readAll();
    return post(body.toStdString());
}

bool ATConfig::SendReport(ATApp* app)
{
    assert(app);
    ImportSysInfo(&app->sysInfo(), app->clientId());
    ImportEvents(app);
    return post(reportText());
}

bool ATConfig::SendEvents(const std::vector<std::string>& eventTexts)
{
    // Starts as an array, so an empty list sends "Events": [] where ImportEvents would give null.
    Json::Value events(Json::arrayValue);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& text : eventTexts) {
        Json::Value event;
        std::string errors;
        reader->parse(text.data(), text.data() + text.size(), &event, &errors);
        events.append(event);
    }
    Json::Value root(Json::objectValue);
    root["Events"] = events;
    return post(jsonText(root));
}

bool ATConfig::post(const std::string& body)
{
    const QUrl url(QString::fromStdString(m_uploadUrl));
    // Reports carry the client id and the machine's description: never in the clear.
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        if (!m_curlSilent)
            qWarning() << "Telemetry: no HTTPS upload address, report not sent";
        return false;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt takes milliseconds as an int. The 24-hour cap gives at most 86400 * 1000 = 86400000,
    // which fits; uncapped, 3000000 seconds would need 3000000000, beyond the 32-bit limit of
    // 2147483647. Zero stays zero and means no timeout.
    request.setTransferTimeout(int(std::min<long>(m_curlTimeout, 24L * 3600) * 1000));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // This list replaces the system's authorities, so a path that yields no certificates leaves
    // none to vouch for the service.
    if (!m_sslCaPath.empty())
        tls.setCaCertificates(certificatesAt(m_sslCaPath));
    request.setSslConfiguration(tls);

    QNetworkAccessManager network;
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would be past and the loop would never quit.
    // While the loop runs, other events of this thread are handled, so unrelated code can run
    // before post() returns.
    if (!reply->isFinished())
        loop.exec();
    // With no HTTP answer the attribute is empty and becomes 0, which fails the range test below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!m_curlSilent) {
        if (ok)
            qInfo() << "Telemetry: report sent," << status;
        else
            qWarning() << "Telemetry: report not sent:" << reply->errorString();
    }
    delete reply;
    return ok;
}
