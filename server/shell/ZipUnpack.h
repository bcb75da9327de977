#pragma once
// Unpacks a zip archive within bounds, in this process. Every member is checked from the
// archive's directory before anything is written (its name, its kind, its declared size against
// the bounds, the sum of all sizes), and each is then unpacked only as far as it declared: a
// member whose data would unpack past that stops there. Folders and plain files are all it makes;
// a member that is a link, or whose name leads out of the folder or is not UTF-8, refuses the
// archive.

#include <QString>

struct ZipBounds {
    qint64 memberBytes;   // the most one member may unpack to
    qint64 totalBytes;    // the most all members may unpack to together
};

// Unpacks the archive at `zipPath` into the existing folder `folder`. False, with `error`, when the
// archive is not one to unpack within the bounds; what was written by then stays in the folder
// for the caller to remove.
bool unpackZip(const QString& zipPath, const QString& folder, const ZipBounds& bounds, QString* error);
