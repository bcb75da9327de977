/*
 * Exercises how preset groups move between memory and .preset files: which files a directory load
 * picks up, which groups a save writes and where, what a delete removes, and how an unreadable
 * file or an older copy is kept. The tests prepare files in the user folder, run one storage
 * operation, and check both its result and what is left on disk. The file path held by a group
 * ties the operations together: loading or saving sets it, and later saves and deletes go by it.
 */
#include "PresetManagerTestUtil.h"

#include "presets/PresetDirectoryStorage.h"
#include "presets/PresetGroupFileStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// Takes over the groups passed in and deletes them once the file is written, so callers must hand
// in fresh ones and keep no pointer. ASSERT_TRUE returns only from this helper, so the calling
// test goes on after a failed save.
void writeGroupFile(const QString& path, std::initializer_list<PresetGroup*> groups)
{
    PresetFile file;
    file.setGroups(QList<PresetGroup*>(groups));
    ASSERT_TRUE(file.save(path, true));
    qDeleteAll(file.groups());
}

TEST(PresetDirectoryLoader, ReadsOnlyVisibleFilesEndingInPreset)
{
    const QString folder = userFolder();
    // Only a.preset qualifies. The others fail on the upper-case ending, the leading dot, or the
    // text after .preset.
    for (const char* name : {"a.preset", "b.PRESET", ".c.preset", "d.preset.bak", "e.preset.legacy"})
        writeGroupFile(folder + QLatin1String(name), {namedGroup(QString::fromLatin1(name), {namedPreset("P")})});
    // A directory with a matching name must not be taken for a group file.
    QDir().mkpath(folder + "sub.preset");

    PresetDirectoryLoader loader; // the user preset folder
    loader.load();
    const QList<PresetGroup*> groups = loader.groups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first()->name(QString()), "a.preset");
    EXPECT_EQ(groups.first()->fileName(), folder + "a.preset");
    EXPECT_TRUE(loader.preset("p")); // case-insensitive through the groups
    qDeleteAll(groups);
}

TEST(PresetDirectorySaver, WritesOnlyWritableGroupsIntoTheirOwnFiles)
{
    const QString folder = userFolder();
    // An empty list counts as success and creates no file.
    EXPECT_TRUE(PresetDirectorySaver({}).save(folder));
    EXPECT_TRUE(filesIn(folder).isEmpty());

    std::unique_ptr<PresetGroup> builtIn(namedGroup("Built in", {namedPreset("B")}));
    builtIn->setReadOnly(true);
    // The path points into the folder, so only the read-only flag can keep this group from being
    // written.
    builtIn->setFileName(folder + "Built in.preset");
    std::unique_ptr<PresetGroup> renamed(namedGroup("New name", {namedPreset("R")}));
    renamed->setFileName(folder + "old name.preset");
    // This group has no path yet, so the saver derives one from its name. The colon is dropped,
    // which turns "Fresh: one" into "Fresh one.preset".
    std::unique_ptr<PresetGroup> fresh(namedGroup("Fresh: one", {namedPreset("F")}));

    {
        MessageCatcher log;
        EXPECT_TRUE(PresetDirectorySaver({builtIn.get(), renamed.get(), fresh.get()}).save(folder));
        EXPECT_EQ(log.count("skipping writing for read only group"), 1);
        EXPECT_EQ(log.count("+ saving group"), 2);
    }
    EXPECT_EQ(filesIn(folder), QStringList({"Fresh one.preset", "old name.preset"}));
    EXPECT_EQ(groupNamesIn(folder + "old name.preset"), QStringList({"New name"}));
    EXPECT_EQ(fresh->fileName(), folder + "Fresh one.preset"); // the path is kept for later saves
}

TEST(PresetDirectorySaver, RefusesAGroupWithDefaultParameters)
{
    const QString folder = userFolder();
    QSharedPointer<Preset> empty = makePreset();
    // Parameters that are initialized but left at their defaults make the saver refuse the group.
    empty->initializeParams();
    empty->names.insert("en", "Empty");
    std::unique_ptr<PresetGroup> group(namedGroup("G", {empty}));
    MessageCatcher log;
    EXPECT_FALSE(PresetDirectorySaver({group.get()}).save(folder));
    EXPECT_EQ(log.count("contains default-initialized params"), 1);
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

TEST(PresetGroupDeleter, TakesOnlyTheGroupsOwnFileInsideTheFolder)
{
    const QString folder = userFolder();
    QTemporaryDir elsewhere;
    writeGroupFile(folder + "x.preset", {namedGroup("Y", {namedPreset("P")})});
    writeGroupFile(elsewhere.filePath("z.preset"), {namedGroup("Z", {namedPreset("P")})});

    PresetDirectoryLoader loader(folder);
    loader.load();
    std::unique_ptr<PresetGroup> y(loader.groups().first());
    // Read from a file of another name: that very file goes, nothing named after "Y".
    EXPECT_TRUE(PresetGroupDeleter(y.get()).deleteGroup(folder));
    EXPECT_FALSE(QFile::exists(folder + "x.preset"));
    EXPECT_FALSE(PresetGroupDeleter(y.get()).deleteGroup(folder)); // nothing left

    std::unique_ptr<PresetGroup> z(namedGroup("Z"));
    z->setFileName(elsewhere.filePath("z.preset"));
    // The path of this group lies outside the given folder, so the delete is refused and the file
    // must survive.
    EXPECT_FALSE(PresetGroupDeleter(z.get()).deleteGroup(folder));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("z.preset")));

    std::unique_ptr<PresetGroup> unsaved(namedGroup("Never saved"));
    EXPECT_FALSE(PresetGroupDeleter(unsaved.get()).deleteGroup(folder));
}

TEST(PresetGroupFileStore, KeepsAnUnreadableFileAndWritesTheGroupBesideIt)
{
    const QString folder = userFolder();
    writeGroupFile(folder + "G.preset", {namedGroup("G", {namedPreset("P")})});
    PresetDirectoryLoader loader(folder);
    loader.load();
    std::unique_ptr<PresetGroup> g(loader.groups().first());
    // Parameters are otherwise read on first use, which would be too late once the file is
    // overwritten below.
    g->ensureParamsAreInitialized(); // what was read stays in memory
    writeFile(folder + "G.preset", "<profiles><group><names>"); // damaged by someone else

    EXPECT_TRUE(PresetGroupFileStore::write(g.get(), folder, {}));
    EXPECT_EQ(fileBytes(folder + "G.preset"), QByteArray("<profiles><group><names>"));
    // The group now points at the numbered file, so a later save goes there and not to the damaged
    // one.
    EXPECT_EQ(g->fileName(), folder + "G (2).preset");
    EXPECT_EQ(groupNamesIn(folder + "G (2).preset"), QStringList({"G"}));
}

TEST(PresetGroupFileStore, KeepsCopiesUnderNamesTheLoaderPassesOver)
{
    const QString folder = userFolder();
    const QString path = folder + "L.preset";
    writeFile(path, "first");
    EXPECT_EQ(PresetGroupFileStore::keepCopy(path), path + ".legacy");
    EXPECT_EQ(PresetGroupFileStore::keepCopy(path), path + ".legacy"); // same bytes: reused
    writeFile(path, "second");
    // Different bytes take the next suffix, so the first copy stays as it was.
    EXPECT_EQ(PresetGroupFileStore::keepCopy(path), path + ".legacy-2");
    EXPECT_EQ(fileBytes(path + ".legacy"), QByteArray("first"));
    EXPECT_EQ(fileBytes(path + ".legacy-2"), QByteArray("second"));
    EXPECT_TRUE(PresetGroupFileStore::keepCopy(folder + "missing.preset").isEmpty());
    EXPECT_TRUE(PresetGroupFileStore::keepCopy(":/presets/sd.preset").isEmpty());
}

} // namespace
