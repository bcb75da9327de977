#pragma once
// A hot-folder channel named "Hot" over the folders in/, out/, rejected/ and originals/ of a test's
// temporary folder, made here; the caller owns it.
#include "channels/WatchChannel.h"

#include <QDir>
#include <QTemporaryDir>

inline WatchChannel* hotFolderChannel(const QTemporaryDir& dir)
{
    auto* hot = new WatchChannel;
    hot->setName(QStringLiteral("Hot"));
    for (const char* folder : {"in", "out", "rejected", "originals"})
        QDir().mkpath(dir.filePath(QLatin1String(folder)));
    hot->setWatchedDirectory(dir.filePath(QStringLiteral("in")));
    hot->setOutputDirectory(dir.filePath(QStringLiteral("out")));
    hot->setRejectedDirectory(dir.filePath(QStringLiteral("rejected")));
    hot->setOriginalFilesDirectory(dir.filePath(QStringLiteral("originals")));
    return hot;
}
