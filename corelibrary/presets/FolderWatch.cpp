/*
 * Reports changes in a folder that differ from the last remembered state. Watcher notifications
 * only prompt a check, which compares snapshots; while signals are blocked they are lost, so each
 * unblocking is followed by a check. The owner calls mute before its own writes and remember after
 * them.
 */
#include "presets/FolderWatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <sys/stat.h>

#include <algorithm>

FolderSnapshot FolderSnapshot::take(const QString& folder, const QString& suffix)
{
    FolderSnapshot snapshot;
    const QDir dir(folder);
    if (!dir.exists())
        return snapshot;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!suffix.isEmpty() && !name.endsWith(suffix))
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0)
            continue; // gone between the listing and now: absent from the snapshot
        Stamp stamp;
        stamp.inode = static_cast<std::uint64_t>(st.st_ino);
        stamp.size = static_cast<std::int64_t>(st.st_size);
        stamp.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        stamp.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        snapshot.m_files.insert(name, stamp);
    }
    return snapshot;
}

// The folder watch notices files coming and going, the file watches notice content rewritten in
// place. A removed or replaced file drops out of the watcher, so this is called repeatedly and
// adds just the missing paths.
void watchFolderAndFiles(QFileSystemWatcher* watcher, const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    const QString absolute = QDir(folder).absolutePath();
    QStringList paths;
    if (!watcher->directories().contains(absolute))
        paths.append(absolute);
    const QStringList watched = watcher->files();
    QDirIterator it(absolute, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!watched.contains(path))
            paths.append(path);
    }
    if (!paths.isEmpty())
        watcher->addPaths(paths);
}

FolderWatch::FolderWatch(const QString& suffix, QObject* parent)
    : QObject(parent)
    , m_suffix(suffix)
    , m_watcher(new QFileSystemWatcher(this))
{
    // Stays silent until beginFollowing, although paths may be added earlier.
    m_watcher->blockSignals(true);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatch::check);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::check);
    m_startTimer.setSingleShot(true);
    m_muteTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &FolderWatch::beginFollowing);
    connect(&m_muteTimer, &QTimer::timeout, this, &FolderWatch::endMute);
}

void FolderWatch::setFolder(const QString& folder)
{
    m_folder = folder;
    watchFolderAndFiles(m_watcher, m_folder);
}

void FolderWatch::setDelays(int startDelayMs, int writeMuteMs)
{
    m_startDelayMs = std::max(0, startDelayMs);
    m_writeMuteMs = std::max(0, writeMuteMs);
}

void FolderWatch::start() { m_startTimer.start(m_startDelayMs); }

void FolderWatch::stop()
{
    m_startTimer.stop();
    m_muteTimer.stop();
    m_watching = false;
    m_watcher->blockSignals(true);
}

// Each call restarts the timer: with 1000 ms, writes at 0 and 600 ms keep the watcher silent until
// 1600 ms. Before following has begun no timer is needed, as beginFollowing lifts the block.
void FolderWatch::mute()
{
    m_watcher->blockSignals(true);
    if (m_watching)
        m_muteTimer.start(m_writeMuteMs);
}

void FolderWatch::remember()
{
    m_snapshot = FolderSnapshot::take(m_folder, m_suffix);
    follow();
}

void FolderWatch::follow() { watchFolderAndFiles(m_watcher, m_folder); }

// Leaves the snapshot as it is on a difference, so the receiver must call remember(), as
// loadPresets does, or the next check reports the same change again.
void FolderWatch::check()
{
    if (FolderSnapshot::take(m_folder, m_suffix) != m_snapshot)
        emit changedElsewhere();
    else
        follow();
}

void FolderWatch::beginFollowing()
{
    m_watching = true;
    m_watcher->blockSignals(false);
    // Finds changes made since the last snapshot, during the start-up delay.
    check();
}

void FolderWatch::endMute()
{
    if (!m_watching)
        return;
    m_watcher->blockSignals(false);
    check();
}
