/*
 * Keeps events and the client id in SQLite through two kinds of statements: three prepared once at
 * opening and reset before each reuse, and OneShot ones that live for a single call. Rows are read
 * through forEachRow, which accepts a null statement, so a failed open or prepare turns into empty
 * results without checks in each reader. m_cachedCount decides when storeEvent first drops the
 * oldest session.
 */
#include "telemetry/Persister.h"

#include <sqlite3.h>

#include <QtDebug>

namespace {

// The schema, run as one script; both statements are kept exactly as the store has always
// created them, so files written by earlier versions open unchanged.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS metrics(id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, eventdata TEXT NOT_NULL);"
    "                                     "
    "CREATE TABLE IF NOT EXISTS config(id INTEGER PRIMARY KEY, client_id TEST NOT NULL);";
const char kInsert[] = "INSERT INTO metrics (session_id, eventdata) VALUES (?,?);";
const char kCount[] = "SELECT COUNT(*) FROM metrics;";
const char kSelectAll[] = "SELECT eventdata FROM metrics;";
const char kDeleteSession[] = "DELETE FROM metrics WHERE session_id=(?);";
const char kOldestSession[] = "SELECT session_id FROM metrics ORDER BY ROWID ASC LIMIT 1;";
const char kClientId[] = "SELECT client_id FROM config LIMIT 1;";
// The fixed id 1 makes a second call replace the row, so the table keeps one client id.
const char kSetClientId[] = "INSERT OR REPLACE INTO config (id, client_id) VALUES (1,?);";

std::string columnText(sqlite3_stmt* statement, int column)
{
    // SQLite's pointer is valid only until the next step, reset or finalise, so the text is
    // copied. An SQL NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away before
    // the statement is stepped.
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// Every row-returning statement is stepped until it stops yielding rows; an error, a busy
// database or a statement that failed to prepare simply yields nothing more.
template <typename OnRow>
void forEachRow(sqlite3_stmt* statement, OnRow onRow)
{
    if (!statement)
        return;
    while (sqlite3_step(statement) == SQLITE_ROW)
        onRow(statement);
}

// A statement prepared for one call and finalised when the call ends.
struct OneShot {
    OneShot(sqlite3* db, const char* sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    }
    // Finalising a null statement does nothing, so a failed prepare needs no special case.
    ~OneShot() { sqlite3_finalize(statement); }
    sqlite3_stmt* statement = nullptr;
};

} // namespace

Persister::Persister(std::string databasePath)
{
    if (sqlite3_open(databasePath.c_str(), &m_db) != SQLITE_OK) {
        qWarning() << "Telemetry store cannot be opened:" << (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        // sqlite3_open can hand back a handle even when it fails. It has to be closed, and the
        // null m_db then marks the store as unusable.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    char* error = nullptr;
    sqlite3_exec(m_db, kSchema, nullptr, nullptr, &error);
    if (error) {
        m_schemaError = error;
        sqlite3_free(error);
    }
    // Prepared after the schema has run, because preparing against a table that does not exist
    // fails and would leave the statement null.
    sqlite3_prepare_v2(m_db, kInsert, int(sizeof kInsert), &m_insert, nullptr);
    sqlite3_prepare_v2(m_db, kSelectAll, -1, &m_selectAll, nullptr);
    sqlite3_prepare_v2(m_db, kCount, -1, &m_count, nullptr);
    m_cachedCount = countRows(m_count);
}

Persister::~Persister()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalised
    // ones.
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_selectAll);
    sqlite3_finalize(m_count);
    if (m_db) {
        sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
}

int Persister::countRows(sqlite3_stmt* statement)
{
    int count = 0;
    if (!statement)
        return 0;
    sqlite3_reset(statement);
    forEachRow(statement, [&count](sqlite3_stmt* row) { count = sqlite3_column_int(row, 0); });
    return count;
}

// With 1000 rows counted at opening, 1000 > 999 holds and the oldest session goes before the
// insert. With 999 the event is simply added.
void Persister::storeEvent(std::string eventText, std::string sessionId)
{
    // The cached count is refreshed only at opening and after a removal, not per event.
    if (m_cachedCount > MaxEvents - 1)
        removeOldestSession();
    if (!m_insert)
        return;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(m_insert);
    bindText(m_insert, 1, sessionId);
    bindText(m_insert, 2, eventText);
    sqlite3_step(m_insert);
}

std::vector<std::string> Persister::getEvents()
{
    std::vector<std::string> events;
    if (!m_selectAll)
        return events;
    sqlite3_reset(m_selectAll);
    forEachRow(m_selectAll, [&events](sqlite3_stmt* row) { events.push_back(columnText(row, 0)); });
    return events;
}

int Persister::countEvents() { return countRows(m_count); }

void Persister::removeOldestSession()
{
    std::string oldest;
    {
        OneShot query(m_db, kOldestSession);
        forEachRow(query.statement, [&oldest](sqlite3_stmt* row) { oldest = columnText(row, 0); });
    }
    removeSession(oldest);
}

void Persister::removeSession(std::string sessionId)
{
    {
        // The inner block finalises the delete before the rows are counted again.
        OneShot remove(m_db, kDeleteSession);
        if (remove.statement) {
            bindText(remove.statement, 1, sessionId);
            sqlite3_step(remove.statement);
        }
    }
    m_cachedCount = countRows(m_count);
}

std::string Persister::getClientId()
{
    std::string id;
    OneShot query(m_db, kClientId);
    forEachRow(query.statement, [&id](sqlite3_stmt* row) { id = columnText(row, 0); });
    return id;
}

void Persister::setClientId(std::string clientId)
{
    OneShot store(m_db, kSetClientId);
    if (!store.statement)
        return;
    bindText(store.statement, 1, clientId);
    sqlite3_step(store.statement);
}
