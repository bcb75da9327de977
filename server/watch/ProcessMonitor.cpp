/*
 * Polls a list of running programs and turns its yes-or-no answer into signals when that answer
 * flips. The repeating timer and a single shot at the start both lead to recheck(), which has
 * isOtherInstanceRunning() scan a fresh listing and compares the result with the remembered
 * answer. The watched name must be set for a scan to find anything, since an empty name gives
 * false.
 */
#include "watch/ProcessMonitor.h"

#include <QDebug>

ProcessMonitor::ProcessMonitor(QObject* parent)
    : QObject(parent)
    , m_applications(createProcRunningApplications())
{
    m_pollTimer.setInterval(PollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ProcessMonitor::recheck);
}

ProcessMonitor::~ProcessMonitor()
{
    stopMonitoring();
}

void ProcessMonitor::setRunningApplications(std::unique_ptr<RunningApplications> applications)
{
    m_applications = std::move(applications);
}

void ProcessMonitor::startMonitoring()
{
    if (m_active)
        return;
    // A failed start leaves the watch inactive, so a later call tries again.
    m_active = m_applications && m_applications->isAvailable();
    if (!m_active) {
        qWarning() << "ProcessMonitor: Failed to start monitoring for" << m_processName;
        return;
    }
    // Starting from "no" makes a copy that is already running count as a change, so the first
    // check signals it.
    m_lastAnswer = false;
    m_pollTimer.start();
    QTimer::singleShot(0, this, &ProcessMonitor::recheck);
}

void ProcessMonitor::stopMonitoring()
{
    m_pollTimer.stop();
    m_active = false;
}

bool ProcessMonitor::isOtherInstanceRunning(QString* location) const
{
    if (!m_applications || m_processName.isEmpty())
        return false;
    const qint64 self = m_applications->currentProcessId();
    const qint64 ownUser = m_applications->currentUserId();
    const QString ownLocation = m_applications->currentLocation();
    for (const RunningApplication& app : m_applications->list()) {
        if (app.pid == self)
            continue;
        // Any user can name a program of theirs like the server (prctl): only a program of this
        // server's own user can be that user's older server.
        if (app.uid < 0 || app.uid != ownUser)
            continue;
        if (app.name != m_processName && app.executableName != m_processName)
            continue;
        // Both folders must be known and differ; an unknown one is treated as this same program.
        // The scan then goes on, as a later entry may still match.
        if (!ownLocation.isEmpty() && !app.location.isEmpty() && app.location != ownLocation) {
            if (location)
                *location = app.location + QStringLiteral(" (pid ") + QString::number(app.pid) + QLatin1Char(')');
            return true;
        }
        qDebug() << "ProcessMonitor: same/unknown bundle, ignoring pid" << app.pid;
    }
    return false;
}

void ProcessMonitor::recheck()
{
    QString location;
    const bool running = isOtherInstanceRunning(&location);
    if (running == m_lastAnswer)
        return;
    m_lastAnswer = running;
    if (running) {
        qInfo().noquote() << "ProcessMonitor: concurrent" << QStringLiteral("\"%1\"").arg(m_processName) << "detected at"
                          << QStringLiteral("\"%1\"").arg(location) << "-- pausing";
        emit processStarted();
    } else {
        qInfo().noquote() << "ProcessMonitor: concurrent" << QStringLiteral("\"%1\"").arg(m_processName)
                          << "no longer running -- resuming";
        emit processStopped();
    }
}
