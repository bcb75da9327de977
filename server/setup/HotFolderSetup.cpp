/*
 * Makes the four working folders under a base folder, then sees to it that the channels file has a
 * channel watching the input one. The file is read whole, searched for that folder and, if none
 * watches it, written back with one more channel. Running it again on the same base therefore adds
 * nothing. Failures come back as text in the result, with ok left false.
 */
#include "HotFolderSetup.h"

#include "channels/ChannelFile.h"
#include "channels/WatchChannel.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <memory>

const char* const HotFolderSetupPresetGroup = "Lumivo Primora";
const char* const HotFolderSetupPresetName = "Natural";

namespace {

// Gives paths one spelling so that they can be compared as text: "/srv/a/../hot/" becomes
// "/srv/hot". A relative path is taken from the current directory, and symbolic links are not
// resolved.
QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Tries the base name, then numbers from 1: with "Hot folder" and "Hot folder 1" taken, it gives
// "Hot folder 2".
QString unusedName(const QList<Channel*>& channels, const QString& base)
{
    QSet<QString> taken;
    for (const Channel* channel : channels)
        taken.insert(channel->name());
    QString name = base;
    for (int n = 1; taken.contains(name); ++n)
        name = base + QStringLiteral(" %1").arg(n);
    return name;
}

} // namespace

HotFolderSetupResult ensureHotFolderChannel(const QString& channelsFile, const QString& baseFolder)
{
    HotFolderSetupResult result;
    const QString base = cleanAbsolute(baseFolder);
    result.inputFolder = base + QStringLiteral("/input");
    result.outputFolder = base + QStringLiteral("/output");
    const QString rejected = base + QStringLiteral("/rejected");
    const QString originals = base + QStringLiteral("/originals");
    for (const QString& folder : {result.inputFolder, result.outputFolder, rejected, originals}) {
        // mkpath() also succeeds when the folder is already there, so a repeated run passes.
        if (!QDir().mkpath(folder)) {
            result.error = QStringLiteral("cannot create the folder '%1'").arg(folder);
            return result;
        }
    }

    // Names of presets are kept as the file has them: this program loads no presets.
    QList<Channel*> channels;
    QString damaged;
    // With no such file yet, the list stays empty and a new file is written below.
    if (QFileInfo(channelsFile).isFile()) {
        const ChannelFile read = ChannelFile::fromFile(channelsFile, nullptr);
        channels = read.channels();
        damaged = read.error();
    }
    struct Owner {
        QList<Channel*>& list;
        ~Owner() { qDeleteAll(list); }
    } owner{channels};
    // Written back, a file read in part would lose the user's channels that did not read: it is
    // left for the server, which keeps a copy of it and says what is wrong.
    if (!damaged.isEmpty()) {
        result.error = QStringLiteral("the channels file '%1' does not read whole (%2); it is left as it is").arg(channelsFile, damaged);
        return result;
    }

    // A stored path is cleaned the same way as the input folder before comparing, and an empty one
    // is skipped, since it would otherwise resolve to the current directory.
    for (Channel* channel : qAsConst(channels)) {
        auto* watch = qobject_cast<WatchChannel*>(channel);
        if (watch && !watch->watchedDirectory().isEmpty() && cleanAbsolute(watch->watchedDirectory()) == result.inputFolder) {
            result.ok = true;
            result.channelName = watch->name();
            return result;
        }
    }

    auto* channel = new WatchChannel();
    channel->setName(unusedName(channels, QStringLiteral("Hot folder")));
    channel->setDescription(QStringLiteral("JPEGs dropped into %1 come out corrected in %2").arg(result.inputFolder, result.outputFolder));
    channel->setWatchedDirectory(result.inputFolder);
    channel->setOutputDirectory(result.outputFolder);
    channel->setRejectedDirectory(rejected);
    channel->setOriginalFilesDirectory(originals);
    channel->setPreserveOriginal(true);
    channel->setUsePreset(true);
    channel->setPreset(QString::fromUtf8(HotFolderSetupPresetGroup), QString::fromUtf8(HotFolderSetupPresetName));
    channel->setAutoStart(true);
    // From here the guard above deletes the new channel too, whether or not the save succeeds.
    channels.append(channel);

    QDir().mkpath(QFileInfo(channelsFile).absolutePath());
    ChannelFile file;
    file.setChannels(channels);
    if (!file.save(channelsFile, &result.error))
        return result;
    result.ok = true;
    result.added = true;
    result.channelName = channel->name();
    return result;
}
