#include "presets/CropPresetFileSystemSynchronizer.h"

#include "presets/CropPresetDirectoryStorage.h"
#include "presets/CropPresetManager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>

CropPresetFileSystemSynchronizer::CropPresetFileSystemSynchronizer(QObject* parent)
    : QObject(parent)
    , m_watchedFolder(cropPresetsLocation())
    , m_watcher(new QFileSystemWatcher(this))
{
    m_watcher->blockSignals(true);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString&) { reloadIfChanged(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) { reloadIfChanged(); });
    m_watchTimer.setSingleShot(true);
    m_muteTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, &CropPresetFileSystemSynchronizer::startWatching);
    connect(&m_muteTimer, &QTimer::timeout, this, &CropPresetFileSystemSynchronizer::endMute);
    addWatchedPresetFiles();
}

CropPresetFileSystemSynchronizer::~CropPresetFileSystemSynchronizer() = default;

void CropPresetFileSystemSynchronizer::setWatchedDirectory(const QString& folder)
{
    m_watchedFolder = folder;
    addWatchedPresetFiles();
}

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
    m_watchDelayMs = std::max(0, watchDelayMs);
    m_writeMuteMs = std::max(0, writeMuteMs);
}

void CropPresetFileSystemSynchronizer::addWatchedPresetFiles()
{
    if (!QFileInfo(m_watchedFolder).isDir())
        return;
    const QString folder = QDir(m_watchedFolder).absolutePath();
    QStringList paths;
    if (!m_watcher->directories().contains(folder))
        paths.append(folder);
    const QStringList watched = m_watcher->files();
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!watched.contains(path))
            paths.append(path);
    }
    if (!paths.isEmpty())
        m_watcher->addPaths(paths);
}

void CropPresetFileSystemSynchronizer::loadPresets()
{
    m_snapshot = FolderSnapshot::take(m_watchedFolder);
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
    CropPresetDirectoryLoader loader(m_watchedFolder);
    loader.load();
    QList<QSharedPointer<CropPreset>> user = loader.presets();
    std::stable_sort(user.begin(), user.end(), [](const QSharedPointer<CropPreset>& a, const QSharedPointer<CropPreset>& b) {
        return a->name(QString()) < b->name(QString());
    });
    presets += user;
    m_loading = true;
    emit presetsLoaded(presets);
    m_loading = false;
    addWatchedPresetFiles();
}

void CropPresetFileSystemSynchronizer::savePresets()
{
    if (m_readOnly || m_loading || !m_manager)
        return;
    mute();
    if (!CropPresetDirectorySaver(m_manager->presets()).save(m_watchedFolder))
        qWarning().noquote() << "Crop presets were not all written to" << m_watchedFolder;
    m_snapshot = FolderSnapshot::take(m_watchedFolder);
    addWatchedPresetFiles();
}

void CropPresetFileSystemSynchronizer::deleteCropPreset(QSharedPointer<CropPreset> preset)
{
    if (m_readOnly || m_loading || !preset)
        return;
    mute();
    const QString path = preset->filePath;
    if (!CropPresetDeleter(preset).deletePreset(m_watchedFolder) && !preset->builtIn && QFileInfo::exists(path))
        qWarning().noquote() << "Crop preset file" << path << "could not be deleted";
    m_snapshot = FolderSnapshot::take(m_watchedFolder);
}

void CropPresetFileSystemSynchronizer::watch()
{
    if (m_watching)
        return;
    loadPresets();
    m_watchTimer.start(m_watchDelayMs);
}

void CropPresetFileSystemSynchronizer::stop()
{
    m_watchTimer.stop();
    m_muteTimer.stop();
    if (!m_watching)
        return;
    m_watching = false;
    m_watcher->blockSignals(true);
}

void CropPresetFileSystemSynchronizer::startWatching()
{
    m_watching = true;
    m_watcher->blockSignals(false);
    reloadIfChanged();
}

void CropPresetFileSystemSynchronizer::mute()
{
    m_watcher->blockSignals(true);
    if (m_watching)
        m_muteTimer.start(m_writeMuteMs);
}

void CropPresetFileSystemSynchronizer::endMute()
{
    if (!m_watching)
        return;
    m_watcher->blockSignals(false);
    reloadIfChanged();
}

void CropPresetFileSystemSynchronizer::reloadIfChanged()
{
    if (FolderSnapshot::take(m_watchedFolder) != m_snapshot)
        loadPresets();
    else
        addWatchedPresetFiles();
}
