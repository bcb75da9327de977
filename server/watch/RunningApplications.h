#pragma once
// The running programs of this machine as the older-server watch sees them: each with its process
// id, its name, its executable's file name and the folder it runs from (its location). The server
// asks the /proc stand-in below; tests may hand the watch a table of their own.

#include <QList>
#include <QString>

#include <memory>

struct RunningApplication {
    qint64 pid = 0;
    QString name;             // the process name the system keeps for it (comm)
    QString executableName;   // the file name of its executable; empty when it cannot be read
    QString location;         // the executable's folder; empty when unknown
    qint64 uid = -1;          // the real user id it runs as; -1 when unknown
};

class RunningApplications
{
public:
    virtual ~RunningApplications() = default;
    // False when the list cannot be taken at all (no /proc): the watch then does not run.
    virtual bool isAvailable() const = 0;
    virtual QList<RunningApplication> list() const = 0;
    virtual qint64 currentProcessId() const = 0;
    // The real user id this program runs as: only that user's programs can be the older server
    // of this user's session.
    virtual qint64 currentUserId() const = 0;
    // The folder this program runs from; empty when unknown.
    virtual QString currentLocation() const = 0;
};

// The processes under a /proc tree (another root for tests): the name from "comm", the real user
// id from the "Uid:" line of "status", the executable and its folder from the "exe" link (a
// program whose link cannot be read, another user's among them, has neither).
std::unique_ptr<RunningApplications> createProcRunningApplications(const QString& procRoot = QStringLiteral("/proc"));
