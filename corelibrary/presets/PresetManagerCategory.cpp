// The second half of PresetManager: the category group and its fallback, the default presets of
// category presets, the migrations of presets written by older versions with their messages, and
// savePreset.

#include "presets/PresetManager.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "presets/PresetGroupFileStore.h"
#include "presets/PresetMessageSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Whether a preset file on disk still holds a preset of a version before the current one.
bool fileHoldsLegacyPresets(const QString& path)
{
    // A file that cannot be opened counts as holding no old presets, so the migration then goes on
    // without keeping a copy.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is searched as plain text and not parsed as XML. An element holding 5, with or
    // without blanks around it, matches; 6 or 12 does not, because a single digit from 0 to 5 has
    // to be the whole number.
    static const QRegularExpression legacy(QStringLiteral("<LVVersion>\\s*-?[0-5]\\s*</LVVersion>"));
    return legacy.match(QString::fromUtf8(file.readAll())).hasMatch();
}

// Wraps a text that is already rich text; callers must escape names before they get here. The text
// goes in as an argument, so percent signs inside it, as in an encoded link, are not taken for
// place markers.
QString messageHtml(const QString& text)
{
    return QStringLiteral("<html><body style='text-align: left;'>%1</body></html>").arg(text);
}

} // namespace

// ---- Category group -----------------------------------------------------------------------------

void PresetManager::setCategoryPresetGroup(PresetGroup* group)
{
    // Passing null clears the current group and turns skin-tone detection off, but leaves the last
    // group's name and uuid in the settings.
    m_categoryGroup = group;
    bool needSkintone = false;
    if (group) {
        // The manager keeps a plain pointer here, so it has to be cleared when the group dies. The
        // comparison matters because another group may have become current by then, and the end of
        // the old one must not clear it.
        connect(group, &QObject::destroyed, this, [this, group]() {
            if (m_categoryGroup == group)
                m_categoryGroup = nullptr;
        });
        QSettings settings;
        settings.setValue(QStringLiteral("lastSdGroupName"), group->name(QString()));
        settings.setValue(QStringLiteral("lastSdModelUid"), group->uuid());
        // A group without presets has nothing that asks for skin-tone detection.
        const QList<QSharedPointer<Preset>> presets = group->presets();
        // The first preset alone decides for the whole group. Version 6 is the same limit that
        // isLegacyDarkSkinPreset uses, so a group that still starts with an older preset does not
        // ask for detection.
        needSkintone = !presets.isEmpty() && presets.first()->LVVersion >= 6;
    }
    // Set before the signal, so that whoever reacts to the new group already finds the matching
    // detection flag.
    Environment::setNeedSkintoneDetection(needSkintone);
    emit categoryPresetGroupChanged(m_categoryGroup);
}

// Looks the label up in the current category group first. With no group set, or with a label the
// group does not know, the result is the product's default preset, so an unknown scene still gets
// a preset where one can be found.
QSharedPointer<Preset> PresetManager::categoryPreset(int label) const
{
    if (m_categoryGroup) {
        if (QSharedPointer<Preset> p = m_categoryGroup->presetByGuid(label))
            return p;
    }
    return defaultPresetForProduct(Environment::productId());
}

// Falls back in two steps: the fallback preset by its English name in the fallback group, then the
// very first preset when the group or the preset is absent.
QSharedPointer<Preset> PresetManager::defaultPresetForProduct(const char* productId) const
{
    Q_UNUSED(productId) // every product of the family falls back to the same preset
    if (PresetGroup* g = group(fallbackGroupName())) {
        if (QSharedPointer<Preset> p = g->preset(fallbackPresetName(), QStringLiteral("en")))
            return p;
    }
    return theVeryFirstPreset();
}

// A category preset refers to its default by type, group name and preset name, not by pointer. The
// lookup is therefore made anew on each call, and its result can change when a group or preset is
// renamed or removed.
QSharedPointer<Preset> PresetManager::defaultPresetForCategoryPreset(QSharedPointer<Preset> categoryPreset) const
{
    if (!categoryPreset)
        return QSharedPointer<Preset>();
    return presetInGroup(categoryPreset->defaultPresetType, categoryPreset->defaultPresetGroupName,
        categoryPreset->defaultPresetName);
}

// Stores the reference by name and also copies the parameters, so the category preset holds its
// own values. A later change to the default does not reach them by itself; savePreset calls this
// again for each follower for that reason.
void PresetManager::setDefaultPresetForCategoryPreset(QSharedPointer<Preset> categoryPreset, QSharedPointer<Preset> preset)
{
    // A preset without a group cannot be referred to, since the reference needs the group's name
    // and kind.
    if (!categoryPreset || !preset || !preset->group)
        return;
    const PresetGroup* g = preset->group.data();
    categoryPreset->defaultPresetType = g->m_system ? PresetType::System : PresetType::Custom;
    categoryPreset->defaultPresetGroupName = g->name(QString());
    categoryPreset->defaultPresetName = preset->name(QString());
    categoryPreset->paramsStack()->CopyParams(preset->paramsStack());
    emit categoryPreset->changed();
}

// The reverse of defaultPresetForCategoryPreset: resolves the reference of each preset in the
// category groups of m_groups and compares the resulting pointer. A reference that resolves to
// nothing never matches, as the preset asked for is not null here.
QList<QSharedPointer<Preset>> PresetManager::categoryPresetsForDefaultPreset(QSharedPointer<Preset> preset) const
{
    QList<QSharedPointer<Preset>> out;
    if (!preset)
        return out;
    for (PresetGroup* g : m_groups) {
        if (!g->isCategoryGroup())
            continue;
        for (const QSharedPointer<Preset>& c : g->presets()) {
            if (defaultPresetForCategoryPreset(c).data() == preset.data())
                out.append(c);
        }
    }
    return out;
}

// Gathers the followers of a whole group in the order of its presets, each category preset at most
// once. The cost is one full pass over the category groups for each preset.
QList<QSharedPointer<Preset>> PresetManager::categoryPresetsForDefaultPresets(PresetGroup* group) const
{
    QList<QSharedPointer<Preset>> out;
    if (!group)
        return out;
    for (const QSharedPointer<Preset>& p : group->presets()) {
        for (const QSharedPointer<Preset>& c : categoryPresetsForDefaultPreset(p)) {
            if (!out.contains(c))
                out.append(c);
        }
    }
    return out;
}

// ---- Migrations ---------------------------------------------------------------------------------

void PresetManager::runMigrations(PresetGroup* group, QMap<QString, QStringList>& darkSkin, QStringList& scenes,
    bool showAtOnce)
{
    // The dark-skin step comes first, so that the category step clones and compares presets that
    // are already migrated. The two collectors are added to and not cleared here; without
    // showAtOnce the caller can gather several groups and show a single message for them.
    if (containsLegacyDarkSkinPresets(group)) {
        migrateDarkSkinPresets(group, darkSkin);
        if (showAtOnce)
            showDarkSkinPresetMigrationMessage(darkSkin);
    }
    if (isLegacyCategoryGroup(group))
        migrateLegacyCategoryGroup(group);
    if (areScenesMissingInMapping(group)) {
        addMissingScenesToMapping(group, scenes);
        if (showAtOnce)
            showMissingScenesAddedMessage(scenes);
    }
}

void PresetManager::emitGroupChangedLater(PresetGroup* group)
{
    // The guarded pointer turns null if the group is destroyed before the timer fires, and the
    // search in m_groups drops a group that is alive but no longer managed.
    const QPointer<PresetGroup> later(group);
    // After the load that triggered the migration has returned, when saves are taken again.
    QTimer::singleShot(0, this, [this, later]() {
        if (later && m_groups.contains(later.data()))
            emit presetGroupChanged(later.data());
    });
}

// One old preset is enough to send the whole group through the migration; the presets in it that
// are already current are left as they are there.
bool PresetManager::containsLegacyDarkSkinPresets(PresetGroup* group) const
{
    if (!group)
        return false;
    for (const QSharedPointer<Preset>& p : group->presets()) {
        if (isLegacyDarkSkinPreset(p))
            return true;
    }
    return false;
}

// The version alone decides, whether or not the dark-skin flag is set, because
// migrateDarkSkinPreset has to set the newer skin-tone fields in either case. Null counts as not
// old.
bool PresetManager::isLegacyDarkSkinPreset(QSharedPointer<Preset> preset) const
{
    return preset && preset->LVVersion < 6;
}

void PresetManager::migrateDarkSkinPresets(PresetGroup* group, QMap<QString, QStringList>& collector)
{
    if (!group)
        return;
    // Has to come before the first params(0) below, which reads the flags from the loaded
    // parameters.
    group->ensureParamsAreInitialized();
    const QString groupName = group->name(QString());
    // The rewritten file loses the old presets: a copy of it stays beside it, out of the loader's way.
    const QString path = group->fileName();
    // No copy is made for a read-only group, a group without a file, a Qt resource path (leading
    // colon), or a file on disk that no longer holds old presets.
    if (!group->isReadOnly() && !path.isEmpty() && !path.startsWith(QLatin1Char(':')) && fileHoldsLegacyPresets(path)) {
        const QString copy = PresetGroupFileStore::keepCopy(path);
        // Kept under the same group name that the collector uses, which is how
        // showDarkSkinPresetMigrationMessage finds the copy again.
        if (!copy.isEmpty())
            m_legacyCopies.insert(groupName, copy);
    }

    // The loop runs over this untouched list while variants are taken out of work, so removing one
    // disturbs neither the loop nor the search for a base.
    const QList<QSharedPointer<Preset>> presets = group->presets();
    QList<QSharedPointer<Preset>> work = presets;
    QHash<int, bool> darkSkin;
    for (const QSharedPointer<Preset>& p : presets) {
        int key = p->uid;
        bool variant = false;
        // An old dark-skin variant (uid 1000..1999) goes into its base preset (uid - 1000); any
        // other preset in that range is a preset of its own and stays.
        if (p->uid >= 1000 && p->uid <= 1999 && p->LVVersion < 6) {
            for (const QSharedPointer<Preset>& base : presets) {
                if (base->uid == p->uid - 1000) {
                    variant = true;
                    key = base->uid;
                    collector[groupName].append(base->name(QString()));
                    break;
                }
            }
        }
        // The flag is collected under the base's uid and once set stays set, whichever of the two
        // comes first. With base 12 not dark and variant 1012 dark, entry 12 ends up true, 1012
        // leaves the list, and 12 is migrated as dark.
        darkSkin[key] = darkSkin.value(key, false) || p->params(0)->bDarkSkin;
        if (variant)
            work.removeAll(p);
    }
    // A second pass is needed, because a base may stand before its variant in the list and its
    // flag is final only when all presets have been seen.
    for (const QSharedPointer<Preset>& q : work) {
        if (q->LVVersion < 6)
            migrateDarkSkinPreset(q, darkSkin.value(q->uid, false));
    }
    group->setPresets(work);
    emitGroupChangedLater(group);
}

void PresetManager::migrateDarkSkinPreset(QSharedPointer<Preset> preset, bool darkSkin)
{
    if (!preset)
        return;
    // Only the parameters of layer 0 are converted.
    LMVParams& p = *preset->params(0);
    p.bGroupSkintone = darkSkin;
    p.bSkintone = darkSkin;
    p.bSkintoneAuto = true;
    p.bDarkSkin = false;
    if (darkSkin)
        p.iSkintoneAutoStrength = 100;
    // Infrared is kept only while its skin group is on, and then needs the skin-tone group on too.
    // For a preset that was not dark, the group is switched on with bSkintone held off, so no
    // skin-tone correction comes in along with it. A dark preset already has both on and keeps
    // them.
    if (p.bGroupSkin && p.bInfrared) {
        if (!p.bGroupSkintone) {
            p.bGroupSkintone = true;
            p.bSkintone = false;
        }
    } else {
        p.bInfrared = false;
    }
    // The same rule for skin depth, which depends on the tone group. If the infrared step has
    // already switched the skin-tone group on, nothing more is changed here.
    if (p.bGroupTone && p.bSkinDepth) {
        if (!p.bGroupSkintone) {
            p.bGroupSkintone = true;
            p.bSkintone = false;
        }
    } else {
        p.bSkinDepth = false;
    }
    // Stamped last, once all fields are converted; with a version of 6 or more the preset no
    // longer counts as old and is not converted again.
    preset->LVVersion = Environment::lvversion();
}

bool PresetManager::isLegacyCategoryGroup(PresetGroup* group) const
{
    // The check for an empty list protects the first() below, which must not be called on one.
    if (!group || !group->isCategoryGroup() || group->presets().isEmpty())
        return false;
    const QSharedPointer<Preset> first = group->presets().first();
    // Judged by the first preset alone: a category group counts as old when that preset has no
    // reference to a default at all, neither type nor names.
    return first->defaultPresetType == PresetType::None && first->defaultPresetGroupName.isEmpty()
        && first->defaultPresetName.isEmpty();
}

void PresetManager::migrateLegacyCategoryGroup(PresetGroup* group)
{
    if (!group)
        return;
    // Loaded before cloning and before the parameters are compared below.
    group->ensureParamsAreInitialized();
    // The clone becomes an ordinary user group holding those presets for which no system preset
    // matches. It gets its own name, no uuid, and uid 0 on its presets, so it does not share the
    // identity of the category group.
    std::unique_ptr<PresetGroup> copy(group->clone());
    const QString copyName = tr("%1 - presets").arg(group->name(QString()));
    copy->setName(copyName, QStringLiteral("user"));
    copy->setUuid(QString());
    copy->setReadOnly(false);
    for (const QSharedPointer<Preset>& p : copy->presets())
        p->uid = 0;

    const QString en = QStringLiteral("en");
    for (const QSharedPointer<Preset>& c : group->presets()) {
        // A matching system preset becomes the default, and the clone's preset of the same name,
        // compared without regard to case, is dropped as no longer needed. Without a match the
        // reference goes to the clone's group, which joins the manager only when the timer fires.
        const QSharedPointer<Preset> match = findMatchingToParams(c->paramsStack(), PresetType::System);
        if (match) {
            if (!match->group)
                continue;
            c->defaultPresetType = PresetType::System;
            c->defaultPresetGroupName = match->group->name(en);
            c->defaultPresetName = match->name(en);
            const QString own = c->name(QString()).toLower();
            for (const QSharedPointer<Preset>& mine : copy->presets()) {
                if (mine->name(QString()).toLower() == own) {
                    // The loop is left right after the removal, so it does not go on over a list
                    // that has just changed.
                    copy->takePreset(mine);
                    break;
                }
            }
        } else {
            c->defaultPresetType = PresetType::Custom;
            c->defaultPresetGroupName = copy->name(en);
            c->defaultPresetName = c->name(en);
        }
    }

    const QPointer<PresetGroup> later(group);
    // The copy belongs to the timer until it is inserted, and goes with the timer should the
    // manager be destroyed first.
    auto pending = std::make_shared<std::unique_ptr<PresetGroup>>(std::move(copy));
    // The shared pointer around the unique one keeps this lambda copyable. If a system preset was
    // found for every preset, the clone is empty and is deleted instead of inserted.
    QTimer::singleShot(0, this, [this, later, pending]() {
        if (later && m_groups.contains(later.data()))
            emit presetGroupChanged(later.data());
        if (*pending && !(*pending)->presets().isEmpty())
            sortedAddGroup(pending->release());
        pending->reset();
    });
}

bool PresetManager::areScenesMissingInMapping(PresetGroup* group) const
{
    // Only user category groups with a uuid are checked. The group made by
    // migrateLegacyCategoryGroup has its uuid cleared and so is passed over.
    if (!group || group->m_system || !group->isCategoryGroup() || group->uuid().isEmpty())
        return false;
    const PresetGroup* system = findSystemGroup(group);
    if (!system)
        return false;
    const QMap<int, int> own = group->labelsToUid();
    const QMap<int, int> theirs = system->labelsToUid();
    // Only the labels are compared. A label that the user's group maps to a different uid is not
    // missing and keeps its mapping.
    for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it) {
        if (!own.contains(it.key()))
            return true;
    }
    return false;
}

void PresetManager::addMissingScenesToMapping(PresetGroup* group, QStringList& collector)
{
    // A group with a default uid other than -1 is left alone.
    if (!group || group->defaultUid() != -1)
        return;
    PresetGroup* system = findSystemGroup(group);
    if (!system)
        return;
    // The source presets must have their parameters loaded before copyValues takes them over.
    system->ensureParamsAreInitialized();
    const QMap<int, int> theirs = system->labelsToUid();
    if (theirs.isEmpty())
        return;
    bool changed = false;
    for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it) {
        const int label = it.key();
        const int uid = it.value();
        // The mapping is read again for each label, because an earlier round may have added this
        // one. If label 5 leads to uid 7 and neither is present, the round for 5 records both 7
        // and 5, and label 7 is then skipped.
        if (group->labelsToUid().contains(label))
            continue;
        changed = true;
        bool hasUid = false;
        for (const QSharedPointer<Preset>& p : group->presets())
            hasUid = hasUid || p->uid == uid;
        // Several labels may share one preset, so a uid the group already has gets only a new
        // mapping and no second preset.
        if (hasUid) {
            group->insertLabelToUidMapping(label, uid);
            continue;
        }
        const QSharedPointer<Preset> source = system->presetByGuid(label);
        if (!source)
            continue;
        QSharedPointer<Preset> added = makePreset();
        added->copyValues(source);
        // These resets detach the new preset from the system group it was copied from: it is
        // writable, not a system preset, and has no group until it is appended.
        added->readonly = false;
        added->readonly4 = false;
        added->readonly5 = false;
        added->group = nullptr;
        added->system = false;
        group->appendPreset(added);
        group->insertLabelToUidMapping(uid, uid);
        if (label != uid)
            group->insertLabelToUidMapping(label, uid);
    }
    if (changed) {
        collector.append(group->name(QString()));
        emitGroupChangedLater(group);
    }
}

// ---- Messages -----------------------------------------------------------------------------------

void PresetManager::showDarkSkinPresetMigrationMessage(const QMap<QString, QStringList>& migrated)
{
    if (migrated.isEmpty())
        return;
    QString html;
    // The map is sorted by key, so the groups appear in order of their names, with an empty line
    // between them.
    for (auto it = migrated.constBegin(); it != migrated.constEnd(); ++it) {
        if (!html.isEmpty())
            html += QStringLiteral("<br>");
        // Group and preset names are free text and are escaped before they enter the markup.
        const QString name = QStringLiteral("<span style=\"color:#03C7A7;\">%1:</span>").arg(it.key().toHtmlEscaped());
        // The link leads to the copy of the group's file as it was before the migration.
        const QString copy = m_legacyCopies.value(it.key());
        if (copy.isEmpty())
            html += name + QStringLiteral("<br>");
        else
            html += QStringLiteral("<a href=\"%1\">%2</a><br>")
                        .arg(QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded).toHtmlEscaped(), name);
        for (const QString& preset : it.value())
            html += QStringLiteral("  \u2022 %1<br>").arg(preset.toHtmlEscaped());
    }
    const QString text = tr("The following presets used outdated skin tone corrections. These have been upgraded "
                            "to newer settings using 10-level skin tone detection.<p>You can access the previous "
                            "versions in Atelion V4, or from the links below:<p>%1")
                             .arg(html);
    m_messageSink->showMessage(tr("We've updated some presets"), messageHtml(text));
}

void PresetManager::showMissingScenesAddedMessage(const QStringList& groupNames)
{
    if (groupNames.isEmpty())
        return;
    QStringList escaped;
    for (const QString& name : groupNames)
        escaped.append(name.toHtmlEscaped());
    // The names are escaped one by one before joining, so that the line breaks between them stay
    // markup.
    const QString list = escaped.join(QStringLiteral("<br>"));
    const QString text = groupNames.size() == 1
        ? tr("The following AI model was outdated and was missing some new scenes. This has been upgraded to "
             "include the new scenes:<p>%1")
              .arg(list)
        : tr("The following AI models were outdated and were missing some new scenes. These have been upgraded "
             "to include the new scenes:<p>%1")
              .arg(list);
    m_messageSink->showMessage(tr("We've updated some AI models"), messageHtml(text));
}

// ---- Saving -------------------------------------------------------------------------------------

void PresetManager::savePreset(QSharedPointer<Preset> source, const QString& groupName, const QString& presetName,
    const QString& description)
{
    if (!source)
        return;
    // Only custom groups are searched, so saving under the name of a system group creates a user
    // group of that name.
    PresetGroup* target = findGroup(groupName, false, PresetType::Custom);
    if (!target) {
        target = new PresetGroup(groupName);
        sortedAddGroup(target);
    }
    const QSharedPointer<Preset> existing = target->preset(presetName, QString());
    if (existing) {
        // The followers must be collected before the preset is changed: they are found through its
        // names, and the new user name below could make their references resolve to something
        // else.
        const QList<QSharedPointer<Preset>> followers = categoryPresetsForDefaultPreset(existing);
        existing->names.insert(QStringLiteral("user"), presetName);
        // An empty description keeps the old one when overwriting; a new preset further down
        // stores it even when empty.
        if (!description.isEmpty())
            existing->descriptions.insert(QStringLiteral("user"), description);
        existing->copyParams(source);
        emit existing->changed();
        // Renews the stored names and copies the new parameters into each category preset that
        // uses this one as its default.
        for (const QSharedPointer<Preset>& c : followers)
            setDefaultPresetForCategoryPreset(c, existing);
        return;
    }
    QSharedPointer<Preset> added = makePreset();
    added->copyParams(source);
    added->names.insert(QStringLiteral("user"), presetName);
    added->descriptions.insert(QStringLiteral("user"), description);
    added->readonly = false;
    added->LVVersion = source->LVVersion;
    target->appendPreset(added);
}

void PresetManager::getDataToSavePreset(QString&, int&, QString&, QString&, QSharedPointer<Preset>) {}

QSharedPointer<Preset> PresetManager::recreatePresetFromSavedData(const QString&, int, const QString&, const QString&,
    const QLMVParams*)
{
    return makePreset();
}
