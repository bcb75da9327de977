#pragma once

#include <QString>

#include <functional>

// Static file operations shared by the server, the worker and fr-remote. They favour getting a
// file where it belongs over failing early: a refused rename is retried and falls back to a copy.
// Nothing throws; every failure is a false result and a warning in the Qt message log whose text
// begins with the operation's qualified name. An existing destination is only ever replaced by an
// atomic rename once the new content is complete beside it, so a failed operation never loses the
// file that was there.
class FileUtils
{
public:
    // Copies a file and checks the copy's size. Never overwrites: fails when the destination exists.
    static bool robustCopy(const QString& source, const QString& destination);

    // Moves a file onto the destination, replacing an existing one, in up to 5 attempts 1000 ms
    // apart. Across file systems the file is copied beside the destination and renamed over it,
    // then the source is removed (true even when only that removal fails, with a warning), unless
    // another file has taken its path meanwhile: that one stays.
    // On a thread that must not wait (setRetryPausesOnThisThread(false)) there is one attempt
    // only, and its caller tries again later by a timer of its own. Each refused attempt is a
    // warning that gives the system's reason.
    static bool forceRename(QString source, QString destination);
    // Whether forceRename may pause between its attempts on the calling thread (it may, unless
    // told otherwise): the server's main thread serves every channel, and a pause there would
    // hold all of them for every move that fails.
    static void setRetryPausesOnThisThread(bool allowed);
    // Run between the copy across file systems and the source's removal (keepCopy: after its copy).
    static void setAfterCopyForTesting(std::function<void()> hook);
    // Runs that hook; for the copies made elsewhere than here.
    static void runAfterCopyForTesting();

    // Creates the destination's folder, then forceRename. A folder created here is removed again
    // when the move fails and it is empty; a folder that existed before is never removed.
    static bool forcedMoveFile(QString source, QString destination);

    // A second name for the file at `source`, which stays where it is: a hard link where both lie
    // on one file system, else a whole copy put in place by a rename (never a part under that
    // name). Fails, creating nothing, when `destination` exists. Creates the destination's folder.
    static bool keepCopy(QString source, QString destination);

    static bool mkdirForFile(QString filePath);
    static QString relativePath(QString base, QString path);

    // Copies the folder tree `source` as destination/<name of source>.
    static bool copyDir(QString source, QString destination, bool overwrite, bool stopOnError);
    // Copies the contents of `source` into `destination`, replacing files of the same names.
    static bool copyDirContents(QString source, QString destination);
    // Copies a file or a folder tree into the folder `destination`, replacing nothing.
    static bool cp(QString source, QString destination);

    static bool directoryContains(QString parent, QString child);
    // The absolute, clean path with symbolic links resolved as far as it exists: a path yet to be
    // created is its deepest existing folder's canonical path followed by the missing components.
    static QString resolvedPath(const QString& path);
    static QString expandHome(QString path);
    static bool touchFile(QString filePath);

    // Archive through Debian's zip and unzip programs, run with argument lists (no shell), each
    // bounded by 30000 ms. A new archive is its owner's alone (0600) whatever the umask: the
    // archives the system writes hold the channels with their cloud keys.
    static bool zip(QString folder, QString zipPath);
    static bool unzip(QString zipPath, QString folder);

    static QString pathForPowerShell(QString path);
    static void resetAclInheritance(const QString& path);

    // Pause between two attempts of forceRename, in milliseconds.
    static constexpr int RetryPauseMs = 1000;
    static constexpr int RenameAttempts = 5;
    static constexpr int ToolTimeoutMs = 30000;
};
