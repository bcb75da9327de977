#include "telemetry/ATConfig.h"

#include "telemetry/ATApp.h"

#include <json/json.h>

#include <QFile>
#include <QtDebug>

#include <cassert>
#include <memory>

namespace {

// The report of the process: each report replaces both members.
Json::Value& reportRoot()
{
    static Json::Value root(Json::objectValue);
    return root;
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
        const Json::Value session = event.isObject() ? event.get("sessionID", "") : Json::Value("");
        m_reportedSessions.insert(session.isString() ? session.asString() : std::string());
    }
    reportRoot()["Events"] = events;
    return true;
}

void ATConfig::ImportSysInfo(ATSysInfo* sysInfo, std::string clientId)
{
    assert(sysInfo);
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

    const std::string name = app->clientId() + "_" + std::to_string(app->sysInfo().timestamp()) + ".json";
    const std::string path = m_reportFolder.empty() ? name : m_reportFolder + "/" + name;

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    const std::string text = Json::writeString(builder, reportRoot()) + "\n";

    // Written beside its final name (".tmp", which the uploader's "*.json" never matches) and
    // renamed over it, so the uploader never sends half a report.
    const QString finalPath = QFile::decodeName(path.c_str());
    const QString tempPath = finalPath + QStringLiteral(".tmp");
    bool written = false;
    {
        QFile temp(tempPath);
        if (temp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            written = temp.write(text.data(), qint64(text.size())) == qint64(text.size()) && temp.flush();
            temp.close();
        }
    }
    if (written) {
        QFile::remove(finalPath);
        written = QFile::rename(tempPath, finalPath);
    }
    if (!written) {
        QFile::remove(tempPath);
        qWarning() << "Telemetry report could not be written:" << finalPath;
        return std::string();
    }
    if (removeSessions) {
        for (const std::string& session : m_reportedSessions)
            app->store().removeSession(session);
    }
    return path;
}
