/*
 * Checks PresetGroup as an ordered container of presets: lookup by name, position and uid,
 * insertion and removal with their signals, and the XML form with its mappings and read-only
 * flags. A group links each preset back to itself and forwards its change signal, and both ties
 * must end when the preset leaves or the group is destroyed. In a category group the uid carries
 * the structure, with the thousands as subcategory and the remainder as the root preset's uid.
 * Separately from the presets, the group keeps a map from label to uid, which uid lookup and
 * matching rely on.
 */
#include "PresetTestUtil.h"

#include "presets/PresetGroup.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

QSharedPointer<Preset> presetWithUid(int uid, const QString& name = QString())
{
    QSharedPointer<Preset> p = makePreset();
    p->uid = uid;
    p->names.insert(QStringLiteral("en"), name.isEmpty() ? QStringLiteral("P%1").arg(uid) : name);
    p->initializeParams();
    return p;
}

TEST(PresetGroup, Names)
{
    PresetGroup g;
    EXPECT_TRUE(g.name(QStringLiteral("de")).isNull());
    g.setName(QStringLiteral("People"), QStringLiteral("en"));
    g.setName(QStringLiteral("Menschen"), QStringLiteral("de"));
    EXPECT_EQ(g.name(QStringLiteral("de")), QStringLiteral("Menschen"));
    EXPECT_EQ(g.name(QStringLiteral("fr")), QStringLiteral("People"));
    g.setName(QStringLiteral("Mine"), QStringLiteral("user"));
    EXPECT_EQ(g.name(QStringLiteral("de")), QStringLiteral("Mine"));
    PresetGroup fr;
    fr.setName(QStringLiteral(" Gens "), QStringLiteral("fr"));
    // Without "user", the requested locale or "en", the lookup falls back to a name that does
    // exist.
    EXPECT_EQ(fr.name(QStringLiteral("de")), QStringLiteral(" Gens ")); // not trimmed
}

TEST(PresetGroup, CategoryOperations)
{
    PresetGroup g;
    for (int uid : {3, 1003, 2003, 5})
        g.appendPreset(presetWithUid(uid));
    const auto all = g.presets();
    EXPECT_EQ(g.visiblePresets().size(), 4);
    // Until the group is marked as a category group, uid 2003 has no special meaning: all four
    // presets are visible and each is its own root.
    EXPECT_EQ(g.rootCategoryPreset(all[2]), all[2]);
    g.setCategoryGroup(true);
    EXPECT_EQ(all[2]->subCategory(), 2);
    EXPECT_EQ(g.visiblePresets().size(), 2);
    // 1003 and 2003 both belong to root 3, as subcategories 1 and 2, so just 3 and 5 stay visible.
    EXPECT_EQ(g.presetSubcategories(all[0]), (QList<int>{1, 2}));
    EXPECT_EQ(g.rootCategoryPreset(all[2]), all[0]);
    EXPECT_EQ(g.subCategoryPreset(all[0], 2), all[2]);
    // Uid 5 has no subcategory 1, so the root preset itself is returned.
    EXPECT_EQ(g.subCategoryPreset(all[3], 1), all[3]);
    EXPECT_FALSE(g.isRootCategoryPreset(all[1]));
    // Positions count visible presets only. The visible list is 3, 5, so index 1 is uid 5,
    // although it stands fourth in the full list, and index 2 is outside.
    EXPECT_EQ(g.preset(1), all[3]);
    EXPECT_TRUE(g.preset(2).isNull());
    EXPECT_EQ(g.indexOf(all[3]), 1);
    // Lookup by name ignores case and also finds presets hidden as subcategories.
    EXPECT_EQ(g.preset(QStringLiteral("p1003"), QString()), all[1]);
}

TEST(PresetGroup, PresetByGuid)
{
    QXmlStreamReader r(QStringLiteral("<group><default_uid>5</default_uid>"
                                      "<profile><uid>1003</uid><names><name lang='en'>A</name></names></profile>"
                                      "<profile><uid>5</uid><names><name lang='en'>B</name></names></profile>"
                                      "<profile><uid>7</uid><mapto>1003</mapto></profile></group>"));
    // fromXml expects the reader to stand on the group's start element already.
    seek(r, QStringLiteral("group"));
    std::unique_ptr<PresetGroup> g(PresetGroup::fromXml(r, false, false, true));
    ASSERT_FALSE(r.hasError());
    // The third profile has a mapto and so adds a mapping, not a preset: 7 leads to 1003. Nothing
    // maps 9, so the default uid 5 is used; without a default the result is null, as checked at
    // the end.
    EXPECT_EQ(g->presetByGuid(7)->uid, 1003);
    EXPECT_EQ(g->presetByGuid(9)->uid, 5);
    PresetGroup none;
    none.appendPreset(presetWithUid(5));
    EXPECT_TRUE(none.presetByGuid(9).isNull());
}

TEST(PresetGroup, InsertPositionsAndSignals)
{
    PresetGroup g;
    for (int uid : {1, 2, 3})
        g.appendPreset(presetWithUid(uid));
    QSignalSpy added(&g, &PresetGroup::presetAdded);
    g.insertPreset(presetWithUid(10), -1);
    g.insertPreset(presetWithUid(11), 99);
    // An index of -1 or past the end appends, while other negative values insert at the front.
    // Starting from 1, 2, 3 the order becomes 12, 1, 2, 3, 10, 11.
    g.insertPreset(presetWithUid(12), -5);
    EXPECT_EQ(added.count(), 3);
    EXPECT_EQ(g.presets()[0]->uid, 12);
    EXPECT_EQ(g.presets()[4]->uid, 10);
    EXPECT_EQ(g.presets()[5]->uid, 11);
    QSignalSpy many(&g, &PresetGroup::presetsAdded);
    // The signal is sent even for an empty list.
    g.appendPresets({});
    EXPECT_EQ(many.count(), 1);
}

TEST(PresetGroup, TakenPresetNoLongerReportsChanges)
{
    PresetGroup g;
    QSharedPointer<Preset> p = presetWithUid(1);
    g.appendPreset(p);
    EXPECT_EQ(p->group.data(), &g);
    QSignalSpy changed(&g, &PresetGroup::presetChanged);
    emit p->changed();
    EXPECT_EQ(changed.count(), 1);
    QSignalSpy removed(&g, &PresetGroup::presetRemoved);
    // Unlike removePreset, taking a preset out is silent, yet it clears the back pointer and the
    // forwarding of changes in the same way.
    g.takePreset(p);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_TRUE(p->group.isNull());
    emit p->changed();
    EXPECT_EQ(changed.count(), 1);
}

TEST(PresetGroup, RemovedPresetKeepsNoReferenceToTheGroup)
{
    QSharedPointer<Preset> p = presetWithUid(1);
    auto* g = new PresetGroup;
    g->appendPreset(p);
    QSignalSpy about(g, &PresetGroup::presetAboutToBeRemoved);
    QSignalSpy removed(g, &PresetGroup::presetRemoved);
    g->removePresetAt(5); // outside: nothing
    EXPECT_EQ(removed.count(), 0);
    g->removePreset(p);
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(p->group.isNull());
    // A preset still inside a group that is destroyed does not keep a dangling pointer either.
    QSharedPointer<Preset> q = presetWithUid(2);
    g->appendPreset(q);
    // The preset is held by q and outlives the group, so its back pointer has to become null for
    // the parameter access below not to follow it.
    delete g;
    EXPECT_TRUE(q->group.isNull());
    q->ensureParamsAreInitialized(); // reads no group file
}

TEST(PresetGroup, WriteFlags)
{
    PresetGroup g;
    g.appendPreset(presetWithUid(1));
    QString xml = write([&](QXmlStreamWriter& w) { g.toXml(w, false); });
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<group><names/><profile>")));
    EXPECT_FALSE(xml.contains(QStringLiteral("default_uid")));
    EXPECT_TRUE(xml.endsWith(QStringLiteral("<icons/></profile><readonly>false</readonly><readonly4>false</readonly4>"
                                            "<readonly5>false</readonly5></group>")));
    // Adds the mapping of 1 to itself, which is written as a further profile after the presets and
    // before the read-only flags.
    g.resetMap(1);
    xml = write([&](QXmlStreamWriter& w) { g.toXml(w, false); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<icons/></profile><profile><uid>1</uid><mapto>1</mapto></profile><readonly>")));
    g.setReadOnly(true);
    xml = write([&](QXmlStreamWriter& w) { g.toXml(w, false); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<readonly5>true</readonly5>")));
    // With true as second argument, readonly5 is written as false even for a read-only group. Once
    // the preset has LVVersion 5, the flags for older readers are expected as true and readonly5
    // still as false.
    xml = write([&](QXmlStreamWriter& w) { g.toXml(w, true); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<readonly5>false</readonly5>")));
    g.presets()[0]->LVVersion = 5;
    xml = write([&](QXmlStreamWriter& w) { g.toXml(w, true); });
    EXPECT_TRUE(xml.contains(QStringLiteral("<readonly>true</readonly><readonly4>true</readonly4><readonly5>false")));
}

TEST(PresetGroup, ReadOnlyOnlyFromBuiltInFiles)
{
    // The mixed case is deliberate: element names and the flag value must be recognised regardless
    // of case. The flag itself takes effect only if the group is read as a system group.
    const QString xml = QStringLiteral("<group uuid='x'><READONLY5>TRUE</READONLY5><Names><name lang='en'>G</name></Names></group>");
    for (bool system : {false, true}) {
        QXmlStreamReader r(xml);
        seek(r, QStringLiteral("group"));
        std::unique_ptr<PresetGroup> g(PresetGroup::fromXml(r, false, system, false));
        EXPECT_EQ(g->isReadOnly(), system);
        EXPECT_EQ(g->m_system, system);
        EXPECT_EQ(g->uuid(), QStringLiteral("x"));
        EXPECT_EQ(g->name(QStringLiteral("en")), QStringLiteral("G"));
    }
}

TEST(PresetGroup, MappingOrderDecides)
{
    const QString preset = QStringLiteral("<profile><uid>1003</uid></profile>");
    const QString mapping = QStringLiteral("<profile><uid>1003</uid><mapto>1</mapto></profile>");
    // Reading a preset maps its uid to itself, and a mapto entry writes to the same key, so the
    // later one wins. Mapping last gives 1003 to 1; preset last restores 1003 to 1003. In both
    // orders there is just one preset, as a mapping entry is not one.
    for (bool mappingLast : {true, false}) {
        QXmlStreamReader r(QStringLiteral("<group>") + (mappingLast ? preset + mapping : mapping + preset)
            + QStringLiteral("</group>"));
        seek(r, QStringLiteral("group"));
        std::unique_ptr<PresetGroup> g(PresetGroup::fromXml(r, true, false, false));
        EXPECT_EQ(g->labelsToUid().value(1003), mappingLast ? 1 : 1003);
        EXPECT_EQ(g->presets().size(), 1);
    }
}

TEST(PresetGroup, MatchesUUIDs)
{
    auto group = [](const QString& uuid, QList<int> uids) {
        auto* g = new PresetGroup;
        g->setUuid(uuid);
        for (int uid : uids) {
            g->appendPreset(presetWithUid(uid));
            // Matching needs the label map filled, and appendPreset alone is not relied on for
            // that.
            g->resetMap(uid);
        }
        return std::unique_ptr<PresetGroup>(g);
    };
    auto a = group(QStringLiteral("20211221"), {1, 2, 51});
    // The order of uids does not matter, but the uuid and the set of uids must both agree. The
    // temporary group lives until the call has returned.
    EXPECT_TRUE(a->matchesUUIDs(group(QStringLiteral("20211221"), {51, 1, 2}).get()));
    EXPECT_FALSE(a->matchesUUIDs(group(QStringLiteral("20211221"), {1, 2, 52}).get()));
    EXPECT_FALSE(a->matchesUUIDs(group(QStringLiteral("1"), {1, 2, 51}).get()));
}

TEST(PresetGroup, CloneOfASystemCategoryGroup)
{
    PresetGroup g;
    g.m_system = true;
    g.setReadOnly(true);
    g.setCategoryGroup(true);
    g.setErasable(false);
    g.setFileName(QStringLiteral("/x.preset"));
    g.appendPreset(presetWithUid(3));
    std::unique_ptr<PresetGroup> c(g.clone());
    EXPECT_TRUE(c->isReadOnly());
    EXPECT_FALSE(c->isCategoryGroup());
    EXPECT_FALSE(c->m_system);
    EXPECT_TRUE(c->isErasable());
    EXPECT_TRUE(c->fileName().isEmpty());
    ASSERT_EQ(c->presets().size(), 1);
    EXPECT_NE(c->presets()[0], g.presets()[0]);
    EXPECT_EQ(c->presets()[0]->group.data(), c.get());
    // Equality holds although the category, system, erasable and file name settings differ, so it
    // must not be taken as a check of those. The presets are compared by content, being separate
    // objects that belong to the clone.
    EXPECT_TRUE(*c == g);
}

} // namespace
