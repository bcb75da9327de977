/*
 * Tests PresetManager, which keeps groups in display order and takes ownership of those given to
 * setPresetGroups. Small helper functions build plain, built-in and category groups, and the tests
 * then follow the manager through name and content lookups, changes to the list with their
 * signals, the choice of a category group and the saving of user presets. Interface language,
 * skin-tone flag and settings belong to the process and not to a manager, so they outlive a single
 * test.
 */
#include "PresetManagerTestUtil.h"

#include "presets/PresetManager.h"
#include "presets/PresetMessageSink.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

PresetGroup* systemGroup(const QString& name, std::initializer_list<QSharedPointer<Preset>> presets)
{
    PresetGroup* g = namedGroup(name, presets, QStringLiteral("en"));
    g->m_system = true;
    g->setReadOnly(true);
    return g;
}

// The uuid is all that sets it apart from a plain group and is what makes isCategoryGroup true;
// TypedLookupFiltersGroups asserts this before relying on it.
PresetGroup* categoryGroup(const QString& name, std::initializer_list<QSharedPointer<Preset>> presets,
    const QString& uuid = QStringLiteral("20211221"))
{
    PresetGroup* g = namedGroup(name, presets, QStringLiteral("en"));
    g->setUuid(uuid);
    return g;
}

QStringList namesOf(const QList<PresetGroup*>& groups)
{
    QStringList out;
    for (const PresetGroup* g : groups)
        out.append(g->name(QString()));
    return out;
}

// Blanks are trimmed from the stored preset name but not from the search text: " Vivid " is
// compared as "Vivid", so "vivid" finds it while " Vivid " does not.
TEST(PresetManagerLookup, ComparesNamesIgnoringCaseOnly)
{
    PresetManager m;
    m.setPresetGroups({namedGroup("Portraits", {namedPreset(" Vivid ")}, "en")});
    EXPECT_TRUE(m.group("portraits"));
    EXPECT_FALSE(m.group(" Portraits"));
    EXPECT_TRUE(m.presetInGroup("PORTRAITS", "vivid"));
    EXPECT_FALSE(m.presetInGroup("Portraits", " Vivid "));
    EXPECT_TRUE(m.preset("VIVID"));
}

TEST(PresetManagerLookup, FollowsTheInterfaceLanguageAndTheUserName)
{
    PresetManager m;
    // A lookup sees one name per group, the one shown in the current language. "Portraits"
    // therefore stops matching once the language is "de", and a "user" name hides "Landscapes"
    // altogether.
    PresetGroup* translated = namedGroup("Portraits", {}, "en");
    translated->setName(QString::fromUtf8("Porträts"), "de");
    PresetGroup* renamed = namedGroup("Landscapes", {}, "en");
    renamed->setName("Mine", "user");
    m.setPresetGroups({translated, renamed});

    EXPECT_EQ(m.group("Portraits"), translated);
    EXPECT_FALSE(m.group(QString::fromUtf8("Porträts")));
    Environment::setLocale(QStringLiteral("de"));
    EXPECT_EQ(m.group(QString::fromUtf8("porträts")), translated);
    EXPECT_FALSE(m.group("Portraits"));
    Environment::setLocale(QStringLiteral("en"));
    EXPECT_EQ(m.group("mine"), renamed);
    EXPECT_FALSE(m.group("Landscapes"));
}

TEST(PresetManagerLookup, TakesTheFirstMatchInDisplayOrder)
{
    PresetManager m;
    QSharedPointer<Preset> early = namedPreset("P", 1);
    QSharedPointer<Preset> late = namedPreset("P", 2);
    // The uids run against the list order, 2 before 1, so late can win only by its place. The
    // first "X" lacks "P", and presetInGroup gives up there instead of trying the second "X".
    m.setPresetGroups({namedGroup("X", {namedPreset("Other")}), namedGroup("X", {late}), namedGroup("Y", {early})});
    EXPECT_FALSE(m.presetInGroup("X", "P")); // only the first "X" is searched
    EXPECT_EQ(m.preset("p"), late);
    EXPECT_EQ(m.theVeryFirstPreset()->name(QString()), "Other");
    EXPECT_EQ(m.groupByUuid(QString()), m.groups().first());

    PresetManager empty;
    EXPECT_FALSE(empty.theVeryFirstPreset());
    // Only the first group is asked: it is empty, so the result is null although "Full" has a
    // preset.
    empty.setPresetGroups({namedGroup("Empty"), namedGroup("Full", {namedPreset("P")})});
    EXPECT_FALSE(empty.theVeryFirstPreset());
}

TEST(PresetManagerLookup, TypedLookupFiltersGroups)
{
    PresetManager m;
    m.setPresetGroups({categoryGroup("Scenes", {namedPreset("P")}), systemGroup("Built", {namedPreset("P")}),
        namedGroup("Mine", {namedPreset("P")}, "en")});
    ASSERT_TRUE(m.groups().first()->isCategoryGroup());
    // System admits built-in groups and Custom the user's own; None does not mean "any" here, as
    // it misses even a matching built-in group. Neither System nor Custom reaches a preset in a
    // category group.
    EXPECT_FALSE(m.presetInGroup(PresetType::None, "Built", "P"));
    EXPECT_TRUE(m.presetInGroup(PresetType::System, "built", "p"));
    EXPECT_FALSE(m.presetInGroup(PresetType::System, "Mine", "P"));
    EXPECT_TRUE(m.presetInGroup(PresetType::Custom, "Mine", "P"));
    EXPECT_FALSE(m.presetInGroup(PresetType::Custom, "Built", "P"));
    EXPECT_FALSE(m.presetInGroup(PresetType::Custom, "Scenes", "P"));
    EXPECT_FALSE(m.presetInGroup(PresetType::System, "Scenes", "P"));

    EXPECT_EQ(m.findGroup("scenes", true, PresetType::None), m.groups().at(0));
    EXPECT_FALSE(m.findGroup("Scenes", false, PresetType::None));
    EXPECT_FALSE(m.findGroup("Built", false, PresetType::Custom));
    EXPECT_EQ(m.findGroup("Mine", false, PresetType::Custom), m.groups().at(2));
}

TEST(PresetManagerLookup, FindsPresetsAndSystemGroupsByContent)
{
    PresetManager m;
    QSharedPointer<Preset> a = namedPreset("A", 1);
    QSharedPointer<Preset> b = namedPreset("B", 2);
    // Both system groups hold a preset S with uid 1, as mine does. They differ in label mappings,
    // two against one, and findSystemGroup picks the smaller although the bigger is listed first.
    PresetGroup* bigScenes = categoryGroup("Scenes", {namedPreset("S", 1)});
    bigScenes->insertLabelToUidMapping(5, 1);
    bigScenes->insertLabelToUidMapping(6, 1);
    bigScenes->m_system = true;
    PresetGroup* smallScenes = categoryGroup("Scenes small", {namedPreset("S", 1)});
    smallScenes->insertLabelToUidMapping(5, 1);
    smallScenes->m_system = true;
    PresetGroup* mine = categoryGroup("My scenes", {namedPreset("S", 1)});
    m.setPresetGroups({systemGroup("Built", {a}), namedGroup("Mine", {b}), bigScenes, smallScenes, mine});

    // In this lookup, unlike presetInGroup, type None sets no limit and finds b in a user group;
    // System skips it and finds a.
    EXPECT_EQ(m.findMatchingToParams(b->paramsStack(), PresetType::None), b);
    EXPECT_FALSE(m.findMatchingToParams(b->paramsStack(), PresetType::System));
    EXPECT_EQ(m.findMatchingToParams(a->paramsStack(), PresetType::System), a);
    EXPECT_EQ(m.findSystemGroup(mine), smallScenes);
    EXPECT_FALSE(m.findSystemGroup(m.groups().at(1)));
    EXPECT_TRUE(m.hasUserCategoryGroup());
}

TEST(PresetManagerLookup, GeneratesTheNextUid)
{
    PresetManager m;
    EXPECT_EQ(m.generatePresetUid(), 1);
    // The result is the highest uid plus one, 17 + 1 = 18, across all groups. Negative uids do not
    // pull it below 1: -3 gives 1, not -2.
    m.setPresetGroups({namedGroup("A", {namedPreset("a", 3), namedPreset("b", 17)}), namedGroup("B", {namedPreset("c", -5)})});
    EXPECT_EQ(m.generatePresetUid(), 18);
    PresetManager negative;
    negative.setPresetGroups({namedGroup("A", {namedPreset("a", -3)})});
    EXPECT_EQ(negative.generatePresetUid(), 1);
}

TEST(PresetManagerList, SortedAddKeepsBuiltInGroupsInFront)
{
    struct Case {
        const char* name;
        bool readOnly;
        int index;
    };
    // The list starts as AI, B, a, m. User groups go behind the first two and are ordered with
    // case: "Z" comes before "a" at 2, "c" between "a" and "m" at 3, "zz" at the end at 4.
    // Read-only "R" joins the built-in ones after "B", also at 2.
    for (const Case& c : {Case{"c", false, 3}, Case{"Z", false, 2}, Case{"R", true, 2}, Case{"zz", false, 4}}) {
        PresetManager m;
        PresetGroup* ai = categoryGroup("AI", {namedPreset("S")});
        PresetGroup* builtIn = systemGroup("B", {});
        m.setPresetGroups({ai, builtIn, namedGroup("a"), namedGroup("m")});
        m.setCategoryPresetGroup(ai);
        PresetGroup* added = namedGroup(c.name);
        added->setReadOnly(c.readOnly);
        QSignalSpy spy(&m, &PresetManager::presetGroupAdded);
        m.sortedAddGroup(added);
        EXPECT_EQ(m.groups().indexOf(added), c.index) << c.name;
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(1).toInt(), c.index);
        EXPECT_TRUE(added->isAppendable());
    }
}

TEST(PresetManagerList, ReplacingTheListDestroysOnlyOutgoingGroups)
{
    PresetManager m;
    PresetGroup* kept = namedGroup("Kept", {namedPreset("K")});
    PresetGroup* dropped = categoryGroup("Scenes", {namedPreset("S")});
    m.setPresetGroups({kept, dropped});
    m.setCategoryPresetGroup(dropped);
    QPointer<PresetGroup> keptWatch(kept), droppedWatch(dropped);
    QSignalSpy changed(&m, &PresetManager::presetGroupsChanged);
    QSignalSpy category(&m, &PresetManager::categoryPresetGroupChanged);

    PresetGroup* fresh = namedGroup("Fresh");
    m.setPresetGroups({kept, fresh});
    EXPECT_TRUE(keptWatch);      // handed in again: it lives on
    EXPECT_FALSE(droppedWatch);  // outgoing: destroyed
    // The category group was among the outgoing ones, so the manager must drop its pointer or it
    // would dangle; it does so without a signal.
    EXPECT_EQ(m.categoryPresetGroup(), nullptr);
    EXPECT_EQ(category.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(namesOf(m.groups()), QStringList({"Kept", "Fresh"}));
    EXPECT_EQ(kept->presets().first()->name(QString()), "K");
}

TEST(PresetManagerList, ForwardsTheGroupsPresetSignals)
{
    PresetManager m;
    PresetGroup* g = namedGroup("G");
    m.setPresetGroups({g});
    QSignalSpy added(&m, &PresetManager::presetAdded);
    QSignalSpy aboutToGo(&m, &PresetManager::presetAboutToBeRemoved);
    QSignalSpy removed(&m, &PresetManager::presetRemoved);
    QSignalSpy changed(&m, &PresetManager::presetChanged);
    QList<PresetGroup*> bulkGroup;
    QObject::connect(&m, &PresetManager::presetsAdded, [&](PresetGroup* group, const QList<QSharedPointer<Preset>>&) {
        bulkGroup.append(group);
    });
    QSharedPointer<Preset> p = namedPreset("P");
    // From here each change is made on the group or preset, not on the manager, and has to arrive
    // through the connections the manager holds to its listed groups. The bulk append of "Q"
    // reports through presetsAdded instead of presetAdded, so the latter stays at 1.
    g->appendPreset(p);
    emit p->changed();
    g->appendPresets({namedPreset("Q")});
    g->removePreset(p);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(bulkGroup, QList<PresetGroup*>({g}));
    EXPECT_EQ(aboutToGo.count(), 1);
    EXPECT_EQ(removed.count(), 1);
}

TEST(PresetManagerList, RemoveAnnouncesTheGroupWhileItIsStillListed)
{
    PresetManager m;
    PresetGroup* g = namedGroup("G");
    m.setPresetGroups({g, namedGroup("H")});
    // Receivers may still look the group up during this signal, so the list must change
    // afterwards; only then is the group destroyed.
    bool listedDuringSignal = false;
    QObject::connect(&m, &PresetManager::presetGroupAboutToBeRemoved,
        [&](PresetGroup* group) { listedDuringSignal = m.groups().contains(group); });
    QPointer<PresetGroup> watch(g);
    m.removeGroup(g);
    EXPECT_TRUE(listedDuringSignal);
    EXPECT_FALSE(watch);
    EXPECT_EQ(namesOf(m.groups()), QStringList({"H"}));
    // A stack object: a manager that deleted a group it does not list would corrupt memory here.
    PresetGroup stranger;
    m.removeGroup(&stranger); // not listed: nothing happens
    EXPECT_EQ(m.groups().size(), 1);
}

TEST(PresetManagerList, CloneMakesAUserCategoryGroup)
{
    PresetManager m;
    QSharedPointer<Preset> s = namedPreset("S", 3);
    // All marks are set on the source so the test can show that the copy drops them: readonly5 on
    // the preset, read-only and m_system on the group. The uuid and the label mapping 9 to 3 stay,
    // while the "en" name gives way to the "user" one.
    s->readonly = s->readonly4 = s->readonly5 = true;
    PresetGroup* scenes = categoryGroup("Scenes", {s});
    scenes->m_system = true;
    scenes->setReadOnly(true);
    scenes->insertLabelToUidMapping(9, 3);
    m.setPresetGroups({scenes});
    PresetGroup* copy = m.cloneGroup(scenes, "My scenes");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->names(), (QMap<QString, QString>{{"user", "My scenes"}}));
    EXPECT_EQ(copy->uuid(), "20211221");
    EXPECT_TRUE(copy->isCategoryGroup());
    EXPECT_FALSE(copy->isAppendable());
    EXPECT_FALSE(copy->isReadOnly());
    EXPECT_FALSE(copy->m_system);
    EXPECT_EQ(copy->labelsToUid().value(9), 3);
    EXPECT_FALSE(copy->presets().first()->readonly5);
    EXPECT_EQ(m.groups().indexOf(copy), 1);
}

TEST(PresetManagerCategory, FallsBackToTheProductPresetThenToTheFirstPreset)
{
    PresetManager m;
    QSharedPointer<Preset> mapped = namedPreset("Portrait", 1);
    PresetGroup* scenes = categoryGroup("Scenes", {mapped});
    scenes->resetMap(1); // as a group read from a file maps each of its presets' uids
    QSharedPointer<Preset> ivanto = namedPreset("iVanto '21");
    m.setPresetGroups({namedGroup("First", {namedPreset("F")}, "en"), scenes,
        namedGroup("Lumivo Primora", {namedPreset("Natural"), ivanto}, "en")});
    m.setCategoryPresetGroup(scenes);
    EXPECT_EQ(m.categoryPreset(1), mapped);
    // Uid 57 has no mapping, and the answer is neither "F", the first preset of all, nor
    // "Natural", the first of its group, so position does not decide.
    EXPECT_EQ(m.categoryPreset(57), ivanto); // neither mapped nor served by a default uid

    PresetManager bare;
    bare.setPresetGroups({namedGroup("First", {namedPreset("F")}, "en")});
    EXPECT_EQ(bare.categoryPreset(1)->name(QString()), "F");
    PresetManager none;
    EXPECT_FALSE(none.categoryPreset(1));
}

TEST(PresetManagerCategory, SkinToneDetectionFollowsTheCategoryGroup)
{
    struct Case {
        const char* name;
        int version; // 0: an empty group; -1: no group
        bool needed;
    };
    for (const Case& c : {Case{"version 5", 5, false}, Case{"version 6", 6, true}, Case{"no group", -1, false},
             Case{"empty group", 0, false}}) {
        PresetManager m;
        // Not handed to the manager's list, which would migrate the old version on arrival.
        std::unique_ptr<PresetGroup> g(
            c.version > 0 ? categoryGroup("S", {namedPreset("P", 1, c.version)}) : categoryGroup("S", {}));
        // Set to the opposite of the expected value first, so the check passes only if
        // setCategoryPresetGroup really writes the flag.
        Environment::setNeedSkintoneDetection(!c.needed);
        QSignalSpy spy(&m, &PresetManager::categoryPresetGroupChanged);
        m.setCategoryPresetGroup(c.version < 0 ? nullptr : g.get());
        EXPECT_EQ(Environment::needSkintoneDetection(), c.needed) << c.name;
        EXPECT_EQ(spy.count(), 1);
    }
    PresetManager m;
    PresetGroup* g = categoryGroup("Remembered", {namedPreset("P")}, "5000200");
    m.setPresetGroups({g});
    m.setCategoryPresetGroup(g);
    // Choosing the group stores its name and uuid. A separate QSettings object made from the same
    // application names sees the values at once within the process.
    EXPECT_EQ(QSettings().value("lastSdGroupName").toString(), "Remembered");
    EXPECT_EQ(QSettings().value("lastSdModelUid").toString(), "5000200");
}

TEST(PresetManagerCategory, DefaultPresetsOfCategoryPresets)
{
    PresetManager m;
    QSharedPointer<Preset> natural = namedPreset("Natural", 1);
    QSharedPointer<Preset> portrait = namedPreset("Portrait", 1);
    // The link to a default preset is three fields, a type, a group name and a preset name, and no
    // pointer. It names "Missing" at first, so the test shows that it is rewritten.
    portrait->defaultPresetType = PresetType::System; // a group of the current layout, no migration
    portrait->defaultPresetGroupName = "People";
    portrait->defaultPresetName = "Missing";
    QSharedPointer<Preset> other = namedPreset("Other", 2);
    PresetGroup* people = systemGroup("People", {natural});
    PresetGroup* scenes = categoryGroup("Scenes", {portrait, other});
    m.setPresetGroups({people, scenes});

    QSignalSpy changed(&m, &PresetManager::presetChanged);
    m.setDefaultPresetForCategoryPreset(portrait, natural);
    EXPECT_EQ(portrait->defaultPresetType, PresetType::System);
    EXPECT_EQ(portrait->defaultPresetGroupName, "People");
    EXPECT_EQ(portrait->defaultPresetName, "Natural");
    EXPECT_TRUE(portrait->paramsStack()->IsEqual(natural->paramsStack()));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m.defaultPresetForCategoryPreset(portrait), natural);
    EXPECT_FALSE(m.defaultPresetForCategoryPreset(other));
    // The reverse search returns portrait alone: other has type None and so points nowhere.
    EXPECT_EQ(m.categoryPresetsForDefaultPreset(natural), QList<QSharedPointer<Preset>>({portrait}));
    EXPECT_EQ(m.categoryPresetsForDefaultPresets(people), QList<QSharedPointer<Preset>>({portrait}));

    QSharedPointer<Preset> loose = namedPreset("Loose");
    m.setDefaultPresetForCategoryPreset(other, loose); // belongs to no group: nothing happens
    EXPECT_EQ(other->defaultPresetType, PresetType::None);
}

TEST(PresetManagerSave, UpdatesOrAddsUserPresets)
{
    PresetManager m;
    QSharedPointer<Preset> existing = namedPreset("Soft", 1);
    existing->descriptions.insert("user", "old words");
    PresetGroup* mine = namedGroup("Mine", {existing});
    QSharedPointer<Preset> portrait = namedPreset("Portrait", 1);
    // portrait follows Mine / Soft, which makes it a witness for savePreset passing new values on
    // to presets that link to the saved one.
    portrait->defaultPresetType = PresetType::Custom;
    portrait->defaultPresetGroupName = "Mine";
    portrait->defaultPresetName = "Soft";
    m.setPresetGroups({systemGroup("Built", {namedPreset("B")}), categoryGroup("Scenes", {portrait}), mine});

    QSharedPointer<Preset> source = namedPreset("source", 42);
    // Names are matched without case, so this updates "Soft" in place and takes over the new
    // spelling; 42, the uid of source, is not carried into the preset added below, which gets 0.
    m.savePreset(source, "mine", "soft", QString());
    EXPECT_EQ(existing->names.value("user"), "soft");
    EXPECT_EQ(existing->descriptions.value("user"), "old words"); // an empty description keeps the old one
    EXPECT_TRUE(existing->paramsStack()->IsEqual(source->paramsStack()));
    EXPECT_TRUE(portrait->paramsStack()->IsEqual(source->paramsStack())); // followers take the new values
    EXPECT_EQ(portrait->defaultPresetName, "soft");

    m.savePreset(source, "Mine", "New one", QString());
    ASSERT_EQ(mine->presets().size(), 2);
    EXPECT_EQ(mine->presets().last()->descriptions.value("user"), QString());
    EXPECT_EQ(mine->presets().last()->uid, 0);

    // Only a built-in and a category group carry these names: a new user group is made.
    for (const char* name : {"Built", "Scenes"}) {
        const int before = m.groups().size();
        m.savePreset(source, name, "P", "words");
        EXPECT_EQ(m.groups().size(), before + 1) << name;
        PresetGroup* made = m.findGroup(name, false, PresetType::Custom);
        ASSERT_TRUE(made) << name;
        EXPECT_EQ(made->presets().first()->descriptions.value("user"), "words");
    }
}

TEST(PresetManagerSave, SidecarInterfaceLeavesItsArgumentsAlone)
{
    PresetManager m;
    QString model = "m", group = "g", name = "n";
    int scene = 7;
    m.getDataToSavePreset(model, scene, group, name, namedPreset("P"));
    EXPECT_EQ(model + group + name, "mgn");
    EXPECT_EQ(scene, 7);
    // The given names are not used: the result is an unnamed preset at the current version, also
    // with null as the last argument.
    QSharedPointer<Preset> fresh = m.recreatePresetFromSavedData("m", 1, "g", "n", nullptr);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->names.isEmpty());
    EXPECT_EQ(fresh->LVVersion, Environment::lvversion());
}

} // namespace
