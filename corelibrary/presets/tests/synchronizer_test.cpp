/*
 * Runs a synchronizer between a PresetManager and the user preset folder and checks both
 * directions: built-in and user files become groups, and changes to groups are written back.
 * WorkerSetup wires the two together; watch() loads at once but reacts to file changes only after
 * the watch delay. Tests that are not about watching mostly pass 60000 ms so that it does not
 * start while they run, and others wait for isWatching() before a separate process touches the
 * folder. The scene engine is global state in Environment, so an AiHolder must exist before the
 * load.
 */
#include "PresetManagerTestUtil.h"

#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetManager.h"
#include "PresetResources.h"

#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// A manager and a synchroniser set up as the worker sets them up: the built-in files of the
// resources and the user preset folder of the (private) home. Delays are short for the tests.
struct WorkerSetup {
    // Declared before the synchronizer, so it is destroyed after it and the pointer handed to sync
    // stays valid for as long as sync lives.
    PresetManager manager;
    PresetFileSystemSynchronizer sync;
    explicit WorkerSetup(int watchDelayMs = 40, int writeMuteMs = 300, bool start = true)
    {
        userFolder();
        sync.setSynchronizedPresetManager(&manager);
        sync.setBuiltInPresetFiles(lumivo::builtInPresetFiles());
        sync.setDelays(watchDelayMs, writeMuteMs);
        // Passing start as false leaves room for further options, such as read-only, before the
        // first load.
        if (start)
            sync.watch();
    }
    QStringList userGroups() const
    {
        QStringList out;
        for (const PresetGroup* g : manager.groups()) {
            // Built-in groups are read-only, so what remains are the user's groups in the order
            // the manager keeps them.
            if (!g->isReadOnly())
                out.append(g->name(QString()));
        }
        return out;
    }
};

// Registers a scene engine for its own lifetime and clears it again, so that later tests start
// without one. Declare it before WorkerSetup: the choice of groups at load time depends on it, and
// it then also outlives the manager.
struct AiHolder {
    SDEngineHolder holder;
    AiHolder() { Environment::setSDEngineHolder(&holder); }
    ~AiHolder() { Environment::setSDEngineHolder(nullptr); }
};

// Another program writes a file into the folder: a real process copies it in.
void copyIn(const QString& source, const QString& target)
{
    // The target may be the folder or a full path. With a full path the copy can take another
    // name, which is how one test overwrites an existing file.
    ASSERT_EQ(QProcess::execute("cp", {source, target}), 0);
}

// Builds the file in a staging folder, so that the watched folder is touched only by the process
// that copyIn starts. The presets are named P0, P1 and so on.
QString stagedGroupFile(QTemporaryDir& staging, const QString& fileName, const QString& groupName, int presets = 1)
{
    PresetFile file;
    PresetGroup* g = namedGroup(groupName);
    for (int i = 0; i < presets; ++i)
        g->appendPreset(namedPreset(QStringLiteral("P%1").arg(i), i));
    file.setGroups({g});
    const QString path = staging.filePath(fileName);
    EXPECT_TRUE(file.save(path, true));
    delete g;
    return path;
}

TEST(WorkerPresets, FindsBuiltInPresetsByGroupAndName)
{
    WorkerSetup w(60000);
    // Without a scene engine the scene-detection groups stay out.
    QStringList names;
    for (const PresetGroup* g : w.manager.groups())
        names.append(g->name("en"));
    EXPECT_EQ(names, QStringList({"Attractions", "Landscapes", "Objects", "People", "Lumivo Primora"}));

    // Group and preset names are found without regard to case.
    const QSharedPointer<Preset> portrait = w.manager.presetInGroup("people", "natural portrait");
    ASSERT_TRUE(portrait);
    EXPECT_FALSE(portrait->areParamsInitialized()); // read on first use
    const LMVParams* p = portrait->params(0);
    EXPECT_TRUE(portrait->areParamsInitialized());
    EXPECT_TRUE(p->bGroupSkintone);
    EXPECT_TRUE(p->bSkintoneAuto);
    EXPECT_EQ(p->iTCC, 15);
    EXPECT_EQ(p->iLumivosmooth, 30);
    EXPECT_FLOAT_EQ(p->fContrast, 0.5f);

    EXPECT_TRUE(w.manager.presetInGroup(PresetType::System, "Landscapes", "Blue Sky"));
    // The type narrows the search: Landscapes is a system group, so the same two names give
    // nothing among the custom ones.
    EXPECT_FALSE(w.manager.presetInGroup(PresetType::Custom, "Landscapes", "Blue Sky"));
    EXPECT_EQ(w.manager.categoryPreset(1)->name("en"), "iVanto '21"); // no category group: the fallback
    EXPECT_EQ(w.manager.categoryPresetGroup(), nullptr);

    for (const PresetGroup* g : w.manager.groups()) {
        EXPECT_TRUE(g->isReadOnly());
        EXPECT_FALSE(g->isErasable());
        EXPECT_TRUE(g->m_system);
        for (const QSharedPointer<Preset>& preset : g->presets())
            EXPECT_TRUE(preset->readonly);
    }
    // Every built-in preset holds parameters of its own: a copy of it can be saved.
    for (const PresetGroup* g : w.manager.groups()) {
        // The caller owns what defaultParams() returns. The temporary unique_ptr keeps it alive
        // until the comparison is done and then frees it.
        for (const QSharedPointer<Preset>& preset : g->presets())
            EXPECT_FALSE(preset->paramsStack()->IsEqual(std::unique_ptr<QLMVParams>(Preset::defaultParams()).get()))
                << preset->name("en").toStdString();
    }
}

TEST(WorkerPresets, PicksTheSceneGroupAndItsPresetsWithASceneEngine)
{
    AiHolder ai;
    WorkerSetup w(60000);
    PresetGroup* scenes = w.manager.categoryPresetGroup();
    ASSERT_TRUE(scenes);
    EXPECT_EQ(scenes->name("en"), "Lumivo AI Scenes");
    EXPECT_FALSE(w.manager.group("Lumivo AI Scenes Pro")); // model pack not installed
    EXPECT_TRUE(w.manager.group("School & Sports"));
    EXPECT_TRUE(Environment::needSkintoneDetection());

    // A scene preset leads to a built-in one. Here 52 gives Sunset, Sunset leads to Golden Hour,
    // and the parameters of the two compare equal.
    const QSharedPointer<Preset> sunset = w.manager.categoryPreset(52);
    ASSERT_TRUE(sunset);
    EXPECT_EQ(sunset->name("en"), "Sunset");
    const QSharedPointer<Preset> golden = w.manager.defaultPresetForCategoryPreset(sunset);
    ASSERT_TRUE(golden);
    EXPECT_EQ(golden->name("en"), "Golden Hour");
    EXPECT_TRUE(sunset->paramsStack()->IsEqual(golden->paramsStack()));
    EXPECT_EQ(w.manager.categoryPreset(100)->name("en"), "Black & White"); // monochrome is mapped
    EXPECT_EQ(w.manager.categoryPreset(999)->name("en"), "Everyday");      // the default uid
    EXPECT_EQ(w.manager.defaultPresetForCategoryPreset(w.manager.categoryPreset(999))->name("en"), "iVanto '21");
    // Every scene preset names a built-in preset that exists.
    for (const PresetGroup* g : w.manager.groups()) {
        if (!g->isCategoryGroup())
            continue;
        for (const QSharedPointer<Preset>& p : g->presets())
            EXPECT_TRUE(w.manager.defaultPresetForCategoryPreset(p)) << p->name("en").toStdString();
    }
}

TEST(WorkerPresets, RemembersTheLastCategoryGroupWhileItsModelIsThere)
{
    AiHolder ai;
    // The remembered group is used only while its model is present. With this entry the load picks
    // School & Sports; with the models cleared, the same group name falls back to Lumivo AI
    // Scenes.
    ai.holder.models.insert(5000200);
    // The lower-case spelling checks that the stored name is matched without regard to case.
    QSettings().setValue("lastSdGroupName", "school & sports");
    {
        WorkerSetup w(60000);
        ASSERT_TRUE(w.manager.categoryPresetGroup());
        EXPECT_EQ(w.manager.categoryPresetGroup()->name("en"), "School & Sports");
    }
    ai.holder.models.clear();
    // Stored again so that the second setup starts from the same remembered group, and only the
    // missing model can explain the different choice.
    QSettings().setValue("lastSdGroupName", "School & Sports");
    WorkerSetup w(60000);
    ASSERT_TRUE(w.manager.categoryPresetGroup());
    EXPECT_EQ(w.manager.categoryPresetGroup()->name("en"), "Lumivo AI Scenes");
}

TEST(WorkerPresets, ReadsOnlyBuiltInPathsEndingInPreset)
{
    PresetManager m;
    PresetFileSystemSynchronizer sync;
    sync.setSynchronizedPresetManager(&m);
    QTemporaryDir builtIn;
    QFile::copy(":/presets/people.preset", builtIn.filePath("people.PRESET"));
    QFile::copy(":/presets/objects.preset", builtIn.filePath("objects.preset"));
    // people.PRESET is both listed here and present in the directory set below, and its upper-case
    // ending rules it out either way. The missing path logs a message but does not keep the
    // directory from being read.
    sync.setBuiltInPresetFiles({builtIn.filePath("people.PRESET"), ":/presets/missing.preset"});
    sync.setBuiltInPresetDirectory(builtIn.path());
    MessageCatcher log;
    sync.loadPresets();
    QStringList names;
    for (const PresetGroup* g : m.groups())
        names.append(g->name("en"));
    EXPECT_EQ(names, QStringList({"Objects"}));
    EXPECT_EQ(log.count("missing.preset cannot be read"), 1);
}

TEST(WorkerPresets, LoadsUserGroupsSortedAfterTheBuiltInOnesAndWritesNothing)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    // The files arrive as b, A, a, so the expected A, a, b can only come from sorting.
    for (const char* name : {"b", "A", "a"})
        copyIn(stagedGroupFile(staging, QString::fromLatin1(name) + ".preset", QString::fromLatin1(name)), folder);
    const QMap<QString, QStringList> before = describeFolder(folder);
    WorkerSetup w(60000);
    // Runs the event loop for a while, so that a delayed write would show up in the comparison
    // below.
    spin(50);
    EXPECT_EQ(w.userGroups(), QStringList({"A", "a", "b"}));
    // A is the first of three user groups, so it must sit three places from the end, behind the
    // built-in ones.
    EXPECT_EQ(w.manager.groups().indexOf(w.manager.group("A")), w.manager.groups().size() - 3);
    for (const char* n : {"A", "a", "b"})
        EXPECT_TRUE(w.manager.group(n)->isErasable());
    EXPECT_EQ(describeFolder(folder), before); // a load writes no file
}

TEST(WorkerPresets, ReadOnlySynchroniserNeverWritesOrDeletes)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    copyIn(stagedGroupFile(staging, "Mine.preset", "Mine"), folder);
    WorkerSetup w(60000, 300, false);
    // Set before watch(), so that the flag already holds for the first load.
    w.sync.setReadOnly(true);
    w.sync.watch();
    const QByteArray bytes = fileBytes(folder + "Mine.preset");
    // On a writable synchronizer both this change and the new group below would lead to a write by
    // themselves. The explicit save after them must not write either.
    w.manager.group("Mine")->appendPreset(namedPreset("Added", 9));
    w.manager.sortedAddGroup(namedGroup("New", {namedPreset("N")}));
    w.sync.saveAllPresets();
    EXPECT_EQ(fileBytes(folder + "Mine.preset"), bytes);
    EXPECT_EQ(filesIn(folder), QStringList({"Mine.preset"}));
    w.sync.deleteGroup(w.manager.group("Mine"));
    EXPECT_TRUE(QFile::exists(folder + "Mine.preset"));
}

TEST(WorkerPresets, ReloadsWhenAnotherProgramAddsChangesOrDeletesAFile)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    WorkerSetup w;
    // Without this wait the copy could land during the start delay and be found when watching
    // starts, and the test would no longer show that a notification causes the reload.
    ASSERT_TRUE(waitFor([&] { return w.sync.isWatching(); }));

    copyIn(stagedGroupFile(staging, "Added.preset", "Added"), folder);
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Added"); }));

    // The file is replaced under the same path and group name, so the preset count tells old from
    // new. The group is looked up afresh on each poll because a reload can replace the object.
    copyIn(stagedGroupFile(staging, "Added2.preset", "Added", 3), folder + "Added.preset");
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Added") && w.manager.group("Added")->presets().size() == 3; }));

    ASSERT_EQ(QProcess::execute("rm", {folder + "Added.preset"}), 0);
    ASSERT_TRUE(waitFor([&] { return !w.manager.group("Added"); }));
}

TEST(WorkerPresets, FollowsFilesThatAppearedAfterTheStart)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    WorkerSetup w;
    ASSERT_TRUE(waitFor([&] { return w.sync.isWatching(); }));
    copyIn(stagedGroupFile(staging, "Late.preset", "Late"), folder);
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Late"); }));
    // Changed in place, as an editor would: the file itself is watched now.
    QFile late(folder + "Late.preset");
    QByteArray bytes = fileBytes(late.fileName());
    // Depends on the exact form in which the user name is written. If the text did not match, the
    // file would keep its content and the wait for "Later" would run out.
    bytes.replace("<name lang=\"user\">Late</name>", "<name lang=\"user\">Later</name>");
    ASSERT_TRUE(late.open(QIODevice::ReadWrite | QIODevice::Truncate));
    late.write(bytes);
    late.close();
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Later"); }));
}

TEST(WorkerPresets, OwnWritesDoNotReloadButChangesWithinTheMuteDo)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    copyIn(stagedGroupFile(staging, "Mine.preset", "Mine"), folder);
    WorkerSetup w(40, 400);
    ASSERT_TRUE(waitFor([&] { return w.sync.isWatching(); }));
    // A QPointer turns null when its object is destroyed, which is how the test notices a reload.
    QPointer<PresetGroup> mine = w.manager.group("Mine");
    ASSERT_TRUE(mine);

    mine->appendPreset(namedPreset("Own", 9)); // an own write
    // 800 ms outlasts the 400 ms mute and the 40 ms watch delay together, so a reload caused by
    // the own write would have happened by now.
    spin(800);
    EXPECT_TRUE(mine); // no reload: the group is still the same object
    // The entry gives group name and preset count: one preset from the staged file plus the one
    // just appended.
    EXPECT_EQ(describeFolder(folder).value("Mine.preset"), QStringList({"Mine:2"}));

    mine->appendPreset(namedPreset("Own again", 10));
    copyIn(stagedGroupFile(staging, "Theirs.preset", "Theirs"), folder); // within the 400 ms mute
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Theirs"); }));
    // One staged preset plus two appended ones make three, so the reload must have read back both
    // own writes.
    EXPECT_EQ(w.manager.group("Mine")->presets().size(), 3);
}

TEST(WorkerPresets, StopCancelsAPendingStart)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    WorkerSetup w(100);
    // The start is still pending here, because the event loop has not run since watch() armed the
    // 100 ms delay.
    w.sync.stop();
    // Three times the watch delay, so a start that was not cancelled would have taken place.
    spin(300);
    EXPECT_FALSE(w.sync.isWatching());
    copyIn(stagedGroupFile(staging, "Ignored.preset", "Ignored"), folder);
    spin(300);
    EXPECT_FALSE(w.manager.group("Ignored"));
    w.sync.watch(); // loads again
    // Checked without waiting, since watch() loads before it returns.
    EXPECT_TRUE(w.manager.group("Ignored"));
}

TEST(WorkerPresets, ChangesDuringTheStartDelayAreFoundWhenWatchingStarts)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    WorkerSetup w(1500);
    w.manager.sortedAddGroup(namedGroup("Saved early", {namedPreset("S")})); // an own write before the start
    copyIn(stagedGroupFile(staging, "Early.preset", "Early"), folder);
    // Runs the event loop well inside the 1500 ms delay, so a notification that came too early
    // would show here.
    spin(50);
    EXPECT_FALSE(w.sync.isWatching());
    EXPECT_FALSE(w.manager.group("Early")); // notifications wait for the start
    ASSERT_TRUE(waitFor([&] { return w.manager.group("Early"); }));
    // Adding the group wrote it to the folder, so it survives the reload that brings in Early.
    EXPECT_TRUE(w.manager.group("Saved early"));
}

TEST(WorkerPresets, LogsWritesThatFail)
{
    WorkerSetup w(60000);
    QSharedPointer<Preset> blank = makePreset();
    // Default parameters make the saver refuse the group, which produces a failed write without
    // any change to the folder.
    blank->initializeParams();
    blank->names.insert("en", "Blank");
    MessageCatcher log;
    w.manager.sortedAddGroup(namedGroup("Unsaveable", {blank}));
    EXPECT_EQ(log.count("were not all written"), 1);
    EXPECT_TRUE(filesIn(userFolder()).isEmpty());
}

TEST(WorkerPresets, RemovingAPresetWritesItsGroupWithoutIt)
{
    const QString folder = userFolder();
    QTemporaryDir staging;
    copyIn(stagedGroupFile(staging, "Two.preset", "Two", 2), folder);
    WorkerSetup w(60000);
    PresetGroup* two = w.manager.group("Two");
    // Removing the preset triggers the write by itself; no save is called.
    two->removePreset(two->presets().first());
    EXPECT_EQ(describeFolder(folder).value("Two.preset"), QStringList({"Two:1"}));
}

} // namespace
