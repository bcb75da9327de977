/*
 * Keeps for each path the time until which it is refused. The lookup itself compares times, so the
 * purge timer only frees expired entries and does not affect the answers.
 */
#include "shell/ManifestThrottler.h"

ManifestThrottler::ManifestThrottler(QObject* parent) : QObject(parent), m_purgeTimer(new QTimer(this))
{
    connect(m_purgeTimer, &QTimer::timeout, this, &ManifestThrottler::purge);
}

void ManifestThrottler::addPath(const QString& path, int seconds)
{
    // Starting a running timer would begin its interval anew, so frequent additions could put off
    // the purge indefinitely.
    if (!m_purgeTimer->isActive())
        m_purgeTimer->start(PurgeIntervalMs);
    m_entries.insert(path, QDateTime::currentDateTime().addSecs(seconds));
}

bool ManifestThrottler::isManifestAccepted(const QString& path) const
{
    const auto it = m_entries.constFind(path);
    return it == m_entries.cend() || it.value() < QDateTime::currentDateTime();
}

void ManifestThrottler::purge()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.value() < now)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // The next addPath starts the timer again.
    if (m_entries.isEmpty())
        m_purgeTimer->stop();
}
