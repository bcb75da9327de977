/*
 * Connects the preset manager with the folder in both directions. A load reads the built-in files
 * and the folder and passes the list on through presetsLoaded; the manager's signals come back as
 * saves and deletions. The loading flag keeps a load from being answered with a write, and muting
 * plus a fresh snapshot around each own write keeps that write from being taken for a change made
 * elsewhere.
 */
#include "presets/CropPresetFileSystemSynchronizer.h"

#include "presets/CropPresetDirectoryStorage.h"
#include "presets/CropPresetManager.h"
#include "presets/FolderWatch.h"

#include <QDebug>
#include <QFileInfo>

CropPresetFileSystemSynchronizer::CropPresetFileSystemSynchronizer(QObject* parent)
    : QObject(parent)
    , m_watch(new FolderWatch(QString(), this)) // the loader takes every file, whatever its suffix
{
    connect(m_watch, &FolderWatch::changedElsewhere, this, &CropPresetFileSystemSynchronizer::loadPresets);
    m_watch->setFolder(cropPresetsLocation());
}

CropPresetFileSystemSynchronizer::~CropPresetFileSystemSynchronizer() = default;

// Loads nothing; the manager keeps its present list until loadPresets runs.
void CropPresetFileSystemSynchronizer::setWatchedDirectory(const QString& folder) { m_watch->setFolder(folder); }

QString CropPresetFileSystemSynchronizer::watchedDirectory() const { return m_watch->folder(); }

bool CropPresetFileSystemSynchronizer::isWatching() const { return m_watch->isWatching(); }

// Cuts the links to the former manager in both directions before making new ones. It does not
// load, so set the manager before watch() if it is to receive the first list.
void CropPresetFileSystemSynchronizer::setSynchronizedPresetManager(CropPresetManager* manager)
{
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_manager, nullptr);
    }
    m_manager = manager;
    if (!manager)
        return;
    connect(this, &CropPresetFileSystemSynchronizer::presetsLoaded, manager, &CropPresetManager::setPresets);
    connect(manager, &CropPresetManager::presetRemoved, this, &CropPresetFileSystemSynchronizer::deleteCropPreset);
    connect(manager, &CropPresetManager::presetAdded, this, &CropPresetFileSystemSynchronizer::savePresets);
    connect(manager, &CropPresetManager::presetChanged, this, &CropPresetFileSystemSynchronizer::savePresets);
}

void CropPresetFileSystemSynchronizer::setDelays(int watchDelayMs, int writeMuteMs)
{
    m_watch->setDelays(watchDelayMs, writeMuteMs);
}

void CropPresetFileSystemSynchronizer::addWatchedPresetFiles() { m_watch->follow(); }

void CropPresetFileSystemSynchronizer::loadPresets()
{
    // Taken before the files are read: a change made during the reading then differs from the
    // snapshot and is found by a later check.
    m_watch->remember();
    QList<QSharedPointer<CropPreset>> presets;
    for (const QString& path : m_builtInFiles) {
        const QSharedPointer<CropPreset> preset = CropPreset::fromFile(path);
        if (!preset) {
            qWarning().noquote() << "Built-in crop preset" << path << "cannot be read; it is left out";
            continue;
        }
        preset->builtIn = true;
        preset->filePath.clear(); // a resource, not a file of ours
        presets.append(preset);
    }
    CropPresetDirectoryLoader loader(watchedDirectory());
    loader.load();
    QList<QSharedPointer<CropPreset>> user = loader.presets();
    // Orders by display name, character code by character code, so "Z" comes before "a"; equal
    // names keep the loader's order. Built-in presets stay in front, so a lookup by name finds
    // them first.
    std::stable_sort(user.begin(), user.end(), [](const QSharedPointer<CropPreset>& a, const QSharedPointer<CropPreset>& b) {
        return a->name(QString()) < b->name(QString());
    });
    presets += user;
    // Slots that run during this signal may call back into savePresets or deleteCropPreset, which
    // return at once while the flag is set.
    m_loading = true;
    emit presetsLoaded(presets);
    m_loading = false;
}

// Writes the whole list, whichever preset was added or changed. The mute must precede the write
// and the snapshot must follow it.
void CropPresetFileSystemSynchronizer::savePresets()
{
    if (m_readOnly || m_loading || !m_manager)
        return;
    m_watch->mute();
    if (!CropPresetDirectorySaver(m_manager->presets()).save(watchedDirectory()))
        qWarning().noquote() << "Crop presets were not all written to" << watchedDirectory();
    m_watch->remember();
}

void CropPresetFileSystemSynchronizer::deleteCropPreset(QSharedPointer<CropPreset> preset)
{
    if (m_readOnly || m_loading || !preset)
        return;
    m_watch->mute();
    const QString path = preset->filePath;
    // Warns only if the file is still there; a built-in preset or one without a file is no
    // failure.
    if (!CropPresetDeleter(preset).deletePreset(watchedDirectory()) && !preset->builtIn && QFileInfo::exists(path))
        qWarning().noquote() << "Crop preset file" << path << "could not be deleted";
    m_watch->remember();
}

void CropPresetFileSystemSynchronizer::watch()
{
    if (m_watch->isWatching())
        return;
    // Loading first fills the manager without waiting for the start-up delay and provides the
    // snapshot that the first check compares with.
    loadPresets();
    m_watch->start();
}

void CropPresetFileSystemSynchronizer::stop() { m_watch->stop(); }
