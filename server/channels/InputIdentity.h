#pragma once
// A job's input as the file system names it when the job is handed to a worker: a file put at
// the input's path while the job ran (a new copy moved over it, a rewrite in place) is another
// file, which the end of the job must not treat as the one that was corrected.

#include <QFile>
#include <QString>

#include <sys/stat.h>

struct InputIdentity
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // The inode's change time: a writer can put the modification time back after a rewrite of the
    // same size, never this one.
    qint64 changedNs = 0;
    mode_t mode = 0;   // permission bits; not part of what makes two identities equal

    static InputIdentity of(const struct stat& st)
    {
        return {true, st.st_dev, st.st_ino, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, mode_t(st.st_mode & 07777)};
    }
    // What `path` names now; a link is itself unless `followLinks`. Unknown when nothing is there.
    static InputIdentity at(const QString& path, bool followLinks)
    {
        struct stat st;
        const QByteArray name = QFile::encodeName(path);
        if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
            return {};
        return of(st);
    }

    // The same file, whatever was written into it since.
    bool sameFile(const InputIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    // The same file, of the same size and modification time: what a writer's tools show.
    bool sameStamp(const InputIdentity& other) const
    {
        return known == other.known && device == other.device && inode == other.inode && size == other.size
            && modifiedNs == other.modifiedNs;
    }
    // Nothing written to the file since, its attributes and names included.
    bool operator==(const InputIdentity& other) const { return sameStamp(other) && changedNs == other.changedNs; }
    bool operator!=(const InputIdentity& other) const { return !(*this == other); }
};
