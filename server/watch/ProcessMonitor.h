#pragma once
// Watches for another running copy of a program of the watched name that runs from another
// location as this server's own user, such as the older server generation, which carries this
// server's application name. A
// check runs as soon as the watch starts and then every 3000 ms; only a change between "no other
// copy" and "other copy running" is signalled. Main thread.

#include "watch/RunningApplications.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class ProcessMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 3000;

    explicit ProcessMonitor(QObject* parent = nullptr);
    ~ProcessMonitor() override;

    void setProcessName(const QString& name) { m_processName = name; }
    QString processName() const { return m_processName; }
    // Where the running programs come from; the /proc listing unless replaced before the start.
    void setRunningApplications(std::unique_ptr<RunningApplications> applications);

    // Starts the watch once; a second call while active does nothing.
    void startMonitoring();
    void stopMonitoring();
    void cleanup() { stopMonitoring(); }
    bool isActive() const { return m_active; }

    // Whether another copy of the watched name runs from another location; when it does and
    // `location` is given, that copy's folder followed by " (pid ", its id and ")".
    bool isOtherInstanceRunning(QString* location) const;

public slots:
    void recheck();

signals:
    void processStarted();
    void processStopped();

private:
    QString m_processName;
    bool m_active = false;
    bool m_lastAnswer = false;
    std::unique_ptr<RunningApplications> m_applications;
    QTimer m_pollTimer;
};
