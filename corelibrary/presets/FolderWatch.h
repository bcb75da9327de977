#pragma once
// Follows one folder for a folder synchroniser. Notifications are muted during a start-up delay
// and while (and shortly after) the synchroniser writes; rather than acting on each notification,
// the folder is compared with a snapshot remembered at the last load or own write: the
// synchroniser's own writes never call for a reload, and a change that came while notifications
// were muted is still found when they come back.

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class QFileSystemWatcher;

// What a folder's files look like at one moment: name, inode, size and modification time of each
// file directly in it (hidden ones excluded) whose name ends with the suffix (any file when it is
// empty). A folder that does not exist gives an empty snapshot.
class FolderSnapshot {
public:
    static FolderSnapshot take(const QString& folder, const QString& suffix = QString());
    bool operator==(const FolderSnapshot& other) const { return m_files == other.m_files; }
    bool operator!=(const FolderSnapshot& other) const { return !(*this == other); }

private:
    struct Stamp {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const Stamp& o) const
        {
            return inode == o.inode && size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds;
        }
    };
    QMap<QString, Stamp> m_files;
};

// Adds the folder (when it exists) and every file directly in it that is not watched yet.
void watchFolderAndFiles(QFileSystemWatcher* watcher, const QString& folder);

class FolderWatch : public QObject {
    Q_OBJECT
public:
    // Only files whose names end with `suffix` count (any file when it is empty).
    explicit FolderWatch(const QString& suffix, QObject* parent = nullptr);

    void setFolder(const QString& folder);
    QString folder() const { return m_folder; }
    // The start-up delay and the mute after an own write, in milliseconds.
    void setDelays(int startDelayMs, int writeMuteMs);
    bool isWatching() const { return m_watching; }

    // Starts following after the start-up delay (a pending start begins anew).
    void start();
    // Stops following; a start or an unmute still pending is cancelled.
    void stop();
    // An own write begins: notifications are muted until the mute delay after the last write
    // (or, before following has started, until it starts).
    void mute();
    // Records the folder as it is now and follows its files.
    void remember();
    // Follows the folder and the files now in it.
    void follow();
    // Announces changedElsewhere when the folder differs from what was remembered.
    void check();

signals:
    void changedElsewhere();

private:
    void beginFollowing();
    void endMute();

    QString m_suffix;
    QString m_folder;
    QFileSystemWatcher* m_watcher;
    bool m_watching = false;
    int m_startDelayMs = 10000;
    int m_writeMuteMs = 1000;
    QTimer m_startTimer;
    QTimer m_muteTimer;
    FolderSnapshot m_snapshot;
};
