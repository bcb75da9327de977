#include "JobTempFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

JobTempFiles::JobTempFiles(const QString& protectedInput)
    : m_protectedInput(protectedInput)
{
}

JobTempFiles::~JobTempFiles()
{
    removeAll();
}

void JobTempFiles::add(const QString& path)
{
    if (path.isEmpty() || sameFile(path, m_protectedInput) || m_paths.contains(path))
        return;
    m_paths.append(path);
}

void JobTempFiles::addPrivate(const QString& path)
{
    if (path.isEmpty() || sameFile(path, m_protectedInput))
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::close(fd);
    add(path);
}

void JobTempFiles::release(const QString& path)
{
    m_paths.removeAll(path);
}

void JobTempFiles::removeAll()
{
    for (const QString& path : qAsConst(m_paths)) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            qWarning("JobTempFiles: cannot remove temporary file '%s'", qPrintable(path));
    }
    m_paths.clear();
}
