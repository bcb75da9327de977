/*
 * Checks ToolPresetManager against built-in presets read from resources and user presets kept on
 * disk. Saving and exporting write the panel's values out, while activating and importing bring a
 * file's values back into the panel, so the tests set a value, act, and then read the panel or the
 * file. The last two tests cover the signals for files that change in the user folder; these
 * arrive some time after the change, so the tests wait for them.
 */
#include "PresetManagerTestUtil.h"
#include "TestToolPanel.h"

#include "presets/ToolPresetManager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

struct SelectiveColorTool {
    // Declared before the manager because members are initialised in declaration order and the
    // manager's initialiser takes the panel; the reverse order would pass it a panel that is not
    // yet constructed.
    TestToolPanel panel;
    ToolPresetManager manager{SelectiveColorToolWidget, "SelectiveColor", "selectivecolor", panel};
    QString userFile(const QString& name) const { return manager.userDefinedPresetPath(name); }
};

// mkpath() also creates missing parent folders and succeeds when the folder already exists. No
// separator is added here, so userFolder() has to end with one.
void makeUserFolder(const QString& tool = "SelectiveColor") { QDir().mkpath(userFolder() + tool); }

// The outer list holds groups, the inner lists the names. Names come without the number and
// extension of the resource file: 2_Deep Blues.selectivecolor is listed as "Deep Blues", in second
// place.
TEST(ToolPresetManager, ListsTheBuiltInPresetsByGroup)
{
    TestToolPanel panel;
    ToolPresetManager selective(SelectiveColorToolWidget, "SelectiveColor", "selectivecolor", panel);
    EXPECT_EQ(selective.getBuiltInPresetFileNames(),
        QList<QStringList>({{"Clear White Background", "Deep Blues", "Desaturated Greens", "Desaturated Reds",
            "Teal & Orange"}}));
    ToolPresetManager graduated(GraduatedFilterToolWidget, "GraduatedFilter", "graduatedfilter", panel);
    const QList<QStringList> groups = graduated.getBuiltInPresetFileNames();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0).size(), 6);
    EXPECT_EQ(groups.at(0).first(), "Heavy Portrait Vignette");
    EXPECT_EQ(groups.at(1).last(), "Reset Linear Gradient");
    ToolPresetManager finishing(FinishingToolsToolWidget, "FinishingTools", "finishingtools", panel);
    EXPECT_EQ(finishing.getBuiltInPresetFileNames(), QList<QStringList>({{"Finishing Tools"}}));
}

// Sends the listed names through getPresetPath() and getPreset(), so a name that is listed but
// cannot be found or loaded fails here. The second half then checks values of a few presets.
TEST(ToolPresetManager, BuiltInFilesCarrySevenLanguagesAndTheirValues)
{
    TestToolPanel panel;
    struct Tool {
        ToolWidgetType type;
        const char* folder;
        const char* extension;
    };
    for (const Tool& t : {Tool{SelectiveColorToolWidget, "SelectiveColor", "selectivecolor"},
             Tool{GraduatedFilterToolWidget, "GraduatedFilter", "graduatedfilter"},
             Tool{FinishingToolsToolWidget, "FinishingTools", "finishingtools"}}) {
        ToolPresetManager m(t.type, t.folder, t.extension, panel);
        for (const QStringList& group : m.getBuiltInPresetFileNames()) {
            for (const QString& name : group) {
                const QSharedPointer<ToolPreset> p = m.getPreset(m.getPresetPath(name, BuiltInToolPreset));
                // Stops the test before a null preset is dereferenced below, and prints the name
                // that failed.
                ASSERT_TRUE(p) << name.toStdString();
                EXPECT_EQ(p->getNames().keys(), QStringList({"de", "en", "es", "fr", "pt", "ru", "zh"}));
                EXPECT_EQ(p->getNames().value("en"), name);
            }
        }
    }
    ToolPresetManager finishing(FinishingToolsToolWidget, "FinishingTools", "finishingtools", panel);
    const QSharedPointer<ToolPreset> f = finishing.getPreset(finishing.getPresetPath("Finishing Tools"));
    const LMVParams* l3 = f->params(3);
    // An adjustment is a value plus a flag that says whether the preset carries it. Here four
    // flags are on, with -7, 5, 7 and 4; the others checked are off, and exposure also keeps the
    // value 0.
    EXPECT_TRUE(l3->bFinishBlacks && l3->bFinishShadows && l3->bFinishHighlights && l3->bFinishContrast);
    EXPECT_EQ(l3->iFinishBlacks, -7);
    EXPECT_EQ(l3->iFinishShadows, 5);
    EXPECT_EQ(l3->iFinishHighlights, 7);
    EXPECT_EQ(l3->iFinishContrast, 4);
    EXPECT_FALSE(l3->bFinishExposure || l3->bFinishTemp || l3->bFinishVibrancy);
    EXPECT_EQ(l3->iFinishExposure, 0);

    ToolPresetManager graduated(GraduatedFilterToolWidget, "GraduatedFilter", "graduatedfilter", panel);
    const QSharedPointer<ToolPreset> heavy = graduated.getPreset(graduated.getPresetPath("Heavy Portrait Vignette"));
    const QLMVParams* s = heavy->paramsStack();
    // Both masks are radial and differ in invert. The exposure of -40 is read from params[2], the
    // same index as the inverted mask.
    EXPECT_EQ(s->masks[1].type, MASK_RADIAL);
    EXPECT_EQ(s->masks[2].type, MASK_RADIAL);
    EXPECT_FALSE(s->masks[1].invert);
    EXPECT_TRUE(s->masks[2].invert);
    EXPECT_FLOAT_EQ(s->masks[2].centerX, 0.5f);
    EXPECT_TRUE(s->params[2].bFinishExposure);
    EXPECT_EQ(s->params[2].iFinishExposure, -40);
    const QSharedPointer<ToolPreset> sky = graduated.getPreset(graduated.getPresetPath("Blue Sky Field Gradient"));
    EXPECT_EQ(sky->paramsStack()->masks[1].type, MASK_TOP);
    EXPECT_EQ(sky->paramsStack()->masks[2].type, MASK_BOTTOM);
}

TEST(ToolPresetManager, FindsPresetPathsByTheWholeName)
{
    SelectiveColorTool t;
    // A built-in name is compared without its number prefix and without regard to case, but as a
    // whole: "Blues" and "Deep" match nothing and give an empty path.
    EXPECT_EQ(t.manager.getPresetPath("Deep Blues", BuiltInToolPreset), ":presets/SelectiveColor/2_Deep Blues.selectivecolor");
    EXPECT_EQ(t.manager.getPresetPath("deep blues", BuiltInToolPreset), ":presets/SelectiveColor/2_Deep Blues.selectivecolor");
    EXPECT_TRUE(t.manager.getPresetPath("Blues", BuiltInToolPreset).isEmpty()); // no longer "2_Deep Blues"
    EXPECT_TRUE(t.manager.getPresetPath("Deep", BuiltInToolPreset).isEmpty());
    // A user path is built from the name alone; the file does not exist yet at this point.
    EXPECT_TRUE(t.manager.getPresetPath("Deep Blues", UserDefinedToolPreset).endsWith("/SelectiveColor/Deep Blues.selectivecolor"));
    makeUserFolder();
    // With a user file of the same name in place, the lookup without a type below still returns
    // the built-in preset. "Blues" is no built-in name, so it falls through to the user path,
    // although that file does not exist.
    writeFile(t.userFile("Deep Blues"), "<SelectiveColorPreset/>");
    EXPECT_EQ(t.manager.getPresetPath("Deep Blues"), ":presets/SelectiveColor/2_Deep Blues.selectivecolor");
    EXPECT_EQ(t.manager.getPresetPath("Blues"), t.userFile("Blues"));
    EXPECT_EQ(t.manager.getPresetName("Teal & Orange"), "Teal & Orange");
    EXPECT_EQ(t.manager.getPresetName("Nowhere"), QString());
}

TEST(ToolPresetManager, SavesThePanelUnderTheSanitisedName)
{
    SelectiveColorTool t;
    t.panel.values->params[0].iSplitColorWarm = 21;
    // The colon and the question mark are dropped, so the file, its name element and the listed
    // name all read "My preset".
    t.manager.savePreset("My: preset?");
    const QString path = t.userFile("My preset");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(fileBytes(path).startsWith("<SelectiveColorPreset><names><name lang=\"user\">My preset</name></names>"));
    EXPECT_EQ(t.manager.getUserDefinedPresetFileNames(), QStringList({"My preset"}));
    EXPECT_TRUE(t.manager.paramsEqual("My preset", t.panel.values.get()));
    // The file holds 21, so changing the panel to 22 must break the equality. A name without a
    // preset compares as unequal instead of failing.
    t.panel.values->params[0].iSplitColorWarm = 22;
    EXPECT_FALSE(t.manager.paramsEqual("My preset", t.panel.values.get()));
    EXPECT_FALSE(t.manager.paramsEqual("Nowhere", t.panel.values.get()));
}

TEST(ToolPresetManager, AppliesPresetsOverThePanelsValues)
{
    SelectiveColorTool t;
    makeUserFolder();
    t.panel.values->params[0].iTCC = 77; // outside the tool's section: stays
    t.panel.values->params[0].iSplitColorCold = 5;
    // The dot in the name is deliberate: the file is a.b.selectivecolor, and the base name ends at
    // the first dot, which gives the "a" expected below. The file sets iSplitColorWarm and nothing
    // else.
    writeFile(t.userFile("a.b"), "<SelectiveColorPreset><params><iSplitColorWarm>9</iSplitColorWarm></params>"
                                 "</SelectiveColorPreset>");
    const QSharedPointer<ToolPreset> p = t.manager.getPreset(t.userFile("a.b"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(QString()), "a"); // no names in the file: its base name
    // The file has no iSplitColorCold, so the preset takes the panel's current 5. The panel values
    // therefore have to be set before getPreset() is called.
    EXPECT_EQ(p->params(0)->iSplitColorCold, 5);
    t.manager.activatePreset("a.b", UserDefinedToolPreset);
    EXPECT_EQ(t.panel.values->params[0].iSplitColorWarm, 9);
    EXPECT_EQ(t.panel.values->params[0].iTCC, 77);
    EXPECT_EQ(t.panel.changedCalls, 1);
    EXPECT_FALSE(t.panel.lastChangedArgument);
    // A preset that cannot be found leaves the panel alone: the count of change calls stays at 1,
    // and the next successful activation raises it to 2.
    t.manager.activatePreset("Missing", UserDefinedToolPreset);
    EXPECT_EQ(t.panel.changedCalls, 1);

    t.manager.activatePreset("Deep Blues", BuiltInToolPreset);
    EXPECT_EQ(t.panel.values->params[0].selectiveColor[5].S, 35);
    EXPECT_EQ(t.panel.changedCalls, 2);
}

TEST(ToolPresetManager, ExportsAndImportsFiles)
{
    SelectiveColorTool t;
    QTemporaryDir out;
    t.panel.values->params[0].selectiveColor[1].H = -12;
    t.manager.exportPreset(out.filePath("shared.selectivecolor"));
    EXPECT_TRUE(fileBytes(out.filePath("shared.selectivecolor")).startsWith("<SelectiveColorPreset>"));
    // Reset to 0 so that the -12 expected below can come from nowhere but the exported file.
    t.panel.values->params[0].selectiveColor[1].H = 0;
    t.manager.importPreset(out.filePath("shared.selectivecolor"));
    EXPECT_EQ(t.panel.values->params[0].selectiveColor[1].H, -12);
    EXPECT_TRUE(t.manager.getUserDefinedPresetFileNames().isEmpty()); // importing copies nothing
    // Has no expectation of its own; the call just has to return for a name that has no file.
    t.manager.deletePreset("never there");
}

TEST(ToolPresetManager, AnnouncesEveryFileThatComesChangesOrGoes)
{
    // The folder exists before the manager is constructed, unlike in the next test. The files are
    // prepared in a separate folder, so they reach the user folder through the copy alone.
    makeUserFolder();
    QTemporaryDir staging;
    writeFile(staging.filePath("one.selectivecolor"), "<SelectiveColorPreset/>");
    writeFile(staging.filePath("two.selectivecolor"), "<SelectiveColorPreset/>");
    SelectiveColorTool t;
    QStringList added, updated, removed;
    QObject::connect(&t.manager, &ToolPresetManager::presetAdded, [&](const QString& n) { added.append(n); });
    QObject::connect(&t.manager, &ToolPresetManager::presetUpdated, [&](const QString& n) { updated.append(n); });
    QObject::connect(&t.manager, &ToolPresetManager::presetRemoved, [&](const QString& n) { removed.append(n); });

    // Two files copied at once by another program.
    ASSERT_EQ(QProcess::execute("cp", {staging.filePath("one.selectivecolor"), staging.filePath("two.selectivecolor"),
                                          t.manager.userDefinedPresetDirectoryPath()}),
        0);
    // The two signals may come in either order, hence the sort before comparing.
    ASSERT_TRUE(waitFor([&] { return added.size() == 2; }));
    added.sort();
    EXPECT_EQ(added, QStringList({"one", "two"}));

    writeFile(t.userFile("one"), "<SelectiveColorPreset><names><name lang=\"en\">One</name></names></SelectiveColorPreset>");
    // contains() rather than a count, so a rewrite that is reported more than once still passes.
    ASSERT_TRUE(waitFor([&] { return updated.contains("one"); }));
    QFile::remove(t.userFile("two"));
    ASSERT_TRUE(waitFor([&] { return removed.contains("two"); }));
}

TEST(ToolPresetManager, FollowsAUserFolderCreatedBySaving)
{
    SelectiveColorTool t; // no user folder yet
    QStringList added;
    QObject::connect(&t.manager, &ToolPresetManager::presetAdded, [&](const QString& n) { added.append(n); });
    // Saving has to create the folder and also make the manager start following it; otherwise the
    // file copied in below by another process would never be announced.
    t.manager.savePreset("First");
    ASSERT_TRUE(QFile::exists(t.userFile("First")));
    QTemporaryDir staging;
    writeFile(staging.filePath("later.selectivecolor"), "<SelectiveColorPreset/>");
    ASSERT_EQ(QProcess::execute("cp", {staging.filePath("later.selectivecolor"), t.manager.userDefinedPresetDirectoryPath()}), 0);
    ASSERT_TRUE(waitFor([&] { return added.contains("later"); }));
}

} // namespace
