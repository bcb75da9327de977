#pragma once
// The settings archive: one zip of "settings.xml" (eight server settings and the channels),
// "channels.xml" (the same channels) and "presets/" (the user preset folder). Export writes a new
// archive beside the chosen path and renames it over, so an old archive of that name neither
// keeps stale members nor is lost when the zip tool fails. Import works in two halves: unpack()
// checks everything in a private folder while nothing else changes (the tool succeeded, no link
// and no path outside the folder, "settings.xml" or "channels.xml" readable, every channel in them
// read whole and named, the new preset folder prepared beside the old); only then does the caller
// remove its channels and apply().

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class Channel;
class PresetLookup;

// A folder in the temporary folder that only this user can enter, removed with everything in it
// when it goes. The unzip tool writes member names as the archive holds them, and a name that is
// not UTF-8 has no QString that names it: the folder is made and removed by descriptors and byte
// paths, so that nothing an archive brings (the channels' cloud keys among it) stays behind.
class PrivateFolder
{
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const;
    // The path, under this folder, of the first entry whose name is not UTF-8; empty when none.
    QByteArray firstNameNotUtf8() const;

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
    bool checkTree();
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
