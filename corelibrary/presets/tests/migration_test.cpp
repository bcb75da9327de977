/*
 * Drives the preset manager through its upgrades of older groups: dark-skin variants are folded
 * into their base presets, legacy category groups get default presets, and missing scenes are
 * copied from a built-in counterpart. Some tests call one step directly and see its result at
 * once. Others pass groups to setPresetGroups, after which the messages and the copy group appear
 * only once the event loop has run, hence the spin(20) calls. Messages land in a recording sink,
 * where title and text can be compared.
 */
#include "PresetManagerTestUtil.h"

#include "presets/PresetManager.h"
#include "presets/PresetMessageSink.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// Keeps the messages in the order shown, each as a pair with the title first and the HTML second.
struct RecordingSink : PresetMessageSink {
    QList<QPair<QString, QString>> shown;
    void showMessage(const QString& title, const QString& html) override { shown.append({title, html}); }
};

// The manager and the test share the sink, so what was shown can be read while the manager is
// still alive. Both members are constructed before the constructor body connects them.
struct Recorded {
    PresetManager manager;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Recorded() { manager.setMessageSink(sink); }
};

// Version 5 is below the current 6, and that is what makes a preset eligible for the dark-skin
// migration.
QSharedPointer<Preset> legacy(const QString& name, int uid, bool darkSkin = false, int version = 5)
{
    QSharedPointer<Preset> p = namedPreset(name, uid, version);
    p->params(0)->bDarkSkin = darkSkin;
    return p;
}

// A scene preset that already names its default preset (so its group is no legacy group).
QSharedPointer<Preset> scenePreset(const QString& name, int uid)
{
    QSharedPointer<Preset> p = namedPreset(name, uid);
    p->defaultPresetType = PresetType::System;
    return p;
}

// Builds a group that counts as a category group through its uuid. The optional flag turns it into
// a built-in one, which is also read-only and can serve as the counterpart for a user's group.
PresetGroup* categoryGroup(const QString& name, std::initializer_list<QSharedPointer<Preset>> presets,
    bool system = false)
{
    PresetGroup* g = namedGroup(name, presets, QStringLiteral("en"));
    g->setUuid(QStringLiteral("20211221"));
    g->m_system = system;
    g->setReadOnly(system);
    return g;
}

// A variant is recognised by its uid, the base uid plus 1000: 1007 belongs to 7. The variant
// disappears, the base takes over the correction at strength 100, and the base name is collected
// under the group name for the message.
TEST(DarkSkinMigration, FoldsEachVariantIntoItsBasePreset)
{
    PresetManager m;
    PresetGroup* g = namedGroup("Old", {legacy("Base", 7), legacy("Base dark", 1007, true)});
    QMap<QString, QStringList> collected;
    m.migrateDarkSkinPresets(g, collected);
    ASSERT_EQ(g->presets().size(), 1);
    const QSharedPointer<Preset> base = g->presets().first();
    const LMVParams* p = base->params(0);
    EXPECT_EQ(base->uid, 7);
    EXPECT_TRUE(p->bGroupSkintone);
    EXPECT_TRUE(p->bSkintone);
    EXPECT_TRUE(p->bSkintoneAuto);
    EXPECT_FALSE(p->bDarkSkin);
    EXPECT_EQ(p->iSkintoneAutoStrength, 100);
    EXPECT_EQ(base->LVVersion, 6);
    EXPECT_EQ(collected, (QMap<QString, QStringList>{{"Old", {"Base"}}}));
    // The group was only lent to the migration and never added to the manager, so the test has to
    // delete it.
    delete g;
}

TEST(DarkSkinMigration, KeepsPresetsThatAreNoOldVariantOfAPresetOfTheGroup)
{
    PresetManager m;
    // 1500 has no base 500 in the group; 1020 is of the current version.
    PresetGroup* g = namedGroup("G",
        {legacy("Alone", 1500, true), legacy("New", 20, false, 6), legacy("New variant", 1020, true, 6)});
    QMap<QString, QStringList> collected;
    m.migrateDarkSkinPresets(g, collected);
    ASSERT_EQ(g->presets().size(), 3);
    EXPECT_TRUE(collected.isEmpty());
    const QSharedPointer<Preset> alone = g->presets().first();
    EXPECT_EQ(alone->LVVersion, 6);
    EXPECT_TRUE(alone->params(0)->bSkintone); // its own dark-skin switch carried over
    EXPECT_TRUE(g->presets().at(2)->params(0)->bDarkSkin); // current presets are not touched
    delete g;
}

TEST(DarkSkinMigration, SingleStepTable)
{
    // The first row of switches is the input and the second the expected result. The dark input is
    // passed as an argument and is independent of the preset's own bDarkSkin.
    struct Case {
        const char* name;
        bool dark, groupSkin, skinTone, groupTone, skinDepth;
        bool groupSkintone, skintone, skinToneAfter, skinDepthAfter;
    };
    // A correction survives only if its old group was on. In the second row the correction is on
    // but its group is off, so it ends up off and bGroupSkintone stays off too. In the third row
    // the tone group carries skin depth over, which turns bGroupSkintone on.
    const Case cases[] = {
        {"light, skin group and correction on", false, true, true, false, false, true, false, true, false},
        {"light, skin group off", false, false, true, false, false, false, false, false, false},
        {"light, tone group and skin depth on", false, false, false, true, true, true, false, false, true},
        {"dark, everything on", true, true, true, true, true, true, true, true, true},
    };
    PresetManager m;
    for (const Case& c : cases) {
        QSharedPointer<Preset> p = legacy("P", 1);
        LMVParams* q = p->params(0);
        q->bGroupSkin = c.groupSkin;
        q->bInfrared = c.skinTone;
        q->bGroupTone = c.groupTone;
        q->bSkinDepth = c.skinDepth;
        // 40 differs from the 100 that a dark preset receives, so the check below shows that a
        // light preset keeps its own strength.
        q->iSkintoneAutoStrength = 40;
        m.migrateDarkSkinPreset(p, c.dark);
        EXPECT_EQ(q->bGroupSkintone, c.groupSkintone) << c.name;
        EXPECT_EQ(q->bSkintone, c.skintone) << c.name;
        EXPECT_EQ(q->bInfrared, c.skinToneAfter) << c.name;
        EXPECT_EQ(q->bSkinDepth, c.skinDepthAfter) << c.name;
        EXPECT_TRUE(q->bSkintoneAuto) << c.name;
        EXPECT_EQ(q->iSkintoneAutoStrength, c.dark ? 100 : 40) << c.name;
        EXPECT_EQ(p->LVVersion, 6) << c.name;
    }
}

// The group name, the file name and a preset name contain spaces, ampersands or tags, so each must
// be escaped for the place where it appears in the message.
TEST(DarkSkinMigration, MessageLinksTheKeptCopyAndEscapesNames)
{
    const QString folder = userFolder();
    const QString path = folder + "a & b.preset";
    {
        PresetFile file;
        file.setGroups({namedGroup("a & b", {legacy("<i>Soft</i> & co", 7), legacy("dark", 1007, true)})});
        ASSERT_TRUE(file.save(path, true));
        // PresetFile does not delete its groups, so they are released here after saving.
        qDeleteAll(file.groups());
    }
    Recorded r;
    PresetFile file = PresetFile::fromFile(path, true, false, true);
    r.manager.setPresetGroups(file.groups());
    EXPECT_TRUE(r.sink->shown.isEmpty()); // shown after the load has returned
    spin(20);
    ASSERT_EQ(r.sink->shown.size(), 1);
    const QString html = r.sink->shown.first().second;
    EXPECT_EQ(r.sink->shown.first().first, "We've updated some presets");
    const QString copy = path + ".legacy";
    EXPECT_TRUE(QFile::exists(copy));
    // URL encoding comes first and HTML escaping second. The space becomes %20, but an ampersand
    // is legal in a URL path and stays, so it still has to become &amp; inside the attribute.
    const QString href = QStringLiteral("href=\"%1\"").arg(QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded).toHtmlEscaped());
    EXPECT_TRUE(html.contains(href)) << html.toStdString();
    EXPECT_TRUE(html.contains("a &amp; b:")) << html.toStdString();
    EXPECT_TRUE(html.contains("&lt;i&gt;Soft&lt;/i&gt; &amp; co")) << html.toStdString();
    EXPECT_FALSE(html.contains("<i>"));

    // The log sink keeps the copy's path readable.
    const QString plain = LoggingPresetMessageSink::plainText(html);
    EXPECT_TRUE(plain.contains(copy)) << plain.toStdString();
    EXPECT_TRUE(plain.contains("<i>Soft</i> & co")) << plain.toStdString();
}

// "Portrait" has the parameters of the built-in "Natural" and is pointed at it. "Sunset" has no
// built-in match, so it becomes a custom default and is copied into a new group named after the
// old one.
TEST(LegacyCategoryMigration, NamesBuiltInDefaultsOrACopyGroup)
{
    Recorded r;
    QSharedPointer<Preset> natural = namedPreset("Natural", 1);
    PresetGroup* people = namedGroup("People", {natural}, "en");
    people->m_system = true;
    people->setReadOnly(true);

    QSharedPointer<Preset> matching = namedPreset("Portrait", 1);
    // Equal parameters make the match; the names differ on purpose.
    matching->paramsStack()->CopyParams(natural->paramsStack());
    QSharedPointer<Preset> own = namedPreset("Sunset", 52);
    PresetGroup* scenes = categoryGroup("Scenes", {matching, own});
    QSignalSpy changed(&r.manager, &PresetManager::presetGroupChanged);
    r.manager.setPresetGroups({people, scenes});

    // The default names are already set when setPresetGroups returns; only the copy group waits
    // for the event loop.
    EXPECT_EQ(matching->defaultPresetType, PresetType::System);
    EXPECT_EQ(matching->defaultPresetGroupName, "People");
    EXPECT_EQ(matching->defaultPresetName, "Natural");
    EXPECT_EQ(own->defaultPresetType, PresetType::Custom);
    EXPECT_EQ(own->defaultPresetGroupName, "Scenes - presets");
    EXPECT_EQ(own->defaultPresetName, "Sunset");
    EXPECT_EQ(r.manager.groups().size(), 2); // the copy group comes after the load
    spin(20);
    ASSERT_EQ(r.manager.groups().size(), 3);
    PresetGroup* copy = r.manager.group("Scenes - presets");
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->presets().size(), 1);
    EXPECT_EQ(copy->presets().first()->name(QString()), "Sunset");
    // With uid 0 and no uuid the copies form an ordinary group, so it is not taken for a category
    // group itself.
    EXPECT_EQ(copy->presets().first()->uid, 0);
    EXPECT_TRUE(copy->uuid().isEmpty());
    EXPECT_FALSE(copy->isCategoryGroup());
    EXPECT_EQ(r.manager.defaultPresetForCategoryPreset(own), copy->presets().first());
    EXPECT_GE(changed.count(), 1);
    // The presets now name their defaults, so the group no longer counts as legacy.
    EXPECT_FALSE(r.manager.isLegacyCategoryGroup(scenes));
}

TEST(LegacyCategoryMigration, NeedsNoCopyWhenEveryPresetIsBuiltIn)
{
    Recorded r;
    QSharedPointer<Preset> natural = namedPreset("Natural", 1);
    PresetGroup* people = namedGroup("People", {natural}, "en");
    people->m_system = true;
    QSharedPointer<Preset> matching = namedPreset("Portrait", 1);
    matching->paramsStack()->CopyParams(natural->paramsStack());
    r.manager.setPresetGroups({people, categoryGroup("Scenes", {matching})});
    spin(20);
    // The event loop has run and there are still two groups: no preset was left without a built-in
    // match.
    EXPECT_EQ(r.manager.groups().size(), 2);
}

// The user's group maps only label 1. The built-in one also maps 52 and 100, both to uid 52, so
// two labels are added but just one preset is copied.
TEST(MissingScenes, CopiesTheScenesOfTheBuiltInCounterpart)
{
    Recorded r;
    PresetGroup* builtIn = categoryGroup("AI Scenes", {scenePreset("Portrait", 1), scenePreset("Sunset", 52)}, true);
    builtIn->resetMap(1);
    builtIn->resetMap(52);
    // Label 100 shares the preset of 52, which checks that a scene is not copied once per label.
    builtIn->insertLabelToUidMapping(100, 52);
    PresetGroup* mine = categoryGroup("My scenes", {scenePreset("My portrait", 1)});
    mine->resetMap(1);
    EXPECT_FALSE(r.manager.areScenesMissingInMapping(mine)); // no counterpart listed yet

    r.manager.setPresetGroups({builtIn, mine});
    spin(20);
    EXPECT_EQ(mine->labelsToUid(), (QMap<int, int>{{1, 1}, {52, 52}, {100, 52}}));
    ASSERT_EQ(mine->presets().size(), 2);
    const QSharedPointer<Preset> added = mine->presets().last();
    EXPECT_EQ(added->name(QString()), "Sunset");
    // The copy belongs to the user's group, so it must lose the built-in and read-only marks of
    // its source.
    EXPECT_FALSE(added->system);
    EXPECT_FALSE(added->readonly);
    ASSERT_EQ(r.sink->shown.size(), 1);
    EXPECT_EQ(r.sink->shown.first().first, "We've updated some AI models");
    EXPECT_TRUE(r.sink->shown.first().second.contains("The following AI model was outdated"));
    EXPECT_FALSE(r.manager.areScenesMissingInMapping(mine));
    EXPECT_FALSE(r.manager.areScenesMissingInMapping(builtIn)); // a system group
}

TEST(MissingScenes, LeavesAGroupWithADefaultUidAlone)
{
    PresetManager m;
    PresetGroup* builtIn = categoryGroup("AI", {scenePreset("A", 1), scenePreset("B", 2)}, true);
    builtIn->resetMap(1);
    builtIn->resetMap(2);
    PresetGroup* mine = categoryGroup("Mine", {scenePreset("A", 1)});
    m.setPresetGroups({builtIn});
    // Unlike setPresetGroups, insertGroup finishes the migration before it returns, so no spin is
    // needed.
    m.insertGroup(mine, 1);
    EXPECT_TRUE(mine->labelsToUid().contains(2)); // inserted: migrated at once

    // A group with a default uid is left as it is, although label 2 is missing here too.
    QXmlStreamReader reader("<group uuid=\"20211221\"><default_uid>1</default_uid></group>");
    reader.readNextStartElement();
    std::unique_ptr<PresetGroup> withDefault(PresetGroup::fromXml(reader, false, false, false));
    // Marks it as a category group, so that the default uid remains the reason for leaving it
    // alone.
    withDefault->setCategoryGroup(true);
    QStringList collected;
    m.addMissingScenesToMapping(withDefault.get(), collected);
    EXPECT_TRUE(collected.isEmpty());
    EXPECT_TRUE(withDefault->labelsToUid().isEmpty());
}

// Four calls give two messages, because an empty list shows nothing. The names are escaped one by
// one and joined with line breaks, and the wording follows their number. Called directly, these
// methods reach the sink at once.
TEST(MigrationMessages, SingularAndPluralTexts)
{
    Recorded r;
    r.manager.showMissingScenesAddedMessage({"One"});
    r.manager.showMissingScenesAddedMessage({"One", "<Two>"});
    r.manager.showMissingScenesAddedMessage({});
    r.manager.showDarkSkinPresetMigrationMessage({});
    ASSERT_EQ(r.sink->shown.size(), 2);
    EXPECT_TRUE(r.sink->shown.at(0).second.contains("The following AI model was outdated"));
    EXPECT_TRUE(r.sink->shown.at(1).second.contains("The following AI models were outdated"));
    EXPECT_TRUE(r.sink->shown.at(1).second.contains("One<br>&lt;Two&gt;"));
    EXPECT_TRUE(r.sink->shown.at(1).second.startsWith("<html><body style='text-align: left;'>"));
}

} // namespace
