/*
 * Records identity, size and modification time of a folder's files, so that two moments can be
 * compared without reading any content.
 */
#include "presets/FolderSnapshot.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

FolderSnapshot FolderSnapshot::take(const QString& folder, const QString& suffix)
{
    FolderSnapshot snapshot;
    const QDir dir(folder);
    if (!dir.exists())
        return snapshot;
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!suffix.isEmpty() && !name.endsWith(suffix))
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0)
            continue; // gone between the listing and now: absent from the snapshot
        Stamp stamp;
        // A file replaced by renaming another over it normally gets a new inode, which reveals the
        // change even if size and time are equal.
        stamp.inode = static_cast<std::uint64_t>(st.st_ino);
        stamp.size = static_cast<std::int64_t>(st.st_size);
        stamp.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        stamp.nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        snapshot.m_files.insert(name, stamp);
    }
    return snapshot;
}
