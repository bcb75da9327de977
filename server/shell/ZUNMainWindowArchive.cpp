// The main window's settings archive (export and import of every channel, the user presets and
// eight settings, followed by a restart) and the import of single channels from ".frc" files.

#include "shell/ZUNMainWindow.h"

#include "channels/Channel.h"
#include "channels/ChannelFile.h"
#include "channels/ChannelManager.h"
#include "channels/PresetManagerLookup.h"
#include "channels/WatchChannel.h"
#include "environment/Environment.h"
#include "logging/Logger.h"
#include "presets/PresetFileNameSanitizer.h"
#include "shell/FleetrunMain.h"
#include "shell/SettingsArchive.h"
#include "widgets/FileChooser.h"
#include "widgets/MessageBoxDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

// Moves the channel setup out to files and back in, each time through a file chooser whose empty
// path ends the call with nothing done. A failed export or a refused file is reported both in the
// log and in a message box. Both imports read and judge the whole file before they touch the
// channel manager. The settings import then replaces the held channels and ends the event loop
// with the restart code, while the channel import adds to them, saves at once and keeps running.
// Added channels pass through ensureUniqueChannel, which gives them a free name and fresh folders.
void ZUNMainWindow::exportSettings()
{
    const QString path = FileChooser::getSaveFileName(
        this, tr("Export Settings"), QDir::homePath() + QLatin1Char('/') + QLatin1String(SettingsArchive::DefaultFileName),
        QStringLiteral("*.zip"));
    if (path.isEmpty())
        return;
    QString error;
    if (SettingsArchive::write(path, m_channelManager->channels(), &error))
        return;
    // The two-argument arg fills both places in one pass, so a path that itself contains "%2" is
    // not taken for a placeholder.
    m_logger->frLog(Logger::Level::Error, QStringLiteral("Settings export to '%1' failed: %2 - Err1022").arg(path, error));
    MessageBoxDialog failed(tr("Export Settings"),
                            tr("The settings could not be exported.<br>%1").arg(error.toHtmlEscaped()),
                            {{MessageBoxDialog::Ok, tr("OK")}}, this);
    failed.exec();
}

void ZUNMainWindow::importSettings()
{
    const QString path = FileChooser::getOpenFileName(
        this, tr("Import Saved Settings"),
        QDir::homePath() + QLatin1Char('/') + QLatin1String(SettingsArchive::DefaultFileName), QStringLiteral("*.zip"));
    if (path.isEmpty())
        return;
    MessageBoxDialog confirm(tr("Import Settings"),
                             tr("The current channels and presets will be completely replaced by the contents of the "
                                "export file.<br>This operation cannot be reversed.<br>After importing, Fleetrun will "
                                "restart.<br>Are you sure you want to continue?"),
                             {{MessageBoxDialog::Cancel, tr("No")}, {MessageBoxDialog::Ok, tr("Yes")}}, this);
    // The Yes button carries the Ok type. Any other outcome of the box leaves here, before the
    // archive is opened.
    if (confirm.exec() != QDialog::Accepted || confirm.clickedButtonType() != MessageBoxDialog::Ok)
        return;

    // One archive object is checked, unpacked and later applied, so it has to live until apply has
    // returned.
    SettingsArchive archive;
    if (!archive.isValid()) {
        qWarning() << "Failed to create temporary directory for import";
        return;
    }
    // Everything is checked before anything changes: a bad archive leaves channels, presets and
    // settings as they are, and the server keeps running.
    if (!archive.unpack(path)) {
        qWarning().noquote() << "Settings import refused:" << archive.error() << "-" << path;
        m_logger->frLog(Logger::Level::Error,
                        QStringLiteral("Settings import from '%1' refused: %2 - Err1020").arg(path, archive.error()));
        MessageBoxDialog refused(tr("Import Settings"),
                                 tr("The settings could not be imported: %1.<br>Nothing was changed.")
                                     .arg(archive.error().toHtmlEscaped()),
                                 {{MessageBoxDialog::Ok, tr("OK")}}, this);
        refused.exec();
        return;
    }

    m_channelManager->disableAllChannels();
    // The loop walks a copy, because removeChannel changes the manager's own list while the loop
    // runs.
    const QList<Channel*> held = m_channelManager->channels();
    for (Channel* channel : held)
        m_channelManager->removeChannel(channel);
    // Applied only after the old channels are gone, so the imported names need no comparison with
    // held ones, unlike in importChannel.
    const QList<Channel*> imported = archive.apply(m_presetLookup);
    m_channelManager->appendChannels(imported);
    // The window's destruction saves these channels; the new process reads them.
    QCoreApplication::exit(fleetrun::RestartExitCode);
}

void ZUNMainWindow::importChannel()
{
    const QString path = FileChooser::getOpenFileName(this, tr("Import Channel"), QDir::homePath(), QStringLiteral("*.frc"));
    if (path.isEmpty())
        return;
    const ChannelFile read = ChannelFile::fromFile(path, m_presetLookup);
    QList<Channel*> channels = read.channels();
    // A file is taken whole or not at all: a part of a damaged one would add a channel that only
    // looks right, with default folders the user never chose.
    QString refusal = read.error();
    // A read error takes precedence; this text covers the file that reads without error yet yields
    // nothing to add.
    if (refusal.isEmpty() && channels.isEmpty())
        refusal = QStringLiteral("the file holds no channel");
    if (!refusal.isEmpty()) {
        // The channels belong to this method until appendChannels takes them, and a failed read
        // may still have produced some, so they are deleted before the return.
        qDeleteAll(channels);
        qWarning().noquote() << "Channel import refused:" << refusal << "-" << path;
        m_logger->frLog(Logger::Level::Error,
                        QStringLiteral("Channel import from '%1' refused: %2 - Err1021").arg(path, refusal));
        MessageBoxDialog refused(tr("Import Channel"),
                                 tr("The channel could not be imported: %1.<br>Nothing was changed.")
                                     .arg(refusal.toHtmlEscaped()),
                                 {{MessageBoxDialog::Ok, tr("OK")}}, this);
        refused.exec();
        return;
    }
    // Imports keep within the channel limit, as loading the channels file does.
    const int room = qMax(0, m_channelManager->maxChannelCount() - m_channelManager->channels().size());
    // With a limit of 40 and 38 channels held, room is 2: of five channels read, the first two
    // stay and three are deleted. The lower bound of 0 matters because mid takes a length of -1 as
    // "all the rest".
    if (channels.size() > room) {
        m_logger->frLog(Logger::Level::Error,
                        QStringLiteral("Too many channels found. Keeping the first %1 - Err1001").arg(room));
        qDeleteAll(channels.mid(room));
        channels = channels.mid(0, room);
    }
    QStringList taken;
    // Channels of the same file are not in the manager yet, so their final names are collected in
    // `taken`: two channels called "News" become "News" and "News 2". createFolders comes after
    // ensureUniqueChannel, or it would work on the directories named in the file.
    for (Channel* channel : qAsConst(channels)) {
        ensureUniqueChannel(channel, taken);
        taken << channel->name();
        channel->createFolders();
    }
    m_channelManager->appendChannels(channels);
    // Saved after the append so that the new channels are included; no restart follows here to
    // write them.
    m_channelManager->saveAllChannelsToDisk(Environment::channelsLocation());
}

// Meant for a channel the manager does not hold yet; a held one would find its own name taken and
// be renamed.
void ZUNMainWindow::ensureUniqueChannel(Channel* channel, const QStringList& namesTaken)
{
    const QString read = channel->name();
    QString candidate = read;
    // The number is always added to the name as read. If "Photos" and "Photos 2" are taken, the
    // loop tries "Photos 2", then settles on "Photos 3", not "Photos 2 3".
    for (int counter = 2; m_channelManager->channel(candidate) || namesTaken.contains(candidate); ++counter)
        candidate = QStringLiteral("%1 %2").arg(read).arg(counter);

    QSettings settings;
    const QString base = settings
                             .value(QStringLiteral("channelDefaultPath"),
                                    QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                             .toString();
    // The folder is named through the file-name sanitiser, so a name such as "../x" stays a
    // folder under the base.
    const QString folder = base + QLatin1Char('/') + PresetFileNameSanitizer::sanitizeFileName(candidate);
    channel->setName(candidate);
    channel->setOriginalFilesDirectory(folder + QStringLiteral("/originals"));
    channel->setOutputDirectory(folder + QStringLiteral("/output"));
    channel->setRejectedDirectory(folder + QStringLiteral("/rejected"));
    // The type check is what makes the static_cast valid; other channel types get only the three
    // folders above.
    if (channel->type() == Channel::Type::Watch)
        static_cast<WatchChannel*>(channel)->setWatchedDirectory(folder + QStringLiteral("/input"));
}
