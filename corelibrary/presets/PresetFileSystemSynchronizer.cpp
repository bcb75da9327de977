/*
 * Links a preset manager and a preset folder in both directions. Inbound, a change reported by the
 * folder watch runs loadPresets, which merges built-in and folder groups and hands them over
 * through presetsLoaded. Outbound, the manager's signals end in savePresetGroups or deleteGroup,
 * which mute the watch before touching the disk and let it remember the folder afterwards, so that
 * own writes are not taken for foreign ones. The flag m_loading stops the inbound path from
 * triggering the outbound one.
 */
#include "presets/PresetFileSystemSynchronizer.h"

#include "environment/Environment.h"
#include "presets/PresetDirectoryStorage.h"
#include "presets/FolderWatch.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

PresetFileSystemSynchronizer::PresetFileSystemSynchronizer(QObject* parent)
    : QObject(parent)
    , m_watch(new FolderWatch(Environment::presetExtension(), this))
{
    connect(m_watch, &FolderWatch::changedElsewhere, this, &PresetFileSystemSynchronizer::loadPresets);
    m_watch->setFolder(Environment::presetsLocation());
}

PresetFileSystemSynchronizer::~PresetFileSystemSynchronizer() = default;

void PresetFileSystemSynchronizer::setSynchronizedPresetManager(PresetManager* manager)
{
    // Both directions are cut before relinking. Linking the same manager twice would otherwise
    // double the connections and write each change twice. A null manager just unlinks.
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        disconnect(this, nullptr, m_manager, nullptr);
    }
    m_manager = manager;
    if (!manager)
        return;
    connect(this, &PresetFileSystemSynchronizer::presetsLoaded, manager, &PresetManager::setPresetGroups);
    // The added presets are not looked at: the group is written once as a whole for the batch.
    connect(manager, &PresetManager::presetsAdded, this,
        [this](PresetGroup* group, const QList<QSharedPointer<Preset>>&) { savePresetGroup(group); });
    // PresetGroup::removePresetAt clears the preset's group pointer between its two removal
    // signals, so the group has to be noted at the first one.
    connect(manager, &PresetManager::presetAboutToBeRemoved, this,
        [this](QSharedPointer<Preset> preset) { m_leftGroup = preset ? preset->group.data() : nullptr; });
    // The preset still names its group here if the group lists the same preset a second time;
    // otherwise the group noted before the removal is written.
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
    // Tied to the signal sent before removal, because deleteGroup still needs the group's file
    // name and names.
    connect(manager, &PresetManager::presetGroupAboutToBeRemoved, this, &PresetFileSystemSynchronizer::deleteGroup);
}

QStringList PresetFileSystemSynchronizer::getBuiltInPresetFiles() const
{
    QStringList files = m_builtInFiles;
    if (!m_builtInFolder.isEmpty()) {
        // Without the subdirectory flag the iterator stays in the top folder. It returns files of
        // any suffix, so loadPresets filters them.
        QDirIterator it(m_builtInFolder, QDir::Files);
        while (it.hasNext())
            files.append(it.next());
    }
    return files;
}

void PresetFileSystemSynchronizer::setWatchedDirectory(const QString& folder) { m_watch->setFolder(folder); }

QString PresetFileSystemSynchronizer::watchedDirectory() const { return m_watch->folder(); }

void PresetFileSystemSynchronizer::setDelays(int watchDelayMs, int writeMuteMs)
{
    m_watch->setDelays(watchDelayMs, writeMuteMs);
}

bool PresetFileSystemSynchronizer::isWatching() const { return m_watch->isWatching(); }

void PresetFileSystemSynchronizer::addWatchedPresetFiles() { m_watch->follow(); }

void PresetFileSystemSynchronizer::appendBuiltInPresetGroups(const QList<PresetGroup*>& source,
    QList<PresetGroup*>& target) const
{
    // The group pointers are passed on, not copied. The flag on each preset matters too:
    // PresetGroup::toXml looks at it when it writes the read-only elements.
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
    // Remembered before reading: a change made while the files are read shows at the next check.
    m_watch->remember();

    QList<PresetGroup*> builtIn;
    for (const QString& path : getBuiltInPresetFiles()) {
        if (!path.endsWith(Environment::presetExtension()))
            continue;
        const PresetFile file = PresetFile::fromFile(path, true, true, true);
        // An unreadable file costs a warning, and the loop goes on with the next one.
        if (file.loadedPath().isEmpty())
            qWarning().noquote() << "Built-in preset file" << path << "cannot be read";
        appendBuiltInPresetGroups(file.groups(), builtIn);
    }

    PresetDirectoryLoader loader(watchedDirectory());
    loader.load();
    QList<PresetGroup*> user;
    appendDirectoryPresetGroups(loader.groups(), user);
    // Only the folder's groups are sorted; built-in ones stay in front in file order. The
    // comparison is case-sensitive, so "Zoo" comes before "apple", and equal names keep the
    // loader's order.
    std::stable_sort(user.begin(), user.end(),
        [](const PresetGroup* a, const PresetGroup* b) { return a->name(QString()) < b->name(QString()); });

    QList<PresetGroup*> result = builtIn + user;
    // While the manager takes in the list it may emit change signals; the flag keeps them from
    // writing back what was just read.
    m_loading = true;
    emit presetsLoaded(result);
    m_loading = false;
    // Has to follow the signal, since the remembered group is looked up by name in the manager's
    // own list.
    setupCurrentCategoryGroup(result);
}

void PresetFileSystemSynchronizer::setupCurrentCategoryGroup(QList<PresetGroup*>& groups)
{
    if (!m_manager || Environment::aiEngine() == nullptr)
        return;
    // A group without a uuid never qualifies. The uuid is read as a decimal number: "12" asks for
    // model 12, "abc" asks for 0.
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
    // A remembered group that is still available wins over the first available one in list order.
    // If neither exists, the manager's category group is left alone.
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
    // Checked before muting, so a call that writes nothing does not disturb the watch.
    if (m_readOnly || m_loading || groups.isEmpty())
        return;
    m_watch->mute();
    PresetDirectorySaver saver(groups);
    // Tells the saver which files belong to groups outside this save: with groups A, B and C in
    // the manager, saving A passes the paths of B and C. Groups without a file name have nothing
    // to claim.
    if (m_manager) {
        QStringList claimed;
        for (const PresetGroup* g : m_manager->groups()) {
            if (!groups.contains(const_cast<PresetGroup*>(g)) && !g->fileName().isEmpty())
                claimed.append(g->fileName());
        }
        saver.setClaimedPaths(claimed);
    }
    if (!saver.save(watchedDirectory())) {
        QStringList names;
        for (const PresetGroup* g : groups) {
            if (!g->isReadOnly())
                names.append(g->name(QString()));
        }
        qWarning().noquote() << "Preset groups" << names.join(QStringLiteral(", ")) << "were not all written to"
                             << watchedDirectory();
    }
    // Runs after a failed save as well, so that a partly written folder does not cause a reload.
    m_watch->remember();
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
    m_watch->mute();
    const QString path = group->fileName();
    // A failure is reported only if the group is writable and its file still exists; a group that
    // was never saved has no file to take it out of.
    if (!PresetGroupDeleter(group).deleteGroup(watchedDirectory()) && !group->isReadOnly() && QFile::exists(path))
        qWarning().noquote() << "Preset group" << group->name(QString()) << "could not be taken out of" << path;
    m_watch->remember();
}

void PresetFileSystemSynchronizer::watch()
{
    if (m_watch->isWatching())
        return;
    // Loading first gives the watch a remembered folder state to compare with once it starts.
    loadPresets();
    m_watch->start();
}

void PresetFileSystemSynchronizer::stop() { m_watch->stop(); }

// The argument is ignored; the check covers the folder already set on the watch.
void PresetFileSystemSynchronizer::onDirectoryChanged(const QString& folder)
{
    Q_UNUSED(folder)
    m_watch->check();
}
