#pragma once
// The server names the temporary output of a job after the input file it handed out: the file's
// device, inode, size and modification time. The worker compares them with the file it opens, so
// that a file put at the input's path after the hand-out (moved over it, or a folder on the way
// swapped) is never corrected in the place of the one handed out. An output name that says
// nothing (an older server) is not checked; one that says the server holds no file is refused.
//
// The tag sits between the output's reserved stem and its suffix: "<stem>.in-<device>-<inode>-
// <size>-<nanoseconds>.<suffix>" in lower-case hexadecimal, or "<stem>.in-none.<suffix>".

#include <QString>

#include <sys/types.h>

struct stat;

namespace handedout {

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    static Identity of(const struct stat& st);
    bool operator==(const Identity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const Identity& o) const { return !(*this == o); }
};

// `tempPath` ("<folder>/<stem>[.<earlier tag>][.<suffix>]") named for this hand-out: the earlier
// tag gives way, and `suffix` ends it. `held` is null when the server holds no file.
QString taggedOutputPath(const QString& tempPath, const Identity* held, const QString& suffix);

enum class Said { Nothing, NoFile, File };
// What the output's name says about the input handed out; `held` is filled for Said::File.
Said parseOutputPath(const QString& outputPath, Identity* held);

}  // namespace handedout
