/*
 * Writes preset documents, reads them back and compares bytes, values and log messages.
 * samplePreset fills one preset, buildGroups puts several into a group, and the rows of kFiles
 * send such files through a save, read and save cycle; the remaining tests use handwritten
 * documents or built groups for unusual roots, presets that are too new, scene-detection groups,
 * failing saves and lookups. Groups are raw pointers that the tests free themselves, and the
 * engine settings in Environment are process-wide, so the test that sets them clears them again.
 */
#include "PresetTestUtil.h"

#include "environment/Environment.h"
#include "parameters/ParamUtils.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

using namespace presettest;

// The scene-detection holder as the environment reaches it: an engine in use (any address will
// do, the reader only tests it for null) and a set of installed models.
class SDEngineHolder {
public:
    ILMVAIEngine* current = nullptr;
    std::set<int> models;

    ILMVAIEngine* currentEngine() { return current; }
    ILMVAIEngine* skintoneEngine() { return nullptr; }
    ILMVAIEngine* secondaryEngine() { return nullptr; }
    bool hasModelForSDuid(int uid) { return models.count(uid) > 0; }
    int loadSDEngine(int uid) { return models.count(uid) ? uid : 0; }
};

namespace {

// A preset with values that survive their text forms unchanged.
QSharedPointer<Preset> samplePreset(int version, const QString& name, int uid)
{
    // The fractions used below, 0.75, 0.25 and 0.125, are exact in binary, so a value that changes
    // on the way points to the reader or writer and not to rounding.
    QSharedPointer<Preset> p = makePreset();
    p->initializeParams();
    p->LVVersion = version;
    p->uid = uid;
    p->names.insert(QStringLiteral("en"), name);
    // Text outside ASCII together with & and <, which would break the XML unless they are escaped.
    p->names.insert(QStringLiteral("zh"), QStringLiteral("暖色 & <调>"));
    p->descriptions.insert(QStringLiteral("en"), QStringLiteral("Line one\nline \"two\""));
    p->current = uid % 2 == 1;
    p->readonly5 = version == 5; // only version 5 stores this mark
    p->readonly = version <= 5; // as every preset of an old version is after reading
    p->defaultPresetType = Preset::System;
    p->defaultPresetGroupName = QStringLiteral("Portraits");
    p->defaultPresetName = QStringLiteral("Soft");
    // 0x01 is not allowed in XML 1.0 text and 0xFF never occurs in UTF-8, so the icon survives
    // only if the writer encodes its bytes.
    p->representations.append(IconRepresentation{QStringLiteral("svg"), QByteArray("<svg>\x01\xff</svg>", 12)});
    LMVParams* q = p->params(0);
    q->fTintScale = 0.75f;
    q->fContrast = 0.25f;
    // Differs from preset to preset, so swapped presets would be noticed: uid 1 gives 121, the
    // number ReadValuesFromTheFile expects.
    q->iStrength = 120 + uid;
    q->bGroupTone = q->bGroupColor = q->bGroupSkin = q->bGroupSkintone = true;
    q->bInfrared = true;
    q->bSkinDepth = true;
    q->outLUT = guidFromString("184b5ad4e50a0ef7fcbe7b0de53a1905");
    q->boutLUT = true;
    q->selectiveColor[2].H = -15;
    q->iDarkSkin = 4;
    q->bDarkSkin = true;
    QLMVParams* s = p->paramsStack();
    s->masks[1].type = MASK_TOP;
    s->masks[1].feather = 0.125f;
    s->params[1].bFinishExposure = true;
    s->params[1].iFinishExposure = -30;
    s->params[1].bGroupFinishing = true;
    s->masks[2].type = MASK_RADIAL;
    s->setGradFiltersEnabled(true);
    return p;
}

// One row of the table. build is a function and not a finished file because the test deletes the
// groups it gets, so each run needs new ones; writable goes unchanged into every save call of the
// round trip.
struct FileCase {
    const char* name;
    std::function<PresetFile()> build;
    bool writable;
};

// Makes one group with a preset per entry of versions, numbering uids from 1: {2, 3, 4, 5, 6}
// yields "Preset v2 #1" up to "Preset v6 #5". The group is allocated here and left to the caller
// to delete. withMapping needs at least two versions, because its labels point at uids 1 and 2.
PresetFile buildGroups(std::initializer_list<int> versions, bool withMapping)
{
    PresetFile file;
    auto* g = new PresetGroup(QStringLiteral("Mine & yours"));
    g->setName(QStringLiteral("Meine"), QStringLiteral("de"));
    int uid = 1;
    // A group read from a file knows an identity mapping for every preset it holds.
    for (int v : versions) {
        g->appendPreset(samplePreset(v, QStringLiteral("Preset v%1 #%2").arg(v).arg(uid), uid));
        g->resetMap(uid);
        ++uid;
    }
    if (withMapping) {
        g->setUuid(QString());
        g->insertLabelToUidMapping(51, 1);
        g->insertLabelToUidMapping(1003, 2);
    }
    file.setGroups({g});
    return file;
}

const FileCase kFiles[] = {
    {"current version", [] { return buildGroups({6}, false); }, true},
    {"every version in one group", [] { return buildGroups({2, 3, 4, 5, 6}, false); }, false},
    {"label mappings", [] { return buildGroups({6, 6}, true); }, false},
    {"ungrouped presets only",
        [] {
            PresetFile f;
            f.appendUngroupedPreset(samplePreset(6, QStringLiteral("Loose"), 7));
            f.appendUngroupedPreset(samplePreset(3, QStringLiteral("Old loose"), 8));
            return f;
        },
        true},
    {"two groups and an ungrouped preset",
        [] {
            PresetFile f = buildGroups({5, 6}, false);
            auto* second = new PresetGroup(QStringLiteral("Second"));
            second->appendPreset(samplePreset(4, QStringLiteral("Four"), 9));
            // Same identity mapping as in buildGroups; a group read from the file would have it,
            // and without it the built group would differ from the read one.
            second->resetMap(9);
            QList<PresetGroup*> groups = f.groups();
            groups.append(second);
            f.setGroups(groups);
            f.appendUngroupedPreset(samplePreset(6, QStringLiteral("Loose"), 10));
            return f;
        },
        false},
};

class PresetFiles : public ::testing::TestWithParam<FileCase> {
protected:
    void TearDown() override { flushDeletes(); }
    // Every table row runs with a new fixture and so with an empty folder, which the exact count
    // of three files at the end depends on; the folder is deleted with the fixture.
    QTemporaryDir dir;
};

TEST_P(PresetFiles, ReadBackWritesTheSameBytes)
{
    PresetFile built = GetParam().build();
    const QString first = dir.filePath(QStringLiteral("first.preset"));
    ASSERT_TRUE(built.save(first, GetParam().writable));
    // The built groups are gone before the file is read, so what the second save writes can come
    // only from the document.
    qDeleteAll(built.groups());
    const QByteArray bytes = fileBytes(first);
    ASSERT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><profiles>"));
    ASSERT_TRUE(bytes.endsWith("</profiles>\n"));

    PresetFile read = PresetFile::fromFile(first, false, false, true);
    EXPECT_EQ(read.loadedPath(), first);
    const QString second = dir.filePath(QStringLiteral("second.preset"));
    ASSERT_TRUE(read.save(second, GetParam().writable));
    EXPECT_EQ(fileBytes(second), bytes) << GetParam().name;

    // And once more from the copy: the text form is a fixed point.
    PresetFile again = PresetFile::fromFile(second, false, false, true);
    const QString third = dir.filePath(QStringLiteral("third.preset"));
    ASSERT_TRUE(again.save(third, GetParam().writable));
    EXPECT_EQ(fileBytes(third), bytes);
    for (PresetGroup* g : read.groups())
        EXPECT_EQ(g->fileName(), first);
    qDeleteAll(read.groups());
    qDeleteAll(again.groups());
    // Only the three documents are left: no temporary files beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Table, PresetFiles, ::testing::ValuesIn(kFiles));

// A value dropped by the very first save would be missing from all three documents and pass the
// round trip unseen, so here the read values are compared with those that samplePreset set.
TEST(PresetFile, ReadValuesFromTheFile)
{
    QTemporaryDir dir;
    PresetFile built = buildGroups({6, 4}, false);
    const QString path = dir.filePath(QStringLiteral("a.preset"));
    ASSERT_TRUE(built.save(path, false));
    qDeleteAll(built.groups());
    PresetFile read = PresetFile::fromFile(path, false, false, true);
    ASSERT_EQ(read.groups().size(), 1);
    const auto presets = read.groups()[0]->presets();
    ASSERT_EQ(presets.size(), 2);
    const QSharedPointer<Preset> p = presets[0];
    EXPECT_EQ(p->name(QStringLiteral("zh")), QStringLiteral("暖色 & <调>"));
    EXPECT_EQ(p->description(QStringLiteral("en")), QStringLiteral("Line one\nline \"two\""));
    EXPECT_EQ(p->defaultPresetType, Preset::System);
    EXPECT_EQ(p->representations[0].data, QByteArray("<svg>\x01\xff</svg>", 12));
    EXPECT_EQ(p->params(0)->iStrength, 121);
    EXPECT_FLOAT_EQ(p->paramsStack()->masks[1].feather, 0.125f);
    EXPECT_EQ(p->paramsStack()->params[1].iFinishExposure, -30);
    EXPECT_TRUE(p->paramsStack()->gradFiltersEnabled());
    EXPECT_FALSE(p->readonly);
    // The version-4 preset was read as old: read-only, skin-tone flags migrated.
    EXPECT_TRUE(presets[1]->readonly);
    EXPECT_TRUE(presets[1]->params(0)->bGroupSkintone);
    qDeleteAll(read.groups());
}

TEST(PresetFile, DocumentShapes)
{
    QTemporaryDir dir;
    const QString groupRoot = dir.filePath(QStringLiteral("g.preset"));
    writeFile(groupRoot, "<group><names><name lang='en'>Only</name></names><profile><uid>1</uid></profile></group>");
    PresetFile a = PresetFile::fromFile(groupRoot, false, false, false);
    EXPECT_EQ(a.groups().size(), 1);
    qDeleteAll(a.groups());

    // An unknown root yields nothing, even with group and profile elements inside, yet the path is
    // recorded; for a missing file the path stays empty, which is how the two can be told apart.
    const QString other = dir.filePath(QStringLiteral("o.preset"));
    writeFile(other, "<looks><group/><profile/></looks>");
    PresetFile b = PresetFile::fromFile(other, false, false, false);
    EXPECT_TRUE(b.groups().isEmpty());
    EXPECT_TRUE(b.ungroupedPresets().isEmpty());
    EXPECT_EQ(b.loadedPath(), other);

    PresetFile missing = PresetFile::fromFile(dir.filePath(QStringLiteral("none.preset")), false, false, false);
    EXPECT_TRUE(missing.loadedPath().isEmpty());

    const QString nested = dir.filePath(QStringLiteral("n.preset"));
    // An inner profiles element is transparent: its two groups count as if they stood in the outer
    // one, and reading goes on after it with the loose preset.
    writeFile(nested, "<profiles>\n  <profiles><group/><group/></profiles>\n  <profile><uid>3</uid></profile>\n</profiles>\n");
    PresetFile c = PresetFile::fromFile(nested, false, false, false);
    EXPECT_EQ(c.groups().size(), 2);
    EXPECT_EQ(c.ungroupedPresets().size(), 1);
    qDeleteAll(c.groups());
}

// Version 7 is one above the 6 that a new Preset carries. The second group is lost with its
// too-new preset and the third, though valid, is not taken either, so 1 of 3 groups remains;
// presets without a version element are accepted.
TEST(PresetFile, TooNewPresetEndsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.preset"));
    writeFile(path, "<profiles><group><profile><uid>1</uid></profile></group>"
                    "<group><profile><uid>2</uid><LVVersion>7</LVVersion></profile></group>"
                    "<group><profile><uid>3</uid></profile></group></profiles>");
    MessageCatcher messages;
    PresetFile f = PresetFile::fromFile(path, false, false, false);
    EXPECT_EQ(f.groups().size(), 1);
    EXPECT_EQ(messages.count(QStringLiteral("Error String:")), 1);
    EXPECT_EQ(messages.count(QStringLiteral("Skipping Too New Preset")), 1);
    EXPECT_EQ(messages.count(QStringLiteral("Char. Offset:")), 1);
    qDeleteAll(f.groups());
}

TEST(PresetFile, SceneDetectionGroupsStayOnlyWithTheirModel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sd.preset"));
    writeFile(path, "<profiles><group uuid='20211221'/><group uuid='3000530'/><group uuid='x'/><group/></profiles>");
    static char engine;
    ILMVAIEngine* const anEngine = reinterpret_cast<ILMVAIEngine*>(&engine);
    enum class Holder { None, WithoutEngine, DefaultModel, WithPack };
    struct Case {
        const char* what;
        ILMVAIEngine* registered; // through setAiEngine
        Holder holder;
        int groups;
    };
    // The group without uuid stays in each row. "x" names no model number and still stays as long
    // as an engine is in use, so the default model alone keeps "20211221", "x" and the plain
    // group, 3 of 4, and only "3000530" goes.
    const Case cases[] = {
        {"no scene detection: only the group without uuid", nullptr, Holder::None, 1},
        {"engine but no holder: every model counts as present", anEngine, Holder::None, 4},
        {"holder without a current engine overrides the registered one", anEngine, Holder::WithoutEngine, 1},
        {"holder with the default model only drops the pack's group", nullptr, Holder::DefaultModel, 3},
        {"holder with the pack installed keeps every group", nullptr, Holder::WithPack, 4},
    };
    for (const Case& c : cases) {
        SDEngineHolder holder;
        holder.current = c.holder == Holder::WithoutEngine ? nullptr : anEngine;
        holder.models = {20211221};
        if (c.holder == Holder::WithPack)
            holder.models.insert(3000530);
        Environment::setAiEngine(c.registered);
        if (c.holder == Holder::None)
            Environment::setSDEngineHolder(nullptr);
        else
            Environment::setSDEngineHolder(&holder);
        PresetFile f = PresetFile::fromFile(path, true, false, true);
        EXPECT_EQ(f.groups().size(), c.groups) << c.what;
        qDeleteAll(f.groups());
        // holder lives only for one pass of the loop, so its address must leave Environment before
        // the pass ends.
        Environment::setSDEngineHolder(nullptr);
    }
    Environment::setAiEngine(nullptr);
}

TEST(PresetFile, SaveRefusesDefaultParametersAndLeavesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.preset"));
    writeFile(path, "old content");
    PresetFile f = buildGroups({6}, false);
    QSharedPointer<Preset> plain = makePreset();
    plain->names.insert(QStringLiteral("en"), QStringLiteral("Plain"));
    plain->initializeParams();
    auto* second = new PresetGroup(QStringLiteral("Second"));
    second->appendPreset(plain);
    // The valid group stands first, so a writer that sent groups straight to the target would
    // already have overwritten "old content" when it reached the refused preset.
    f.setGroups({f.groups()[0], second});
    MessageCatcher messages;
    EXPECT_FALSE(f.save(path, true));
    EXPECT_EQ(messages.count(QStringLiteral("preset 'Plain' contains default-initialized params")), 1);
    EXPECT_EQ(fileBytes(path), QByteArray("old content"));

    // The same preset ungrouped is written.
    PresetFile loose;
    loose.appendUngroupedPreset(plain);
    EXPECT_TRUE(loose.save(path, true));
    EXPECT_TRUE(fileBytes(path).contains("<name lang=\"en\">Plain</name>"));
    qDeleteAll(f.groups());
}

TEST(PresetFile, SaveReportsAFailedWriteAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    PresetFile f = buildGroups({6}, false);
    MessageCatcher messages;
    EXPECT_FALSE(f.save(dir.filePath(QStringLiteral("no/such/folder/x.preset")), true));
    EXPECT_GE(messages.count(QStringLiteral("PresetFile::save")), 1);
    // The target is a folder: nothing is replaced.
    const QString folder = dir.filePath(QStringLiteral("taken.preset"));
    // A folder with content takes the target's name; the save has to fail and leave what is inside
    // in place.
    QDir().mkpath(folder + QStringLiteral("/inside"));
    EXPECT_FALSE(f.save(folder, true));
    EXPECT_TRUE(QDir(folder + QStringLiteral("/inside")).exists());
    qDeleteAll(f.groups());
}

TEST(PresetFile, LookupAndRemoval)
{
    PresetFile f;
    auto* g1 = new PresetGroup(QStringLiteral("A"));
    auto* g2 = new PresetGroup(QStringLiteral("B"));
    g1->appendPreset(samplePreset(6, QStringLiteral("Shared"), 1));
    g2->appendPreset(samplePreset(6, QStringLiteral("shared"), 2));
    f.setGroups({g1, g2});
    f.appendUngroupedPreset(samplePreset(6, QStringLiteral("Loose"), 3));
    // Ungrouped presets are matched with case, so "LOOSE" misses; presets in groups are matched
    // without it, and "SHARED" gives uid 1 because group A comes before B.
    EXPECT_EQ(f.preset(QStringLiteral("Loose"))->uid, 3);
    EXPECT_TRUE(f.preset(QStringLiteral("LOOSE")).isNull());
    EXPECT_EQ(f.preset(QStringLiteral("SHARED"))->uid, 1);
    QSignalSpy r1(g1, &PresetGroup::presetRemoved);
    QSignalSpy r2(g2, &PresetGroup::presetRemoved);
    // Removal does not stop at the first hit: "Shared" in A and "shared" in B both go, with one
    // signal from each group.
    f.removePreset(QStringLiteral("Shared"));
    EXPECT_EQ(r1.count(), 1);
    EXPECT_EQ(r2.count(), 1);
    f.removePreset(QStringLiteral("Loose"));
    EXPECT_TRUE(f.ungroupedPresets().isEmpty());

    f.appendUngroupedPreset(samplePreset(6, QStringLiteral("X"), 4));
    // The returned group belongs to the caller. The presets stay in the file's ungrouped list and
    // point to the new group, so that pointer is good only while imported lives.
    std::unique_ptr<PresetGroup> imported(f.ungroupedAsGroup(QStringLiteral("Imported")));
    EXPECT_EQ(imported->name(QStringLiteral("fr")), QStringLiteral("Imported"));
    EXPECT_EQ(f.ungroupedPresets()[0]->group.data(), imported.get());
    qDeleteAll(f.groups());
}

} // namespace
