#include "shell/SettingsArchive.h"

#include "channels/Channel.h"
#include "channels/ChannelFile.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "shell/ZipUnpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>
#include <QXmlStreamReader>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtDebug>

#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const SettingsArchive::DefaultFileName = "LumivoFRSettings.zip";

namespace {

enum class Kind { Text, Integer, Boolean };

Kind kindOf(const QString& key)
{
    if (key == QLatin1String("channelDefaultPath"))
        return Kind::Text;
    if (key == QLatin1String("loggerLevel") || key == QLatin1String("workerCount")
        || key == QLatin1String("RemoteListeningPort"))
        return Kind::Integer;
    return Kind::Boolean;
}

// The text a setting is written with: booleans as "true"/"false" where the archive reads them so.
QString exportedText(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("limitWorkers") || key == QLatin1String("RemoteEnabled"))
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QString damageText(const QXmlStreamReader& reader)
{
    QString why = reader.errorString();
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);   // quoted inside a sentence
    return QStringLiteral("the file is damaged (line %1: %2)").arg(reader.lineNumber()).arg(why);
}

// Reads a whole XML file; true when it is well formed and its first element is `root`. `damage`,
// when given, says why a file that is there is not well formed (cut short, or nested deeper than
// the channels' readers take).
bool readsAsXml(const QString& path, const QString& root, QString* damage = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader reader(&file);
    const bool hasElement = reader.readNextStartElement();
    const bool rootSeen = hasElement && reader.name() == root;
    if (hasElement)
        ChannelFile::skipElement(reader);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError() && damage)
        *damage = damageText(reader);
    return !reader.hasError() && rootSeen;
}

// Names of the entries of an open folder, read before any is changed.
QList<QByteArray> namesIn(int folder)
{
    QList<QByteArray> names;
    const int own = dup(folder);
    DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            close(own);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    closedir(dir);
    return names;
}

int openFolderIn(int parent, const QByteArray& name)
{
    return openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes everything inside the open folder. Folders an archive restored without access are
// opened up first; links are removed, never followed.
void removeContents(int folder)
{
    for (const QByteArray& name : namesIn(folder)) {
        struct stat info;
        if (fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            fchmodat(folder, name.constData(), S_IRWXU, 0);
            const int inner = openFolderIn(folder, name);
            if (inner >= 0) {
                removeContents(inner);
                close(inner);
            }
            unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            unlinkat(folder, name.constData(), 0);
        }
    }
}

QString sharedFolder()
{
    // The preset folder ends with a separator; its parent is the shared folder.
    return QFileInfo(QDir::cleanPath(Environment::presetsLocation())).absolutePath();
}

QString presetFolder() { return QDir::cleanPath(Environment::presetsLocation()); }

QString uniqueSibling(const QString& base, const char* what)
{
    return base + QStringLiteral(".") + QLatin1String(what) + QStringLiteral("-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

} // namespace

const QStringList& SettingsArchive::settingKeys()
{
    static const QStringList keys{
        QStringLiteral("channelDefaultPath"), QStringLiteral("loggerLevel"), QStringLiteral("loggerEnabled"),
        QStringLiteral("limitWorkers"),       QStringLiteral("ShowSettingsTool"), QStringLiteral("workerCount"),
        QStringLiteral("RemoteListeningPort"), QStringLiteral("RemoteEnabled"),
    };
    return keys;
}

bool SettingsArchive::write(const QString& zipPath, const QList<Channel*>& channels, QString* error)
{
    auto fail = [error](const QString& why) {
        qWarning().noquote() << why;
        if (error)
            *error = why;
        return false;
    };
    // Said first, in the user's terms; the zip tool's failure would not say why.
    const QString folder = QFileInfo(zipPath).absolutePath();
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("The folder %1 does not exist").arg(folder));
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("Failed to create temporary directory for export"));

    QFile settingsFile(dir.filePath(QStringLiteral("settings.xml")));
    if (!settingsFile.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(QStringLiteral("Failed to create settings.xml file"));
    QXmlStreamWriter writer(&settingsFile);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("export"));
    writer.writeStartElement(QStringLiteral("settings"));
    QSettings settings;
    for (const QString& key : settingKeys()) {
        if (settings.contains(key))
            writer.writeTextElement(key, exportedText(key, settings.value(key)));
    }
    writer.writeEndElement();
    if (settings.allKeys().size() >= 9)
        qWarning() << "Probably missing keys detected in export.";
    ChannelFile file;
    file.setChannels(channels);
    file.saveXml(writer);   // closes the document
    settingsFile.close();
    if (settingsFile.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Failed to write settings.xml file"));

    QString why;
    if (!file.save(dir.filePath(QStringLiteral("channels.xml")), &why))
        return fail(QStringLiteral("Failed to write channels.xml file: %1").arg(why));
    if (QFileInfo(presetFolder()).isDir()
        && !FileUtils::copyDir(presetFolder(), dir.path(), true, true))
        return fail(QStringLiteral("Failed to copy the presets into the export"));

    // A new archive beside the chosen one, renamed over it once whole: the zip tool would add to
    // an archive that exists and keep members that are gone from the presets.
    const QString fresh = uniqueSibling(zipPath, "new") + QStringLiteral(".zip");
    if (!FileUtils::zip(dir.path(), fresh)) {
        QFile::remove(fresh);
        return fail(QStringLiteral("Failed to write the settings archive %1").arg(zipPath));
    }
    if (!FileUtils::forceRename(fresh, zipPath)) {
        QFile::remove(fresh);
        return fail(QStringLiteral("Failed to move the settings archive to %1").arg(zipPath));
    }
    return true;
}

PrivateFolder::PrivateFolder()
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/LumivoFRSettings-XXXXXX";
    if (mkdtemp(pattern.data()))   // 0700
        m_path = pattern;
}

PrivateFolder::~PrivateFolder()
{
    if (m_path.isEmpty())
        return;
    const int folder = open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        removeContents(folder);
        close(folder);
    }
    if (rmdir(m_path.constData()) != 0)
        qWarning().noquote() << "The temporary folder" << QFile::decodeName(m_path) << "could not be removed whole";
}

QString PrivateFolder::path() const { return QFile::decodeName(m_path); }

SettingsArchive::SettingsArchive()
    : m_dir(std::make_unique<PrivateFolder>())
{
}

SettingsArchive::~SettingsArchive()
{
    // A prepared preset folder that never went into place is not left behind.
    if (!m_newPresets.isEmpty() && QFileInfo(m_newPresets).isDir())
        QDir(m_newPresets).removeRecursively();
}

bool SettingsArchive::isValid() const { return m_dir->isValid(); }

bool SettingsArchive::unpack(const QString& zipPath)
{
    m_error.clear();
    m_unpacked = m_dir->path() + QStringLiteral("/unpacked");
    if (!QDir().mkpath(m_unpacked)) {
        m_error = QStringLiteral("the archive cannot be unpacked");
        return false;
    }
    // The presets are copied by QString paths, which a name that is not UTF-8 has none of; links
    // would be followed by the copies. The unpack refuses both, and stops at its bounds.
    if (!unpackZip(zipPath, m_unpacked, {MaxMemberBytes, MaxUnpackedBytes}, &m_error))
        return false;
    QString settingsDamage;
    QString channelsDamage;
    m_settingsReadable =
        readsAsXml(m_unpacked + QStringLiteral("/settings.xml"), QStringLiteral("export"), &settingsDamage);
    m_channelsReadable =
        readsAsXml(m_unpacked + QStringLiteral("/channels.xml"), QStringLiteral("channels"), &channelsDamage);
    if (!m_settingsReadable && !m_channelsReadable) {
        m_error = QStringLiteral("the archive holds neither a readable settings.xml nor a readable channels.xml");
        return false;
    }
    // A member cut short would drop its settings or channels without a word (a settings.xml that
    // lists no channel beside a cut channels.xml would empty the channel list); the archive is
    // taken whole or not at all.
    if (!settingsDamage.isEmpty()) {
        m_error = QStringLiteral("its settings.xml does not read whole: %1").arg(settingsDamage);
        return false;
    }
    if (!channelsDamage.isEmpty()) {
        m_error = QStringLiteral("its channels.xml does not read whole: %1").arg(channelsDamage);
        return false;
    }
    if (!checkChannels())
        return false;
    return prepareNewPresets();
}

bool SettingsArchive::checkChannels()
{
    // An archive is taken whole or not at all, as a channel file is: a part of a damaged one would
    // drop the channels after the fault and bring one back that only looks right, with default
    // folders and an output mode the user never chose. Both members are read, since apply() falls
    // back on "channels.xml".
    if (m_settingsReadable) {
        QString damage;
        qDeleteAll(readSettingsXml(nullptr, false, &damage));
        if (!damage.isEmpty()) {
            m_error = QStringLiteral("its settings.xml does not read whole: %1").arg(damage);
            return false;
        }
    }
    if (m_channelsReadable) {
        const ChannelFile file = ChannelFile::fromFile(m_unpacked + QStringLiteral("/channels.xml"), nullptr);
        qDeleteAll(file.channels());
        if (!file.error().isEmpty()) {
            m_error = QStringLiteral("its channels.xml does not read whole: %1").arg(file.error());
            return false;
        }
    }
    return true;
}

bool SettingsArchive::prepareNewPresets()
{
    // The new preset folder is made beside the old one (same file system), so that it can take the
    // old one's place by renames alone; an archive without presets empties the folder.
    m_newPresets = uniqueSibling(presetFolder(), "import");
    const QString archived = m_unpacked + QStringLiteral("/presets");
    const bool ok = QFileInfo(archived).isDir() ? FileUtils::copyDirContents(archived, m_newPresets)
                                                 : QDir().mkpath(m_newPresets);
    if (!ok) {
        QDir(m_newPresets).removeRecursively();
        m_newPresets.clear();
        m_error = QStringLiteral("the presets could not be copied into %1").arg(sharedFolder());
        return false;
    }
    return true;
}

bool SettingsArchive::swapPresets()
{
    const QString current = presetFolder();
    const QString old = uniqueSibling(current, "old");
    const bool hadFolder = QFileInfo(current).exists();
    if (hadFolder && !QDir().rename(current, old)) {
        qWarning() << "The preset folder could not be moved aside:" << current;
        return false;
    }
    if (!QDir().rename(m_newPresets, current)) {
        qWarning() << "The imported presets could not be put in place:" << current;
        if (hadFolder)
            QDir().rename(old, current);
        return false;
    }
    m_newPresets.clear();
    if (hadFolder)
        QDir(old).removeRecursively();
    return true;
}

QList<Channel*> SettingsArchive::apply(PresetLookup* presets)
{
    swapPresets();
    QList<Channel*> channels;
    if (m_settingsReadable)
        channels = readSettingsXml(presets, true);
    if (channels.isEmpty() && m_channelsReadable)
        channels = ChannelFile::fromFile(m_unpacked + QStringLiteral("/channels.xml"), presets).channels();
    for (Channel* channel : qAsConst(channels))
        channel->createFolders();
    return channels;
}

QList<Channel*> SettingsArchive::readSettingsXml(PresetLookup* presets, bool storeSettings, QString* damage)
{
    QList<Channel*> channels;
    QFile file(m_unpacked + QStringLiteral("/settings.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return channels;
    QSettings settings;
    QXmlStreamReader reader(&file);
    static const QRegularExpression decimal(QStringLiteral("^[+-]?\\d+$"));
    bool inExport = false;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("export") && !inExport) {
            inExport = true;
            continue;   // its children come next
        }
        if (reader.name() == QLatin1String("settings")) {
            while (reader.readNextStartElement()) {
                const QString key = reader.name().toString();
                if (!settingKeys().contains(key)) {
                    ChannelFile::skipElement(reader);
                    continue;
                }
                const QString text = reader.readElementText();
                if (!storeSettings)
                    continue;
                switch (kindOf(key)) {
                case Kind::Text:
                    settings.setValue(key, text);
                    break;
                case Kind::Integer:
                    if (decimal.match(text).hasMatch())
                        settings.setValue(key, text.toInt());
                    break;
                case Kind::Boolean:
                    settings.setValue(key, text == QLatin1String("true"));
                    break;
                }
            }
        } else if (reader.name() == QLatin1String("channels")) {
            const ChannelFile read = ChannelFile::fromXml(reader, presets);
            channels += read.channels();
            if (damage && damage->isEmpty())
                *damage = read.error();
        } else {
            ChannelFile::skipElement(reader);
        }
    }
    // A setting holding an element instead of its text stops the reader as damage does.
    if (damage && damage->isEmpty() && reader.hasError())
        *damage = damageText(reader);
    return channels;
}
