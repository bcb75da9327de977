/*
 * Hands out the paths of a fixed list one by one and counts the results that come back. Handing
 * out and finishing are counted apart: a batch with nothing pending is still unfinished while
 * results are due, so each path taken needs exactly one setResult() call.
 */
#include "channels/MarkChannelTask.h"

#include "fileutils/FileUtils.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

MarkChannelTask::MarkChannelTask(QObject* parent) : QObject(parent), m_queueEntrance(QDateTime::currentDateTime()) {}

MarkChannelTask::~MarkChannelTask() = default;

FileListMarkChannelTask::FileListMarkChannelTask(const QStringList& files, QObject* parent)
    : MarkChannelTask(parent), m_files(files)
{
}

QString FileListMarkChannelTask::takeNextFilePath()
{
    if (m_taken >= m_files.size())
        return QString();
    return m_files.at(m_taken++);
}

void FileListMarkChannelTask::setResult(QString path, Job::Status status)
{
    // Counted before either signal, so a slot on newJobResult already sees the new isFinished().
    // With three files, the third result emits newJobResult, then finished.
    ++m_results;
    emit newJobResult(path, status);
    if (isFinished())
        emit finished();
}

bool FileListMarkChannelTask::writeFinishFile()
{
    if (m_finishedFilePath.isEmpty())
        return false;
    if (!FileUtils::mkdirForFile(m_finishedFilePath))
        return false;
    // O_EXCL refuses any existing name, a link included, so nothing is ever truncated or followed.
    const int fd = ::open(QFile::encodeName(m_finishedFilePath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // EEXIST counts as success, so a repeated call returns true; other errors return false.
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return true;
}
