/*
 * Owns the list of preset groups, searches it in display order and announces its changes by
 * signals. Groups arrive as a whole load or singly; either way they get their flags, have their
 * own signals forwarded and are announced before the migrations run. Removal works the other way
 * round: the signal goes out while the group is still alive and listed, and destruction comes
 * last. A rename also moves the group's file when that file holds nothing else.
 */
#include "presets/PresetManager.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "presets/PresetDirectoryStorage.h"
#include "presets/PresetGroupFileStore.h"
#include "presets/PresetMessageSink.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

bool sameName(const QString& a, const QString& b) { return a.toLower() == b.toLower(); }

// Types other than System and Custom let every group pass, `PresetType::None` included. A lookup
// that should find nothing for None has to test for it beforehand, as the typed `presetInGroup`
// does.
bool passesType(const PresetGroup* group, PresetType type)
{
    switch (type) {
    case PresetType::System: return group->m_system;
    case PresetType::Custom: return !group->m_system;
    default: return true;
    }
}

} // namespace

PresetManager::PresetManager(QObject* parent)
    : QObject(parent)
    , m_messageSink(std::make_shared<LoggingPresetMessageSink>())
{
    // Registered so that these types can be carried as arguments of queued signals.
    qRegisterMetaType<QList<PresetGroup*>>();
    qRegisterMetaType<PresetGroup*>();
}

PresetManager::~PresetManager()
{
    // The member list is emptied first, so code that runs while a group is being destroyed does
    // not find half-deleted groups in it.
    const QList<PresetGroup*> groups = m_groups;
    m_groups.clear();
    qDeleteAll(groups);
}

// ---- Lookups ------------------------------------------------------------------------------------

PresetGroup* PresetManager::group(const QString& name) const
{
    const QString wanted = name.toLower();
    for (PresetGroup* g : m_groups) {
        if (g->name(QString()).toLower() == wanted)
            return g;
    }
    return nullptr;
}

// An exact comparison, unlike the name lookups. An empty `uuid` finds the first group that has
// none.
PresetGroup* PresetManager::groupByUuid(const QString& uuid) const
{
    for (PresetGroup* g : m_groups) {
        if (g->uuid() == uuid)
            return g;
    }
    return nullptr;
}

QSharedPointer<Preset> PresetManager::preset(const QString& name) const
{
    for (PresetGroup* g : m_groups) {
        if (QSharedPointer<Preset> p = g->preset(name, QString()))
            return p;
    }
    return QSharedPointer<Preset>();
}

QSharedPointer<Preset> PresetManager::presetInGroup(const QString& groupName, const QString& presetName) const
{
    PresetGroup* g = group(groupName);
    return g ? g->preset(presetName, QString()) : QSharedPointer<Preset>();
}

QSharedPointer<Preset> PresetManager::presetInGroup(PresetType type, const QString& groupName,
    const QString& presetName) const
{
    if (type == PresetType::None)
        return QSharedPointer<Preset>();
    const QString en = QStringLiteral("en");
    for (PresetGroup* g : m_groups) {
        if (g->isCategoryGroup() || !passesType(g, type))
            continue;
        // The first group of that name decides: if it lacks the preset, later groups of the same
        // name are not searched.
        if (sameName(g->name(en), groupName))
            return g->preset(presetName, en);
    }
    return QSharedPointer<Preset>();
}

QSharedPointer<Preset> PresetManager::theVeryFirstPreset() const
{
    // Looks at the first group alone; if that one is empty the result is null, even when later
    // groups hold presets.
    if (m_groups.isEmpty() || m_groups.first()->presets().isEmpty())
        return QSharedPointer<Preset>();
    return m_groups.first()->presets().first();
}

PresetGroup* PresetManager::findGroup(const QString& name, bool categoryGroup, PresetType type) const
{
    for (PresetGroup* g : m_groups) {
        if (g->isCategoryGroup() == categoryGroup && passesType(g, type) && sameName(g->name(QString()), name))
            return g;
    }
    return nullptr;
}

QSharedPointer<Preset> PresetManager::findMatchingToParams(const QLMVParams* params, PresetType type) const
{
    if (!params)
        return QSharedPointer<Preset>();
    for (PresetGroup* g : m_groups) {
        if (g->isCategoryGroup() || !passesType(g, type))
            continue;
        // Must precede the comparison, which would otherwise see parameters that are not loaded
        // yet.
        g->ensureParamsAreInitialized();
        for (const QSharedPointer<Preset>& p : g->presets()) {
            if (params->IsEqual(p->paramsStack()))
                return p;
        }
    }
    return QSharedPointer<Preset>();
}

PresetGroup* PresetManager::findSystemGroup(const PresetGroup* group) const
{
    if (!group)
        return nullptr;
    PresetGroup* best = nullptr;
    for (PresetGroup* g : m_groups) {
        if (!g->m_system || !g->isCategoryGroup() || g->uuid() != group->uuid())
            continue;
        // The strict comparison keeps the earlier group on a tie: with 5, 3 and 3 mappings the
        // first group with 3 is returned.
        if (!best || g->labelsToUid().size() < best->labelsToUid().size())
            best = g;
    }
    return best;
}

int PresetManager::generatePresetUid() const
{
    int largest = 0;
    for (PresetGroup* g : m_groups) {
        for (const QSharedPointer<Preset>& p : g->presets())
            largest = std::max(largest, p->uid);
    }
    // Uids 4 and 9 give 10, and a list without presets gives 1. At INT_MAX the value stays put, as
    // adding 1 would overflow.
    return largest == INT_MAX ? INT_MAX : largest + 1;
}

bool PresetManager::hasUserCategoryGroup() const
{
    return std::any_of(m_groups.cbegin(), m_groups.cend(),
        [](const PresetGroup* g) { return g->isCategoryGroup() && !g->isReadOnly(); });
}

// ---- The list -----------------------------------------------------------------------------------

void PresetManager::setListFlags(PresetGroup* group) const
{
    const QString uuid = group->uuid();
    // The flags follow from the uuid: a group without one is appendable and not a category group.
    group->setAppendable(uuid.isEmpty());
    bool ok = false;
    int id = uuid.toInt(&ok, 10);
    // A uuid that is not a decimal number is looked up as model 0.
    if (!ok)
        id = 0;
    group->setCategoryGroup(!uuid.isEmpty() && Environment::hasModelForSDuid(id));
}

void PresetManager::setPresetGroups(QList<PresetGroup*> groups)
{
    const QList<PresetGroup*> outgoing = m_groups;
    // Set before the transformation runs, so it can already rely on the flags.
    for (PresetGroup* g : groups)
        setListFlags(g);
    if (m_groupTransformation)
        groups = m_groupTransformation(groups);
    m_groups = groups;
    for (PresetGroup* g : m_groups)
        connectGroup(g);
    // Sent with the new list in place but before the outgoing groups are deleted, so receivers can
    // let go of old pointers while these are still valid.
    emit presetGroupsChanged(m_groups);
    // A group handed in again must survive its own replacement.
    for (PresetGroup* g : outgoing) {
        if (!m_groups.contains(g))
            delete g;
    }

    QMap<QString, QStringList> darkSkin;
    QStringList scenes;
    // Loops over a copy, so a change of `m_groups` during a migration does not disturb the
    // iteration.
    const QList<PresetGroup*> current = m_groups;
    for (PresetGroup* g : current)
        runMigrations(g, darkSkin, scenes, false);
    if (!darkSkin.isEmpty() || !scenes.isEmpty()) {
        // Shows the messages from the event loop, after this call has returned. The collectors are
        // locals and therefore captured by value; with `this` as context the call is dropped if
        // the manager is destroyed first.
        QTimer::singleShot(0, this, [this, darkSkin, scenes]() {
            showDarkSkinPresetMigrationMessage(darkSkin);
            showMissingScenesAddedMessage(scenes);
        });
    }
}

void PresetManager::connectGroup(PresetGroup* group) const
{
    // `connect` needs a non-const receiver, while this method is const. The last connection uses a
    // lambda because the group's signal does not say which group sent it, and the manager's signal
    // does.
    auto* self = const_cast<PresetManager*>(this);
    connect(group, &PresetGroup::presetAboutToBeRemoved, self, &PresetManager::presetAboutToBeRemoved);
    connect(group, &PresetGroup::presetRemoved, self, &PresetManager::presetRemoved);
    connect(group, &PresetGroup::presetAdded, self, &PresetManager::presetAdded);
    connect(group, &PresetGroup::presetChanged, self, &PresetManager::presetChanged);
    connect(group, &PresetGroup::presetsAdded, self,
        [self, group](const QList<QSharedPointer<Preset>>& presets) { emit self->presetsAdded(group, presets); });
}

void PresetManager::setPresetGroupTransformation(std::function<QList<PresetGroup*>(QList<PresetGroup*>)> transformation)
{
    m_groupTransformation = std::move(transformation);
}

void PresetManager::insertGroup(PresetGroup* group, int position)
{
    if (!group)
        return;
    // Out-of-range positions are clamped: with 4 groups, -3 becomes 0 and 99 becomes 4. From here
    // on the list owns the group, and the manager's destructor or `removeGroup` deletes it.
    m_groups.insert(std::max(0, std::min(position, m_groups.size())), group);
    connectGroup(group);
    setListFlags(group);
    // Sent after the flags are set, so receivers see the group as it will be listed, with its real
    // index and not the requested one.
    emit presetGroupAdded(group, m_groups.indexOf(group));
    QMap<QString, QStringList> darkSkin;
    QStringList scenes;
    runMigrations(group, darkSkin, scenes, true);
}

void PresetManager::sortedAddGroup(PresetGroup* group)
{
    if (!group)
        return;
    // The sorted part begins at the first group that is neither read-only nor the category group;
    // without such a group it begins at the end. A read-only newcomer is placed right there, in
    // front of the user groups.
    int start = m_groups.size();
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i) != m_categoryGroup && !m_groups.at(i)->isReadOnly()) {
            start = i;
            break;
        }
    }
    int position = start;
    if (!group->isReadOnly()) {
        // Upper bound by name over [start, end): the range is taken as sorted.
        const QString name = group->name(QString());
        // With two read-only groups, then "Alpha" and "Delta", adding "Beta" starts with low 2 and
        // high 4. Mid 3 is "Delta", so high becomes 3; mid 2 is "Alpha", so low becomes 3, the
        // position. Equal names go behind those already there. The comparison is case-sensitive,
        // so "beta" would follow "Delta".
        int low = start;
        int high = m_groups.size();
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (name < m_groups.at(mid)->name(QString()))
                high = mid;
            else
                low = mid + 1;
        }
        position = low;
    }
    qDebug().noquote() << "  inserting group" << QStringLiteral("\"%1\"").arg(group->name(QString())) << "at position"
                       << position;
    insertGroup(group, position);
}

void PresetManager::removeGroup(PresetGroup* group)
{
    // A group that is not in the list is left untouched, so a second call with the same pointer
    // does no harm.
    if (!group || !m_groups.contains(group))
        return;
    // Receivers may still use the group here: it is alive, listed and not yet removed from its
    // file by this call.
    emit presetGroupAboutToBeRemoved(group);
    // A writing synchroniser has taken the group out of its file already; this covers a
    // read-only one or none.
    PresetGroupDeleter(group).deleteGroup(QString());
    m_groups.removeAll(group);
    delete group;
}

void PresetManager::renameGroup(PresetGroup* group, const QString& name)
{
    if (!group)
        return;
    // The old path and `ownFile` have to be settled before `setName`: a group without a recorded
    // file is located by its present name, and `holdsOnly` may compare that name with the file.
    const QString folder = Environment::presetsLocation();
    const QString oldPath = group->fileName().isEmpty()
        ? PresetDirectorySaver::getPresetGroupFilePath(group, folder)
        : group->fileName();
    // A file holding other groups too is named after none of them: the group is renamed inside it
    // and the file keeps its name. So is a built-in group, whose file is not ours.
    const bool ownFile = !group->isReadOnly() && !oldPath.startsWith(QLatin1Char(':'))
        && PresetGroupFileStore::holdsOnly(group, oldPath);

    group->setName(name, QStringLiteral("user"));
    if (!ownFile) {
        emit presetGroupChanged(group);
        return;
    }
    // The group's own file is left out of the claims and passed as `own` below. So a group in
    // "Wood (2).preset" whose new name again leads to "Wood" stays there while "Wood.preset" is
    // taken.
    QStringList claimed;
    for (const PresetGroup* other : m_groups) {
        if (other != group && !other->fileName().isEmpty())
            claimed.append(other->fileName());
    }
    const QString newPath = PresetGroupFileStore::freeFilePath(group, QFileInfo(oldPath).absolutePath(), name,
        claimed, oldPath);
    // Pins the old path, so that a receiver of the signal writes to the file that is moved
    // afterwards instead of choosing a new one.
    group->setFileName(oldPath);
    emit presetGroupChanged(group); // a writing synchroniser stores the new name in the old file
    if (QFileInfo(newPath).absoluteFilePath() == QFileInfo(oldPath).absoluteFilePath())
        return;
    // Nothing to move: the new path is simply recorded for the next write.
    if (!QFile::exists(oldPath)) {
        group->setFileName(newPath);
        return;
    }
    // `QFile::rename` does not overwrite an existing target. If it fails, the group has its new
    // name but keeps the old path, which still matches the disk.
    if (QFile::rename(oldPath, newPath)) {
        group->setFileName(newPath);
    } else {
        qWarning().noquote() << "Preset group" << name << "keeps its file" << oldPath << ": it could not be renamed to"
                             << newPath;
    }
}

PresetGroup* PresetManager::cloneGroup(PresetGroup* group, const QString& name)
{
    if (!group)
        return nullptr;
    PresetGroup* copy = group->clone();
    // Drops the original's names in all languages; otherwise a translated one would still show the
    // old name.
    copy->setNames(QMap<QString, QString>());
    copy->setName(name, QStringLiteral("user"));
    copy->setAppendable(false);
    copy->setCategoryGroup(true);
    copy->setErasable(true);
    // Must come before `sortedAddGroup`, which sorts a group by name only if it is not read-only.
    // The appendable and category flags set above are worked out again from the uuid when the
    // group is inserted.
    copy->setReadOnly(false);
    // Presets carry read-only marks of their own, so clearing the group's flag is not enough to
    // make them editable.
    for (const QSharedPointer<Preset>& p : copy->presets()) {
        p->readonly = false;
        p->readonly4 = false;
        p->readonly5 = false;
    }
    sortedAddGroup(copy);
    return copy;
}

void PresetManager::setMessageSink(std::shared_ptr<PresetMessageSink> sink)
{
    // Together with the constructor this keeps the sink from being null.
    m_messageSink = sink ? std::move(sink) : std::make_shared<LoggingPresetMessageSink>();
}
