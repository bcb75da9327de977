#include "channels/WatchJob.h"

#include "channels/JobTempOutput.h"
#include "fileutils/FileUtils.h"

#include <QFile>
#include <QFileInfo>

WatchJob::WatchJob(QObject* parent)
{
    setParent(parent);
    m_tempFilePath = jobtemp::reserve();
}

WatchJob::~WatchJob()
{
    if (!m_tempFilePath.isEmpty() && QFileInfo::exists(m_tempFilePath))
        QFile::remove(m_tempFilePath);
}

bool WatchJob::reserveOutput() { return ensureTempOutput(m_tempFilePath, QStringLiteral("Err1214")); }

void WatchJob::addExtensionToTempFile() { jobtemp::appendOutputSuffix(m_tempFilePath, outputFilePath()); }

void WatchJob::toJobAssignmentMessage(JobAssignmentMessage& message)
{
    addExtensionToTempFile();
    jobtemp::fillAssignment(*this, m_tempFilePath, message);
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
    const QString destination = actualOutputFilePath();
    logLine(Logger::Level::Verbose, QStringLiteral("Moving temp to output: '%1' -> '%2' - Msg1216").arg(m_tempFilePath, destination));
    if (!jobtemp::placeOutput(m_tempFilePath, destination)) {
        logLine(Logger::Level::Error,
                QStringLiteral("Failed to move temp to output: '%1' -> '%2'. Temp file preserved for recovery - Err1211")
                    .arg(m_tempFilePath, destination));
        return false;
    }
    if (originalFilePath().isEmpty()) {
        logLine(Logger::Level::Verbose, QStringLiteral("Removing input file: '%1' - Msg1203").arg(inputFilePath()));
        if (!QFile::remove(inputFilePath()))
            logLine(Logger::Level::Error, QStringLiteral("Failed to remove original: '%1' - Err1207").arg(inputFilePath()));
    } else {
        logLine(Logger::Level::Verbose,
                QStringLiteral("Moving input to originals: '%1' -> '%2' - Msg1204").arg(inputFilePath(), originalFilePath()));
        if (!FileUtils::forcedMoveFile(inputFilePath(), originalFilePath()))
            logLine(Logger::Level::Error, QStringLiteral("Failed to move: '%1' to '%2' - Err1208").arg(inputFilePath(), originalFilePath()));
    }
    return true;
}

void WatchJob::doReject()
{
    // The input goes whole to the rejected folder, from where it can be dropped in again: a
    // corrected copy kept for the retry (its move to the output failed) would only fill the
    // temporary folder under a name nobody knows.
    if (!m_tempFilePath.isEmpty())
        QFile::remove(m_tempFilePath);
    if (QFileInfo::exists(inputFilePath())) {
        logLine(Logger::Level::Verbose, QStringLiteral("Rejecting file, moving input to rejected folder: '%1' -> '%2' - Msg1214")
                                            .arg(inputFilePath(), rejectedFilePath()));
        if (!FileUtils::forcedMoveFile(inputFilePath(), rejectedFilePath()))
            logLine(Logger::Level::Error, QStringLiteral("Failed to move:   '%1' to '%2' - Err1206").arg(inputFilePath(), rejectedFilePath()));
    } else {
        logLine(Logger::Level::Verbose,
                QStringLiteral("Skipping rejection of '%1': file no longer exists (transient network entry) - Msg1217").arg(inputFilePath()));
    }
}
