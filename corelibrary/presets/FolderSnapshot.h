#pragma once
// What a folder's files look like at one moment: name, inode, size and modification time of each
// file directly in it. The folder synchronisers compare snapshots instead of trusting every
// watcher notification: their own writes are recorded, so only changes made by someone else lead
// to a reload, and a change that arrived while the watcher was muted is still found afterwards.

#include <QMap>
#include <QString>

#include <cstdint>

class FolderSnapshot {
public:
    // Files directly in `folder` (hidden ones excluded) whose names end with `suffix` (any file
    // when it is empty). A folder that does not exist gives an empty snapshot.
    static FolderSnapshot take(const QString& folder, const QString& suffix = QString());

    bool operator==(const FolderSnapshot& other) const { return m_files == other.m_files; }
    bool operator!=(const FolderSnapshot& other) const { return !(*this == other); }
    int size() const { return m_files.size(); }

private:
    struct Stamp {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const Stamp& o) const
        {
            return inode == o.inode && size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds;
        }
    };
    QMap<QString, Stamp> m_files;
};
