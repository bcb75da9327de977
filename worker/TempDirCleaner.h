#pragma once

#include <QDateTime>
#include <QString>

class QFileInfo;

// Removal of images unpacked from PDF files that nobody took back: the server corrects and packs
// them within minutes, so whatever is still there an hour later was left behind by a job that
// failed or a server that went away.
namespace TempDirCleaner {

// Pattern of the unpacked PDF images in the temporary folder.
inline QString unpackedImagePattern() { return QStringLiteral("LmV-DUV*.jpg"); }

// When a file came into being: its birth time where the file system keeps one, else its
// modification time; invalid when neither is known.
QDateTime creationTime(const QDateTime& birthTime, const QDateTime& lastModified);
QDateTime creationTime(const QFileInfo& file);

// Removes every file directly in `folder` (not in its subfolders) that matches the unpacked-image
// pattern and came into being before `cutoff`. A file of unknown age is never removed, and one
// that cannot be removed stays. Returns the number of files removed.
int removeUnpackedImagesOlderThan(const QString& folder, const QDateTime& cutoff);

} // namespace TempDirCleaner
