#include "shell/SettingsArchive.h"

#include "channels/Channel.h"
#include "channels/ChannelFile.h"
#include "environment/Environment.h"
#include "fileutils/FileUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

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

// Reads a whole XML file; true when it is well formed and its first element is `root`.
bool readsAsXml(const QString& path, const QString& root)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader reader(&file);
    bool rootSeen = false;
    bool first = true;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && first) {
            rootSeen = reader.name() == root;
            first = false;
        }
    }
    return !reader.hasError() && rootSeen;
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

SettingsArchive::SettingsArchive()
    : m_dir(std::make_unique<QTemporaryDir>())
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
    m_unpacked = m_dir->filePath(QStringLiteral("unpacked"));
    if (!QDir().mkpath(m_unpacked)) {
        m_error = QStringLiteral("the archive cannot be unpacked");
        return false;
    }
    if (!FileUtils::unzip(zipPath, m_unpacked)) {
        m_error = QStringLiteral("the file could not be unpacked as a zip archive");
        return false;
    }
    if (!checkTree())
        return false;
    m_settingsReadable = readsAsXml(m_unpacked + QStringLiteral("/settings.xml"), QStringLiteral("export"));
    m_channelsReadable = readsAsXml(m_unpacked + QStringLiteral("/channels.xml"), QStringLiteral("channels"));
    if (!m_settingsReadable && !m_channelsReadable) {
        m_error = QStringLiteral("the archive holds neither a readable settings.xml nor a readable channels.xml");
        return false;
    }
    if (!checkChannels())
        return false;
    return prepareNewPresets();
}

bool SettingsArchive::checkTree()
{
    // The unzip tool restores symbolic links, and the folder copies follow them: a member that is a
    // link could bring any folder of the machine into the presets. Nothing but plain files and
    // folders inside the private folder is accepted.
    const QString root = QFileInfo(m_unpacked).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(m_unpacked, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            m_error = QStringLiteral("the archive holds a link (%1)").arg(info.fileName());
            return false;
        }
        if (!(info.isFile() || info.isDir()) || !info.canonicalFilePath().startsWith(root)) {
            m_error = QStringLiteral("the archive holds an entry outside its folder (%1)").arg(info.fileName());
            return false;
        }
    }
    return true;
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
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("export"))
            continue;   // its children come next
        if (reader.name() == QLatin1String("settings")) {
            while (reader.readNextStartElement()) {
                const QString key = reader.name().toString();
                if (!settingKeys().contains(key)) {
                    reader.skipCurrentElement();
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
            reader.skipCurrentElement();
        }
    }
    // A setting holding an element instead of its text stops the reader as damage does.
    if (damage && damage->isEmpty() && reader.hasError()) {
        QString why = reader.errorString();
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);   // quoted inside a sentence
        *damage = QStringLiteral("the file is damaged (line %1: %2)").arg(reader.lineNumber()).arg(why);
    }
    return channels;
}
