#include "channels/MarkChannel.h"

#include "channels/ChannelConfiguration.h"
#include "channels/ChannelManager.h"
#include "channels/FreeFilePath.h"
#include "channels/JobManifestParser.h"
#include "channels/MarkJob.h"
#include "channels/PresetLookup.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <memory>

MarkChannel::MarkChannel(QObject* parent) : Channel(Type::Mark, parent) {}

MarkChannel::~MarkChannel()
{
    // Batches that a PDF job took over are the job's; the others are children and go with us.
    for (MarkChannelTask* batch : qAsConst(m_batches))
        disconnect(batch, nullptr, this, nullptr);
}

QString toString(MarkChannel::OutputMode mode)
{
    switch (mode) {
    case MarkChannel::OutputMode::InPlace: return QStringLiteral("inPlace");
    case MarkChannel::OutputMode::NewFile: return QStringLiteral("newFile");
    }
    return QString();
}

MarkChannel::OutputMode toOutputMode(const QString& text)
{
    return text == QLatin1String("newFile") ? MarkChannel::OutputMode::NewFile : MarkChannel::OutputMode::InPlace;
}

bool MarkChannel::isValid(QStringList* errors) const { return MarkChannelConfiguration(*this).isValid(errors); }
bool MarkChannel::isCoherent(QStringList* errors) const { return MarkChannelConfiguration(*this).isCoherent(errors); }
bool MarkChannel::foldersExist() const { return MarkChannelConfiguration(*this).foldersExist(); }
bool MarkChannel::createFolders() { return MarkChannelConfiguration(*this).createFolders(); }

void MarkChannel::setOutputMode(OutputMode mode)
{
    m_outputMode = mode;
    updateStatus();
}

Channel* MarkChannel::duplicate() const
{
    auto* copy = new MarkChannel(nullptr);
    copy->copyValues(this);
    copy->m_completionFileName = m_completionFileName;
    copy->m_outputMode = m_outputMode;
    return copy;
}

bool MarkChannel::hasQueuedJobs() const
{
    return std::any_of(m_batches.cbegin(), m_batches.cend(), [](MarkChannelTask* b) { return b->hasPendingJobs(); });
}

void MarkChannel::signalJobsWaiting()
{
    if (hasQueuedJobs() && m_enabled)
        emit jobsWaiting();
}

bool MarkChannel::hasPendingJobs() const
{
    if (!m_enabled || bgFileKeyRefreshInProgress())
        return false;
    // A waiting job counts only while it is still ours to hand out (see the hot-folder channel).
    const bool preparedWaiting = m_preparedJob && m_preparedJob->status() == Job::Status::Waiting;
    return hasQueuedJobs() || hasJobToRetry() || hasJobsToContinue() || preparedWaiting;
}

int MarkChannel::pendingJobCount() const
{
    int count = m_jobs.size();
    for (MarkChannelTask* batch : m_batches)
        count += batch->pendingJobCount();
    return count;
}

Channel::Status MarkChannel::status() const
{
    if (!isAutoUpdateStatusEnabled() || !isValid(nullptr))
        return Status::Invalid;
    if (!m_enabled)
        return Status::Paused;
    return hasPendingJobs() ? Status::Running : Status::Waiting;
}

void MarkChannel::setEnabled(bool enabled) { changeEnabled(enabled, false); }

void MarkChannel::pauseKeepingBatches() { changeEnabled(false, true); }

void MarkChannel::changeEnabled(bool enabled, bool keepBatches)
{
    if (enabled == m_enabled)
        return;
    if (enabled && !isValid(nullptr)) {
        logChannel(Logger::Level::Error, cannotStartLine(QStringLiteral("Err1106")));
        return;
    }
    m_enabled = enabled;
    logChannel(Logger::Level::Finished, tr("Channel %1: '%2' - Msg1109 ").arg(statusString(), name()));
    if (enabled) {
        // Batches kept over a pause go on with the settings the channel has now (a save of its
        // settings restarts it). Those a PDF job took over keep that job's own.
        for (MarkChannelTask* batch : qAsConst(m_batches)) {
            if (batch->parent() == this)
                applyChannelCorrectionConfig(batch);
        }
        // Also a failed job whose cool-off ended during the pause: its own call for a worker
        // came while the channel could not be served, and nothing else asks again.
        if (hasPendingJobs())
            emit jobsWaiting();
    } else if (keepBatches) {
        emit pendingJobCountChanged(pendingJobCount());
    } else {
        // A batch a PDF job took over holds that job's unpacked images: it stays for the repack.
        // Whoever sent the others was told they were taken: each dropped file is named.
        const QList<MarkChannelTask*> batches = m_batches;
        for (MarkChannelTask* batch : batches) {
            if (batch->parent() == this) {
                for (const QString& file : batch->pendingFilePaths())
                    logChannel(Logger::Level::Error, tr("Not processed, the channel was paused: '%1' - Err1113").arg(file));
                m_batches.removeAll(batch);
                delete batch;
            }
        }
        emit pendingJobCountChanged(0);
    }
    emit isEnabledChanged(m_enabled);
    updateStatus();
}

QStringList MarkChannel::filesLeft(bool onWorkers) const
{
    QStringList left;
    for (const QSharedPointer<Job>& job : qAsConst(m_jobs)) {
        const Job::Status s = job->status();
        if (s == Job::Status::Succeeded || s == Job::Status::Rejected || s == Job::Status::Skipped)
            continue;
        if (!onWorkers && (s == Job::Status::Processing || s == Job::Status::PdfRepackStarted))
            continue;
        left << job->inputFilePath();
    }
    // A batch a PDF job took over holds that job's unpacked images, not files anybody sent.
    for (MarkChannelTask* batch : qAsConst(m_batches)) {
        if (batch->parent() == this)
            left << batch->pendingFilePaths();
    }
    return left;
}

void MarkChannel::nameFilesLeftAtStop()
{
    // Whoever sent them was told they were taken.
    for (const QString& file : filesLeft(true))
        logChannel(Logger::Level::Error, tr("Not processed, the server stopped: '%1' - Err1113").arg(file));
}

int MarkChannel::nameFilesLeftAtDeletion()
{
    const QStringList left = filesLeft(false);
    for (const QString& file : left)
        logChannel(Logger::Level::Error, tr("Not processed, the channel was deleted: '%1' - Err1113").arg(file));
    return int(left.size());
}

void MarkChannel::appendBatch(FileListMarkChannelTask* batch)
{
    batch->setParent(this);
    m_batches.append(batch);
    connect(batch, &QObject::destroyed, this, [this, batch] { m_batches.removeAll(batch); });
}

namespace {
// One file under any spelling of its path, or through a link: a file gone meanwhile keeps the
// clean form of the path it was sent under.
QString inputIdentity(const QFileInfo& info)
{
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
}  // namespace

QSet<QString> MarkChannel::heldInputs() const
{
    QSet<QString> held;
    if (m_outputMode != OutputMode::InPlace)
        return held;
    QHash<QString, QString> identities;
    for (const QString& file : filesLeft(true)) {
        const auto known = m_heldIdentities.constFind(file);
        const QString identity = known != m_heldIdentities.cend() ? *known : inputIdentity(QFileInfo(file));
        identities.insert(file, identity);
        held.insert(identity);
    }
    // Only the files still held are remembered.
    m_heldIdentities.swap(identities);
    return held;
}

void MarkChannel::addPaths(QStringList paths)
{
    QSet<QString> held = heldInputs();
    for (const QString& path : qAsConst(paths))
        addOnePath(path, m_outputMode == OutputMode::InPlace ? &held : nullptr);
}

void MarkChannel::addPath(QString path, bool whilePaused)
{
    QSet<QString> held = heldInputs();
    addOnePath(path, m_outputMode == OutputMode::InPlace ? &held : nullptr, whilePaused);
}

void MarkChannel::addOnePath(QString path, QSet<QString>* held, bool whilePaused)
{
    path = QDir::fromNativeSeparators(path);
    if (path.endsWith(QLatin1Char('"'))) {
        path.chop(1);
        path += QLatin1Char('/');
        logChannel(Logger::Level::Error,
                   tr("The path provided ended in a double-quote character.  This usually means the path ended in \\\",  but for "
                      "Windows paths, this needs to be indicated as \\\\\".  We've corrected this for you, but please note this and "
                      "correct the path parameter - Err1107"));
    }
    if (!m_enabled && !whilePaused) {
        // The sender was told the path was sent: the log says it was not taken.
        logChannel(Logger::Level::Error, tr("Not processed, the channel is paused: '%1' - Err1113").arg(path));
        return;
    }
    const QFileInfo info(path);
    QStringList files;
    QString finishFolder;
    QString baseDirectory;
    bool anyFile = false;
    // In place, a second job on a file still queued or on a worker would take the first one's
    // correction for its original, correct it again and file it over the true original: a file
    // is held once, whoever sends it again and under whichever name, until its job has ended.
    auto isHeld = [this, held](const QString& file) {
        if (!held)
            return false;
        const QString identity = inputIdentity(QFileInfo(file));
        if (held->contains(identity)) {
            logChannel(Logger::Level::Error, tr("Ignoring duplicate path: '%1' - Err1111").arg(file));
            return true;
        }
        held->insert(identity);
        return false;
    };
    if (info.isFile()) {
        if (isHeld(path))
            return;
        files << path;
        finishFolder = info.absolutePath();
        logChannel(Logger::Level::Verbose, tr("Adding file: '%1' - Msg1100").arg(path));
    } else if (info.isDir()) {
        QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            anyFile = true;
            if (!isHeld(file))
                files << file;
        }
        finishFolder = path;
        baseDirectory = path;
        if (path.endsWith(QLatin1Char('/')))
            logChannel(Logger::Level::Verbose, tr("Adding contents of directory: '%1' - Msg1101").arg(path));
        else
            logChannel(Logger::Level::Verbose, tr("Adding directory: '%1' - Msg1102").arg(path));
    } else {
        logChannel(Logger::Level::Error, tr("Ignoring non-file nor directory path: '%1'- Err1100").arg(path));
        return;
    }
    if (files.isEmpty()) {
        // A folder whose every file is still held was named file by file above.
        if (!anyFile)
            logChannel(Logger::Level::Verbose, tr("Skipping empty directory path: '%1' - Msg1103").arg(path));
        return;
    }
    auto* batch = new FileListMarkChannelTask(files);
    batch->setFinishedFilePath(finishFolder + QLatin1Char('/') + m_completionFileName);
    applyChannelCorrectionConfig(batch);
    appendBatch(batch);
    batch->setBaseDirectory(baseDirectory);
    connect(batch, &MarkChannelTask::finished, batch, [batch] {
        batch->writeFinishFile();
        batch->deleteLater();
    });
    updateStatus();
    QTimer::singleShot(0, this, &MarkChannel::signalJobsWaiting);
    emit pendingJobCountChanged(pendingJobCount());
}

void MarkChannel::addManifest(const JobConfiguration& manifest, const QString& source)
{
    for (const QString& path : manifest.skippedFiles)
        logChannel(Logger::Level::Error, tr("Ignoring file of no supported image type: '%1' - Err1112").arg(path));
    for (const QString& path : manifest.skippedLinks)
        logChannel(Logger::Level::Error, tr("Ignoring link inside a listed folder: '%1' - Err1115").arg(path));
    for (const QString& path : manifest.skippedDeepFolders)
        logChannel(Logger::Level::Error, tr("Not entering folder below the listed folder's subfolders: '%1' - Err1116").arg(path));
    QStringList kept;
    QSet<QString> taken = heldInputs();
    for (const QString& path : manifest.files) {
        const QFileInfo info(path);
        if (!info.isFile()) {
            logChannel(Logger::Level::Error, tr("Ignoring non-file path: '%1'  - Err1101").arg(path));
            continue;
        }
        // In place, a second job on one file would take the corrected file for its original and
        // move it over the saved one: a file is taken once, under whichever name it is listed,
        // and not again while an earlier batch still holds it.
        const QString identity = inputIdentity(info);
        if (taken.contains(identity)) {
            logChannel(Logger::Level::Error, tr("Ignoring duplicate path: '%1' - Err1111").arg(path));
            continue;
        }
        taken.insert(identity);
        kept << path;
    }
    logChannel(Logger::Level::Verbose, tr("Processing manifest '%1' with '%2' files - Msg1104").arg(source, QString::number(kept.size())));
    if (kept.isEmpty())
        return;
    auto* batch = new FileListMarkChannelTask(kept);
    applyChannelCorrectionConfig(batch);
    batch->setFinishedFilePath(manifest.finishFile);
    appendBatch(batch);
    const QString finishFile = manifest.finishFile;
    connect(batch, &MarkChannelTask::finished, batch, [this, batch, finishFile, source] {
        logChannel(Logger::Level::Verbose, tr("Writing finish file '%1' for manifest '%2' - Msg1105").arg(finishFile, source));
        batch->writeFinishFile();
        batch->deleteLater();
    });
    updateStatus();
    signalJobsWaiting();
    emit pendingJobCountChanged(pendingJobCount());
}

FileListMarkChannelTask* MarkChannel::addFileList(const QStringList& files)
{
    if (!m_enabled)
        return nullptr;
    QStringList kept;
    for (const QString& path : files) {
        const QString p = QDir::fromNativeSeparators(path);
        if (QFileInfo(p).isFile())
            kept << p;
    }
    if (kept.isEmpty())
        return nullptr;
    auto* batch = new FileListMarkChannelTask(kept);
    appendBatch(batch);
    connect(batch, &MarkChannelTask::finished, batch, [batch] {
        batch->writeFinishFile();
        batch->deleteLater();
    });
    QTimer::singleShot(0, this, [this] {
        signalJobsWaiting();
        updateStatus();
    });
    emit pendingJobCountChanged(pendingJobCount());
    return batch;
}

bool MarkChannel::applyChannelCorrectionConfig(MarkChannelTask* batch) const
{
    const bool scene = Environment::aiEngine() && usePreset() && presetManager() && presetManager()->hasGroup(presetGroup())
        && presetManager()->isCategoryGroup(presetGroup());
    batch->setUseScenePreset(scene);
    batch->setUseCorrection(usePreset());
    return usePreset();
}

void MarkChannel::prepareNewJob()
{
    const auto batchIt = std::find_if(m_batches.cbegin(), m_batches.cend(), [](MarkChannelTask* b) { return b->hasPendingJobs(); });
    if (batchIt == m_batches.cend())
        return;
    refreshStaleBgFileKey();
    if (bgFileKeyRefreshInProgress())
        return;
    MarkChannelTask* batch = *batchIt;

    auto* markJob = new MarkJob();
    QSharedPointer<Job> job = makeJobPointer(markJob);
    job->setChannel(this);
    const QString path = batch->takeNextFilePath();
    emit pendingJobCountChanged(pendingJobCount());

    const QFileInfo info(path);
    const QString baseFolder = batch->baseDirectory();
    const QString base = baseFolder.isEmpty() ? info.absolutePath() : baseFolder;
    QString sub;
    if (!baseFolder.isEmpty()) {
        const QString rel = base.endsWith(QLatin1Char('/')) ? FileUtils::relativePath(base, path)
                                                            : FileUtils::relativePath(base + QStringLiteral("/.."), path);
        sub = QLatin1Char('/') + QFileInfo(rel).path() + QLatin1Char('/');
    }
    const QString fileName = info.fileName();
    auto resolve = [&base](const QString& folder) { return QDir::isAbsolutePath(folder) ? folder : base + QLatin1Char('/') + folder; };
    const bool newFile = m_outputMode == OutputMode::NewFile;

    job->setInputFilePath(path);
    if (newFile)
        job->setRejectedFilePath(QDir::cleanPath(resolve(rejectedDirectory()) + sub + QLatin1Char('/') + fileName));
    const QString outFolder = newFile ? resolve(outputDirectory()) + sub : info.absolutePath();
    QString output = QDir::cleanPath(outFolder + QLatin1Char('/') + outputFileNameFor(path));
    // An input that lies in the output folder itself would be written over by its own output,
    // the only copy of the photograph gone: the output takes a free name beside it.
    if (newFile && MarkJob::namesInput(output, path)) {
        const QString free = freeFilePath(output);
        logChannel(Logger::Level::Finished, tr("Output '%1' would replace its own input; written as '%2' - Msg1113").arg(output, free));
        output = free;
    }
    // In place, an output named like another file of the folder would take that file's place.
    job->setOutputFilePath(claimOutputPath(output, path, newFile));
    markJob->setReplacesInput(!newFile);
    if (!newFile && preserveOriginalFiles())
        job->setOriginalFilePath(QDir::cleanPath(resolve(originalFilesDirectory()) + sub + QLatin1Char('/') + fileName));
    QStringList folders;
    for (const QString& folder : {outputDirectory(), rejectedDirectory(), originalFilesDirectory()}) {
        if (!folder.isEmpty())
            folders << resolve(folder);
    }
    job->setChannelFolders(folders);

    if (!batch->presetGroup().isEmpty())
        job->setPreset(batch->presetGroup(), batch->presetName());
    else
        job->setPreset(presetGroup(), presetName());
    job->setUseScenePreset(batch->useScenePreset());
    QDateTime entrance = batch->queueEntrance();
    if (path.endsWith(QLatin1String("pdf"), Qt::CaseInsensitive))
        entrance = entrance.addSecs(600);
    job->setQueueEntrance(entrance);
    giveJobOutputSettings(*job);

    m_jobs.append(job);
    emit pendingJobCountChanged(pendingJobCount());

    Job* raw = job.data();
    connect(raw, &Job::statusChanged, this, [this, raw] { logJobStatusUrls(raw); });
    connect(raw, &Job::finished, this, [this, raw] { onJobFinished(raw); });
    // A rejection after the last retry ends the job again inside its Failed end: the batch still
    // gets exactly one result per file.
    auto resultGiven = std::make_shared<bool>(false);
    connect(raw, &Job::finished, batch, [batch, raw, resultGiven] {
        const Job::Status s = raw->status();
        if (*resultGiven || (s != Job::Status::Succeeded && s != Job::Status::Rejected && s != Job::Status::Skipped))
            return;
        *resultGiven = true;
        batch->setResult(raw->inputFilePath(), s);
    });
    connect(raw, &Job::finished, this, [this, raw] { forgetJob(raw); });
    connect(raw, &Job::cooledOff, this, [this] { QTimer::singleShot(0, this, [this] { emit jobsWaiting(); }); });

    giveJobTools(*job);
    job->setUseCorrection(batch->useCorrection());
    m_preparedJob = job;
}

void MarkChannel::onJobFinished(Job* job)
{
    const QString input = job->inputFilePath();
    switch (job->status()) {
    case Job::Status::Succeeded:
        logChannel(Logger::Level::Finished,
                   tr("Completed:  '%1'%2 - Msg1106")
                       .arg(input, QStringLiteral(" detected as %1 %2").arg(job->appliedPresetName(), QString::number(job->skinToneID()))));
        if (job->skippedExtractedImageCount() > 0)
            logChannel(Logger::Level::Finished, tr("'%1' contains %2 image(s) we could not correct; they were left unchanged - Msg1111")
                                                    .arg(input, QString::number(job->skippedExtractedImageCount())));
        countProcessedJob();
        countSuccesfulJob(job);
        updateStatus();
        break;
    case Job::Status::Failed:
        if (job->hasBgFileNotAvailableError())
            refreshBgFileKey();
        if (job->retryCount() < m_retryLimit && m_enabled) {
            logChannel(Logger::Level::Verbose, tr("Will retry: '%1' - Msg1107").arg(input));
            job->coolOff();
            QTimer::singleShot(0, this, [this] { emit jobsWaiting(); });
        } else if (!job->hasNetowrkError()) {
            job->reject();
        } else {
            logChannel(Logger::Level::Error, tr("Remote error encountered, check network and API key status. Pausing channel - Err1108"));
            setEnabled(false);
        }
        break;
    case Job::Status::Rejected:
        logChannel(Logger::Level::Error, tr("Rejected:   '%1' - Err1102").arg(input));
        countProcessedJob();
        countRejectedJob();
        updateStatus();
        break;
    case Job::Status::Skipped:
        logChannel(Logger::Level::Finished, tr("Skipped: '%1' - Msg1206").arg(input));
        countProcessedJob();
        countSuccesfulJob(job);
        break;
    default: break;
    }
}

void MarkChannel::forgetJob(Job* job)
{
    const Job::Status s = job->status();
    if (s != Job::Status::Succeeded && s != Job::Status::Rejected && s != Job::Status::Skipped)
        return;
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const QSharedPointer<Job>& j) { return j.data() == job; });
    if (it == m_jobs.end())
        return;
    m_jobs.erase(it);
    emit pendingJobCountChanged(pendingJobCount());
}
