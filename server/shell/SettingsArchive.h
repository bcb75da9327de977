#pragma once
// The settings archive: one zip of "settings.xml" (eight server settings and the channels),
// "channels.xml" (the same channels) and "presets/" (the user preset folder). Export writes a new
// archive beside the chosen path and renames it over, so an old archive of that name neither
// keeps stale members nor is lost when the zip tool fails; the archive is its owner's alone, as
// the channels file is, since it holds the channels' cloud keys. Import works in two halves:
// unpack() checks everything in a private folder while nothing else changes (the archive unpacks
// within its bounds, with no link and no path outside the folder, "settings.xml" or
// "channels.xml" readable, neither of them damaged, every channel in them read whole and named,
// the new preset folder prepared beside the old); only then does the caller remove its channels
// and apply().

#include "channels/ChannelFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class Channel;
class PresetLookup;

// A folder in the temporary folder that only this user can enter, removed with everything in it
// when it goes: the folder is made and removed by descriptors and byte paths, so that nothing an
// archive brings (the channels' cloud keys among it) stays behind.
class PrivateFolder
{
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const;

private:
    QByteArray m_path;
};

class SettingsArchive
{
public:
    // The default file name, in the user's home folder.
    static const char* const DefaultFileName;
    // The settings that travel, in the order "settings.xml" lists them.
    static const QStringList& settingKeys();
    // What an archive may unpack to, refused past them: a member as much as the largest channels
    // file read; all members together four times that (settings.xml and channels.xml hold the
    // same channels, and the presets, whose tree takes a few megabytes, get as much again).
    static constexpr qint64 MaxMemberBytes = ChannelFile::MaxFileBytes;
    static constexpr qint64 MaxUnpackedBytes = 4 * ChannelFile::MaxFileBytes;

    // Writes the archive of these channels (their persistent ones), the application's settings and
    // the user preset folder. False, with `error`, when no archive could be written; an archive
    // that was at the path before is then untouched.
    static bool write(const QString& zipPath, const QList<Channel*>& channels, QString* error = nullptr);

    SettingsArchive();
    ~SettingsArchive();

    // The private folder could be made.
    bool isValid() const;
    // Unpacks and checks the archive and prepares the new preset folder. False, with error(),
    // when the archive is not one to import; nothing outside the private folder has changed then.
    bool unpack(const QString& zipPath);
    QString error() const { return m_error; }

    // The second half, after the caller removed its channels: puts the prepared preset folder in
    // place of the old one, stores the settings of "settings.xml" and returns the archive's
    // channels (those of "settings.xml", else those of "channels.xml"), owned by the caller, each
    // with its folders created.
    QList<Channel*> apply(PresetLookup* presets);

private:
    bool checkChannels();
    bool prepareNewPresets();
    bool swapPresets();
    // `damage`, when given, says why the file did not read whole; empty when it did.
    QList<Channel*> readSettingsXml(PresetLookup* presets, bool storeSettings, QString* damage = nullptr);

    std::unique_ptr<PrivateFolder> m_dir;
    QString m_unpacked;
    QString m_newPresets;   // beside the preset folder, ready to be renamed into its place
    bool m_settingsReadable = false;
    bool m_channelsReadable = false;
    QString m_error;
};
