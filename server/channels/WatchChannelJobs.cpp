// The hot-folder channel's job supply and end of job: jobs made from queued files, retries,
// counters and log lines, and the tidying of emptied folders of the watched tree.

#include "channels/WatchChannel.h"

#include "channels/ChannelManager.h"
#include "channels/FolderPlace.h"
#include "channels/MarkChannel.h"
#include "channels/PresetLookup.h"
#include "channels/Timings.h"
#include "channels/WatchJob.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An absolute path without "." or "..", so that paths can be compared as text: "/in/a/../b"
// becomes "/in/b". It works for files as well as folders, and links are not resolved.
QString cleanFolder(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// On failure both outputs keep their old values. The time is in whole milliseconds: 5 s and
// 250000000 ns give 5250.
bool statFile(const QString& path, qint64& size, qint64& modifiedMs)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    size = st.st_size;
    modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

// A copy of the regular file `from` at `to` (never over another file), both reached within the
// channel's `folders`: a link below them leads nowhere.
bool copyWithin(const QStringList& folders, const HeldFolders* held, const QString& from, const QString& to)
{
    struct stat st;
    const int fd = infolder::openRegular(FolderPlace::reach(folders, from, false, held), &st);
    if (fd < 0)
        return false;
    const bool copied = infolder::copyInto(fd, FolderPlace::reach(folders, to, true, held), mode_t(st.st_mode & 07777), InputIdentity());
    ::close(fd);
    return copied;
}

// Visible entries of a folder, files and folders alike.
QStringList visibleEntries(const QString& folder)
{
    // QDir::System brings in FIFOs, sockets and broken links; without it a folder holding only
    // those would look empty. Hidden entries are left out because QDir::Hidden is not given.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

// A folder that keeps hidden files (".DS_Store") stays on purpose: nothing to report.
bool holdsOnlyHiddenEntries(const QString& folder)
{
    const QDir dir(folder);
    return visibleEntries(folder).isEmpty()
        && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty();
}
}  // namespace

void WatchChannel::signalJobsWaiting()
{
    if (!m_queue.isEmpty() && m_enabled)
        emit jobsWaiting();
}

// Paths are compared as plain text. Jobs that ended within the last recentlyFinishedMs still
// count, so a file whose job has just ended is still reported as having one.
bool WatchChannel::hasJobForFile(const QString& path) const
{
    for (const auto& job : m_jobs) {
        if (job->inputFilePath() == path)
            return true;
    }
    for (const auto& job : m_recentlyFinished) {
        if (job->inputFilePath() == path)
            return true;
    }
    return false;
}

bool WatchChannel::hasPendingJobs() const
{
    // A paused channel, or one whose background key is being refreshed, offers nothing, even with
    // files in its queue.
    if (!m_enabled || bgFileKeyRefreshInProgress())
        return false;
    if (!m_queue.isEmpty())
        return true;
    // A waiting job counts only while it is still ours to hand out: one the dispatcher already
    // took and set aside for another worker would otherwise end every FIFO pick at this channel.
    if (m_preparedJob && m_preparedJob->status() == Job::Status::Waiting)
        return true;
    // A failed job counts again only when its cool-off is over, so that the scheduler does not
    // pick this channel for a job that must still wait.
    return !findJob([](const Job& j) {
                return (j.status() == Job::Status::Failed && j.isCool()) || j.status() == Job::Status::PdfImagesDone;
            }).isNull();
}

// Files still changing are included, so this can be above zero while hasPendingJobs() is false: 2
// queued files, 1 job and 3 files not ready give 6.
int WatchChannel::pendingJobCount() const { return m_queue.size() + m_jobs.size() + m_notReadyCount; }

int WatchChannel::inputFilesLeft() const
{
    // Only jobs in status Processing take their file out of the count; the input of a failed job
    // waiting for its retry still counts as left. Both sides go through cleanFolder() so that the
    // same file has the same text.
    QSet<QString> onWorkers;
    for (const auto& job : m_jobs) {
        if (job->status() == Job::Status::Processing)
            onWorkers.insert(cleanFolder(job->inputFilePath()));
    }
    int count = 0;
    QDirIterator it(m_watchedDirectory, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (!onWorkers.contains(cleanFolder(it.next())))
            ++count;
    }
    return count;
}

// Turns the first usable file of the queue into one WatchJob and leaves it in m_preparedJob. It
// returns without a job when the queue is or runs empty, when a folder was replaced, or while the
// background key is being refreshed.
void WatchChannel::prepareNewJob()
{
    if (m_queue.isEmpty())
        return;
    // No job is made in a folder another took the place of.
    if (pauseIfFolderReplaced())
        return;
    // The check comes after this call so that a refresh begun here is noticed too; the files then
    // keep their places in the queue.
    refreshStaleBgFileKey();
    if (bgFileKeyRefreshInProgress())
        return;
    // A queued file is taken only as it was found ready: one that is gone, that changed since
    // (written again while it waited) or whose ready stamp is missing leaves the queue; the next
    // scans measure it and find it ready again.
    while (!m_queue.isEmpty()) {
        const QString head = m_queue.first();
        const auto stamp = m_readyStamps.constFind(head);
        if (stamp != m_readyStamps.cend() && watchscan::stillAsReady(head, *stamp))
            break;
        m_queue.removeFirst();
        m_entrance.remove(head);
        m_readyStamps.remove(head);
        // The new count is announced here only if nothing is left. Otherwise the signal after
        // takeFirst() covers the dropped files as well.
        if (m_queue.isEmpty()) {
            emit pendingJobCountChanged(pendingJobCount());
            return;
        }
    }

    QSharedPointer<Job> job = makeJobPointer(new WatchJob());
    job->setChannel(this);
    // From here until the job is in m_jobs the file is in neither list, so listeners see the count
    // dip: with 3 queued files it goes to 2 and then back to 3.
    const QString path = m_queue.takeFirst();
    emit pendingJobCountChanged(pendingJobCount());

    // The job's other paths repeat the place of the file below the watched folder: for
    // "/in/a/b/x.jpg" under "/in", rel is "a/b/x.jpg" and relDir is "a/b". A file directly in
    // "/in" gets ".", which cleanPath() removes from the output path.
    const QString rel = FileUtils::relativePath(m_watchedDirectory, path);
    const int slash = rel.lastIndexOf(QLatin1Char('/'));
    const QString relDir = slash < 0 ? QStringLiteral(".") : rel.left(slash);
    const QString outDir = outputDirectory() + QLatin1Char('/') + relDir;
    job->setInputFilePath(path);
    job->setRejectedFilePath(rejectedDirectory() + QLatin1Char('/') + rel);
    job->setOutputFilePath(claimOutputPath(QDir::cleanPath(outDir + QLatin1Char('/') + outputFileNameFor(path)), path));
    if (preserveOriginalFiles())
        job->setOriginalFilePath(originalFilesDirectory() + QLatin1Char('/') + rel);
    job->setChannelFolders({m_watchedDirectory, outputDirectory(), rejectedDirectory(), originalFilesDirectory()});
    // The job works with the folders held at the channel's last start. setEnabled() gives the jobs
    // in m_jobs the new ones when the channel starts again.
    job->setHeldFolders(m_heldFolders);

    job->setPreset(presetGroup(), presetName());
    if (Environment::aiEngine() && usePreset() && presetManager() && presetManager()->isCategoryGroup(presetGroup()))
        job->setUseScenePreset(true);

    // The entrance must be read before it is removed from the hash; a file without one counts as
    // having come with the last scan.
    QDateTime entrance = m_entrance.value(path, m_lastScanStart);
    m_entrance.remove(path);
    m_readyStamps.remove(path);
    // A PDF is dated ten minutes later, so FifoScheduler prefers other channels' files for a
    // while: one that entered at 10:00 counts as 10:10 and lets an image of 10:05 go first. The
    // order within this channel's queue does not change.
    if (path.endsWith(QLatin1String("pdf"), Qt::CaseInsensitive))
        entrance = entrance.addSecs(600);
    job->setQueueEntrance(entrance);

    giveJobOutputSettings(*job);

    m_jobs.append(job);
    emit pendingJobCountChanged(pendingJobCount());

    // The connections capture the raw pointer, since a shared one would let the job keep itself
    // alive. The handlers of finished() run in the order they are connected: checkWatchedFolder()
    // first, as onJobFinished() acts on the pause it may set, and forgetFinishedJob() last, as it
    // cuts the job's connections to the channel.
    Job* raw = job.data();
    connect(raw, &Job::statusChanged, this, [this, raw] { logJobStatusUrls(raw); });
    connect(raw, &Job::finished, this, [this, raw] { checkWatchedFolder(raw); });
    connect(raw, &Job::finished, this, [this, raw] { onJobFinished(raw); });
    if (m_monitoringMode == MonitoringMode::TriggerFile) {
        connect(raw, &Job::finished, this, [this, raw] {
            // The job may be gone when the timer fires, hence the guarded pointer. With the
            // default times it is still there, as m_recentlyFinished holds it for 10 s and this
            // delay is 1 s.
            QPointer<Job> guarded(raw);
            QTimer::singleShot(ChannelTimings::current().triggerFolderDelayMs, Qt::CoarseTimer, this, [this, guarded] {
                if (guarded)
                    completeTriggerFolders(guarded.data());
            });
        });
    } else {
        connect(raw, &Job::finished, this, [this, raw] { removeEmptyFolders(raw); });
    }
    connect(raw, &Job::finished, this, [this, raw] { forgetFinishedJob(raw); });
    // The zero timer sends the signal from the event loop, after the job's own signal has
    // returned.
    connect(raw, &Job::cooledOff, this, [this] { QTimer::singleShot(0, this, [this] { emit jobsWaiting(); }); });

    giveJobTools(*job);
    job->setUseCorrection(usePreset());
    // Set last, so that hasPendingJobs() does not report a job that still lacks its paths,
    // settings or tools.
    m_preparedJob = job;
}

// Looks for a folder problem behind a failure before onJobFinished() decides on a retry, because
// that decision depends on m_enabled and m_awaitingReplacedFolder.
void WatchChannel::checkWatchedFolder(Job* job)
{
    if (job->status() != Job::Status::Failed)
        return;
    if (!QFileInfo(m_watchedDirectory).isDir())
        setEnabled(false);
    else
        pauseIfFolderReplaced();
}

void WatchChannel::onJobFinished(Job* job)
{
    const QString input = job->inputFilePath();
    switch (job->status()) {
    case Job::Status::Succeeded:
        // These lines fit a job with a single image: a count of 1 means corrected, a total of 1
        // with a count of 0 means nothing found. With 2 corrected out of 3, neither is written.
        if (job->getRemoveGlaresCount() == 1)
            logChannel(Logger::Level::Finished, tr("Glare is detected and corrected for '%1' - Msg1212").arg(input));
        else if (job->getRemoveGlaresTotalCount() == 1 && job->getRemoveGlaresCount() == 0)
            logChannel(Logger::Level::Finished, tr("Glare is not detected, image is not changed for '%1' - Msg1213").arg(input));
        if (job->getDetectedGlaresCount() > 0)
            logChannel(Logger::Level::Finished, tr("Glasses glare detected for '%1' - Msg1219").arg(input));
        logChannel(Logger::Level::Finished,
                   tr("Completed:  '%1'%2 - Msg1202")
                       .arg(input, QStringLiteral(" detected as %1 %2").arg(job->appliedPresetName(), QString::number(job->skinToneID()))));
        if (job->skippedExtractedImageCount() > 0)
            logChannel(Logger::Level::Finished, tr("'%1' contains %2 image(s) we could not correct; they were left unchanged - Msg1218")
                                                    .arg(input, QString::number(job->skippedExtractedImageCount())));
        countProcessedJob();
        countSuccesfulJob(job);
        break;
    case Job::Status::Failed:
        if (job->hasBgFileNotAvailableError())
            refreshBgFileKey();
        // Its channel waits for a folder another took the place of: the job waits with it, failed
        // and not given up, and is tried again once the channel runs.
        if (m_awaitingReplacedFolder) {
            logChannel(Logger::Level::Verbose, QStringLiteral("Will retry:  '%1' - Err1202").arg(input));
            break;
        }
        // With the limit of 1, a job at retry count 0 gets another attempt and one at 1 does not.
        // A paused channel gives no retry either. A network error pauses the channel instead of
        // rejecting the file, since the next files would probably meet the same error.
        if (job->retryCount() >= m_retryLimit || !m_enabled) {
            if (!job->hasNetowrkError()) {
                job->reject();
            } else {
                logChannel(Logger::Level::Error,
                           tr("Remote error encountered, check network and API key status. Pausing channel - Err1209"));
                setEnabled(false);
            }
        } else {
            logChannel(Logger::Level::Verbose, QStringLiteral("Will retry:  '%1' - Err1202").arg(input));
            job->coolOff();
            // This wakes the dispatcher for other work. The job just put to cool is not pending
            // until it is cool, and its cooledOff() signal then announces it.
            QTimer::singleShot(0, this, [this] { emit jobsWaiting(); });
        }
        break;
    case Job::Status::Rejected:
        logChannel(Logger::Level::Error, QStringLiteral("Rejected:  '%1' - Err1203").arg(input));
        countProcessedJob();
        countRejectedJob();
        break;
    // A skipped file counts as processed and as successful, not as rejected.
    case Job::Status::Skipped:
        logChannel(Logger::Level::Finished, QStringLiteral("Skipped: '%1' - Msg1205").arg(input));
        countProcessedJob();
        countSuccesfulJob(job);
        break;
    default: break;
    }
}

// Climbs from the folder of the input towards the watched folder, which itself stays. After
// "/in/a/b/x.jpg" it tries "/in/a/b", then "/in/a", and stops at the first folder that is not
// empty.
void WatchChannel::removeEmptyFolders(Job* job)
{
    if (job->status() != Job::Status::Succeeded)
        return;
    const QString watched = cleanFolder(m_watchedDirectory);
    QString current = cleanFolder(QFileInfo(job->inputFilePath()).absolutePath());
    // Only empty folders go, hidden files included in "empty": nothing the user put there is lost.
    while (current != watched && current.startsWith(watched + QLatin1Char('/'))) {
        // Hidden files do not stop the climb here; the removal below then fails on them, and
        // logFolderKept() reports that at the quieter level.
        if (!visibleEntries(current).isEmpty())
            break;
        // Removed through the folders above it, none of them followed if it became a link.
        const FolderPlace place = FolderPlace::reach({watched}, current, false, m_heldFolders.get());
        // AT_REMOVEDIR makes this a directory removal, which the system refuses if anything is
        // inside. A folder that is already gone counts as removed, and the climb goes on.
        if (!(place.isValid() && ::unlinkat(place.folder(), place.name().constData(), AT_REMOVEDIR) == 0) && QFileInfo::exists(current)) {
            logFolderKept(current);
            break;
        }
        // The path must also leave m_watchedSubfolders, or a new folder of the same name would be
        // taken for one already watched.
        unwatchSubfolder(current);
        const QString parent = cleanFolder(current + QStringLiteral("/.."));
        if (parent == current)
            break;
        current = parent;
    }
}

void WatchChannel::logFolderKept(const QString& folder)
{
    const Logger::Level level = holdsOnlyHiddenEntries(folder) ? Logger::Level::Verbose : Logger::Level::Error;
    logChannel(level, QStringLiteral("Failed to delete '%1' - Err1205").arg(QFileInfo(folder).canonicalFilePath()));
}

// Climbs from the folder of the input and collects the folders that are finished, filing each
// start trigger it finds on the way. The folders are removed only after the climb.
void WatchChannel::completeTriggerFolders(Job* job)
{
    if (job->status() != Job::Status::Succeeded)
        return;
    const QString watched = cleanFolder(m_watchedDirectory);
    QString current = cleanFolder(QFileInfo(job->inputFilePath()).absolutePath());
    QStringList completed;   // deepest first
    while (true) {
        const QString trigger = current + QLatin1Char('/') + m_startTriggerFileName;
        QStringList others = visibleEntries(current);
        // Finished folders still exist at this point and would make their parent look occupied:
        // once "/in/a/b" is complete, "b" is ignored when looking at "/in/a".
        for (const QString& done : qAsConst(completed))
            others.removeAll(QFileInfo(done).fileName());
        bool complete = false;
        // The list may be empty although the trigger is there, because a trigger file with a
        // hidden name is not among the visible entries.
        if (!m_startTriggerFileName.isEmpty() && QFileInfo(trigger).isFile()
            && (others.isEmpty() || (others.size() == 1 && others.first() == m_startTriggerFileName))) {
            const QString rel = FileUtils::relativePath(m_watchedDirectory, trigger);
            const QStringList folders{m_watchedDirectory, outputDirectory(), originalFilesDirectory()};
            // The copy for the originals has to come before the move, which takes the trigger out
            // of the watched tree.
            if (preserveOriginalFiles()) {
                const QString original = originalFilesDirectory() + QLatin1Char('/') + rel;
                logChannel(Logger::Level::Verbose, QStringLiteral("Copying trigger file to originals: '%1' -> '%2' - Msg1208").arg(trigger, original));
                if (!copyWithin(folders, m_heldFolders.get(), trigger, original))
                    logChannel(Logger::Level::Error, QStringLiteral("Failed to copy:  '%1' to '%2' - Err1209").arg(trigger, original));
            }
            const QString output = outputDirectory() + QLatin1Char('/') + rel;
            logChannel(Logger::Level::Verbose, QStringLiteral("Moving trigger file to output: '%1' -> '%2' - Msg1209").arg(trigger, output));
            const FolderPlace outputPlace = FolderPlace::reach(folders, output, true, m_heldFolders.get());
            // A failed move is only logged. The trigger then still lies in its folder, so the
            // rmdir() below fails and the folder stays.
            if (!infolder::move(FolderPlace::reach(folders, trigger, false, m_heldFolders.get()), outputPlace, outputPlace.identity()))
                logChannel(Logger::Level::Error, QStringLiteral("Failed to move:  '%1' to '%2' - Err1204").arg(trigger, output));
            // A trigger directly in the watched folder is filed too, but that folder is never
            // marked for removal.
            complete = current != watched;
        } else {
            // A folder without a trigger is complete if nothing visible is left in it, so the
            // climb passes through plain folders in between.
            complete = current != watched && others.isEmpty();
        }
        if (!complete || !current.startsWith(watched + QLatin1Char('/')))
            break;
        completed << current;
        current = cleanFolder(current + QStringLiteral("/.."));
    }
    // If one of these folders stays after all, the next scan that finds it hands it to the watcher
    // again, since it is no longer in m_watchedSubfolders.
    for (const QString& folder : qAsConst(completed))
        unwatchSubfolder(folder);
    // Deepest first, and only folders that are empty: a file dropped meanwhile stays where it is.
    for (const QString& folder : qAsConst(completed)) {
        // Once a folder stays, the ones above it cannot be empty, so trying them would only add
        // log lines.
        if (!QDir().rmdir(folder) && QFileInfo::exists(folder)) {
            logFolderKept(folder);
            break;
        }
    }
}

// Moves a job that has ended for good from m_jobs to m_recentlyFinished. A failed job stays in
// m_jobs, where hasPendingJobs() finds it for its retry.
void WatchChannel::forgetFinishedJob(Job* job)
{
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const QSharedPointer<Job>& j) { return j.data() == job; });
    if (it == m_jobs.end())
        return;
    const Job::Status s = job->status();
    if (s != Job::Status::Succeeded && s != Job::Status::Rejected && s != Job::Status::Skipped)
        return;
    // This reference keeps the job alive when it leaves m_jobs: its finished() signal may still be
    // running, and destroying the sender then would be fatal. The timer's copy holds it until the
    // time is up.
    QSharedPointer<Job> held = *it;
    m_recentlyFinished.append(held);
    QTimer::singleShot(ChannelTimings::current().recentlyFinishedMs, Qt::CoarseTimer, this,
                       [this, held] { m_recentlyFinished.removeAll(held); });
    m_jobs.erase(it);
    // Later signals of the job no longer reach the channel. The timers already started are not
    // affected, so completeTriggerFolders() still runs.
    disconnect(job, nullptr, this, nullptr);
    rememberLeftover(job);
    emit pendingJobCountChanged(pendingJobCount());
}

// Notes the size and time of an input that is still in place after its job, so that
// onScanFinished() can leave it out of the queue through isUnchangedLeftover().
void WatchChannel::rememberLeftover(Job* job)
{
    const QString input = job->inputFilePath();
    // When the job writes to the path of its input, the file found there is the result and not a
    // leftover.
    if (input == job->outputFilePath())
        return;
    // A file moved in over the input while its job ran, or dropped at its path once the job had
    // filed its input away, is a new photograph: it is taken as usual.
    if (const auto* watchJob = qobject_cast<const WatchJob*>(job); watchJob && (watchJob->inputWasReplaced() || watchJob->inputLeft()))
        return;
    Leftover left;
    // The usual case: the input was moved or removed, and there is nothing to remember.
    if (!statFile(input, left.size, left.modifiedMs))
        return;
    // Logged only when the path is new here; a repeated leftover just gets its size and time
    // updated.
    if (!m_leftovers.contains(input))
        logChannel(Logger::Level::Error,
                   tr("Input is still in the watched folder after its job ended; it is not taken again until it changes: '%1' - Err1215")
                       .arg(input));
    m_leftovers.insert(input, left);
}

bool WatchChannel::isUnchangedLeftover(const QString& path)
{
    const auto it = m_leftovers.constFind(path);
    if (it == m_leftovers.cend())
        return false;
    qint64 size = 0;
    qint64 modified = 0;
    if (statFile(path, size, modified) && size == it->size && modified == it->modifiedMs)
        return true;
    // The file has changed or is gone, so the note is dropped: whatever is at this path may be
    // queued again, and if it is left behind once more, that is logged anew.
    m_leftovers.remove(path);
    return false;
}
