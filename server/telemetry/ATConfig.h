#pragma once
// The telemetry report writer: one JSON report file of every stored event and a fresh system
// snapshot per call, written into the telemetry folder for the uploader to send. Main thread.

#include <set>
#include <string>

class ATApp;
class ATSysInfo;

class ATConfig
{
public:
    ATConfig(std::string uploadUrl, std::string reportFolder, std::string appName, std::string appVersion,
             std::string appBuild);

    bool ImportEvents(ATApp* app);
    void ImportSysInfo(ATSysInfo* sysInfo, std::string clientId);
    // Writes one report; with `removeSessions` the reported sessions then leave the store, but
    // only when the report file is in place, so a report that failed loses no event. The path of
    // the written report, or an empty text when it could not be written.
    std::string WriteJsonFile(ATApp* app, bool removeSessions);

    const std::set<std::string>& reportedSessions() const { return m_reportedSessions; }

private:
    std::string m_reportFolder;
    std::string m_uploadUrl;
    std::string m_appName;
    std::string m_appVersion;
    std::string m_appBuild;
    std::set<std::string> m_reportedSessions;
};
