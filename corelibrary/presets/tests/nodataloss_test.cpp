// Files of the shared preset folders are also other programs' and users' files: a table of file
// cases shows what stays on disk after each operation.

#include "PresetManagerTestUtil.h"

#include "presets/CropPresetDirectoryStorage.h"
#include "presets/CropPresetFileSystemSynchronizer.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetDirectoryStorage.h"
#include "presets/PresetFileSystemSynchronizer.h"
#include "presets/PresetManager.h"
#include "PresetResources.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

using Listing = QMap<QString, QStringList>;

// Writes groups and loose presets into one file, then deletes the groups, which PresetFile leaves
// to its user. An ASSERT needs a function returning void and ends only this helper, so the calling
// case continues after a failure.
void save(const QString& path, const QList<PresetGroup*>& groups, const QList<QSharedPointer<Preset>>& loose = {})
{
    PresetFile file;
    file.setGroups(groups);
    file.setUngroupedPresets(loose);
    ASSERT_TRUE(file.save(path, true));
    qDeleteAll(groups);
}

// A manager and a writing synchroniser on the user folder, loaded; the start-up delay is long so
// that nothing reloads on its own.
struct Loaded {
    // Declared before the synchroniser so that it is destroyed after it; the synchroniser refers
    // to this manager for as long as it lives.
    PresetManager manager;
    PresetFileSystemSynchronizer sync;
    Loaded()
    {
        sync.setSynchronizedPresetManager(&manager);
        sync.setDelays(60000, 50);
        sync.watch();
        // Work that the load has queued runs here, before a case changes anything.
        flushTimers();
    }
    static void flushTimers() { spin(30); }
    PresetGroup* group(const QString& name) { return manager.group(name); }
};

// The crop counterpart of Loaded. The built-in list has to be set before watch(), which performs
// the load, and the presets can be used as soon as the constructor returns.
struct CropLoaded {
    CropPresetManager manager;
    CropPresetFileSystemSynchronizer sync;
    explicit CropLoaded(const QStringList& builtIn)
    {
        sync.setSynchronizedPresetManager(&manager);
        sync.setBuiltInPresetFiles(builtIn);
        sync.setDelays(60000, 50);
        sync.watch();
    }
};

// The deleter is deleteLater, so an object lives on until deferred deletes are processed, which
// the test does before it looks at the folder.
QSharedPointer<CropPreset> cropNamed(const QString& name)
{
    QSharedPointer<CropPreset> p(new CropPreset, &QObject::deleteLater);
    p->names.insert("user", name);
    return p;
}

// One row of the table. The setup writes files before a manager exists; the action creates a
// manager and destroys it before returning. The expected listing maps each file name to its
// content: "One:2" is a group with two presets, "(preset) Loose" a preset outside a group, and an
// empty list a file that cannot be read.
struct FileCase {
    const char* name;
    bool crop;
    std::function<void(const QString& folder)> setup;
    std::function<void(const QString& folder)> action;
    Listing expected;
};

const FileCase kCases[] = {
    {"names that sanitise alike get files of their own", false,
        [](const QString& f) { save(f + "AB.preset", {namedGroup("AB", {namedPreset("P")})}); },
        [](const QString&) {
            Loaded l;
            // The question mark cannot stay in a file name, so "A?B" also leads to AB.preset. That
            // file belongs to another group, and the new one gets a number.
            l.manager.sortedAddGroup(namedGroup("A?B", {namedPreset("Q")}));
        },
        {{"AB.preset", {"AB:1"}}, {"AB (2).preset", {"A?B:1"}}}},
    {"deleting one of two alike names keeps the other", false,
        [](const QString& f) {
            save(f + "AB.preset", {namedGroup("AB", {namedPreset("P")})});
            save(f + "AB (2).preset", {namedGroup("A?B", {namedPreset("Q")})});
        },
        [](const QString&) {
            Loaded l;
            // The file to delete must be the one the group was read from. A path derived from the
            // name would be AB.preset, the other group's file.
            l.manager.removeGroup(l.group("A?B"));
        },
        {{"AB.preset", {"AB:1"}}}},
    {"saving one group of a two-group file keeps the rest", false,
        [](const QString& f) {
            save(f + "pair.preset", {namedGroup("One", {namedPreset("P")}), namedGroup("Two", {namedPreset("Q")})},
                {namedPreset("Loose")});
        },
        [](const QString&) {
            Loaded l;
            // Saving rewrites the whole file, so the second group and the loose preset have to be
            // written along with the changed group.
            l.group("One")->appendPreset(namedPreset("Added", 5));
        },
        {{"pair.preset", {"One:2", "Two:1", "(preset) Loose"}}}},
    {"deleting one group of a two-group file keeps the rest", false,
        [](const QString& f) {
            save(f + "pair.preset", {namedGroup("One", {namedPreset("P")}), namedGroup("Two", {namedPreset("Q")})},
                {namedPreset("Loose")});
        },
        [](const QString&) {
            Loaded l;
            // The file itself goes only when nothing else is left in it; here it is rewritten
            // without the removed group.
            l.manager.removeGroup(l.group("One"));
        },
        {{"pair.preset", {"Two:1", "(preset) Loose"}}}},
    {"renaming a group of a two-group file renames it inside the file", false,
        [](const QString& f) {
            save(f + "pair.preset", {namedGroup("One", {namedPreset("P")}), namedGroup("Two", {namedPreset("Q")})});
        },
        [](const QString&) {
            Loaded l;
            // The file keeps its name because another group lives in it too.
            l.manager.renameGroup(l.group("Two"), "Second");
        },
        {{"pair.preset", {"One:1", "Second:1"}}}},
    {"renaming onto a taken name picks a free one", false,
        [](const QString& f) {
            save(f + "Old.preset", {namedGroup("Old", {namedPreset("P")})});
            save(f + "New.preset", {namedGroup("New", {namedPreset("Q"), namedPreset("R", 1)})});
        },
        [](const QString&) {
            Loaded l;
            // A group alone in its file takes the file along, so Old.preset disappears. New.preset
            // is taken and its two presets must stay, which leads to "New (2)", while the group
            // name itself may occur twice.
            l.manager.renameGroup(l.group("Old"), "New");
        },
        {{"New.preset", {"New:2"}}, {"New (2).preset", {"New:1"}}}},
    {"dark-skin migration keeps the old file beside the new one", false,
        [](const QString& f) {
            // Of five presets only 1007 is folded, into 7, which leaves four. 1500 has no base
            // 500, and 1020 is already of version 6.
            QSharedPointer<Preset> dark = namedPreset("Base dark", 1007, 5);
            dark->params(0)->bDarkSkin = true;
            save(f + "Legacy.preset", {namedGroup("Legacy",
                {namedPreset("Base", 7, 5), dark, namedPreset("No base", 1500, 5), namedPreset("New", 20, 6),
                    namedPreset("New variant", 1020, 6)})});
        },
        [](const QString&) {
            Loaded l;
            Loaded::flushTimers(); // the migrated group is saved after the load
        },
        {{"Legacy.preset", {"Legacy:4"}}, {"Legacy.preset.legacy", {"Legacy:5"}}}},
    {"a file that cannot be read is never written over", false,
        [](const QString& f) {
            save(f + "G.preset", {namedGroup("G", {namedPreset("P")})});
        },
        [](const QString& f) {
            Loaded l;
            l.group("G")->ensureParamsAreInitialized(); // what was read stays in memory
            writeFile(f + "G.preset", "<profiles><group>"); // damaged after the load
            // The changed group has to be saved, but its own file is no longer readable and may
            // hold something else. It is left as found, and both presets go to a new file.
            l.group("G")->appendPreset(namedPreset("Q", 3));
        },
        {{"G.preset", {}}, {"G (2).preset", {"G:2"}}}},
    {"removing a built-in crop preset deletes no user file", true,
        [](const QString& f) {
            QSharedPointer<CropPreset> mine = cropNamed("4x5 Headshot");
            ASSERT_TRUE(mine->save(f + "/4x5 Headshot.crop"));
        },
        [](const QString&) {
            CropLoaded l(lumivo::builtInCropPresetFiles());
            // The user's preset has the same name, so the check below makes sure that the built-in
            // one was found. Otherwise the removal would rightly delete the user's file.
            const QSharedPointer<CropPreset> builtIn = l.manager.preset("4x5 Headshot");
            ASSERT_TRUE(builtIn && builtIn->builtIn);
            l.manager.removePreset(builtIn);
        },
        {{"4x5 Headshot.crop", {"4x5 Headshot"}}}},
    {"a missing built-in crop path is left out", true, [](const QString&) {},
        [](const QString&) {
            // The first path does not exist and is skipped without stopping the load of the
            // second. The built-in preset is not written to the user folder; only "Mine" is.
            CropLoaded l({":/presets/crop/missing.crop", ":/presets/crop/Square-low.crop"});
            ASSERT_EQ(l.manager.presets().size(), 1);
            EXPECT_EQ(l.manager.presets().first()->name(QString()), "Square low crop");
            l.manager.appendPreset(cropNamed("Mine"));
        },
        {{"Mine.crop", {"Mine"}}}},
    {"crop presets with alike names get files of their own", true, [](const QString&) {},
        [](const QString&) {
            CropLoaded l({});
            // The slash is dropped from the file name, so this preset takes ab.crop although the
            // next one fits that name exactly.
            l.manager.appendPreset(cropNamed("a/b"));
            l.manager.appendPreset(cropNamed("ab"));
        },
        {{"ab.crop", {"a/b"}}, {"ab (2).crop", {"ab"}}}},
    {"a renamed crop preset stays in its file", true,
        [](const QString& f) { ASSERT_TRUE(cropNamed("Before")->save(f + "/before.crop")); },
        [](const QString&) {
            CropLoaded l({});
            // Only the name inside the file changes; the file keeps its own name.
            l.manager.preset("Before")->setName("After", "user");
        },
        {{"before.crop", {"After"}}}},
    {"removing a user crop preset deletes only its own file", true,
        [](const QString& f) {
            // The names are crossed on purpose: preset "ab" lives in "ab (2).crop", so deleting by
            // name would hit the file of "a/b".
            ASSERT_TRUE(cropNamed("a/b")->save(f + "/ab.crop"));
            ASSERT_TRUE(cropNamed("ab")->save(f + "/ab (2).crop"));
        },
        [](const QString&) {
            CropLoaded l({});
            l.manager.removePreset(l.manager.preset("ab"));
        },
        {{"ab.crop", {"a/b"}}}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class NoUserDataLost : public ::testing::TestWithParam<FileCase> {};

// The whole listing is compared, so a surplus file fails a case just as a lost one does.
TEST_P(NoUserDataLost, OnDisk)
{
    const FileCase& c = GetParam();
    const QString folder = c.crop ? cropPresetsLocation() : userFolder();
    // The folder may not exist yet, and the setups write straight into it.
    QDir().mkpath(folder);
    c.setup(folder);
    c.action(folder);
    flushDeletes();
    EXPECT_EQ(describeFolder(folder), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoUserDataLost, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<FileCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. Each run of other characters becomes one underscore, so "dark-skin migration"
        // turns into "dark_skin_migration".
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
        return name.toStdString();
    });

} // namespace
