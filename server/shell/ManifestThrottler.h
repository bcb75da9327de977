#pragma once
// Refuses the same manifest path again for as many seconds as the manifest itself asks
// ("manifest_duplicate_time_limit"). Paths compare exactly, as written in the message. Main thread.

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QTimer>

class ManifestThrottler : public QObject
{
    Q_OBJECT
public:
    static constexpr int PurgeIntervalMs = 5000;

    explicit ManifestThrottler(QObject* parent = nullptr);

    // Registers the path, or replaces its entry, with the not-before time now plus `seconds`.
    void addPath(const QString& path, int seconds);
    // True when the path has no entry or its time is strictly past.
    bool isManifestAccepted(const QString& path) const;

    int entryCount() const { return m_entries.size(); }
    bool isPurgeRunning() const { return m_purgeTimer->isActive(); }

private:
    void purge();

    QMap<QString, QDateTime> m_entries;
    QTimer* m_purgeTimer;
};
