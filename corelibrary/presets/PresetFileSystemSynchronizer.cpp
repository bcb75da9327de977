#include "presets/PresetFileSystemSynchronizer.h"

#include "environment/Environment.h"
#include "presets/PresetDirectoryStorage.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>

#include <algorithm>

PresetFileSystemSynchronizer::PresetFileSystemSynchronizer(QObject* parent)
    : QObject(parent)
    , m_watchedFolder(Environment::presetsLocation())
    , m_watcher(new QFileSystemWatcher(this))
{
    m_watcher->blockSignals(true);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString&) { reloadIfChanged(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PresetFileSystemSynchronizer::onDirectoryChanged);
    m_watchTimer.setSingleShot(true);
    m_muteTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, &PresetFileSystemSynchronizer::startWatching);
    connect(&m_muteTimer, &QTimer::timeout, this, &PresetFileSystemSynchronizer::endMute);
    addWatchedPresetFiles();
}

PresetFileSystemSynchronizer::~PresetFileSystemSynchronizer() = default;

void PresetFileSystemSynchronizer::setSynchronizedPresetManager(PresetManager* manager)
{
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_manager, nullptr);
    }
    m_manager = manager;
    if (!manager)
        return;
    connect(this, &PresetFileSystemSynchronizer::presetsLoaded, manager, &PresetManager::setPresetGroups);
    connect(manager, &PresetManager::presetsAdded, this,
        [this](PresetGroup* group, const QList<QSharedPointer<Preset>>&) { savePresetGroup(group); });
    connect(manager, &PresetManager::presetAboutToBeRemoved, this,
        [this](QSharedPointer<Preset> preset) { m_leftGroup = preset ? preset->group.data() : nullptr; });
    connect(manager, &PresetManager::presetRemoved, this, [this](QSharedPointer<Preset> preset) {
        if (preset && preset->group)
            saveParentPresetGroup(preset);
        else if (m_leftGroup)
            savePresetGroup(m_leftGroup.data());
        m_leftGroup = nullptr;
    });
    connect(manager, &PresetManager::presetAdded, this, &PresetFileSystemSynchronizer::saveParentPresetGroup);
    connect(manager, &PresetManager::presetChanged, this, &PresetFileSystemSynchronizer::saveParentPresetGroup);
    connect(manager, &PresetManager::presetGroupsChanged, this, &PresetFileSystemSynchronizer::savePresetGroups);
    connect(manager, &PresetManager::presetGroupAdded, this,
        [this](PresetGroup* group, int) { savePresetGroup(group); });
    connect(manager, &PresetManager::presetGroupChanged, this, &PresetFileSystemSynchronizer::savePresetGroup);
    connect(manager, &PresetManager::presetGroupAboutToBeRemoved, this, &PresetFileSystemSynchronizer::deleteGroup);
}

QStringList PresetFileSystemSynchronizer::getBuiltInPresetFiles() const
{
    QStringList files = m_builtInFiles;
    if (!m_builtInFolder.isEmpty()) {
        QDirIterator it(m_builtInFolder, QDir::Files);
        while (it.hasNext())
            files.append(it.next());
    }
    return files;
}

void PresetFileSystemSynchronizer::setWatchedDirectory(const QString& folder)
{
    m_watchedFolder = folder;
    addWatchedPresetFiles();
}

void PresetFileSystemSynchronizer::setDelays(int watchDelayMs, int writeMuteMs)
{
    m_watchDelayMs = std::max(0, watchDelayMs);
    m_writeMuteMs = std::max(0, writeMuteMs);
}

void PresetFileSystemSynchronizer::addWatchedPresetFiles()
{
    if (!QFileInfo(m_watchedFolder).isDir())
        return;
    QStringList paths;
    const QString folder = QDir(m_watchedFolder).absolutePath();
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

void PresetFileSystemSynchronizer::appendBuiltInPresetGroups(const QList<PresetGroup*>& source,
    QList<PresetGroup*>& target) const
{
    for (PresetGroup* group : source) {
        group->setReadOnly(true);
        group->setErasable(false);
        for (const QSharedPointer<Preset>& p : group->presets())
            p->readonly = true;
        target.append(group);
    }
}

void PresetFileSystemSynchronizer::appendDirectoryPresetGroups(const QList<PresetGroup*>& source,
    QList<PresetGroup*>& target) const
{
    for (PresetGroup* group : source) {
        group->setErasable(true);
        target.append(group);
    }
}

void PresetFileSystemSynchronizer::loadPresets()
{
    if (!m_manager) {
        qWarning() << "PresetFileSystemSynchronizer::loadPresets: no preset manager is linked; nothing is loaded";
        return;
    }
    // Taken before reading: a change made while the files are read shows at the next check.
    takeSnapshot();

    QList<PresetGroup*> builtIn;
    for (const QString& path : getBuiltInPresetFiles()) {
        if (!path.endsWith(Environment::presetExtension()))
            continue;
        const PresetFile file = PresetFile::fromFile(path, true, true, true);
        if (file.loadedPath().isEmpty())
            qWarning().noquote() << "Built-in preset file" << path << "cannot be read";
        appendBuiltInPresetGroups(file.groups(), builtIn);
    }

    PresetDirectoryLoader loader(m_watchedFolder);
    loader.load();
    QList<PresetGroup*> user;
    appendDirectoryPresetGroups(loader.groups(), user);
    std::stable_sort(user.begin(), user.end(),
        [](const PresetGroup* a, const PresetGroup* b) { return a->name(QString()) < b->name(QString()); });

    QList<PresetGroup*> result = builtIn + user;
    m_loading = true;
    emit presetsLoaded(result);
    m_loading = false;
    setupCurrentCategoryGroup(result);
    // Files that appeared since the last load are followed from now on.
    addWatchedPresetFiles();
}

void PresetFileSystemSynchronizer::setupCurrentCategoryGroup(QList<PresetGroup*>& groups)
{
    if (!m_manager || Environment::aiEngine() == nullptr)
        return;
    auto available = [](const PresetGroup* g) {
        if (g->uuid().isEmpty())
            return false;
        bool ok = false;
        int id = g->uuid().toInt(&ok, 10);
        return Environment::hasModelForSDuid(ok ? id : 0);
    };
    PresetGroup* candidate = nullptr;
    for (PresetGroup* g : groups) {
        if (available(g)) {
            candidate = g;
            break;
        }
    }
    const QString last = QSettings().value(QStringLiteral("lastSdGroupName")).toString();
    if (!last.isEmpty()) {
        PresetGroup* remembered = m_manager->group(last);
        if (remembered && available(remembered)) {
            m_manager->setCategoryPresetGroup(remembered);
            return;
        }
    }
    if (candidate)
        m_manager->setCategoryPresetGroup(candidate);
}

void PresetFileSystemSynchronizer::savePresetGroup(PresetGroup* group)
{
    if (group)
        savePresetGroups({group});
}

void PresetFileSystemSynchronizer::savePresetGroups(const QList<PresetGroup*>& groups)
{
    if (m_readOnly || m_loading || groups.isEmpty())
        return;
    mute();
    PresetDirectorySaver saver(groups);
    if (m_manager) {
        QStringList claimed;
        for (const PresetGroup* g : m_manager->groups()) {
            if (!groups.contains(const_cast<PresetGroup*>(g)) && !g->fileName().isEmpty())
                claimed.append(g->fileName());
        }
        saver.setClaimedPaths(claimed);
    }
    if (!saver.save(m_watchedFolder)) {
        QStringList names;
        for (const PresetGroup* g : groups) {
            if (!g->isReadOnly())
                names.append(g->name(QString()));
        }
        qWarning().noquote() << "Preset groups" << names.join(QStringLiteral(", ")) << "were not all written to"
                             << m_watchedFolder;
    }
    takeSnapshot();
    addWatchedPresetFiles();
}

void PresetFileSystemSynchronizer::saveParentPresetGroup(QSharedPointer<Preset> preset)
{
    if (preset && preset->group)
        savePresetGroup(preset->group.data());
}

void PresetFileSystemSynchronizer::saveAllPresets()
{
    if (m_manager)
        savePresetGroups(m_manager->groups());
}

void PresetFileSystemSynchronizer::deleteGroup(PresetGroup* group)
{
    if (m_readOnly || !group)
        return;
    mute();
    const QString path = group->fileName();
    if (!PresetGroupDeleter(group).deleteGroup(m_watchedFolder) && !group->isReadOnly() && QFile::exists(path))
        qWarning().noquote() << "Preset group" << group->name(QString()) << "could not be taken out of" << path;
    takeSnapshot();
}

void PresetFileSystemSynchronizer::watch()
{
    if (m_watching)
        return;
    loadPresets();
    m_watchTimer.start(m_watchDelayMs);
}

void PresetFileSystemSynchronizer::stop()
{
    m_watchTimer.stop();
    m_muteTimer.stop();
    if (!m_watching)
        return;
    m_watching = false;
    m_watcher->blockSignals(true);
}

void PresetFileSystemSynchronizer::startWatching()
{
    m_watching = true;
    m_watcher->blockSignals(false);
    reloadIfChanged();
}

void PresetFileSystemSynchronizer::mute()
{
    m_watcher->blockSignals(true);
    // Before `watch`'s delay has passed, the end of that delay unmutes.
    if (m_watching)
        m_muteTimer.start(m_writeMuteMs);
}

void PresetFileSystemSynchronizer::endMute()
{
    if (!m_watching)
        return;
    m_watcher->blockSignals(false);
    reloadIfChanged();
}

void PresetFileSystemSynchronizer::onDirectoryChanged(const QString& folder)
{
    Q_UNUSED(folder)
    reloadIfChanged();
}

void PresetFileSystemSynchronizer::reloadIfChanged()
{
    if (FolderSnapshot::take(m_watchedFolder, Environment::presetExtension()) != m_snapshot)
        loadPresets();
    else
        addWatchedPresetFiles();
}

void PresetFileSystemSynchronizer::takeSnapshot()
{
    m_snapshot = FolderSnapshot::take(m_watchedFolder, Environment::presetExtension());
}
