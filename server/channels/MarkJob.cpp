#include "channels/MarkJob.h"

#include "channels/FreeFilePath.h"
#include "channels/JobTempOutput.h"
#include "fileutils/FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kInputMark[] = "user.lumivo.input";

// Links followed, so that one file sent under two spellings marks and finds the same name. A digest
// of the path, not the path: the mark goes with every copy that keeps attributes, and must not
// show the server's folders to whoever receives the file.
QByteArray inputMark(const QString& input)
{
    const QFileInfo info(input);
    const QString canonical = info.canonicalFilePath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("lumivo input path\n");
    hash.addData(QFile::encodeName(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical));
    return hash.result().toHex();
}

void markPlaced(const QString& output, const QByteArray& mark) { setFilingMark(output, kInputMark, mark); }
}  // namespace

MarkJob::MarkJob(QObject* parent)
{
    setParent(parent);
    m_tempFilePath = jobtemp::reserve();
}

// A target job leaves its temporary file behind while it may still be retried: after a failed
// move it is the only corrected copy. A rejected job drops it (doReject).
MarkJob::~MarkJob() { jobtemp::removePartialOutputs(m_tempFilePath); }

bool MarkJob::reserveOutput() { return ensureTempOutput(m_tempFilePath, QStringLiteral("Err1109")); }

void MarkJob::addExtensionTempFile() { jobtemp::appendOutputSuffix(m_tempFilePath, outputFilePath()); }

void MarkJob::toJobAssignmentMessage(JobAssignmentMessage& message)
{
    struct stat st;
    const bool known = ::stat(QFile::encodeName(inputFilePath()).constData(), &st) == 0;
    m_handedOut = known ? InputIdentity::of(st) : InputIdentity();
    // The worker corrects only the file looked at here: its output's name says which one. A file
    // not there now may still arrive on a slow share; the worker waits for it as it always did.
    if (known)
        jobtemp::nameForHandOut(m_tempFilePath, outputFilePath(), &st);
    else
        addExtensionTempFile();
    jobtemp::fillAssignment(*this, m_tempFilePath, message);
}

bool MarkJob::namesInput(const QString& output, const QString& input)
{
    const QFileInfo out(output);
    const QFileInfo in(input);
    if (QDir::cleanPath(out.absoluteFilePath()) == QDir::cleanPath(in.absoluteFilePath()))
        return true;
    struct stat outStat {};
    struct stat inStat {};
    if (::stat(QFile::encodeName(output).constData(), &outStat) != 0 || ::stat(QFile::encodeName(input).constData(), &inStat) != 0)
        return false;
    return outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino;
}

bool MarkJob::placedFor(const QString& output, const QString& input)
{
    return filingMark(output, kInputMark) == inputMark(input);
}

bool MarkJob::keepOriginal(const QString& original) const
{
    // The input is the file the sender named, wherever it lies and whatever links lead there.
    const int fd = ::open(QFile::encodeName(inputFilePath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool kept = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FolderPlace place = placeOf(original, true);
        if (place.refusal() == FolderPlace::Refusal::Link)
            logOutsideFolders(place);
        kept = infolder::keepCopy(fd, place, mode_t(st.st_mode & 07777));
    }
    ::close(fd);
    return kept;
}

bool MarkJob::doSucceed()
{
    QString destination = actualOutputFilePath();
    if (!m_replacesInput && namesInput(destination, inputFilePath())) {
        const QString free = freeFilePath(destination);
        logLine(Logger::Level::Finished, tr("Output '%1' would replace its own input; written as '%2' - Msg1113").arg(destination, free));
        destination = free;
    }
    // Claimed when the job was prepared; a file put there since (a user's own photograph moved over
    // an earlier output, or that output edited) is not this server's to replace. What is there is
    // looked at before it is judged, and only that very file is replaced: the input itself (in
    // place), or this input's earlier output.
    InputIdentity over = placeOf(destination, false).identity();
    if (!m_replacesInput && over.known && !placedFor(destination, inputFilePath())) {
        const QString free = freePathInFolders(destination);
        tellOutputNameTaken(destination, free);
        destination = free;
        over = InputIdentity();
    }
    // The output is checked before anything moves, so that a missing output never costs the input
    // its place or its original.
    const QFileInfo temp(m_tempFilePath);
    if (m_tempFilePath.isEmpty() || !temp.exists() || temp.size() <= 0) {
        logLine(Logger::Level::Error,
                tr("Output verification failed, temp file missing or empty: '%1', leaving input file in place: '%2' - Err1106")
                    .arg(m_tempFilePath, inputFilePath()));
        return false;
    }
    // In place the output would take the place of whatever is at the input's path now: bytes put
    // there while the worker corrected the earlier ones would be gone. They stay for the retry.
    if (m_replacesInput && InputIdentity::at(inputFilePath(), true) != m_handedOut) {
        logLine(Logger::Level::Error,
                tr("'%1' changed while its job ran; it is left as it is now, to be corrected again - Err1114").arg(inputFilePath()));
        return false;
    }
    // Where the output or the original would be reached through a link below the channel's
    // folders, nothing is touched.
    if (leavesFolders({destination, originalFilePath()}))
        return false;
    const bool overInput = QFileInfo(destination).absoluteFilePath() == QFileInfo(inputFilePath()).absoluteFilePath();
    // The input keeps its path until the output takes it (in place) or is in place (elsewhere): the
    // original is a second name or a copy first, so that a stop at any moment leaves the photograph
    // where the user put it, never only in the originals folder.
    QString keptOriginal;
    if (!originalFilePath().isEmpty()) {
        // Inputs of one name from several folders share the originals folder: none replaces another.
        const QString original = freeFilePath(originalFilePath());
        logLine(Logger::Level::Verbose, tr("Moving input to originals: '%1' -> '%2' - Msg1109").arg(inputFilePath(), original));
        if (keepOriginal(original)) {
            keptOriginal = original;
            logLine(Logger::Level::Verbose,
                    tr("Saved original:  '%1' to '%2' - Msg1108").arg(inputFilePath(), QFileInfo(original).canonicalFilePath()));
            // Saving the original onto another disk is a copy that takes a while: a file put at
            // the input's path meanwhile is another one, which the output must not replace.
            const InputIdentity now = InputIdentity::at(inputFilePath(), true);
            // The copy stays: it may be all that is left of the bytes that were corrected.
            if (overInput && !now.sameFile(m_handedOut)) {
                logLine(Logger::Level::Error,
                        tr("'%1' changed while its job ran; it is left as it is now, to be corrected again - Err1114").arg(inputFilePath()));
                return false;
            }
        } else {
            logLine(Logger::Level::Error, tr("Failed to move:   '%1' to '%2' - Err1104").arg(inputFilePath(), original));
            // The output would replace the only copy of the input: keep the input, fail the job.
            if (overInput)
                return false;
        }
    }
    logLine(Logger::Level::Verbose,
            tr("Moving temp to output: '%1' (%2 bytes) -> '%3' - Msg1110").arg(m_tempFilePath, QString::number(temp.size()), destination));
    // Marked before it moves, so that the output is never in place unmarked; marked again in its
    // place, where the temporary folder's file system keeps no user attributes and that one does.
    const QByteArray mark = m_replacesInput ? QByteArray() : inputMark(inputFilePath());
    if (!mark.isEmpty())
        markPlaced(m_tempFilePath, mark);
    const mode_t mode = jobtemp::outputMode(m_handedOut.mode);
    const QString placedAt = placeBesideTaken(
        destination, over,
        [this, mode](const FolderPlace& at, const InputIdentity& same) { return jobtemp::placeOutput(m_tempFilePath, at, mode, same); },
        [this](const QString& taken, const QString& chosen) { tellOutputNameTaken(taken, chosen); });
    if (placedAt.isEmpty()) {
        logLine(Logger::Level::Error,
                tr("Failed to move temp to output: '%1' -> '%2'. Temp file preserved for recovery - Err1105").arg(m_tempFilePath, destination));
        // The input is still where it was; its retry saves its original again.
        if (!keptOriginal.isEmpty() && InputIdentity::at(inputFilePath(), true).sameFile(m_handedOut))
            infolder::remove(placeOf(keptOriginal, false));
        return false;
    }
    destination = placedAt;
    if (!mark.isEmpty())
        markPlaced(destination, mark);
    // Where the output went elsewhere, the input now lives on in the originals folder alone;
    // a file put at its path meanwhile is another one and stays.
    if (!keptOriginal.isEmpty() && !overInput && InputIdentity::at(inputFilePath(), true).sameFile(m_handedOut)
        && !QFile::remove(inputFilePath()))
        logLine(Logger::Level::Error, tr("Failed to move:   '%1' to '%2' - Err1104").arg(inputFilePath(), keptOriginal));
    const QFileInfo placed(destination);
    if (!placed.exists() || placed.size() <= 0) {
        logLine(Logger::Level::Error, tr("Output verification failed after move, file missing or empty: '%1' - Err1106").arg(destination));
        return false;
    }
    return true;
}

void MarkJob::doReject()
{
    // The input stays whole (in place, or in the rejected folder, from where it can be handed in
    // again): a corrected copy kept for the retry would only fill the temporary folder.
    if (!m_tempFilePath.isEmpty())
        QFile::remove(m_tempFilePath);
    if (rejectedFilePath().isEmpty())
        return;
    if (leavesFolders({rejectedFilePath()}))
        return;
    const FolderPlace from = placeOf(inputFilePath(), false);
    const QString rejected = placeBesideTaken(
        freePathInFolders(rejectedFilePath()), InputIdentity(),
        [&from](const FolderPlace& at, const InputIdentity& over) { return infolder::move(from, at, over); },
        [](const QString&, const QString&) {});
    if (!rejected.isEmpty())
        logLine(Logger::Level::Verbose, tr("Saved rejected file: '%1' to '%2' - Msg1112").arg(inputFilePath(), rejected));
    else
        logLine(Logger::Level::Error, tr("Failed to move:   '%1' to '%2' - Err1103").arg(inputFilePath(), rejectedFilePath()));
}
