#pragma once
// A file's place under one of a channel's folders (the watched input, the output, the originals
// and the rejected folders), reached without following a symbolic link below that folder.
//
// Whoever may write in a shared folder may put a link there, and the server, often running with
// more rights than that writer, must never read, write, move or remove a file outside the
// channel's folders through it. A place is reached by opening the channel's folder and then each
// folder below it in turn with O_NOFOLLOW; every operation works relative to the last folder
// opened, so that a folder swapped for a link after the walk is not followed either. The channel's
// folders themselves are the user's choice and may be reached through links; a channel holds them
// open from its start (HeldFolders), and its places are reached from those very folders, whatever
// their paths name later.
//
// Failures are values: an invalid place says why, an operation answers false and leaves errno.

#include "channels/InputIdentity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

// A channel's folders as they were when it started, each held open. Whoever may write a folder
// above one of them can put a link or another folder in its place; the channel goes on working in
// the folder it was started with, and sees the swap by its path no longer naming that folder.
class HeldFolders
{
public:
    // Every folder of `folders` that can be opened now (links followed: the user chose them).
    static std::shared_ptr<const HeldFolders> hold(const QStringList& folders);
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    ~HeldFolders();

    // A new descriptor of the held folder whose path is `folder` (cleaned, absolute), or -1.
    int reopen(const QString& folder) const;
    // The first held folder whose path names another folder now (a link or another folder in its
    // place, there or above it); empty when each names its own or nothing.
    QString replaced() const;
    // The first held folder whose path leads elsewhere than it did when held (resolved through its
    // links), such as a link put where it was missing; empty when none.
    QString movedElsewhere() const;

private:
    HeldFolders() = default;
    struct Folder {
        QString path;        // cleaned, absolute
        QString canonical;   // links resolved, when held
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Folder> m_folders;
};

class FolderPlace
{
public:
    enum class Refusal {
        None,
        Link,        // a symbolic link, or something else than a folder, on the way
        Missing,     // a folder on the way does not exist (and was not to be created)
        Failed,      // a folder could not be opened or created
    };

    FolderPlace() = default;
    FolderPlace(const FolderPlace&) = delete;
    FolderPlace& operator=(const FolderPlace&) = delete;
    FolderPlace(FolderPlace&& other) noexcept;
    FolderPlace& operator=(FolderPlace&& other) noexcept;
    ~FolderPlace();

    // `path` below the deepest of `roots` that holds it; a path under none of them has its own
    // folder for root (a file a client named, wherever it lies). Folders missing on the way are
    // created when `createFolders`. A root among `held` is the folder held, not what its path names.
    static FolderPlace reach(const QStringList& roots, const QString& path, bool createFolders, const HeldFolders* held = nullptr);

    bool isValid() const { return m_folder >= 0; }
    Refusal refusal() const { return m_refusal; }
    // Where the walk stopped, for the log: the link or the folder that could not be opened.
    const QString& refusedAt() const { return m_refusedAt; }
    int folder() const { return m_folder; }
    const QByteArray& name() const { return m_name; }
    const QString& path() const { return m_path; }

    // What is at the place now, itself if it is a link; unknown when nothing is there.
    InputIdentity identity() const;

private:
    int m_folder = -1;
    QByteArray m_name;
    QString m_path;
    Refusal m_refusal = Refusal::Failed;
    QString m_refusedAt;
};

namespace infolder {

// The regular file at `place`, opened read-only without following a link or blocking on a FIFO;
// -1 when no regular file is there. `st` receives its status.
int openRegular(const FolderPlace& place, struct stat* st);

// A second name at `to` for the open file `fd`: a hard link to that very file where one file
// system holds both and it still has a name, else a whole copy of its bytes. Creates nothing and
// fails when `to` is taken.
bool keepCopy(int fd, const FolderPlace& to, mode_t mode);

// The bytes of `fd` from its start, written under a hidden name beside `to` and renamed into
// place with `mode` (set on the file before it has the name): a reader never sees a part of them
// under that name. Replaces only the file `over` at `to` (as renameInto does), else fails (errno
// EEXIST) where the name is taken, also by a file that took it a moment before.
bool copyInto(int fd, const FolderPlace& to, mode_t mode, const InputIdentity& over);

// The last step of putting the file named `from` in `at` at `to` in `to`'s folder. Only `over`,
// the file looked at under that name before (unknown: none), is replaced, and only while the name
// still holds that very file; any other file there stays and the step fails with errno EEXIST.
bool renameInto(int at, const char* from, const FolderPlace& to, const InputIdentity& over);

// Renames the file at `from` to `to`, replacing only the file `over` there (as renameInto does,
// else failing with EEXIST where the name is taken). Across file systems the file is copied into
// place first and then removed from `from`, provided `from` still names the file that was copied.
// Whether `from` is left is for the caller to look at.
bool move(const FolderPlace& from, const FolderPlace& to, const InputIdentity& over);

// Run with the place just before a file takes its name there.
void setBeforePlaceForTesting(std::function<void(const FolderPlace&)> hook);

// Removes the entry at `place` (never what a link there points to).
bool remove(const FolderPlace& place);

}  // namespace infolder
