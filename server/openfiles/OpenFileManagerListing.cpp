// The two folder listings of the open-file manager that the job manifest reader also uses.
#include "openfiles/OpenFileManager.h"

#include "environment/Environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

// The order is whatever the file system yields; a caller that needs a sorted list must sort it.
// Linked folders are not entered, even with `recursive`.
QStringList OpenFileManager::getFilesFromPath(const QString& folder, bool recursive)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        files << it.fileInfo().absoluteFilePath();
    }
    return files;
}

QStringList OpenFileManager::supportedFileList(const QStringList& paths)
{
    QStringList supported;
    for (const QString& path : paths) {
        // Only the name is tested, so the file need not exist; the suffix is the text after the
        // last dot, "gz" for "a.tar.gz".
        if (Environment::isSupportedExtension(QFileInfo(path).suffix()))
            supported << path;
    }
    return supported;
}
