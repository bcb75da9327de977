/*
 * Checks that a CropPresetManager and a CropPresetFileSystemSynchronizer keep a list of crop
 * presets and a folder of .crop files in step. watch() loads the built-in files and then the
 * folder into the manager; afterwards a preset appended to the manager is written out as a file,
 * and a change made to the folder by another process causes a reload. Folder watching begins only
 * after a delay, so a test that needs it waits for isWatching() first. The expected lists are
 * exact, so stray files in the crop folder make tests fail.
 */
#include "PresetManagerTestUtil.h"

#include "presets/CropPresetDirectoryStorage.h"
#include "presets/CropPresetFileSystemSynchronizer.h"
#include "presets/CropPresetManager.h"
#include "PresetResources.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

// With deleteLater as the deleter, destruction waits for an event loop, so a preset can outlive
// its last reference for a while.
QSharedPointer<CropPreset> crop(const QString& name, const QString& key = QStringLiteral("user"))
{
    QSharedPointer<CropPreset> p(new CropPreset, &QObject::deleteLater);
    p->names.insert(key, name);
    return p;
}

QString cropFolder()
{
    QDir().mkpath(cropPresetsLocation());
    return cropPresetsLocation() + "/";
}

// Set up as the worker does: the built-in crop presets and the crop preset folder.
struct WorkerCrops {
    CropPresetManager manager;
    CropPresetFileSystemSynchronizer sync;
    // The default watch delay of one minute outlasts the tests that use it, so they see just the
    // load done by watch() and the direct writes. Tests about watching pass short delays.
    explicit WorkerCrops(int watchDelayMs = 60000, int writeMuteMs = 300)
    {
        cropFolder();
        sync.setSynchronizedPresetManager(&manager);
        sync.setBuiltInPresetFiles(lumivo::builtInCropPresetFiles());
        sync.setDelays(watchDelayMs, writeMuteMs);
    }
    QStringList names() const
    {
        QStringList out;
        for (const QSharedPointer<CropPreset>& p : manager.presets())
            out.append(p->name(QString()));
        return out;
    }
};

TEST(CropPresets, BuiltInPresetsComeFirstThenTheFolderSortedByName)
{
    const QString folder = cropFolder();
    // File names and preset names run in opposite order: 1.crop holds "b" and 2.crop holds "B",
    // yet "B" is expected first, so the sort goes by preset name.
    ASSERT_TRUE(crop("b")->save(folder + "1.crop"));
    ASSERT_TRUE(crop("B")->save(folder + "2.crop"));
    ASSERT_TRUE(crop("4x5 Headshot")->save(folder + "3.crop")); // named like a built-in one
    writeFile(folder + "notes.txt", "nothing a crop preset knows");
    WorkerCrops w;
    EXPECT_TRUE(w.manager.presets().isEmpty());
    w.sync.watch();
    EXPECT_EQ(w.names(),
        QStringList({"4x5 Full body pose", "4x5 Headshot", "4x5 Portrait crop centered", "Square low crop",
            "3x4 Default crop", "2x3 Default crop", "3x4 Default crop simple", "2x3 Default crop simple", "",
            "4x5 Headshot", "B", "b"}));
    // Two listed presets bear this name, the built-in one and that from 3.crop; the lookup has to
    // return the earlier, built-in one.
    const QSharedPointer<CropPreset> headshot = w.manager.preset("4x5 Headshot");
    ASSERT_TRUE(headshot);
    EXPECT_TRUE(headshot->builtIn);
    EXPECT_EQ(headshot->mode, 1);
    EXPECT_DOUBLE_EQ(headshot->headCropProperties.headSize, 1.843);
    EXPECT_DOUBLE_EQ(headshot->headCropProperties.offY, 0.254);
    EXPECT_FALSE(w.manager.preset("4x5 headshot"));
    EXPECT_TRUE(w.manager.preset("")); // the text file, with defaults and no name
    const QSharedPointer<CropPreset> simple = w.manager.preset("2x3 Default crop simple");
    EXPECT_EQ(simple->headCropProperties.type, 4);
    EXPECT_EQ(simple->headCropProperties.widthRatio, 2);
    EXPECT_EQ(simple->headCropProperties.heightRatio, 3);
    EXPECT_EQ(simple->headCropProperties.uiAR, 10);
}

TEST(CropPresets, BuiltInTableValues)
{
    struct Row {
        const char* name;
        int type;
        double headSize, offY;
        int w, h, uiAR;
    };
    // The rows follow the order of builtInCropPresetFiles(), because the loop pairs files.at(i)
    // with rows[i]. Moving or adding a built-in file means changing this table and the name list
    // in the test above.
    const Row rows[] = {{"4x5 Full body pose", 0, 4.6, 0.25, 4, 5, 12}, {"4x5 Headshot", 0, 1.843, 0.254, 4, 5, 12},
        {"4x5 Portrait crop centered", 0, 3, 0.1, 4, 5, 12}, {"Square low crop", 0, 3, 20, 1, 1, 9},
        {"3x4 Default crop", 3, 1.9, 14.66, 3, 4, 11}, {"2x3 Default crop", 3, 2.1375, 13.8, 2, 3, 10},
        {"3x4 Default crop simple", 4, 1.9, 14.66, 3, 4, 11}, {"2x3 Default crop simple", 4, 2.1375, 13.8, 2, 3, 10}};
    const QStringList files = lumivo::builtInCropPresetFiles();
    ASSERT_EQ(files.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const QSharedPointer<CropPreset> p = CropPreset::fromFile(files.at(i));
        ASSERT_TRUE(p) << files.at(i).toStdString();
        const QHeadCropProperties& h = p->headCropProperties;
        EXPECT_EQ(p->names, (QMap<QString, QString>{{"user", rows[i].name}}));
        EXPECT_EQ(p->mode, 1);
        EXPECT_EQ(h.type, rows[i].type);
        EXPECT_DOUBLE_EQ(h.headSize, rows[i].headSize);
        EXPECT_DOUBLE_EQ(h.offX, 0);
        EXPECT_DOUBLE_EQ(h.offY, rows[i].offY);
        EXPECT_EQ(h.widthRatio, rows[i].w);
        EXPECT_EQ(h.heightRatio, rows[i].h);
        EXPECT_EQ(h.uiAR, rows[i].uiAR);
        EXPECT_DOUBLE_EQ(h.targetHeadTopGap, 0);
        EXPECT_DOUBLE_EQ(h.uiCustomArW, 1);
        EXPECT_DOUBLE_EQ(h.uiCustomArH, 1);
    }
}

TEST(CropPresets, ManagerAnnouncesEveryChange)
{
    CropPresetManager m;
    QSignalSpy replaced(&m, &CropPresetManager::presetsChanged);
    QSignalSpy added(&m, &CropPresetManager::presetAdded);
    QSignalSpy removed(&m, &CropPresetManager::presetRemoved);
    QSignalSpy changed(&m, &CropPresetManager::presetChanged);
    QSharedPointer<CropPreset> first = crop("first");
    QSharedPointer<CropPreset> second = crop("second");
    m.setPresets({first});
    m.appendPreset(second);
    first->setName("renamed", "user");
    second->setName("renamed too", "user");
    m.setPresets({second}); // the first no longer reports to the manager
    first->setName("again", "user");
    m.removePreset(first);  // not listed: nothing
    m.removePreset(second);
    // Of the four setName calls just the first two reach the manager, since a preset dropped by
    // setPresets or removePreset is disconnected. That gives 2 for changed.
    second->setName("after removal", "user");
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(m.presets().isEmpty());
}

TEST(CropPresets, WritesNewPresetsUnderTheirSanitisedNames)
{
    const QString folder = cropFolder();
    WorkerCrops w;
    w.sync.watch();
    // The file name is the preset name without / and ?, so "a/b?c" becomes abc.crop, and an empty
    // name falls back to preset.crop. The name stored inside the file stays as it was.
    w.manager.appendPreset(crop("a/b?c"));
    w.manager.appendPreset(crop(""));
    EXPECT_EQ(filesIn(folder), QStringList({"abc.crop", "preset.crop"}));
    // Read back, the new files give the same presets.
    EXPECT_EQ(CropPreset::fromFile(folder + "abc.crop")->name(QString()), "a/b?c");
}

TEST(CropPresets, ReadOnlySynchroniserWritesAndDeletesNothing)
{
    const QString folder = cropFolder();
    ASSERT_TRUE(crop("Mine")->save(folder + "Mine.crop"));
    WorkerCrops w;
    w.sync.setReadOnly(true);
    w.sync.watch();
    // With writing enabled these steps would add, rewrite and delete files. They still take effect
    // in the manager, which is why the removal can look the preset up as "Renamed".
    w.manager.appendPreset(crop("New"));
    w.manager.preset("Mine")->setName("Renamed", "user");
    w.manager.removePreset(w.manager.preset("Renamed"));
    EXPECT_EQ(describeFolder(folder), (QMap<QString, QStringList>{{"Mine.crop", {"Mine"}}}));
}

TEST(CropPresets, ReloadsOnOutsideChangesButNotOnItsOwnWrites)
{
    const QString folder = cropFolder();
    QTemporaryDir staging;
    ASSERT_TRUE(crop("Theirs")->save(staging.filePath("theirs.crop")));
    WorkerCrops w(40, 400);
    w.sync.watch();
    ASSERT_TRUE(waitFor([&] { return w.sync.isWatching(); }));
    w.sync.watch(); // already watching: no reload
    // The check relies on a reload building new preset objects: the same pointer at the front
    // afterwards means no reload happened.
    QSharedPointer<CropPreset> held = w.manager.presets().first();
    w.manager.appendPreset(crop("Own"));
    // 700 ms is longer than the 400 ms write mute and the 40 ms watch delay together, so a late
    // reload would show.
    spin(700);
    EXPECT_EQ(w.manager.presets().first(), held); // the own write did not reload

    w.manager.appendPreset(crop("Own too"));
    // The mute started by the manager's own write may postpone the reload for this copy but must
    // not lose it.
    ASSERT_EQ(QProcess::execute("cp", {staging.filePath("theirs.crop"), folder}), 0); // within the mute
    ASSERT_TRUE(waitFor([&] { return w.manager.preset("Theirs"); }));
    // Survives the reload because appendPreset had already written it to the folder.
    EXPECT_TRUE(w.manager.preset("Own too"));

    ASSERT_EQ(QProcess::execute("rm", {folder + "theirs.crop"}), 0);
    ASSERT_TRUE(waitFor([&] { return !w.manager.preset("Theirs"); }));
}

TEST(CropPresets, StopCancelsThePendingStart)
{
    const QString folder = cropFolder();
    WorkerCrops w(100);
    w.sync.watch();
    w.sync.stop();
    // Waits past the 100 ms start delay, so a start that stop() had failed to cancel would have
    // happened by now.
    spin(250);
    EXPECT_FALSE(w.sync.isWatching());
}

} // namespace
