/*
 * Deletes the files directly in one folder that match the unpacked-image pattern and were created
 * before a cutoff, counting the deletions that succeeded.
 */
#include "TempDirCleaner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TempDirCleaner {

QDateTime creationTime(const QDateTime& birthTime, const QDateTime& lastModified)
{
    return birthTime.isValid() ? birthTime : lastModified;
}

QDateTime creationTime(const QFileInfo& file)
{
    return creationTime(file.birthTime(), file.lastModified());
}

int removeUnpackedImagesOlderThan(const QString& folder, const QDateTime& cutoff)
{
    int removed = 0;
    // Name filters ignore case unless CaseSensitive is given.
    const QFileInfoList files = QDir(folder).entryInfoList({unpackedImagePattern()},
                                                           QDir::Files | QDir::CaseSensitive);
    for (const QFileInfo& file : files) {
        const QDateTime created = creationTime(file);
        // A file dated exactly at the cutoff stays.
        if (!created.isValid() || created >= cutoff)
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

} // namespace TempDirCleaner
