/*
 * Carries one job from the worker's report to its file's final place and announces each status
 * change. A worker message enters through processMessage, which stores the results and passes the
 * status to applyStatus; that runs the filing step for the status, may turn a failed filing into
 * Failed, and only then emits the signals. Paths used in filing are mostly turned into a
 * FolderPlace by placeOf, so links below the channel's folders are not followed, and names already
 * taken are numbered instead of overwritten. A PDF goes round twice: its unpacked images are
 * queued as a batch on the helper channel, and the end of that batch readies the same job for the
 * repack.
 */
#include "channels/Job.h"

#include "channels/Channel.h"
#include "channels/FreeFilePath.h"
#include "channels/JobTempOutput.h"
#include "channels/MarkChannel.h"
#include "channels/MarkChannelTask.h"
#include "channels/Timings.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "logging/DummyLogger.h"
#include "messages/JobStatusMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString withForwardSlashes(const QString& path) { return QDir::fromNativeSeparators(path); }
}

// Only the file name is searched, so a dot in a folder's name does not count: "a.b/scan" gives an
// empty suffix and "x.tar.gz" gives "gz". The case is kept; callers that compare with lower-case
// names lower it themselves.
QString jobFileSuffix(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

Job::Job() : m_id(QUuid::createUuid()), m_logger(DummyLogger::instance())
{
    // Status must be known to the meta-object system before a queued connection can carry it as a
    // signal argument.
    qRegisterMetaType<Job::Status>("Job::Status");
}

Job::~Job() = default;

Channel* Job::channel() const { return m_channel.data(); }
void Job::setChannel(Channel* channel) { m_channel = channel; }
// Keeps what logLine and applyStatus need once channel() is null: the name to log under, and
// whether and how much that channel logged.
void Job::outliveChannel(const QString& channelName, bool loggingEnabled, Logger::Level level)
{
    m_formerChannelLog = {channelName, loggingEnabled, level};
}

void Job::setHelperChannel(MarkChannel* channel) { m_helperChannel = channel; }

// Null becomes the dummy logger, so m_logger can be used everywhere without a check.
void Job::setLogger(Logger* logger) { m_logger = logger ? logger : DummyLogger::instance(); }

void Job::setPreset(const QString& group, const QString& name)
{
    m_settings.presetGroup = group;
    m_settings.presetName = name;
}

void Job::setDetectedGlassesGlareDirectory(const QString& dir) { m_settings.detectedGlassesGlareDirectory = withForwardSlashes(dir); }

void Job::setRemovedGlassesGlareDirectory(const QString& dir) { m_settings.removedGlassesGlareDirectory = withForwardSlashes(dir); }

// A live channel goes to the logger with the line; after it is gone, the remembered settings
// decide here whether the line is written.
void Job::logLine(Logger::Level level, const QString& text) const
{
    if (Channel* c = channel()) {
        m_logger->log(level, c, text);
        return;
    }
    const FormerChannelLog& former = m_formerChannelLog;
    if (former.enabled && toInt(former.level) >= toInt(level))
        m_logger->logToChannelName(level, former.name, text);
}

// tempPath is both input and result: a path already reserved is kept, so repeated calls reserve
// one file. False means none could be had, which is already logged with `code`.
bool Job::ensureTempOutput(QString& tempPath, const QString& code) const
{
    if (tempPath.isEmpty())
        tempPath = jobtemp::reserve();
    if (!tempPath.isEmpty())
        return true;
    logLine(Logger::Level::Error,
            tr("No temporary output file can be created in '%1' for '%2' - %3").arg(jobtemp::folder(), m_inputFilePath, code));
    return false;
}

// The glare folders count as roots beside the channel's own, since actualOutputFilePath may name a
// file there. The result can be invalid; callers look at isValid() or refusal(), or pass it to a
// function that fails on it.
FolderPlace Job::placeOf(const QString& path, bool createFolders) const
{
    QStringList roots = m_channelFolders;
    roots << m_settings.detectedGlassesGlareDirectory << m_settings.removedGlassesGlareDirectory;
    return FolderPlace::reach(roots, path, createFolders, m_heldFolders.get());
}

// A link at the path counts as taken, whatever it points to, because identity() describes the link
// itself.
bool Job::isTakenInFolders(const QString& path) const { return placeOf(path, false).identity().known; }

QString Job::freePathInFolders(const QString& wanted) const
{
    return firstFreePath(wanted, [this](const QString& path) { return isTakenInFolders(path); });
}

// Returns the path the file finally got, or an empty string when it was not placed. `place` must
// leave errno set when it answers false, since EEXIST alone leads to another name. `tell` is
// called with the taken and the newly chosen name before each further attempt.
QString Job::placeBesideTaken(QString path, InputIdentity over, const std::function<bool(const FolderPlace&, const InputIdentity&)>& place,
                              const std::function<void(const QString&, const QString&)>& tell) const
{
    // Each name is looked at first; only another writer of the folder, at that very moment, can
    // take it before the file does, and it cannot do so for ever.
    constexpr int kAttempts = 16;
    // Numbering starts from the first name each time: with "a.jpg" and "a (2).jpg" taken the next
    // is "a (3).jpg", not "a (2) (2).jpg".
    const QString wanted = path;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const FolderPlace at = placeOf(path, true);
        if (at.refusal() == FolderPlace::Refusal::Link)
            logOutsideFolders(at);
        if (!at.isValid())
            return QString();
        if (place(at, over))
            return path;
        // Nothing may come between the failed call and this test that could change errno. Other
        // errors, such as a full disk, would not be cured by another name.
        if (errno != EEXIST)
            return QString();
        // The permission to replace belonged to the file under the first name; under a new name
        // nothing may be replaced.
        over = InputIdentity();
        const QString chosen = freePathInFolders(wanted);
        tell(path, chosen);
        path = chosen;
    }
    return QString();
}

void Job::tellOutputNameTaken(const QString& wanted, const QString& chosen) const
{
    logLine(Logger::Level::Finished, tr("Output name '%1' is already used by another input; '%2' is written as '%3' - Msg1220")
                                         .arg(wanted, m_inputFilePath, chosen));
}

void Job::logOutsideFolders(const FolderPlace& place) const
{
    logLine(Logger::Level::Error, tr("'%1' is left alone: '%2' leads out of the channel's folders at '%3' (a link, or no folder) - Err1221")
                                      .arg(m_inputFilePath, place.path(), place.refusedAt()));
}

// True means the job must file nothing; the reason is logged here. A folder that is merely missing
// does not count, as it can be created later.
bool Job::leavesFolders(const QStringList& paths) const
{
    // A folder of the channel whose path names another folder now: the job's files are not where
    // its paths say, and nothing is filed until the channel runs again on its own folders.
    const QString replaced = m_heldFolders ? m_heldFolders->replaced() : QString();
    // One replaced folder is enough to stop, whether or not any of `paths` lies in it.
    if (!replaced.isEmpty()) {
        logLine(Logger::Level::Error, tr("'%1' is left alone: the channel's folder '%2' is no longer the folder the channel started with "
                                         "(a link or another folder took its place) - Err1221")
                                          .arg(m_inputFilePath, replaced));
        return true;
    }
    bool leaves = false;
    for (const QString& path : paths) {
        // An empty path stands for a file that is not wanted, such as the original when none is to
        // be kept.
        if (path.isEmpty())
            continue;
        const FolderPlace place = placeOf(path, false);
        if (place.refusal() == FolderPlace::Refusal::Link) {
            logOutsideFolders(place);
            // The loop goes on, so that each path leading outside gets its own log line.
            leaves = true;
        }
    }
    return leaves;
}

bool Job::isFinishedStatus(Status status)
{
    return status == Status::Succeeded || status == Status::Failed || status == Status::Rejected
        || status == Status::Skipped;
}

bool Job::isFinished() const { return isFinishedStatus(m_status); }

void Job::setStatus(Status status) { applyStatus(status); }

// The status is set first and the filing step run after it, so listeners hear the outcome and not
// the intention: a Succeeded whose doSucceed fails is announced as Failed.
void Job::applyStatus(Status status)
{
    m_status = status;
    switch (status) {
    case Status::Succeeded:
        if (!doSucceed())
            m_status = Status::Failed;
        break;
    case Status::Skipped:
        if (!doSkip())
            m_status = Status::Failed;
        break;
    // Unlike the two cases above, the status stays Rejected whatever doReject achieves.
    case Status::Rejected: doReject(); break;
    default: break;
    }
    // A slot on statusChanged may change m_status, for example through retry(); the copy makes
    // `finished` follow the status that was announced.
    const Status held = m_status;
    // The channel that would name the outcome is gone: the job names it in the channel's log.
    if (!channel() && !m_formerChannelLog.name.isEmpty()) {
        const QString input = m_inputFilePath;
        switch (held) {
        case Status::Succeeded:
            logLine(Logger::Level::Finished, tr("Completed:  '%1' (its channel was deleted) - Msg1301").arg(input));
            break;
        case Status::Skipped:
            logLine(Logger::Level::Finished, tr("Skipped: '%1' (its channel was deleted) - Msg1302").arg(input));
            break;
        case Status::Failed:
            logLine(Logger::Level::Error, tr("Failed: '%1' stays where it is (its channel was deleted) - Err1307").arg(input));
            break;
        case Status::Rejected:
            logLine(Logger::Level::Error, tr("Rejected:  '%1' (its channel was deleted) - Err1308").arg(input));
            break;
        default: break;
        }
    }
    emit statusChanged(held);
    if (isFinishedStatus(held))
        emit finished();
}

// Only counts and announces: Waiting has no filing step, so applyStatus is not needed.
void Job::retry()
{
    ++m_retryCount;
    m_status = Status::Waiting;
    emit statusChanged(m_status);
}

void Job::coolOff()
{
    m_cool = false;
    // The job is the timer's context, so a job destroyed before the time is up gets no call.
    QTimer::singleShot(ChannelTimings::current().jobCoolOffMs, Qt::CoarseTimer, this, [this] {
        m_cool = true;
        emit cooledOff();
    });
}

bool Job::hasAcceptedFileType() const
{
    const QString suffix = jobFileSuffix(m_inputFilePath).toLower();
    // Raw formats are recognised by the environment's list and share one flag; the remaining
    // formats are matched by name, and an unknown suffix is refused.
    if (Environment::isSupportedRawExtension(suffix))
        return m_acceptedFileTypes.testFlag(FileType::Raw);
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return m_acceptedFileTypes.testFlag(FileType::Jpeg);
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return m_acceptedFileTypes.testFlag(FileType::Tiff);
    if (suffix == QLatin1String("png"))
        return m_acceptedFileTypes.testFlag(FileType::Png);
    if (suffix == QLatin1String("webp"))
        return m_acceptedFileTypes.testFlag(FileType::Webp);
    if (suffix == QLatin1String("pdf"))
        return m_acceptedFileTypes.testFlag(FileType::Pdf);
    return false;
}

bool Job::isRawJob() const { return Environment::isSupportedRawExtension(jobFileSuffix(m_inputFilePath)); }

bool Job::isLocalJob() const { return !Environment::isSupportedExtension(jobFileSuffix(m_inputFilePath).toLower()); }

// The same PDF job is an unpack job until handOverUnpackedImages fills m_packFiles, and a repack
// job after that.
bool Job::isPdfUnpackJob() const
{
    return m_inputFilePath.endsWith(QLatin1String("pdf"), Qt::CaseInsensitive) && m_packFiles.isEmpty();
}

// Removed glare is tested before detected glare, so a file with both goes to the removed folder.
// The counts come from the worker's message, so the answer can change once processMessage has run.
QString Job::actualOutputFilePath() const
{
    const QString fileName = QFileInfo(m_outputFilePath).fileName();
    if (m_removeGlaresCount > 0 && m_settings.saveRemovedGlassesGlare && !m_settings.removedGlassesGlareDirectory.isEmpty())
        return m_settings.removedGlassesGlareDirectory + QLatin1Char('/') + fileName;
    if (m_detectedGlaresCount > 0 && m_settings.saveDetectedGlassesGlare && !m_settings.detectedGlassesGlareDirectory.isEmpty())
        return m_settings.detectedGlassesGlareDirectory + QLatin1Char('/') + fileName;
    return m_outputFilePath;
}

void Job::processMessage(JobStatusMessage* message)
{
    if (!message || message->jobId() != m_id)
        return;
    // A message acts once, even if it is delivered again; otherwise the file could be filed twice.
    if (message->isProcessed())
        return;
    message->setProcessed(true);
    Status status = static_cast<Status>(message->status());

    // Must come before the test of m_packFiles below, which takes an empty list as a failed
    // hand-over.
    if (status == Status::PdfUnpacked)
        handOverUnpackedImages(message->unpackedImages());

    m_detectedSceneId = message->categoryId();
    m_appliedPresetName = message->appliedPresetName();
    m_skinToneID = message->skinToneID();
    m_networkError = message->hasNetworError();
    m_bgFileNotAvailableError = message->hasBgFileNotAvailableError();
    m_removeGlaresCount = message->getRemoveGlaresCount();
    m_removeGlaresTotalCount = message->getRemoveGlaresTotalCount();
    m_detectedGlaresCount = message->getDetectedGlaresCount();
    m_latestRemoteJobStatusUrl = message->remoteStatusUrl();
    m_latestAiUpscaleStatusUrl = message->aiUpscaleStatusUrl();
    // With 3 images left out and 1 skipped by the worker the total becomes 4; with all 5 rejected
    // it is 5, whatever the worker counted.
    m_skippedExtractedImageCount = message->pdfSkippedImageCount();
    if (status == Status::Succeeded && m_rejectedUnpackedCount > 0) {
        // Left out of the repack, the rejected images were never the worker's to count; kept in
        // it (every one rejected), the worker may have counted some of them already.
        m_skippedExtractedImageCount = m_everyUnpackedRejected ? m_rejectedUnpackedCount
                                                               : m_skippedExtractedImageCount + m_rejectedUnpackedCount;
    }

    if (!message->errorString().isEmpty())
        logLine(Logger::Level::Error,
                tr("Job for file '%1' finished with error: \"%2\"").arg(m_inputFilePath, message->errorString()));
    if (!message->logMessage().isEmpty())
        logLine(Logger::Level::Verbose, message->logMessage());

    // A PDF whose images found no batch cannot be repacked: it fails and is unpacked again on retry.
    if (status == Status::PdfUnpacked && m_packFiles.isEmpty())
        status = Status::Failed;
    // PdfUnpacked has no filing step here, so it is only announced and the job stays unfinished
    // while the batch runs.
    applyStatus(status);
}

void Job::handOverUnpackedImages(const QStringList& images)
{
    MarkChannel* helper = m_helperChannel.data();
    FileListMarkChannelTask* batch = helper ? helper->addFileList(images) : nullptr;
    // m_packFiles is left as it was, which for a first unpacking means empty, and processMessage
    // then fails the job.
    if (!batch) {
        logLine(Logger::Level::Error,
                tr("The images unpacked from '%1' could not be queued for correction - Err1110").arg(m_inputFilePath));
        return;
    }
    m_packFiles = images;
    m_rejectedUnpackedCount = 0;
    m_everyUnpackedRejected = false;
    // As a child the batch is destroyed with the job, so the lambda below that captures `this`
    // cannot outlive it.
    batch->setParent(this);
    batch->setPresetName(m_settings.presetName);
    batch->setPresetGroup(m_settings.presetGroup);
    batch->setUseCorrection(m_settings.useCorrection);
    batch->setUseScenePreset(m_settings.useScenePreset);
    // Shared by both lambdas: one collects the rejected paths while the batch runs, the other
    // reads them at its end.
    auto rejected = std::make_shared<QStringList>();
    connect(batch, &FileListMarkChannelTask::newJobResult, batch, [rejected](const QString& path, Job::Status status) {
        if (status == Status::Rejected)
            rejected->append(path);
    });
    connect(batch, &MarkChannelTask::finished, batch, [this, batch, rejected] {
        // Before the status is announced, so that whoever starts the repack on PdfImagesDone finds
        // m_packFiles already trimmed.
        leaveOutRejectedImages(*rejected);
        m_status = Status::PdfImagesDone;
        emit statusChanged(m_status);
        // The batch is still emitting its own signal here, so it must not be deleted at once.
        batch->deleteLater();
        // Sent from the event loop, after the slots called directly by statusChanged have
        // returned.
        QTimer::singleShot(0, this, [this] { emit cooledOff(); });
    });
}

void Job::leaveOutRejectedImages(const QStringList& rejected)
{
    // A rejected image's file still holds the PDF's own bytes, which the PDF keeps where it is left
    // out of the repack; only when nothing was corrected does the repack take every file back, so
    // that the PDF is still filed whole. Either way the images are counted as left unchanged.
    m_rejectedUnpackedCount = int(rejected.size());
    if (rejected.isEmpty())
        return;
    // With 5 images and 2 rejected, 3 stay in the pack and the 2 files are deleted; with 5 of 5
    // rejected the list and the files are left as they are.
    m_everyUnpackedRejected = rejected.size() >= m_packFiles.size();
    if (m_everyUnpackedRejected)
        return;
    for (const QString& path : rejected) {
        m_packFiles.removeAll(path);
        QFile::remove(path);
    }
}

// sameBytesThenClose closes both descriptors, so nothing is left open on any path. A file that
// cannot be opened as a regular one makes the answer false.
bool Job::sameBytesInFolders(const QString& a, const QString& b) const
{
    struct stat st {};
    const int fa = infolder::openRegular(placeOf(a, false), &st);
    return sameBytesThenClose(fa, fa < 0 ? -1 : infolder::openRegular(placeOf(b, false), &st));
}

// `over` is always written: it names the file that may be replaced, or stays unknown when the
// returned name must be free. The later move checks it again, so a file swapped in meanwhile is
// not overwritten.
QString Job::passThroughDestination(const QString& wanted, InputIdentity* over) const
{
    // A file passed through unchanged is moved, so what lies under the output's name may be the
    // only copy of another input: a namesake from another folder, or one filed before a restart.
    // Only a file of these very bytes is this file again, and may be replaced: the file looked at
    // before its bytes are compared, so that no file put there after the comparison passes for it.
    const InputIdentity there = placeOf(wanted, false).identity();
    *over = InputIdentity();
    if (!there.known)
        return wanted;
    if (sameBytesInFolders(m_inputFilePath, wanted)) {
        *over = there;
        return wanted;
    }
    const QString chosen = freePathInFolders(wanted);
    tellOutputNameTaken(wanted, chosen);
    return chosen;
}

// The bytes are unchanged, so the file keeps the input's suffix even where a corrected output
// would have another: "a.png" with the output "a.jpg" is filed as "a.png". The comparison heeds
// case, so "a.JPG" keeps its capitals too.
QString Job::passThroughPath() const
{
    const QFileInfo output(m_outputFilePath);
    const QString suffix = QFileInfo(m_inputFilePath).suffix();
    if (output.suffix() == suffix)
        return m_outputFilePath;
    const QString name = output.completeBaseName() + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
    return output.dir().filePath(name);
}

// False makes applyStatus announce Failed. The order matters: the name is chosen, the folders are
// checked before anything is written, the original is copied, and the input is moved last.
bool Job::doSkip()
{
    const QString wanted = passThroughPath();
    if (m_inputFilePath == wanted) {
        Channel* own = channel();
        // `own` is tested first, because two missing channels would otherwise compare equal.
        if (own && own == static_cast<Channel*>(m_helperChannel.data()))
            QFile::remove(m_inputFilePath);
        return true;
    }
    InputIdentity over;
    const QString output = passThroughDestination(wanted, &over);
    if (leavesFolders({output, m_originalFilePath}))
        return false;
    // The copy has to come before the move, while the input's path still names the file.
    if (!m_originalFilePath.isEmpty()) {
        logLine(Logger::Level::Verbose, QStringLiteral("Skipping: copying input to originals: '%1' -> '%2' - Msg1206")
                                            .arg(m_inputFilePath, m_originalFilePath));
        // The input is the file the sender named, wherever it lies; the copy lands within the
        // channel's folders only.
        bool copied = false;
        // O_NONBLOCK keeps the open from hanging on a FIFO; fstat then lets only a regular file
        // through.
        const int fd = ::open(QFile::encodeName(m_inputFilePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        // The unknown identity means that nothing may be replaced: an original name already taken
        // makes the copy fail.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            copied = infolder::copyInto(fd, placeOf(m_originalFilePath, true), mode_t(st.st_mode & 07777), InputIdentity());
        if (fd >= 0)
            ::close(fd);
        // A failed copy does not stop the skip, since the move still files the same bytes under
        // the output.
        if (!copied)
            logLine(Logger::Level::Error, QStringLiteral("Skipping: failed to copy input to originals: '%1' -> '%2' - Err1212")
                                              .arg(m_inputFilePath, m_originalFilePath));
    }
    logLine(Logger::Level::Verbose,
            QStringLiteral("Skipping: moving input to output: '%1' -> '%2' - Msg1207").arg(m_inputFilePath, output));
    // Reached once and used for every attempt, so a retry under another name still moves from the
    // same opened folder.
    const FolderPlace from = placeOf(m_inputFilePath, false);
    if (!placeBesideTaken(
             output, over, [&from](const FolderPlace& to, const InputIdentity& same) { return infolder::move(from, to, same); },
             [this](const QString& taken, const QString& chosen) { tellOutputNameTaken(taken, chosen); })
             .isEmpty())
        return true;
    // Not filed: the job fails like any other whose output could not be placed (a full output
    // disk), so it is retried and then rejected whole instead of staying in the input.
    logLine(Logger::Level::Error, QStringLiteral("Skipping: failed to move input to output: '%1' -> '%2' - Err1213")
                                      .arg(m_inputFilePath, output));
    return false;
}
