#include "channels/WatchChannel.h"

#include "channels/ChannelConfiguration.h"
#include "channels/Job.h"
#include "channels/Timings.h"
#include "fileutils/FileUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

WatchChannel::WatchChannel(QObject* parent)
    : Channel(Type::Watch, parent),
      m_watcher(new QFileSystemWatcher(this)),
      m_rescanTimer(new QTimer(this)),
      m_scanWatcher(new QFutureWatcher<ScanResult*>(this)),
      m_scanData(new ScanData)
{
    m_rescanTimer->setInterval(ChannelTimings::current().rescanIntervalMs);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        // A folder that went is no longer watched by the system: if one comes back under its
        // name, the next scan hands it over again.
        if (!QFileInfo(folder).isDir())
            m_watchedSubfolders.remove(folder);
        QTimer::singleShot(ChannelTimings::current().watcherDelayMs, this, &WatchChannel::scanDirectory);
    });
    connect(m_rescanTimer, &QTimer::timeout, this, &WatchChannel::scanDirectory);
    connect(m_scanWatcher, &QFutureWatcher<ScanResult*>::finished, this, &WatchChannel::onScanFinished);
}

WatchChannel::~WatchChannel()
{
    // The scan task uses the scan data until it returns; its result is ours to free.
    if (!m_scanWatcher->isFinished()) {
        m_scanWatcher->waitForFinished();
        delete m_scanWatcher->result();
    }
    delete m_scanData;
}

void WatchChannel::setWatchedDirectory(const QString& path)
{
    const QString value = QDir::fromNativeSeparators(path);
    if (value == m_watchedDirectory)
        return;
    if (!m_watchedDirectory.isEmpty())
        m_watcher->removePath(m_watchedDirectory);
    m_watchedDirectory = value;
    if (!m_watchedDirectory.isEmpty() && QFileInfo(m_watchedDirectory).isDir())
        m_watcher->addPath(m_watchedDirectory);
    updateStatus();
    QTimer::singleShot(0, this, &WatchChannel::scanDirectory);
    emit directoryConfigurationChanged();
}

void WatchChannel::setMonitoringMode(MonitoringMode mode)
{
    m_monitoringMode = mode;
    scanDirectory();
    updateStatus();
}

void WatchChannel::setStartTriggerFileName(const QString& name)
{
    m_startTriggerFileName = name;
    updateStatus();
    scanDirectory();
}

void WatchChannel::setStopTriggerFileName(const QString& name)
{
    m_stopTriggerFileName = name;
    updateStatus();
    scanDirectory();
}

bool WatchChannel::isValid(QStringList* errors) const { return WatchChannelConfiguration(*this).isValid(errors); }
bool WatchChannel::isCoherent(QStringList* errors) const { return WatchChannelConfiguration(*this).isCoherent(errors); }
bool WatchChannel::foldersExist() const { return WatchChannelConfiguration(*this).foldersExist(); }

bool WatchChannel::createFolders()
{
    const bool ok = WatchChannelConfiguration(*this).createFolders();
    if (!m_watchedDirectory.isEmpty()) {
        m_watcher->removePath(m_watchedDirectory);
        if (QFileInfo(m_watchedDirectory).isDir())
            m_watcher->addPath(m_watchedDirectory);
    }
    return ok;
}

Channel::Status WatchChannel::status() const
{
    if (!isAutoUpdateStatusEnabled() || !isValid(nullptr))
        return Status::Invalid;
    if (!m_enabled)
        return Status::Paused;
    if (!m_queue.isEmpty())
        return Status::Running;
    if (m_waitingForTrigger || m_monitoringMode == MonitoringMode::TriggerFile)
        return Status::Waiting;
    return Status::Running;
}

void WatchChannel::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    if (enabled && !isValid(nullptr)) {
        logChannel(Logger::Level::Error, cannotStartLine(QStringLiteral("Err1200")));
        return;
    }
    // Whoever starts the channel, its wait for the folders is over.
    m_awaitingFolders = false;
    m_awaitingReplacedFolder = false;
    m_enabled = enabled;
    // Started, it works in the folders its paths name now, whatever they name later.
    if (enabled) {
        m_heldFolders = HeldFolders::hold(WatchChannelConfiguration(*this).requiredFolders());
        // A job waiting for its retry was made in the folders of the last start, which this start
        // may have taken anew: with those it would find its folder replaced at every attempt.
        for (const auto& job : qAsConst(m_jobs))
            job->setHeldFolders(m_heldFolders);
    }
    logChannel(Logger::Level::Finished, QStringLiteral("Channel %1: '%2'- Msg1200 ").arg(statusString(), name()));
    if (enabled) {
        m_rescanTimer->start();
        scanDirectory();
    } else {
        m_queue.clear();
        m_rescanTimer->stop();
        emit pendingJobCountChanged(0);
    }
    emit isEnabledChanged(m_enabled);
    // A failed job whose cool-off ended during the pause asked for a worker while none could be
    // given to it; nothing else asks again, and its file would wait in the folder for good.
    if (m_enabled && hasPendingJobs())
        emit jobsWaiting();
    updateStatus();
}

void WatchChannel::scanDirectory()
{
    if (!m_enabled || m_watchedDirectory.isEmpty() || !m_scanWatcher->isFinished())
        return;
    m_lastScanStart = QDateTime::currentDateTime();
    WatchScanSettings settings;
    settings.watchedDirectory = m_watchedDirectory;
    settings.triggerFileMode = m_monitoringMode == MonitoringMode::TriggerFile;
    settings.startTriggerFileName = m_startTriggerFileName;
    settings.stopTriggerFileName = m_stopTriggerFileName;
    settings.queue = m_queue;
    for (const QString& path : qAsConst(m_queue)) {
        if (!m_readyStamps.contains(path))
            settings.unstamped.insert(path);
    }
    settings.freshQueue = m_queue.isEmpty() && m_entrance.isEmpty();
    ScanData* data = m_scanData;
    m_scanWatcher->setFuture(QtConcurrent::run([settings, data]() -> ScanResult* {
        return watchscan::scanWatchedTree(settings, *data).release();
    }));
}

void WatchChannel::onScanFinished()
{
    std::unique_ptr<ScanResult> result(m_scanWatcher->result());
    if (!result)
        return;
    if (!result->folderExists) {
        pauseAsInvalid();
        return;
    }
    // What the scan found under a folder that took the watched one's place is not the channel's.
    if (pauseIfFolderReplaced())
        return;
    ++m_completedScans;
    QTimer::singleShot(ChannelTimings::current().afterScanMs, Qt::CoarseTimer, this, &WatchChannel::scanDirectory);
    watchSubfolders(result->folders);
    m_waitingForTrigger = result->waitingForTrigger;
    reportUndecodableNames(result->undecodable);
    reportEntriesNeverTaken(*result);

    QSet<QString> withJobs;
    for (const auto& job : qAsConst(m_jobs))
        withJobs.insert(job->inputFilePath());
    for (const auto& job : qAsConst(m_recentlyFinished))
        withJobs.insert(job->inputFilePath());
    const bool changed = watchscan::applyScan(m_queue, m_entrance, m_readyStamps, *result, m_lastScanStart, [&](const QString& path) {
        return withJobs.contains(path) || isUnchangedLeftover(path);
    });
    if (changed) {
        m_notReadyCount = result->notReadyCount;
        emit pendingJobCountChanged(pendingJobCount());
    } else if (m_notReadyCount != result->notReadyCount) {
        m_notReadyCount = result->notReadyCount;
        emit pendingJobCountChanged(pendingJobCount());
    }
    updateStatus();
    if (!m_queue.isEmpty() && m_enabled)
        emit jobsWaiting();
}

void WatchChannel::watchSubfolders(const QStringList& folders)
{
    // The watcher's own look-up of a path it holds is a walk of its list and a stat: handing it
    // every folder at every scan cost a core's share for good on a tree of many folders.
    QStringList added;
    int kept = 0;
    for (const QString& folder : folders) {
        if (m_watchedSubfolders.contains(folder))
            ++kept;
        else
            added << folder;
    }
    if (kept != m_watchedSubfolders.size()) {
        const QSet<QString> present(folders.cbegin(), folders.cend());
        QStringList gone;
        for (const QString& folder : qAsConst(m_watchedSubfolders)) {
            if (!present.contains(folder))
                gone << folder;
        }
        for (const QString& folder : qAsConst(gone))
            m_watchedSubfolders.remove(folder);
        m_watcher->removePaths(gone);
    }
    if (added.isEmpty())
        return;
    for (const QString& folder : qAsConst(added))
        m_watchedSubfolders.insert(folder);
    m_subfoldersHandedToWatcher += added.size();
    m_watcher->addPaths(added);
}

void WatchChannel::unwatchSubfolder(const QString& folder)
{
    m_watchedSubfolders.remove(folder);
    m_watcher->removePath(folder);
}

void WatchChannel::pauseAsInvalid()
{
    const bool wasRunning = m_enabled;
    setEnabled(false);
    // It ran, so it was valid: what changed without anyone's doing is the folder that went.
    if (!wasRunning || m_enabled || m_awaitingFolders || foldersExist())
        return;
    awaitFolders(tr("Channel '%1' paused: one of its folders is missing; it runs again once the folder is back - Err1222").arg(name()),
                 false);
}

void WatchChannel::awaitFolders(const QString& line, bool replaced)
{
    m_awaitingFolders = true;
    m_awaitingReplacedFolder = replaced;
    logChannel(Logger::Level::Error, line);
    QTimer::singleShot(ChannelTimings::current().afterScanMs, Qt::CoarseTimer, this, &WatchChannel::lookForFolders);
}

bool WatchChannel::pauseIfFolderReplaced()
{
    const QString replaced = m_heldFolders ? m_heldFolders->replaced() : QString();
    if (replaced.isEmpty())
        return false;
    const bool wasRunning = m_enabled;
    setEnabled(false);
    if (wasRunning)
        awaitFolders(tr("Channel '%1' paused: its folder '%2' is no longer the folder it started with (a link or another folder took "
                        "its place); it runs again once that folder is back, or when the channel is saved or started again - Err1222")
                         .arg(name(), replaced),
                     true);
    return true;
}

void WatchChannel::lookForFolders()
{
    if (!m_awaitingFolders)
        return;
    // A folder another took the place of is back only as itself; a missing one may come back as a
    // folder made anew, but not as a link to somewhere else.
    const bool inPlace = !m_heldFolders
        || (m_awaitingReplacedFolder ? m_heldFolders->replaced().isEmpty() : m_heldFolders->movedElsewhere().isEmpty());
    if (!foldersExist() || !isValid(nullptr) || !inPlace) {
        QTimer::singleShot(ChannelTimings::current().afterScanMs, Qt::CoarseTimer, this, &WatchChannel::lookForFolders);
        return;
    }
    // A folder made anew is another watch for the system: the old ones went with what they
    // watched, or followed it elsewhere.
    m_watcher->removePath(m_watchedDirectory);
    m_watcher->addPath(m_watchedDirectory);
    if (!m_watchedSubfolders.isEmpty())
        m_watcher->removePaths(m_watchedSubfolders.values());
    m_watchedSubfolders.clear();
    logChannel(Logger::Level::Finished, tr("Channel '%1': its folders are back; it runs again - Msg1223").arg(name()));
    setEnabled(true);
}

void WatchChannel::reportUndecodableNames(const QList<QByteArray>& paths)
{
    // Once per entry while it stays: the scans meet it every time, the log must not.
    QSet<QByteArray> present;
    for (const QByteArray& path : paths) {
        present.insert(path);
        if (!m_undecodableNames.contains(path))
            logChannel(Logger::Level::Error,
                       QStringLiteral("The name is not valid text; the entry is left in the watched folder: '%1' - Err1216")
                           .arg(watchscan::escapedNativePath(path)));
    }
    m_undecodableNames = present;
}

void WatchChannel::reportEntriesNeverTaken(const ScanResult& result)
{
    const qint64 now = qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    endNeverTakenMinuteIfOver(now);
    // Like names that are not text: one line per entry while it stays, again if it comes back,
    // within the minute's limit.
    QSet<QString> present;
    for (const auto& entry : result.notRegular) {
        present.insert(entry.first);
        if (!m_notRegularEntries.contains(entry.first))
            logNeverTaken(tr("Not a regular file (%1); the entry is left in the watched folder: '%2' - Err1218").arg(entry.second, entry.first),
                          now);
    }
    m_notRegularEntries = present;
    present.clear();
    for (const QString& path : result.emptyFiles) {
        present.insert(path);
        if (!m_emptyFiles.contains(path))
            logNeverTaken(tr("The file is empty (0 bytes); it is left in the watched folder until it has content: '%1' - Err1219").arg(path),
                          now);
    }
    m_emptyFiles = present;
}

void WatchChannel::logNeverTaken(const QString& line, qint64 now)
{
    if (m_neverTakenMinuteStart < 0) {
        m_neverTakenMinuteStart = now;
        m_neverTakenLines = 0;
    }
    if (m_neverTakenLines < NeverTakenLinesPerMinute) {
        ++m_neverTakenLines;
        logChannel(Logger::Level::Error, line);
    } else {
        ++m_neverTakenUnnamed;
    }
}

void WatchChannel::endNeverTakenMinuteIfOver(qint64 now)
{
    // Told at the first scan after the minute: scans follow each other within seconds.
    if (m_neverTakenMinuteStart < 0 || now - m_neverTakenMinuteStart < NeverTakenIntervalMs)
        return;
    if (m_neverTakenUnnamed > 0)
        logChannel(Logger::Level::Error,
                   tr("%1 further entries no job takes (not regular files, or empty) were not named; they are left in the watched "
                      "folder - Err1218")
                       .arg(m_neverTakenUnnamed));
    m_neverTakenMinuteStart = -1;
    m_neverTakenLines = 0;
    m_neverTakenUnnamed = 0;
}

void WatchChannel::addPaths(QStringList paths)
{
    if (m_watchedDirectory.isEmpty())
        return;
    for (const QString& path : qAsConst(paths)) {
        const QString target = m_watchedDirectory;
        auto* watcher = new QFutureWatcher<bool>(this);
        connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, path] {
            if (!watcher->result())
                logChannel(Logger::Level::Error, QStringLiteral("Couldn't copy '%1' to '%2' - Err1201").arg(path, m_watchedDirectory));
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run([path, target] { return FileUtils::cp(path, target); }));
    }
}

Channel* WatchChannel::duplicate() const
{
    auto* copy = new WatchChannel(nullptr);
    copy->copyValues(this);
    copy->m_monitoringMode = m_monitoringMode;
    copy->m_startTriggerFileName = m_startTriggerFileName;
    copy->m_stopTriggerFileName = m_stopTriggerFileName;
    return copy;
}
