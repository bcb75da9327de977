/*
 * Runs an upload pass as a chain of signals: uploadNow checks the settings, clears old reports,
 * fills m_pending and calls processNextFile, which hands one file to uploadFile. The reply's
 * finished signal leads to onUploadFinished, which deletes or keeps the file and calls
 * processNextFile again, until the queue is empty and uploadComplete goes out. m_inProgress stays
 * set for that whole time and keeps a second pass from starting. uploadNowBlocking waits for the
 * same chain inside a local event loop.
 */
#include "telemetry/AnalyticsUploader.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QtDebug>

AnalyticsUploader::AnalyticsUploader(QObject* parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &AnalyticsUploader::uploadNow);
}

AnalyticsUploader::~AnalyticsUploader() { m_timer.stop(); }

void AnalyticsUploader::startPeriodicUpload(int intervalMs)
{
    // The timer first fires a full interval from now, so the direct call makes the first pass
    // start at once. A tick during a running pass is dropped by uploadNow.
    m_timer.start(intervalMs);
    uploadNow();
}

void AnalyticsUploader::stopPeriodicUpload() { m_timer.stop(); }

QStringList AnalyticsUploader::reportFiles() const
{
    // Gives bare names that callers join with the folder. A name such as a.json.tmp does not
    // match, so it is neither sent nor cleaned up.
    return QDir(m_sourceDirectory).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
}

bool AnalyticsUploader::addressUsable()
{
    if (m_uploadUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    // Remembering the refused address keeps periodic passes from repeating the line. User name and
    // password are cut from the logged text.
    if (m_refusedUrl != m_uploadUrl) {
        m_refusedUrl = m_uploadUrl;
        qWarning().noquote() << "AnalyticsUploader: Refusing to send reports to"
                             << m_uploadUrl.toDisplayString(QUrl::RemoveUserInfo)
                             << "- only https addresses are used";
    }
    return false;
}

void AnalyticsUploader::uploadNow()
{
    if (m_inProgress) {
        qDebug() << "AnalyticsUploader: Upload already in progress, skipping";
        return;
    }
    if (m_sourceDirectory.isEmpty()) {
        qWarning() << "AnalyticsUploader: Source directory not set";
        return;
    }
    if (!m_uploadUrl.isValid()) {
        qWarning() << "AnalyticsUploader: Upload URL not valid";
        return;
    }
    if (!addressUsable())
        return;
    // Has to come before the folder is listed, or a file deleted here would still be queued. No
    // pass is running at this point, so no file being sent is removed.
    cleanupOldFiles(1);
    if (!QFileInfo(m_sourceDirectory).isDir()) {
        qDebug() << "AnalyticsUploader: Source directory does not exist:" << m_sourceDirectory;
        return;
    }
    m_pending = reportFiles();
    if (m_pending.isEmpty()) {
        qDebug() << "AnalyticsUploader: No JSON files to upload";
        return;
    }
    qDebug() << "AnalyticsUploader: Found" << m_pending.size() << "files to upload";
    m_inProgress = true;
    m_succeeded = 0;
    m_failed = 0;
    processNextFile();
}

void AnalyticsUploader::processNextFile()
{
    if (m_pending.isEmpty()) {
        // Cleared before the signal, so that a slot connected to uploadComplete can start another
        // pass.
        m_inProgress = false;
        qDebug() << "AnalyticsUploader: Upload complete. Success:" << m_succeeded << "Failed:" << m_failed;
        emit uploadComplete(m_succeeded, m_failed);
        return;
    }
    const QString name = m_pending.takeFirst();
    uploadFile(QDir(m_sourceDirectory).absoluteFilePath(name));
}

void AnalyticsUploader::uploadFile(const QString& path)
{
    // Checked again for each file, because setUploadUrl can change the address in the middle of a
    // pass and uploadFile can be called directly.
    if (!addressUsable()) {
        ++m_failed;
        emit fileUploaded(QFileInfo(path).fileName(), false);
        processNextFile();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "AnalyticsUploader: Failed to open file:" << path;
        ++m_failed;
        emit fileUploaded(QFileInfo(path).fileName(), false);
        processNextFile();
        return;
    }
    const QByteArray body = file.readAll();
    file.close();
    // onUploadFinished deletes whatever this names. One field is enough only while one request is
    // out at a time; a second one would point the delete at the wrong file.
    m_currentPath = path;

    QNetworkRequest request(m_uploadUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The service's certificate is verified (Qt's default peer verification stays on), and a
    // request that does not finish in time fails instead of holding the pass open.
    request.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply* reply = m_network.put(request, body);
    connect(reply, &QNetworkReply::finished, this, &AnalyticsUploader::onUploadFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &AnalyticsUploader::onUploadError);
}

void AnalyticsUploader::onUploadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const QString name = QFileInfo(m_currentPath).fileName();
    // An HTTP status such as 500 also shows up as an error, so that report stays in the folder for
    // a later pass.
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "AnalyticsUploader: Upload failed for" << name << ":" << reply->errorString();
        ++m_failed;
        emit fileUploaded(name, false);
    } else {
        if (QFile::remove(m_currentPath))
            qDebug() << "AnalyticsUploader: Uploaded and deleted:" << name;
        else
            qWarning() << "AnalyticsUploader: Uploaded but failed to delete:" << name;
        ++m_succeeded;
        emit fileUploaded(name, true);
    }
    // The reply is still emitting its signal, so it may only be destroyed after control is back in
    // the event loop.
    reply->deleteLater();
    processNextFile();
}

void AnalyticsUploader::onUploadError(QNetworkReply::NetworkError)
{
    // The finished handler deals with every outcome.
}

bool AnalyticsUploader::isFileOld(const QString& path, int months) const
{
    const QFileInfo info(path);
    // With months = 1, at noon on 15 March the limit is noon on 15 February, and only a file
    // changed before that is old. A missing file is not.
    return info.exists() && info.lastModified() < QDateTime::currentDateTime().addMonths(-months);
}

void AnalyticsUploader::cleanupOldFiles(int months)
{
    if (m_sourceDirectory.isEmpty() || !QFileInfo(m_sourceDirectory).isDir())
        return;
    const QDir folder(m_sourceDirectory);
    int deleted = 0;
    for (const QString& name : reportFiles()) {
        const QString path = folder.absoluteFilePath(name);
        if (isFileOld(path, months) && QFile::remove(path)) {
            qDebug() << "AnalyticsUploader: Deleted old file:" << name;
            ++deleted;
        }
    }
    if (deleted > 0)
        qDebug() << "AnalyticsUploader: Cleaned up" << deleted << "old files";
}

bool AnalyticsUploader::uploadNowBlocking(int timeLimitMs)
{
    if (m_sourceDirectory.isEmpty() || !m_uploadUrl.isValid())
        return true;
    if (!addressUsable())
        return true;
    if (!QFileInfo(m_sourceDirectory).isDir())
        return true;
    const QStringList files = reportFiles();
    if (files.isEmpty()) {
        qDebug() << "AnalyticsUploader: No files to upload (blocking)";
        return true;
    }
    qDebug() << "AnalyticsUploader: Blocking upload of" << files.size() << "files";

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(this, &AnalyticsUploader::uploadComplete, &loop, &QEventLoop::quit);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeLimitMs);
    uploadNow();
    // The pass can be over already, for instance when the clean-up removed the last file or none
    // could be opened. A quit sent before exec has no effect, so entering the loop then would wait
    // out the whole limit.
    if (m_inProgress)
        loop.exec();
    const bool inTime = limit.isActive();
    limit.stop();
    if (inTime)
        qDebug() << "AnalyticsUploader: Blocking upload complete";
    else
        qWarning() << "AnalyticsUploader: Blocking upload timed out";
    return inTime;
}
