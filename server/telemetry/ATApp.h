#pragma once
// The telemetry session of one server run: it owns the event store and a system-information
// snapshot, holds the run's session id and the installation's client id (made once per store and
// kept), and records each event as a JSON text. Main thread only.

#include "telemetry/ATSysInfo.h"
#include "telemetry/Persister.h"

#include <atomic>
#include <string>

class ATApp
{
public:
    explicit ATApp(std::string databasePath);

    void Start();
    void Stop();
    void EventTrack(std::string category, std::string name);
    void EventTrackNum(std::string category, std::string name, double value);
    void EventTrackTxt(std::string category, std::string name, std::string text);

    std::string GetJsonEventString(std::string category, std::string name, std::string sessionId);
    std::string GetJsonEventStringNum(std::string category, std::string name, std::string sessionId, double value);
    std::string GetJsonEventStringTxt(std::string category, std::string name, std::string text, std::string sessionId);

    void GenerateSessionID();
    void GenerateClientID();
    int GetSaveCounter() const { return m_savedImages.load(); }

    const std::string& sessionId() const { return m_sessionId; }
    const std::string& clientId() const { return m_clientId; }
    ATSysInfo& sysInfo() { return m_sysInfo; }
    Persister& store() { return m_store; }

private:
    std::string m_sessionId;
    std::string m_clientId;
    ATSysInfo m_sysInfo;
    Persister m_store;
    std::atomic<int> m_savedImages {0};
};

// A new random id in the 36-character lowercase UUID form.
std::string newTelemetryId();
