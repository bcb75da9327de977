/*
 * Holds one channel's settings, decides which job it hands out next, and reports its status and
 * counts. Setters store a value and signal the change; those that bear on validity also run
 * updateStatus, which logs and signals a changed status. A job is prepared once, kept in
 * m_preparedJob and given away by nextJob, after the give... methods have copied settings into it.
 * Output names are reserved through m_outputClaims, so that two inputs do not write the same file.
 * A stale background image key is renewed by an upload on a worker thread, whose result is taken
 * over in the channel's own thread.
 */
#include "channels/Channel.h"

#include "channels/ChannelManager.h"
#include "channels/CloudBgImageUpload.h"
#include "channels/FreeFilePath.h"
#include "channels/Job.h"
#include "channels/MarkChannel.h"
#include "channels/MarkJob.h"
#include "channels/PresetLookup.h"
#include "channels/Timings.h"
#include "environment/Environment.h"
#include "logging/DummyLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>

namespace {
// The uploader is shared by all channels. As a function-local static it is built on first use, so
// it does not depend on the order in which globals are initialised.
Channel::BgImageUploader& uploaderSlot()
{
    static Channel::BgImageUploader uploader = CloudBgImageUpload::upload;
    return uploader;
}

// Compared with a difference of UTC calendar dates, not with elapsed hours.
constexpr int kBgKeyMaxAgeDays = 6;
}

void Channel::setBgImageUploader(BgImageUploader uploader)
{
    // An empty function puts the cloud upload back, so the slot always holds something that can be
    // called.
    uploaderSlot() = uploader ? std::move(uploader) : BgImageUploader(CloudBgImageUpload::upload);
}

// The logger starts as the dummy one and setLogger turns null into it again, so m_logger is used
// without a null check. Registering the status type lets statusChanged travel through queued
// connections.
Channel::Channel(Type type, QObject* parent) : QObject(parent), m_type(type), m_logger(DummyLogger::instance())
{
    qRegisterMetaType<Channel::Status>("Channel::Status");
}

Channel::~Channel()
{
    // A job on a worker outlives its channel and still files its photograph: its lines go on to
    // the channel's log file, where the user looks for the channel's lines.
    for (const QSharedPointer<Job>& job : qAsConst(m_jobs))
        job->outliveChannel(name(), isLoggingEnabled(), logLevel());
}

// Prepares a job if none is held and leaves it in place, so a following nextJob returns this same
// job. The plain pointer does not keep the job alive, and it is null when there was nothing to
// prepare.
Job* Channel::peekNextJob()
{
    if (!m_preparedJob)
        prepareNextJob();
    return m_preparedJob.data();
}

QSharedPointer<Job> Channel::nextJob()
{
    if (!m_preparedJob)
        prepareNextJob();
    QSharedPointer<Job> job = m_preparedJob;
    // Clearing the slot makes the next call choose afresh; otherwise the same job would be handed
    // out twice.
    m_preparedJob.clear();
    return job;
}

// Picks in a fixed order: a failed job that may be tried again, then a job whose PDF images are
// done, and only then a new one. Work already begun thus goes ahead of new files.
void Channel::prepareNextJob()
{
    if (QSharedPointer<Job> retry = jobToRetry()) {
        m_preparedJob = retry;
        // The job may still carry the key it got when it was set up, and a refresh may have
        // replaced that since. It therefore gets the channel's present key before retry() is
        // called.
        retry->setBgFileKey(bgFileKey());
        retry->retry();
        return;
    }
    if (QSharedPointer<Job> pending = jobToContinue()) {
        m_preparedJob = pending;
        return;
    }
    prepareNewJob();
}

// Returns the first match in the order of m_jobs, or a null pointer, which the has... methods turn
// into false.
QSharedPointer<Job> Channel::findJob(const std::function<bool(const Job&)>& test) const
{
    for (const auto& job : m_jobs) {
        if (test(*job))
            return job;
    }
    return QSharedPointer<Job>();
}

QSharedPointer<Job> Channel::jobToRetry() const
{
    return findJob([](const Job& j) { return j.status() == Job::Status::Failed && j.isCool(); });
}

QSharedPointer<Job> Channel::jobToContinue() const
{
    return findJob([](const Job& j) { return j.status() == Job::Status::PdfImagesDone; });
}

bool Channel::hasJobToRetry() const { return !jobToRetry().isNull(); }
bool Channel::hasJobsToContinue() const { return !jobToContinue().isNull(); }

bool Channel::hasJobNeverStarted() const
{
    return !findJob([](const Job& j) { return j.status() == Job::Status::Waiting; }).isNull();
}

// Counts failed jobs whether or not they are cool, so this can be above zero while hasJobToRetry
// is still false.
int Channel::retryJobCount() const
{
    return int(std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const auto& j) { return j->status() == Job::Status::Failed; }));
}

void Channel::setName(const QString& name)
{
    m_name = name;
    emit nameChanged(m_name);
}

QString Channel::name() const { return m_name; }

// Shared by the directory setters. Separators are converted before the comparison, so on Windows
// "C:\out" and "C:/out" count as the same directory and cause no signal. The status is brought up
// to date before the signal goes out, so listeners see it in line with the new directory. Returns
// whether the value changed.
bool Channel::setDirectory(QString& field, const QString& dir)
{
    const QString value = QDir::fromNativeSeparators(dir);
    if (value == field)
        return false;
    field = value;
    updateStatus();
    emit directoryConfigurationChanged();
    return true;
}

void Channel::setOutputDirectory(const QString& dir) { setDirectory(m_outputDirectory, dir); }
void Channel::setRejectedDirectory(const QString& dir) { setDirectory(m_rejectedDirectory, dir); }
void Channel::setOriginalFilesDirectory(const QString& dir) { setDirectory(m_originalFilesDirectory, dir); }
void Channel::setDetectedGlassesGlareDirectory(const QString& dir) { setDirectory(m_detectedGlassesGlareDirectory, dir); }
void Channel::setRemovedGlassesGlareDirectory(const QString& dir) { setDirectory(m_removedGlassesGlareDirectory, dir); }

void Channel::setSaveDetectedGlassesGlare(bool on)
{
    if (on == m_saveDetectedGlassesGlare)
        return;
    m_saveDetectedGlassesGlare = on;
    updateStatus();
    emit directoryConfigurationChanged();
}

void Channel::setSaveRemovedGlassesGlare(bool on)
{
    if (on == m_saveRemovedGlassesGlare)
        return;
    m_saveRemovedGlassesGlare = on;
    updateStatus();
    emit directoryConfigurationChanged();
}

void Channel::setAutoUpdateStatus(bool on)
{
    if (on == m_autoUpdateStatus)
        return;
    m_autoUpdateStatus = on;
    // Turning the option on makes updateStatus report once even if the status is the same as the
    // cached one.
    updateStatus();
}

void Channel::setDescription(const QString& description)
{
    m_description = description;
    emit descriptionChanged(m_description);
}

// Group and name are stored together before the status is worked out, so it is not judged on a
// half-changed pair. There is no comparison with the old values: setting the same preset again
// still emits presetChanged.
void Channel::setPreset(const QString& group, const QString& name)
{
    m_presetGroup = group;
    m_presetName = name;
    updateStatus();
    emit presetChanged(m_presetGroup, m_presetName);
}

void Channel::setPresetGroup(const QString& group) { setPreset(group, m_presetName); }
void Channel::setPresetName(const QString& name) { setPreset(m_presetGroup, name); }

void Channel::setUsePreset(bool on)
{
    m_usePreset = on;
    emit toolsChanged();
}

void Channel::setUseCropPreset(bool on)
{
    m_useCropPreset = on;
    emit toolsChanged();
}

void Channel::setCropPresetName(const QString& name)
{
    m_cropPresetName = name;
    emit cropPresetChanged(m_cropPresetName);
}

void Channel::setRemoveBackground(bool on)
{
    m_removeBackground = on;
    emit toolsChanged();
}

void Channel::setBgColor(const QString& color)
{
    m_bgColor = color;
    emit toolsChanged();
}

void Channel::setRemoveGlassesGlare(bool on)
{
    m_removeGlassesGlare = on;
    emit toolsChanged();
}

void Channel::setDetectGlassesGlare(bool on)
{
    m_detectGlassesGlare = on;
    emit toolsChanged();
}

void Channel::setAiUpscaleEnabled(bool on)
{
    m_aiUpscaleEnabled = on;
    emit toolsChanged();
}

void Channel::setAiUpscaleModel(const QString& model)
{
    m_aiUpscaleModel = model;
    emit toolsChanged();
}

void Channel::setAiUpscaleMethod(AiUpscaleMethod method)
{
    m_aiUpscaleMethod = method;
    emit toolsChanged();
}

void Channel::setAiUpscaleValue(int value)
{
    m_aiUpscaleValue = value;
    emit toolsChanged();
}

void Channel::setPresetManager(PresetLookup* manager)
{
    m_presetManager = manager;
    // The preset may appear or vanish when the groups change, so the status is worked out again
    // each time they do. A null manager is allowed and only leaves out the connection.
    if (manager)
        connect(manager, &PresetLookup::presetGroupsChanged, this, &Channel::updateStatus);
    updateStatus();
}

void Channel::setChannelManager(ChannelManager* manager)
{
    m_channelManager = manager;
    updateStatus();
}

void Channel::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

void Channel::logChannel(Logger::Level level, const QString& text) { m_logger->log(level, this, text); }

// Builds the log line for a refused start. The reasons isValid collects are joined by spaces after
// a colon; without any, the line ends with the code.
QString Channel::cannotStartLine(const QString& code) const
{
    QString line = tr("Channel %1: '%2' - %3").arg(tr("cannot start: "), name(), code);
    QStringList errors;
    isValid(&errors);
    if (!errors.isEmpty())
        line += QStringLiteral(": ") + errors.join(QLatin1Char(' '));
    return line;
}

bool Channel::toggleEnabled()
{
    setEnabled(!isEnabled());
    return isEnabled();
}

QString Channel::statusString() const
{
    switch (status()) {
    case Status::Paused: return tr("Paused");
    case Status::Running: return tr("Running");
    case Status::Waiting: return tr("Waiting");
    case Status::Invalid: return tr("Invalid");
    }
    return QString();
}

// Keeps the English words whatever the user's language, for the log lines written by updateStatus;
// statusString is the translated counterpart.
QString Channel::untraslatedStatusString() const
{
    switch (status()) {
    case Status::Paused: return QStringLiteral("Paused");
    case Status::Running: return QStringLiteral("Running");
    case Status::Waiting: return QStringLiteral("Waiting");
    case Status::Invalid: return QStringLiteral("Invalid");
    }
    return QString();
}

// Compares the present status with the cached one and, on a change, caches it, pauses an invalid
// channel, logs it and emits statusChanged. The setters call this freely, since an unchanged
// status returns early. The one exception is the first call with automatic updates on, which
// reports even an unchanged status.
void Channel::updateStatus()
{
    const Status s = status();
    // Until the channel's status is followed, it reads Invalid whatever its settings.
    const bool first = !m_statusReported && isAutoUpdateStatusEnabled();
    if (s == m_cachedStatus && !first)
        return;
    if (isAutoUpdateStatusEnabled())
        m_statusReported = true;
    // Cached before pauseAsInvalid, so that a nested call finding the same status returns early
    // instead of reporting it twice.
    m_cachedStatus = s;
    if (s == Status::Invalid)
        pauseAsInvalid();
    const QString line = QStringLiteral("Channel '%1' status: %2 - Msg1300").arg(name(), untraslatedStatusString());
    m_logger->log(Logger::Level::Finished, this, line);
    m_logger->frLog(Logger::Level::Finished, line);
    // An invalid status alone does not tell the user what to change, so each reason goes to both
    // logs as an error line of its own.
    if (m_cachedStatus == Status::Invalid) {
        QStringList errors;
        isValid(&errors);
        for (const QString& error : qAsConst(errors)) {
            const QString invalid = QStringLiteral("Channel '%1' invalid: %2").arg(name(), error);
            m_logger->log(Logger::Level::Error, this, invalid);
            m_logger->frLog(Logger::Level::Error, invalid);
        }
    }
    emit statusChanged(m_cachedStatus);
}

// Returns the growth since the previous call and moves the mark up to the present count. With a
// count of 12 and a mark of 9 it returns 3 and sets the mark to 12; a second call straight after
// returns 0. Reading a lap therefore uses it up, so each counter can serve only one reader.
int Channel::lap(int count, int& mark)
{
    const int growth = count - mark;
    mark = count;
    return growth;
}

int Channel::processedJobCountLap() { return lap(m_processed, m_processedMark); }
int Channel::autoCropJobCountLap() { return lap(m_autoCrop, m_autoCropMark); }
int Channel::resizeJobCountLap() { return lap(m_resize, m_resizeMark); }
int Channel::backgroundRemovalJobCountLap() { return lap(m_backgroundRemoval, m_backgroundRemovalMark); }
int Channel::glassesGlareRequestedJobCountLap() { return lap(m_glareRequested, m_glareRequestedMark); }
int Channel::glassesGlareSkippedJobCountLap() { return lap(m_glareSkipped, m_glareSkippedMark); }
int Channel::aiUpscaleJobCountLap() { return lap(m_aiUpscale, m_aiUpscaleMark); }

void Channel::countProcessedJob()
{
    ++m_processed;
    emit processedJobCountChanged(m_processed);
}

void Channel::countRejectedJob()
{
    ++m_rejected;
    emit rejectedJobCountChanged(m_rejected);
}

void Channel::countAutoCropJob() { ++m_autoCrop; }
void Channel::countResizeJob() { ++m_resize; }
void Channel::countBackgroundRemovalJob() { ++m_backgroundRemoval; }
void Channel::countAiUpscaleJob() { ++m_aiUpscale; }

void Channel::countGlassesGlareJobs(int requested, int skipped)
{
    m_glareRequested += requested;
    m_glareSkipped += skipped;
}

// Apart from glare removal, the tools are counted by the channel's settings at this moment, not by
// what the job was given. Glare needs the option on in both the job and the channel, and a null
// job skips it.
void Channel::countSuccesfulJob(Job* job)
{
    ++m_succeeded;
    if (m_useCropPreset && m_cropManager && m_cropManager->isHeadCropPreset(m_cropPresetName))
        countAutoCropJob();
    if (m_resizeMode != ResizeMode::None)
        countResizeJob();
    if (m_removeBackground)
        countBackgroundRemovalJob();
    if (m_aiUpscaleEnabled)
        countAiUpscaleJob();
    // Skipped is the total less the removed: with 5 in total and 3 removed, 5 are added as
    // requested and 2 as skipped.
    if (job && job->removeGlassesGlare() && m_removeGlassesGlare)
        countGlassesGlareJobs(job->getRemoveGlaresTotalCount(), job->getRemoveGlaresTotalCount() - job->getRemoveGlaresCount());
    emit succeededJobCountChanged(m_succeeded);
}

// Assigns the fields directly, so no signal is emitted and updateStatus does not run. The output,
// rejected and original files directories are left as they are, as are the counters, the jobs, the
// managers and the logger. A new setting has to be added here by hand or copies will lack it.
void Channel::copyValues(const Channel* other)
{
    if (!other)
        return;
    m_preserveOriginalFiles = other->m_preserveOriginalFiles;
    m_autoUpdateStatus = other->m_autoUpdateStatus;
    m_autoStart = other->m_autoStart;
    m_name = other->m_name;
    m_description = other->m_description;
    m_usePreset = other->m_usePreset;
    m_presetGroup = other->m_presetGroup;
    m_presetName = other->m_presetName;
    m_outputFormat = other->m_outputFormat;
    m_outputColorSpace = other->m_outputColorSpace;
    m_jpegQuality = other->m_jpegQuality;
    m_acceptedFileTypes = other->m_acceptedFileTypes;
    m_contentRejection = other->m_contentRejection;
    m_useCropPreset = other->m_useCropPreset;
    m_cropPresetName = other->m_cropPresetName;
    m_resizeMode = other->m_resizeMode;
    m_resizeValue = other->m_resizeValue;
    m_removeBackground = other->m_removeBackground;
    m_bgColor = other->m_bgColor;
    m_bgFileKey = other->m_bgFileKey;
    m_bgFileName = other->m_bgFileName;
    m_bgFileBase64 = other->m_bgFileBase64;
    m_bgFileUploadTimestamp = other->m_bgFileUploadTimestamp;
    m_removeGlassesGlare = other->m_removeGlassesGlare;
    m_detectGlassesGlare = other->m_detectGlassesGlare;
    m_saveDetectedGlassesGlare = other->m_saveDetectedGlassesGlare;
    m_detectedGlassesGlareDirectory = other->m_detectedGlassesGlareDirectory;
    m_saveRemovedGlassesGlare = other->m_saveRemovedGlassesGlare;
    m_removedGlassesGlareDirectory = other->m_removedGlassesGlareDirectory;
    m_cloudApiKey = other->m_cloudApiKey;
    m_aiUpscaleEnabled = other->m_aiUpscaleEnabled;
    m_aiUpscaleModel = other->m_aiUpscaleModel;
    m_aiUpscaleMethod = other->m_aiUpscaleMethod;
    m_aiUpscaleValue = other->m_aiUpscaleValue;
    m_loggingEnabled = other->m_loggingEnabled;
    m_logLevel = other->m_logLevel;
}

bool Channel::shouldRefreshBgFileKey() const
{
    // Without a key there is nothing to renew, and without the stored image there is nothing to
    // upload.
    if (m_bgFileKey.isEmpty() || m_bgFileBase64.isEmpty())
        return false;
    // A key of unknown age is treated as stale.
    if (!m_bgFileUploadTimestamp.isValid())
        return true;
    // Only the dates count: a key uploaded late on a Monday is stale from the start of the
    // following Sunday in UTC, a little over five days later.
    const qint64 days = m_bgFileUploadTimestamp.toUTC().date().daysTo(QDateTime::currentDateTimeUtc().date());
    return days >= kBgKeyMaxAgeDays;
}

// Uploads the stored image again on a worker thread and takes over the new key when it finishes.
// The flag allows one upload at a time, and the old key stays in use meanwhile.
void Channel::refreshBgFileKey()
{
    if (m_bgFileKeyRefreshInProgress)
        return;
    m_bgFileKeyRefreshInProgress = true;
    qInfo() << "Channel::refreshBgFileKey - BG file key is stale, re-uploading";
    // The worker gets copies of the image, the API key and the uploader, so it touches no member
    // of the channel, and a later change of settings or uploader does not affect an upload under
    // way.
    const QByteArray image = QByteArray::fromBase64(m_bgFileBase64.toLatin1());
    const QString apiKey = m_cloudApiKey;
    const BgImageUploader uploader = uploaderSlot();
    auto* watcher = new QFutureWatcher<UploadResponse>(this);
    // With the channel as context, the handler runs in the channel's thread and is not called once
    // the channel is gone. The watcher is the channel's child, so it goes too if no result arrives
    // before then.
    connect(watcher, &QFutureWatcher<UploadResponse>::finished, this, [this, watcher] {
        const UploadResponse response = watcher->result();
        watcher->deleteLater();
        if (response.ok) {
            qInfo() << "Channel::refreshBgFileKey - Re-upload complete, new key:" << response.fileKey;
            m_bgFileKey = response.fileKey;
            m_bgFileUploadTimestamp = QDateTime::currentDateTimeUtc();
            // A valid timer means the last try failed and the user was told so. Only then is the
            // success worth a line in the channel's log.
            if (m_bgFileKeyFailedAt.isValid())
                logChannel(Logger::Level::Finished, tr("Background image uploaded again, its new key is in use - Msg1303"));
            m_bgFileKeyFailedAt.invalidate();
            // The key and its upload time have changed, and if they were not saved the next start
            // would work with the old ones.
            emit shouldBeSaved();
        } else {
            qWarning() << "Channel::refreshBgFileKey - Re-upload failed:" << response.error;
            // Told once for a service that keeps failing; the tries go on at every pause's end.
            if (!m_bgFileKeyFailedAt.isValid())
                logChannel(Logger::Level::Error,
                           tr("Background image could not be uploaded again (%1); jobs go on with its current key - Err1344")
                               .arg(response.error));
            m_bgFileKeyFailedAt.start();
        }
        // Cleared before the signal, so that a listener asking for a job at once does not find a
        // refresh still marked as running.
        m_bgFileKeyRefreshInProgress = false;
        emit jobsWaiting();
    });
    // Set only after finished is connected, so that even a very quick upload is noticed.
    watcher->setFuture(QtConcurrent::run([image, apiKey, uploader]() { return uploader(image, apiKey); }));
}

void Channel::refreshStaleBgFileKey()
{
    if (!shouldRefreshBgFileKey())
        return;
    // The key has not changed after a failed try, so without a pause every ask for a job would
    // start the upload again at once and the channel would take no file.
    if (m_bgFileKeyFailedAt.isValid() && m_bgFileKeyFailedAt.elapsed() < ChannelTimings::current().bgKeyRetryPauseMs)
        return;
    refreshBgFileKey();
}

// Reserves the path an input's output is written to and returns it. m_outputClaims maps an output
// path to the cleaned path of the input that holds it, so the same input sent again can get its
// earlier name back while another input must take a different one. With filesThereTaken, files
// already on disk block a name too, except an output placed for this very input.
QString Channel::claimOutputPath(const QString& outputPath, const QString& inputPath, bool filesThereTaken)
{
    const QFileInfo out(outputPath);
    const QFileInfo in(inputPath);
    const bool converted = out.fileName() != in.fileName();
    // One file sent again as "dir/../dir/a.jpg" is the same input, not another that must give way.
    const QString input = QDir::cleanPath(in.absoluteFilePath());
    auto taken = [&](const QString& path) {
        const auto it = m_outputClaims.constFind(path);
        if (it != m_outputClaims.cend() && it.value() != input)
            return true;
        // This input's own earlier claim counts only while the file there is still the output its
        // job placed: a user's photograph moved over it, or the output edited, is the user's.
        if (filesThereTaken && isTaken(path) && !MarkJob::placedFor(path, input))
            return true;
        if (it != m_outputClaims.cend() || !converted)
            return false;
        // A converted name must also give way to a file beside the input that bears it. If IMG.png
        // is to become IMG.jpg and the input folder also holds an IMG.jpg, that photograph keeps
        // the name and this one falls back to IMG.png.jpg.
        const QString sibling = QFileInfo(input).absolutePath() + QLatin1Char('/') + QFileInfo(path).fileName();
        return sibling != input && QFileInfo::exists(sibling);
    };
    QString chosen = outputPath;
    if (taken(outputPath)) {
        // The fallback "<name>.<suffix>" may be taken as well (a third IMG.jpg after another's
        // IMG.jpg.jpg, or a file already there): the free-name rule of the filing folders.
        // Where files on disk count, `taken` already weighs them, and the input's own earlier
        // output under a fallback name is its to replace.
        const QString fallback = out.path() + QLatin1Char('/') + in.fileName() + QLatin1Char('.') + out.suffix();
        chosen = filesThereTaken ? firstFreePath(fallback, taken) : freeFilePath(fallback, taken);
        logChannel(Logger::Level::Finished,
                   tr("Output name '%1' is already used by another input; '%2' is written as '%3' - Msg1220")
                       .arg(outputPath, inputPath, chosen));
    }
    // Claimed under the chosen name, not the wanted one, which may belong to another input.
    m_outputClaims.insert(chosen, input);
    return chosen;
}

void Channel::giveJobOutputSettings(Job& job) const
{
    job.setLogger(m_logger);
    job.setJpegQuality(m_jpegQuality);
    // Srgb is passed as 0 and any other output colour space as 3.
    job.setColorSpaceMode(m_outputColorSpace == OutputColorSpace::Srgb ? 0 : 3);
    // The cast yields null when the helper is not a MarkChannel, so the job may be given a null
    // helper.
    if (m_channelManager)
        job.setHelperChannel(qobject_cast<MarkChannel*>(m_channelManager->helperChannel()));
    job.setCropPresetName(m_cropPresetName);
    job.setUseCropPreset(m_useCropPreset);
}

// Hands over the settings as they stand at the call. The background key among them can go stale
// while a job waits, which is why prepareNextJob sets it again before a retry.
void Channel::giveJobTools(Job& job) const
{
    job.setAcceptedFileTypes(m_acceptedFileTypes);
    job.setContentRejection(m_contentRejection);
    job.setResizeMode(m_resizeMode);
    job.setResizeValue(m_resizeValue);
    job.setCloudApiKey(m_cloudApiKey);
    job.setRemoveBackground(m_removeBackground);
    job.setBgColor(m_bgColor);
    job.setBgFileKey(m_bgFileKey);
    job.setRemoveGlassesGlare(m_removeGlassesGlare);
    job.setDetectGlassesGlare(m_detectGlassesGlare);
    job.setSaveDetectedGlassesGlare(m_saveDetectedGlassesGlare);
    job.setDetectedGlassesGlareDirectory(m_detectedGlassesGlareDirectory);
    job.setSaveRemovedGlassesGlare(m_saveRemovedGlassesGlare);
    job.setRemovedGlassesGlareDirectory(m_removedGlassesGlareDirectory);
    // The upscale values are passed only when the tool is on; otherwise the job keeps its own
    // defaults.
    if (m_aiUpscaleEnabled) {
        job.setAiUpscaleEnabled(true);
        job.setAiUpscaleModel(m_aiUpscaleModel);
        job.setAiUpscaleMethod(m_aiUpscaleMethod);
        job.setAiUpscaleValue(m_aiUpscaleValue);
    }
}

void Channel::logJobStatusUrls(Job* job)
{
    // Other statuses are not final, so the addresses are logged only once the job has succeeded or
    // failed.
    if (job->status() != Job::Status::Succeeded && job->status() != Job::Status::Failed)
        return;
    if (!job->latestAiUpscaleStatusUrl().isEmpty())
        logChannel(Logger::Level::Finished, QStringLiteral("Remote url for AI upscale job status for file '%1' is '%2'")
                                                .arg(job->inputFilePath(), job->latestAiUpscaleStatusUrl()));
    if (!job->latestRemoteJobStatusUrl().isEmpty())
        logChannel(Logger::Level::Finished, QStringLiteral("Remote url for job status for file '%1' is '%2'")
                                                .arg(job->inputFilePath(), job->latestRemoteJobStatusUrl()));
}

// Derives the output name from the input name, and the order of the tests matters.
// completeBaseName drops only the last suffix, so "a.b.png" has the base "a.b".
QString Channel::outputFileNameFor(const QString& inputPath) const
{
    const QFileInfo info(inputPath);
    const QString suffix = info.suffix().toLower();
    const QString base = info.completeBaseName();
    // A removed background with neither colour nor image behind it leaves transparency, which JPEG
    // cannot hold, so PNG wins over the chosen format.
    if (m_removeBackground && m_bgColor.isEmpty() && m_bgFileKey.isEmpty())
        return base + QStringLiteral(".png");
    // For JPEG output, a supported "photo.png" becomes "photo.jpg" while "Form.PDF" becomes
    // "Form.pdf". Names ending in jpg or jpeg are left out here, so "A.JPG" keeps its spelling.
    if (m_outputFormat == OutputFormat::Jpeg && Environment::isSupportedExtension(suffix) && suffix != QLatin1String("jpg")
        && suffix != QLatin1String("jpeg"))
        return base + (suffix == QLatin1String("pdf") ? QStringLiteral(".pdf") : QStringLiteral(".jpg"));
    // Raw files become .jpg whatever the output format. Names that reach the end are kept
    // unchanged.
    if (Environment::isSupportedRawExtension(suffix))
        return base + QStringLiteral(".jpg");
    return info.fileName();
}
