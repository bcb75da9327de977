#include "channels/WatchJob.h"

#include "channels/FreeFilePath.h"
#include "channels/JobTempOutput.h"
#include "fileutils/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A job marks the output it places and the original it files with one token of its own, so that a
// later job can tell an output made from the bytes kept under an original's name: names cannot
// tell (either may have been removed by the user since, or have taken a free name, or the output
// another suffix), and the mark goes with the file where it is renamed. On a file system that
// keeps no user attributes nothing is marked, and no output is ever taken for a re-dropped file's.
constexpr char kFilingMark[] = "user.lumivo.filing";

void markFiled(const QString& path, const QByteArray& token) { setFilingMark(path, kFilingMark, token); }

// A file filed under the channel's folders is marked through the same walk that filed it: a folder
// swapped for a link since must not lead the mark (and the read of the bytes it holds) elsewhere.
void markFiled(const FolderPlace& place, const QByteArray& token)
{
    struct stat st {};
    const int fd = infolder::openRegular(place, &st);
    if (fd < 0)
        return;
    setFilingMark(fd, kFilingMark, token);
    ::close(fd);
}

QByteArray filedMark(const QString& path) { return filingMark(path, kFilingMark); }

// The output at `output` was placed by the job that filed the original at `original`.
bool filedTogether(const QString& output, const QString& original)
{
    const QByteArray mark = filedMark(output);
    return !mark.isEmpty() && mark == filedMark(original);
}
}  // namespace

WatchJob::WatchJob(QObject* parent)
{
    setParent(parent);
    m_tempFilePath = jobtemp::reserve();
}

WatchJob::~WatchJob()
{
    releaseInput();
    if (!m_tempFilePath.isEmpty() && QFileInfo::exists(m_tempFilePath))
        QFile::remove(m_tempFilePath);
    jobtemp::removePartialOutputs(m_tempFilePath);
}

bool WatchJob::reserveOutput()
{
    // An input reached through a link below the watched folder is another folder's file: it is
    // named and not handed to a worker.
    return ensureTempOutput(m_tempFilePath, QStringLiteral("Err1214")) && !leavesFolders({inputFilePath()});
}

void WatchJob::addExtensionToTempFile() { jobtemp::appendOutputSuffix(m_tempFilePath, outputFilePath()); }

void WatchJob::toJobAssignmentMessage(JobAssignmentMessage& message)
{
    holdInput();
    // The worker corrects only the file held here: its output's name says which one.
    struct stat held;
    const bool holding = m_handedOut.fd >= 0 && ::fstat(m_handedOut.fd, &held) == 0;
    jobtemp::nameForHandOut(m_tempFilePath, outputFilePath(), holding ? &held : nullptr);
    if (m_handedOut.fd >= 0) {
        // A file still being written (a slow copy, a scanner, a share) can look settled between
        // two writes and fail as a truncated photograph. Grown or replaced since, it is other
        // bytes: the earlier failure is not held against the whole photograph. Its change time
        // does not count here: the failed attempt's own second name for it moved that one.
        if (isRetry() && m_lastHandedOut.known && !m_handedOut.identity.sameStamp(m_lastHandedOut)) {
            logLine(Logger::Level::Verbose,
                    tr("'%1' changed since its last attempt; the earlier failure does not count - Msg1222").arg(inputFilePath()));
            forgiveEarlierFailures();
        }
        m_lastHandedOut = m_handedOut.identity;
    }
    jobtemp::fillAssignment(*this, m_tempFilePath, message);
}

void WatchJob::coolOff()
{
    releaseInput();
    Job::coolOff();
}

void WatchJob::holdInput()
{
    releaseInput();
    // Never blocks (a FIFO put in the file's place opens at once with O_NONBLOCK) and never
    // follows a link, there or on the way below the watched folder: only the regular file the
    // scan found is held.
    struct stat st;
    const int fd = infolder::openRegular(placeOf(inputFilePath(), false), &st);
    if (fd < 0)
        return;
    m_handedOut.fd = fd;
    m_handedOut.identity = InputIdentity::of(st);
}

void WatchJob::releaseInput()
{
    if (m_handedOut.fd >= 0)
        ::close(m_handedOut.fd);
    m_handedOut = HandedOut();
}

bool WatchJob::inputChangedSinceHandOut() const
{
    if (m_handedOut.fd < 0)
        return false;   // never handed out (or not a regular file then): nothing to compare
    return inputNow() != m_handedOut.identity;
}

InputIdentity WatchJob::inputNow() const { return placeOf(inputFilePath(), false).identity(); }

void WatchJob::acceptOwnChanges()
{
    struct stat st;
    if (m_handedOut.fd < 0 || ::fstat(m_handedOut.fd, &st) != 0)
        return;
    const InputIdentity now = InputIdentity::of(st);
    if (now.sameStamp(m_handedOut.identity))
        m_handedOut.identity.changedNs = now.changedNs;
}

bool WatchJob::inputStillHandedOut() const
{
    if (m_handedOut.fd < 0)
        return true;   // never handed out: nothing to compare
    return inputNow().sameFile(m_handedOut.identity);
}

QString WatchJob::keepHandedOutBytes(const QString& wanted) const
{
    if (m_handedOut.fd < 0)
        return QString();
    if (inputNow().sameFile(m_handedOut.identity))
        return QString();
    const QString target = freePathInFolders(wanted);
    const FolderPlace place = placeOf(target, true);
    if (!place.isValid()) {
        if (place.refusal() == FolderPlace::Refusal::Link)
            logOutsideFolders(place);
        return QString();
    }
    if (!infolder::copyInto(m_handedOut.fd, place, m_handedOut.identity.mode, InputIdentity()))
        return QString();
    return target;
}

QString WatchJob::outputDestination(bool inputChanged, InputIdentity* over)
{
    const QString wanted = actualOutputFilePath();
    // Looked at before it is judged: only this very file may be replaced.
    const InputIdentity there = placeOf(wanted, false).identity();
    *over = InputIdentity();
    if (!there.known)
        return wanted;
    // The output there came from these very bytes when they were dropped before, their original
    // kept, and both were filed by one job: the new correction may take its place. Anything else
    // there is another photograph's, or a file the server did not write.
    if (!inputChanged && !originalFilePath().isEmpty() && sameBytesInFolders(inputFilePath(), originalFilePath()) &&
        filedTogether(wanted, originalFilePath())) {
        *over = there;
        return wanted;
    }
    const QString chosen = freePathInFolders(wanted);
    tellOutputNameTaken(wanted, chosen);
    return chosen;
}

QString WatchJob::filingPath(const QString& wanted, bool sameBytesMayReplace, InputIdentity* over) const
{
    // Looked at before its bytes are compared: only this very file may be replaced.
    const InputIdentity there = placeOf(wanted, false).identity();
    if (over)
        *over = InputIdentity();
    if (!there.known)
        return wanted;
    if (sameBytesMayReplace && sameBytesInFolders(inputFilePath(), wanted)) {
        if (over)
            *over = there;
        return wanted;
    }
    const QString chosen = freePathInFolders(wanted);
    tellFiledAs(wanted, chosen);
    return chosen;
}

void WatchJob::tellFiledAs(const QString& wanted, const QString& chosen) const
{
    logLine(Logger::Level::Finished,
            tr("'%1' already holds another file; '%2' is filed as '%3' - Msg1221").arg(wanted, inputFilePath(), chosen));
}

bool WatchJob::doSucceed()
{
    const QFileInfo temp(m_tempFilePath);
    if (m_tempFilePath.isEmpty() || !temp.exists() || temp.size() <= 0) {
        const qint64 size = temp.exists() ? temp.size() : 0;
        logLine(Logger::Level::Error,
                QStringLiteral("Output verification failed, temp file missing or empty: '%1' (%2 bytes), leaving input file in place: '%3' - Err1210")
                    .arg(m_tempFilePath)
                    .arg(size)
                    .arg(inputFilePath()));
        return false;
    }
    logLine(Logger::Level::Verbose,
            QStringLiteral("Verified output temp file exists: '%1' (%2 bytes) - Msg1215").arg(m_tempFilePath).arg(temp.size()));
    if (m_handedOut.fd < 0)
        holdInput();
    bool changed = inputChangedSinceHandOut();
    InputIdentity earlierOutput;
    QString destination = outputDestination(changed, &earlierOutput);
    // Where a path of the job leads out of the channel's folders nothing is touched: the job fails
    // and, tried again, is given up with its input left where it is.
    if (leavesFolders({inputFilePath(), destination, originalFilePath()}))
        return false;
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The original is a second name for the input (or a copy onto another disk) before the output
    // is placed, and the input goes only once both are there: a stop at any moment leaves the
    // photograph in the watched folder, and its next job finds its original and its output marked
    // as one job's, so that it takes their places instead of filing a second output beside them.
    QString original;
    bool originalMadeHere = false;
    if (!changed && !originalFilePath().isEmpty()) {
        original = filingPath(originalFilePath(), true);
        logLine(Logger::Level::Verbose,
                QStringLiteral("Moving input to originals: '%1' -> '%2' - Msg1204").arg(inputFilePath(), original));
        // A file under that name now has the very bytes of the input (filingPath saw to that):
        // an earlier job's, stopped before it could remove the input. Comparing them takes a
        // while: a writer's change meanwhile is not to be taken for the job's own below.
        const bool untouched = !inputChangedSinceHandOut();
        originalMadeHere = !isTakenInFolders(original) && keepOriginal(original);
        if (!originalMadeHere && !isTakenInFolders(original)) {
            logLine(Logger::Level::Error, QStringLiteral("Failed to move: '%1' to '%2' - Err1208").arg(inputFilePath(), original));
            original.clear();
        } else if (!inputStillHandedOut()) {
            // Moved over while the original was being kept: what it kept is the newcomer's.
            if (originalMadeHere)
                infolder::remove(placeOf(original, false));
            original.clear();
            changed = true;
        } else {
            markFiled(placeOf(original, false), token);
        }
        if (untouched)
            acceptOwnChanges();
    }
    logLine(Logger::Level::Verbose, QStringLiteral("Moving temp to output: '%1' -> '%2' - Msg1216").arg(m_tempFilePath, destination));
    // Marked before it moves, so that the output is never in place unmarked; marked again in its
    // place, where the temporary folder's file system keeps no user attributes and that one does.
    markFiled(m_tempFilePath, token);
    const mode_t mode = jobtemp::outputMode(m_handedOut.identity.mode);
    const QString placed = placeBesideTaken(
        destination, earlierOutput,
        [this, mode](const FolderPlace& at, const InputIdentity& over) { return jobtemp::placeOutput(m_tempFilePath, at, mode, over); },
        [this](const QString& taken, const QString& chosen) { tellOutputNameTaken(taken, chosen); });
    if (placed.isEmpty()) {
        logLine(Logger::Level::Error,
                QStringLiteral("Failed to move temp to output: '%1' -> '%2'. Temp file preserved for recovery - Err1211")
                    .arg(m_tempFilePath, destination));
        // The input is still in the watched folder; its retry keeps its original again.
        if (originalMadeHere && inputStillHandedOut())
            infolder::remove(placeOf(original, false));
        return false;
    }
    destination = placed;
    markFiled(placeOf(destination, false), token);
    // Placing the output can take a while (a copy onto another disk, its retries), and so can
    // comparing the input with a file already under the original's name: a photograph moved over
    // the input meanwhile must not be removed or filed as this one's original.
    changed = changed || inputChangedSinceHandOut();
    if (changed) {
        // The file at the input path is not the one corrected: it is left alone for a job of its
        // own, and the bytes handed out are kept where the original would have gone.
        QString text = tr("'%1' changed while its job ran; the output of the file handed out is '%2'").arg(inputFilePath(), destination);
        if (!originalFilePath().isEmpty()) {
            const QString kept = original.isEmpty() ? keepHandedOutBytes(originalFilePath()) : original;
            text += kept.isEmpty() ? tr(", its original could not be kept (written over in place)")
                                   : tr(", its original is kept as '%1'").arg(kept);
        }
        reportChangedInput(text);
        return true;
    }
    if (originalFilePath().isEmpty()) {
        logLine(Logger::Level::Verbose, QStringLiteral("Removing input file: '%1' - Msg1203").arg(inputFilePath()));
        m_inputLeft = removeInput();
        if (!m_inputLeft)
            logLine(Logger::Level::Error, QStringLiteral("Failed to remove original: '%1' - Err1207").arg(inputFilePath()));
    } else if (!original.isEmpty()) {
        // A folder the server may read but not write keeps the input: taken for gone, it would be
        // found again, corrected and filed again, for ever.
        m_inputLeft = removeInput() || !inputStillHandedOut();
        if (!m_inputLeft)
            logLine(Logger::Level::Error,
                    tr("'%1' was filed as '%2' but could not be removed from the watched folder - Err1220").arg(inputFilePath(), original));
    }
    releaseInput();
    return true;
}

bool WatchJob::keepOriginal(const QString& original) const
{
    const FolderPlace place = placeOf(original, true);
    if (place.refusal() == FolderPlace::Refusal::Link)
        logOutsideFolders(place);
    return infolder::keepCopy(m_handedOut.fd, place, m_handedOut.identity.mode);
}

bool WatchJob::removeInput() const
{
    // Only the file handed out goes; another one moved in at its path stays for a job of its own.
    const FolderPlace place = placeOf(inputFilePath(), false);
    return inputStillHandedOut() && infolder::remove(place);
}

bool WatchJob::doSkip()
{
    const QString wanted = passThroughPath();
    if (inputFilePath() == wanted)
        return Job::doSkip();
    if (m_handedOut.fd < 0)
        holdInput();
    InputIdentity sameBytes;
    const QString output = passThroughDestination(wanted, &sameBytes);
    if (leavesFolders({inputFilePath(), output, originalFilePath()}))
        return false;
    // The bytes passed through are those the worker looked at: a file moved in at the input's
    // path since is another photograph, neither copied nor filed in their place.
    const bool changed = inputChangedSinceHandOut();
    if (!originalFilePath().isEmpty()) {
        // A file under the original's name with the very bytes of the input is this file's
        // original already (an earlier job's, stopped before it could move the input).
        const QString original = changed ? freePathInFolders(originalFilePath()) : filingPath(originalFilePath(), true);
        logLine(Logger::Level::Verbose,
                QStringLiteral("Skipping: copying input to originals: '%1' -> '%2' - Msg1206").arg(inputFilePath(), original));
        const bool kept = isTakenInFolders(original)
            || infolder::copyInto(m_handedOut.fd, placeOf(original, true), m_handedOut.identity.mode, InputIdentity());
        if (!kept)
            logLine(Logger::Level::Error, QStringLiteral("Skipping: failed to copy input to originals: '%1' -> '%2' - Err1212")
                                              .arg(inputFilePath(), original));
    }
    logLine(Logger::Level::Verbose, QStringLiteral("Skipping: moving input to output: '%1' -> '%2' - Msg1207").arg(inputFilePath(), output));
    const auto tell = [this](const QString& taken, const QString& chosen) { tellOutputNameTaken(taken, chosen); };
    if (changed) {
        const bool replaced = !inputStillHandedOut();
        const QString written = !replaced ? QString()
                                          : placeBesideTaken(
                                                output, sameBytes,
                                                [this](const FolderPlace& at, const InputIdentity& over) {
                                                    return infolder::copyInto(m_handedOut.fd, at, m_handedOut.identity.mode, over);
                                                },
                                                tell);
        if (replaced && written.isEmpty()) {
            logLine(Logger::Level::Error,
                    QStringLiteral("Skipping: failed to move input to output: '%1' -> '%2' - Err1213").arg(inputFilePath(), output));
            return false;
        }
        reportChangedInput(!written.isEmpty() ? tr("'%1' changed while its job ran; the file handed out is passed through as '%2'").arg(inputFilePath(), written)
                                   : tr("'%1' changed while its job ran; the file handed out could not be kept (written over in place)").arg(inputFilePath()));
        return true;
    }
    if (!moveInputAway(output, sameBytes, tell).isEmpty())
        return true;
    logLine(Logger::Level::Error,
            QStringLiteral("Skipping: failed to move input to output: '%1' -> '%2' - Err1213").arg(inputFilePath(), output));
    return false;
}

QString WatchJob::moveInputAway(const QString& wanted, const InputIdentity& over, const std::function<void(const QString&, const QString&)>& tell)
{
    m_inputLeft = false;
    const FolderPlace from = placeOf(inputFilePath(), false);
    const QString to = placeBesideTaken(
        wanted, over, [&from](const FolderPlace& at, const InputIdentity& same) { return infolder::move(from, at, same); }, tell);
    if (to.isEmpty())
        return to;
    // Onto another disk the move is a copy and a removal. Where the removal fails (a watched
    // folder the server may read but not write) the input is still here, filed and not gone: taken
    // as gone, it would be found again, corrected and filed again, for ever.
    const InputIdentity now = inputNow();
    const bool stillHere = m_handedOut.fd >= 0 ? now.sameFile(m_handedOut.identity) : now.known;
    if (stillHere)
        logLine(Logger::Level::Error,
                tr("'%1' was filed as '%2' but could not be removed from the watched folder - Err1220").arg(inputFilePath(), to));
    m_inputLeft = !stillHere;
    return to;
}

void WatchJob::reportChangedInput(const QString& whatWasKept)
{
    m_inputReplaced = true;
    const bool present = isTakenInFolders(inputFilePath());
    logLine(Logger::Level::Error, whatWasKept
                                      + (present ? tr("; the file now at that path stays in the watched folder for a job of its own - Err1217")
                                                 : tr("; nothing is at that path any more - Err1217")));
    releaseInput();
}

void WatchJob::doReject()
{
    // The input goes whole to the rejected folder, from where it can be dropped in again: a
    // corrected copy kept for the retry (its move to the output failed) would only fill the
    // temporary folder under a name nobody knows.
    if (!m_tempFilePath.isEmpty())
        QFile::remove(m_tempFilePath);
    if (leavesFolders({inputFilePath(), rejectedFilePath()})) {
        releaseInput();
        return;
    }
    if (QFileInfo::exists(inputFilePath())) {
        // Comparing the input with a file already under the rejected name takes a while: the
        // input is looked at again before it moves.
        bool changed = inputChangedSinceHandOut();
        InputIdentity sameBytes;
        const QString rejected = changed ? QString() : filingPath(rejectedFilePath(), true, &sameBytes);
        changed = changed || inputChangedSinceHandOut();
        if (changed) {
            const QString kept = keepHandedOutBytes(rejectedFilePath());
            reportChangedInput(kept.isEmpty()
                                   ? tr("'%1' changed while its job ran; the file handed out could not be kept (written over in place)").arg(inputFilePath())
                                   : tr("'%1' changed while its job ran; the file handed out is rejected as '%2'").arg(inputFilePath(), kept));
            return;
        }
        logLine(Logger::Level::Verbose, QStringLiteral("Rejecting file, moving input to rejected folder: '%1' -> '%2' - Msg1214")
                                            .arg(inputFilePath(), rejected));
        if (moveInputAway(rejected, sameBytes, [this](const QString& taken, const QString& chosen) { tellFiledAs(taken, chosen); }).isEmpty())
            logLine(Logger::Level::Error, QStringLiteral("Failed to move:   '%1' to '%2' - Err1206").arg(inputFilePath(), rejected));
    } else {
        m_inputLeft = true;
        logLine(Logger::Level::Verbose,
                QStringLiteral("Skipping rejection of '%1': file no longer exists (transient network entry) - Msg1217").arg(inputFilePath()));
    }
    releaseInput();
}
