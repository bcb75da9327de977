/*
 * Finds, applies and stores the preset files of one editing tool, and turns file system notices
 * into signals. A name is resolved to a path, getPreset lays the file's values over a copy of the
 * panel's, and readPreset hands the result back to the panel. Writing goes the other way, from the
 * panel through a fresh preset into a file. The watcher's set of followed files is the state that
 * decides what counts as new, so the two notice handlers both keep it up to date.
 */
#include "presets/ToolPresetManager.h"

#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "presets/FolderWatch.h"
#include "presets/PresetFileNameSanitizer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Everything before the first full stop.
QString baseNameOf(const QString& path) { return QFileInfo(path).baseName(); }

// A built-in file's name as shown: the base name without the sort prefix ("2_Deep Blues" ->
// "Deep Blues"); a base name without "_" stays whole.
QString presetNameOf(const QString& path)
{
    const QString base = baseNameOf(path);
    // The first underscore ends the prefix and later ones belong to the name: "1_Black_White" has
    // it at index 1, so the text from index 2, "Black_White", is shown.
    const int underscore = base.indexOf(QLatin1Char('_'));
    return underscore < 0 ? base : base.mid(underscore + 1);
}

} // namespace

// The fill object is kept by address and not owned, so it must outlive the manager. The watcher is
// a child object and is destroyed with the manager.
ToolPresetManager::ToolPresetManager(ToolWidgetType type, const QString& presetDirectory,
    const QString& presetFileExtension, LMVParamsFill& fill, QObject* parent)
    : QObject(parent)
    , m_type(type)
    , m_presetDirectory(presetDirectory)
    , m_presetFileExtension(presetFileExtension)
    , m_fill(&fill)
    , m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &ToolPresetManager::onFileChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &ToolPresetManager::onDirectoryChanged);
    initWatcher();
}

QList<QStringList> ToolPresetManager::getBuiltInPresetFileNames() const
{
    QList<QStringList> groups;
    // The root already ends in a slash, so the tool folder is joined without one.
    const QString folder = builtInFolder() + m_presetDirectory;
    const QStringList subFolders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subFolders) {
        const QStringList names = getPresetFileNames(folder + QLatin1Char('/') + sub);
        // An empty sub-folder adds no list, so a position in the result is not the position of a
        // sub-folder. With folders A, B and C and nothing in B, C's names are at index 1.
        if (!names.isEmpty())
            groups.append(names);
    }
    const QStringList loose = getPresetFileNames(folder);
    if (!loose.isEmpty())
        groups.append(loose);
    return groups;
}

QStringList ToolPresetManager::getPresetFileNames(const QString& folder) const
{
    QStringList names;
    // Sorting is done on the file names as text, before the prefix is taken off, so "10_Dawn"
    // comes ahead of "2_Dusk" and the returned names need not be in alphabetical order.
    for (const QString& file : QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        names.append(presetNameOf(file));
    return names;
}

QStringList ToolPresetManager::getUserDefinedPresetFileNames() const
{
    QStringList names;
    QDirIterator it(userDefinedPresetDirectoryPath(), QDir::Files);
    while (it.hasNext())
        names.append(baseNameOf(it.next()));
    return names;
}

QString ToolPresetManager::userDefinedPresetDirectoryPath() const
{
    return Environment::presetsLocation() + m_presetDirectory;
}

// The name goes in unchanged and the file need not exist. Cleaning the name is left to the caller,
// as savePreset does.
QString ToolPresetManager::userDefinedPresetPath(const QString& name) const
{
    return userDefinedPresetDirectoryPath() + QLatin1Char('/') + name + QLatin1Char('.') + m_presetFileExtension;
}

QString ToolPresetManager::getPresetPath(const QString& name, ToolPresetType type) const
{
    if (type != BuiltInToolPreset)
        return userDefinedPresetPath(name);
    // The sort prefix and the whole name must match: "Blues" is not "2_Deep Blues".
    const QString suffix = QLatin1Char('.') + m_presetFileExtension;
    QDirIterator it(builtInFolder() + m_presetDirectory, QDir::Files, QDirIterator::Subdirectories);
    // The search covers the whole tree below the tool folder. When two groups hold the same name,
    // the first file met wins.
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix, Qt::CaseInsensitive) && presetNameOf(path).compare(name, Qt::CaseInsensitive) == 0)
            return path;
    }
    return QString();
}

// getPresetName and paramsEqual resolve names here, so for them a built-in preset hides a user
// preset of the same name.
QString ToolPresetManager::getPresetPath(const QString& name) const
{
    const QString builtIn = getPresetPath(name, BuiltInToolPreset);
    return builtIn.isEmpty() ? getPresetPath(name, UserDefinedToolPreset) : builtIn;
}

QSharedPointer<ToolPreset> ToolPresetManager::getPreset(const QString& path) const
{
    QFile file(path);
    // The path is empty when getPresetPath found no built-in file, and that ends here as a null
    // preset, like a file that cannot be opened.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QSharedPointer<ToolPreset>();
    QSharedPointer<ToolPreset> preset = ToolPreset::create(m_type);
    if (!preset)
        return preset;
    // Values the file does not name keep the panel's.
    m_fill->fillParams(preset->paramsStack());
    QXmlStreamReader reader(&file);
    preset->read(reader);
    // A preset without any name takes the file's base name, so there is something to show.
    if (preset->getNames().isEmpty())
        preset->getNames().insert(QStringLiteral("user"), baseNameOf(path));
    return preset;
}

QString ToolPresetManager::getPresetName(const QString& name) const
{
    const QSharedPointer<ToolPreset> preset = getPreset(getPresetPath(name));
    return preset ? preset->name(QString()) : QString();
}

// The type is passed on, so a user preset that shares a built-in's name can still be applied.
void ToolPresetManager::activatePreset(const QString& name, ToolPresetType type)
{
    readPreset(getPresetPath(name, type));
}

void ToolPresetManager::readPreset(const QString& path)
{
    const QSharedPointer<ToolPreset> preset = getPreset(path);
    if (!preset)
        return;
    // getPreset started from the panel's own values, so handing back the whole stack changes just
    // what the file named.
    m_fill->readParams(preset->paramsStack());
    // The fill interface is not a QObject, hence the cast across to the panel's other base; a
    // panel without that base gets the values but no call. The method is looked up by name at run
    // time, so it must be invokable as changed(bool). The direct call finishes before readPreset
    // returns.
    if (auto* panel = dynamic_cast<QObject*>(m_fill))
        QMetaObject::invokeMethod(panel, "changed", Qt::DirectConnection, Q_ARG(bool, false));
}

void ToolPresetManager::savePreset(const QString& name)
{
    const QString path = userDefinedPresetPath(PresetFileNameSanitizer::sanitizeFileName(name));
    // The folder must exist before writing, because QSaveFile puts its temporary file there and
    // creates no folders.
    if (!FileUtils::mkdirForFile(path)) {
        qWarning().noquote() << "Tool preset folder for" << path << "cannot be created";
        return;
    }
    writePreset(path);
    // A folder made just now is followed from here on, so the file is announced.
    initWatcher();
}

bool ToolPresetManager::writePreset(const QString& path)
{
    QSharedPointer<ToolPreset> preset = ToolPreset::create(m_type);
    if (!preset)
        return false;
    m_fill->fillParams(preset->paramsStack());
    // The stored name follows the target file, so an exported preset is named after the file
    // chosen for it.
    preset->getNames().insert(QStringLiteral("user"), baseNameOf(path));
    // Another program may read the file at any moment: it is replaced whole or not at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "Tool preset" << path << "cannot be written:" << file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    preset->write(writer);
    // After a writer error commit is not reached, and the destructor of QSaveFile throws the
    // temporary file away, so an existing preset keeps its old content.
    if (writer.hasError() || !file.commit()) {
        qWarning().noquote() << "Tool preset" << path << "could not be written:" << file.errorString();
        return false;
    }
    return true;
}

// A missing file is passed over silently. No signal is sent from here: presetRemoved follows when
// the watcher reports the loss of a followed file.
void ToolPresetManager::deletePreset(const QString& name)
{
    const QString path = userDefinedPresetPath(name);
    if (QFile::exists(path) && !QFile::remove(path))
        qWarning().noquote() << "Tool preset" << path << "could not be deleted";
}

// Unlike savePreset, this creates no folder and leaves the name as given.
void ToolPresetManager::exportPreset(const QString& path) { writePreset(path); }

// The file is applied to the panel; no copy of it is put into the user folder.
void ToolPresetManager::importPreset(const QString& path) { readPreset(path); }

// Values the file does not name come from the panel, so the panel's current state takes part in
// the comparison. A preset that cannot be opened equals nothing.
bool ToolPresetManager::paramsEqual(const QString& name, const QLMVParams* params) const
{
    const QSharedPointer<ToolPreset> preset = getPreset(getPresetPath(name));
    return preset && preset->paramsEqual(params);
}

void ToolPresetManager::initWatcher() { watchFolderAndFiles(m_watcher, userDefinedPresetDirectoryPath()); }

bool ToolPresetManager::isPresetFile(const QString& path) const
{
    // Temporary files of a write in progress (ours or another program's) are no presets.
    return path.endsWith(QLatin1Char('.') + m_presetFileExtension, Qt::CaseInsensitive);
}

// The watcher sends the same notice for a change and for a deletion, so whether the file still
// exists decides between presetUpdated and presetRemoved.
void ToolPresetManager::onFileChanged(const QString& path)
{
    if (!isPresetFile(path))
        return;
    if (QFileInfo::exists(path)) {
        // A file replaced by a rename is a new file to the system: follow it again.
        if (!m_watcher->files().contains(path))
            m_watcher->addPath(path);
        emit presetUpdated(baseNameOf(path));
    } else {
        emit presetRemoved(baseNameOf(path));
    }
}

void ToolPresetManager::onDirectoryChanged(const QString& path)
{
    // Every file that is new to the watcher is announced, however many came at once.
    const QStringList watched = m_watcher->files();
    QDirIterator it(path, QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        // With a and b followed and a, b, c and d in the folder, c and d are announced. Files that
        // have gone are not looked for here; onFileChanged reports them.
        if (watched.contains(file) || !isPresetFile(file))
            continue;
        // Following the file before the signal keeps a later notice for the folder from announcing
        // it twice.
        m_watcher->addPath(file);
        emit presetAdded(baseNameOf(file));
    }
}
