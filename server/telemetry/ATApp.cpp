/*
 * Turns usage events into JSON texts and hands them to the event store under the current session
 * id. Construction settles the session and client ids first, because each tracking call both
 * writes the session id into the text and passes it to the store beside the text. The texts come
 * from the GetJson methods, which share one helper for the common fields.
 */
#include "telemetry/ATApp.h"

#include <guid.h>
#include <json/json.h>

#include <sstream>

namespace {

// These numbers go out as "EventType", so changing one changes the data the service receives.
enum EventKind { Plain = 1, Number = 2, Text = 3 };

Json::Value eventObject(EventKind kind, const std::string& category, const std::string& name,
                        const std::string& sessionId)
{
    Json::Value event(Json::objectValue);
    event["EventType"] = int(kind);
    event["category"] = category;
    event["name"] = name;
    event["sessionID"] = sessionId;
    // A decimal text, not a JSON number: the service reads nanoseconds beyond a double's digits.
    event["ts"] = std::to_string(telemetryTimestamp());
    return event;
}

std::string toText(const Json::Value& value)
{
    const Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

} // namespace

std::string newTelemetryId()
{
    GuidGenerator generator;
    std::ostringstream text;
    text << generator.newGuid();
    return text.str();
}

ATApp::ATApp(std::string databasePath) : m_store(std::move(databasePath))
{
    m_savedImages = 0;
    GenerateSessionID();
    m_clientId = m_store.getClientId();
    if (m_clientId.empty()) {
        GenerateClientID();
        m_store.setClientId(m_clientId);
    }
    m_sysInfo.GetSysInfo();
}

void ATApp::GenerateSessionID() { m_sessionId = newTelemetryId(); }
// Changes only the member; the constructor does the saving, so a later call alone leaves the
// stored id as it was.
void ATApp::GenerateClientID() { m_clientId = newTelemetryId(); }

void ATApp::Start() { EventTrack("session", "session_start"); }
void ATApp::Stop() { EventTrack("session", "session_stop"); }

std::string ATApp::GetJsonEventString(std::string category, std::string name, std::string sessionId)
{
    return toText(eventObject(Plain, category, name, sessionId));
}

std::string ATApp::GetJsonEventStringNum(std::string category, std::string name, std::string sessionId, double value)
{
    Json::Value event = eventObject(Number, category, name, sessionId);
    event["value"] = value;
    return toText(event);
}

// The text comes before the session id here, while the numeric variant puts its value last. Both
// are strings, so swapped arguments would compile unnoticed.
std::string ATApp::GetJsonEventStringTxt(std::string category, std::string name, std::string text, std::string sessionId)
{
    Json::Value event = eventObject(Text, category, name, sessionId);
    event["text"] = text;
    return toText(event);
}

void ATApp::EventTrack(std::string category, std::string name)
{
    m_store.storeEvent(GetJsonEventString(std::move(category), std::move(name), m_sessionId), m_sessionId);
}

void ATApp::EventTrackNum(std::string category, std::string name, double value)
{
    m_store.storeEvent(GetJsonEventStringNum(std::move(category), std::move(name), m_sessionId, value), m_sessionId);
}

void ATApp::EventTrackTxt(std::string category, std::string name, std::string text)
{
    // Compared before the moves below, which may leave the name empty.
    const bool saved = name == "image_saved";
    m_store.storeEvent(GetJsonEventStringTxt(std::move(category), std::move(name), std::move(text), m_sessionId),
                       m_sessionId);
    // Counts text events with this exact name, whatever their category; the same name sent through
    // EventTrack adds nothing.
    if (saved)
        ++m_savedImages;
}
