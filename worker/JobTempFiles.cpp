/*
 * Holds the paths to delete on destruction: add and addPrivate list them, and release takes out
 * one whose file must outlive the object.
 */
#include "JobTempFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

bool JobTempFiles::addPrivate(const QString& path)
{
    if (path.isEmpty() || sameFile(path, m_protectedInput))
        return true;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the check for an existing name and the creation one step.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st {};
        // errno is tested before lstat can overwrite it; lstat sees a link itself, so even a
        // dangling one counts as taken.
        return !(errno == EEXIST && ::lstat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode));
    }
    ::close(fd);
    add(path);
    return true;
}

void JobTempFiles::release(const QString& path)
{
    // Matches the exact text listed; another spelling of the path would leave the file to be
    // deleted.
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
