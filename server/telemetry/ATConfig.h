#pragma once
// The telemetry report writer: one JSON report file of every stored event and a fresh system
// snapshot per call, written into the telemetry folder for the uploader to send. Main thread.

#include <set>
#include <string>
#include <vector>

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

    // Sending a report straight to the upload URL as a JSON request body (POST over HTTPS), with
    // the settings below: a report file as it stands, the report of a session (built as
    // WriteJsonFile builds it, nothing removed from the store), or event texts as the report's
    // "Events" array. True when the service answered 2xx. Only "https" URLs are used, and the
    // service's certificate and host name are always verified.
    bool SendJsonFile(const std::string& path);
    bool SendReport(ATApp* app);
    bool SendEvents(const std::vector<std::string>& eventTexts);

    // Switching a check off is refused: the check stays on and the first refusal is logged.
    void setSslVerifyPeer(bool verify);
    void setSslVerifyHost(long level);  // 2 verifies the name; other levels are refused
    void setCurlTimeout(long seconds);  // 0 or less: no limit
    // The certificate authorities to trust in place of the system's: a PEM file or a folder of them.
    void setSslCaPath(const std::string& path);
    void setCurlSilent(bool silent);    // no log line about the outcome of a send

    bool sslVerifyPeer() const { return m_sslVerifyPeer; }
    long sslVerifyHost() const { return m_sslVerifyHost; }
    long curlTimeout() const { return m_curlTimeout; }
    const std::string& sslCaPath() const { return m_sslCaPath; }
    bool curlSilent() const { return m_curlSilent; }

private:
    std::string m_reportFolder;
    std::string m_uploadUrl;
    std::string m_appName;
    std::string m_appVersion;
    std::string m_appBuild;
    std::set<std::string> m_reportedSessions;
    bool m_sslVerifyPeer = true;
    long m_sslVerifyHost = 2;
    long m_curlTimeout = 0;
    std::string m_sslCaPath;
    bool m_curlSilent = false;
    bool m_refusalLogged = false;

    bool post(const std::string& body);
    void refuseWeakerCheck(const char* what);
};
