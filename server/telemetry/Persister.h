#pragma once
// The telemetry event store: a SQLite file of event texts tagged with the session that recorded
// them, and the installation's client id. The server never depends on it: a store that cannot be
// opened or written keeps nothing, reads yield no rows and counts yield 0. Main thread only.

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class Persister
{
public:
    // An event store holding this many events (counted at opening and after each removal) drops
    // its oldest session before the next event.
    static constexpr int MaxEvents = 1000;

    explicit Persister(std::string databasePath);
    ~Persister();
    Persister(const Persister&) = delete;
    Persister& operator=(const Persister&) = delete;

    void storeEvent(std::string eventText, std::string sessionId);
    std::vector<std::string> getEvents();
    int countEvents();
    void removeOldestSession();
    void removeSession(std::string sessionId);
    std::string getClientId();
    void setClientId(std::string clientId);

private:
    int countRows(sqlite3_stmt* statement);

    sqlite3* m_db = nullptr;
    std::string m_schemaError;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_selectAll = nullptr;
    sqlite3_stmt* m_count = nullptr;
    int m_cachedCount = 0;
};
