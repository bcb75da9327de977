/*
 * Checks deferred reading, where PresetFile::fromFile parses names and structure but leaves each
 * preset's parameters for later. The first access to a preset's parameters goes back to the file
 * of its group and finds the entry by name; ensureParamsAreInitialized on the group loads those
 * still outstanding. Most tests write a small file, read it deferred, and then edit, delete or
 * query it to see when the second read happens. The file must therefore stay in place until the
 * parameters have been used.
 */
#include "PresetTestUtil.h"

#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// Writes a file with one group holding presets named `names`, iStrength 10, 20, ... in order.
QString writeGroupFile(const QTemporaryDir& dir, const QStringList& names)
{
    PresetFile f;
    auto* g = new PresetGroup(QStringLiteral("G"));
    int strength = 10;
    for (const QString& n : names) {
        QSharedPointer<Preset> p = makePreset();
        p->names.insert(QStringLiteral("en"), n);
        p->params(0)->bUseAutomaticStrengthSelection = false;
        p->params(0)->iStrength = strength;
        strength += 10;
        g->appendPreset(p);
    }
    f.setGroups({g});
    const QString path = dir.filePath(QStringLiteral("g.preset"));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a QString.
    EXPECT_TRUE(f.save(path, true));
    // The groups are deleted by the caller, here and in the tests below. The file object still
    // lists the pointers afterwards, so it must not be used for them again.
    qDeleteAll(f.groups());
    return path;
}

class Deferred : public ::testing::Test {
protected:
    // Handles pending deferred deletions while the temporary folder still exists.
    void TearDown() override { flushDeletes(); }
    QTemporaryDir dir;
};

TEST_F(Deferred, ParametersAreReadOnlyWhenAsked)
{
    const QString path = writeGroupFile(dir, {QStringLiteral("One"), QStringLiteral("Two")});
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    ASSERT_EQ(f.groups().size(), 1);
    PresetGroup* g = f.groups()[0];
    const auto presets = g->presets();
    EXPECT_FALSE(presets[0]->areParamsInitialized());
    EXPECT_FALSE(presets[1]->areParamsInitialized());
    EXPECT_EQ(presets[1]->params(0)->iStrength, 20); // read now, from the group's file
    // Loading one preset leaves its neighbour unread; the group call below fetches the rest.
    EXPECT_FALSE(presets[0]->areParamsInitialized());
    g->ensureParamsAreInitialized();
    EXPECT_EQ(presets[0]->params(0)->iStrength, 10);
    qDeleteAll(f.groups());
}

TEST_F(Deferred, GroupReadKeepsEditedPresets)
{
    const QString path = writeGroupFile(dir, {QStringLiteral("One"), QStringLiteral("Two")});
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    PresetGroup* g = f.groups()[0];
    const auto presets = g->presets();
    presets[0]->params(0)->iStrength = 77; // loaded and edited
    // Skips presets whose parameters are already loaded; reading them again would replace the 77
    // with the 10 from the file.
    g->ensureParamsAreInitialized();
    EXPECT_EQ(presets[0]->params(0)->iStrength, 77);
    EXPECT_EQ(presets[1]->params(0)->iStrength, 20);
    qDeleteAll(f.groups());
}

TEST_F(Deferred, MissingFileLeavesDefaultsWithOneWarning)
{
    const QString path = writeGroupFile(dir, {QStringLiteral("One")});
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    PresetGroup* g = f.groups()[0];
    QFile::remove(path);
    MessageCatcher messages;
    const QSharedPointer<Preset> p = g->presets()[0];
    std::unique_ptr<QLMVParams> defaults(Preset::defaultParams());
    EXPECT_TRUE(p->paramsStack()->IsEqual(defaults.get()));
    // A failed read still counts as done: the preset keeps its defaults, and this second access
    // neither tries the file again nor adds a second warning.
    p->paramsStack();
    EXPECT_EQ(messages.count(QStringLiteral("is not found in group file")), 1);
    qDeleteAll(f.groups());
}

TEST_F(Deferred, UngroupedPresetWarns)
{
    QString xml = QStringLiteral("<profile><names><name lang='en'>Loose</name></names><correction><TCC>9</TCC></correction></profile>");
    // Without a group there is no file to return to, so the TCC of 9 is lost in deferred mode and
    // the default 0 is seen. Immediate reading keeps it.
    QSharedPointer<Preset> p = readProfile(xml, true);
    MessageCatcher messages;
    EXPECT_EQ(p->params(0)->iTCC, 0);
    EXPECT_EQ(messages.count(QStringLiteral("ungrouped preset")), 1);
    EXPECT_EQ(readProfile(xml, false)->params(0)->iTCC, 9);
}

TEST_F(Deferred, SameNamesTakeTheFirstMatch)
{
    const QString path = writeGroupFile(dir, {QStringLiteral("Twin"), QStringLiteral("Twin")});
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    PresetGroup* g = f.groups()[0];
    g->ensureParamsAreInitialized();
    EXPECT_EQ(g->presets()[0]->params(0)->iStrength, 10);
    // The second twin was written with strength 20, but the lookup goes by name and stops at the
    // first entry, so both get 10.
    EXPECT_EQ(g->presets()[1]->params(0)->iStrength, 10);
    qDeleteAll(f.groups());
}

TEST_F(Deferred, CopyParamsDoesNotReadTheTargetsFile)
{
    const QString path = writeGroupFile(dir, {QStringLiteral("One")});
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    QSharedPointer<Preset> target = f.groups()[0]->presets()[0];
    QSharedPointer<Preset> source = makePreset();
    source->params(0)->bUseAutomaticStrengthSelection = false;
    source->params(0)->iStrength = 55;
    // With the file gone, any attempt to load the target's old parameters would log a message.
    // copyParams replaces them all and needs no such read.
    QFile::remove(path);
    MessageCatcher messages;
    target->copyParams(source);
    EXPECT_EQ(target->params(0)->iStrength, 55);
    EXPECT_EQ(messages.count(QStringLiteral("not found")), 0);
    qDeleteAll(f.groups());
}

TEST_F(Deferred, VersionFiveMigrationWaitsForTheLazyRead)
{
    const QString path = dir.filePath(QStringLiteral("v5.preset"));
    writeFile(path, "<profiles><group><names><name lang='en'>G</name></names><profile>"
                    "<names><name lang='en'>Old</name></names><LVVersion>5</LVVersion>"
                    "<correction><skinToneCorrectionOn>true</skinToneCorrectionOn><bGroupSkin>false</bGroupSkin>"
                    "<skinDepthOn>false</skinDepthOn></correction></profile></group></profiles>");
    PresetFile f = PresetFile::fromFile(path, true, false, true);
    const QSharedPointer<Preset> p = f.groups()[0]->presets()[0];
    // The read-only mark is set during the first read, while the parameters are still unread. The
    // two switches below can be checked only after params(0) has fetched the correction values.
    EXPECT_TRUE(p->readonly);
    EXPECT_FALSE(p->areParamsInitialized());
    EXPECT_FALSE(p->params(0)->bInfrared);
    EXPECT_FALSE(p->params(0)->bGroupSkintone);
    qDeleteAll(f.groups());
}

} // namespace
