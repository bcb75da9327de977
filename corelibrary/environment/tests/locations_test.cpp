/*
 * Runs the static folder, copy and reveal helpers of Environment on real files below the home
 * folder that testHome() returns. The fixture empties the data and cache trees and takes on the
 * server identity before each test, so what a test finds there was made by its own calls.
 * Environment keeps its names and directories between calls, which is why the fixture resets them
 * and why the order of identity switch, ensurePathsExist() and query matters. Expected paths are
 * spelled out from the home folder, so a changed layout shows up as a failed comparison.
 */
#include "EnvTestSupport.h"
#include "MessageCapture.h"
#include "TestHome.h"
#include "environment/Environment.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, since QFile does not make them. WriteOnly truncates, so an
// existing file is replaced. A failed ASSERT leaves only this helper; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array, so comparing with non-empty bytes also
// proves that the file exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EnvLocationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testHome();
        // Several tests depend on folders being absent or empty: the copy helpers look at what the
        // target already holds, and the pending-uploads check expects no folder left by an earlier
        // worker test.
        QDir(home + "/.local/share").removeRecursively();
        QDir(home + "/.cache").removeRecursively();
        envtest::beServer();
        Environment::setLogFileName("Fleetrun");
        // A null string means "not set" here, which is different from an empty one; see
        // ResourcesDirectoryFallsBackToBinWhileNull.
        Environment::setBinDirectory(QString());
        Environment::setResourcesDirectory(QString());
    }
    void TearDown() override
    {
        // These settings outlive the fixture object, so the log name and the identity are put back
        // for whatever test runs next in the same process.
        Environment::setLogFileName("Lumivo");
        envtest::beServer();
    }
    QString home;
};

TEST_F(EnvLocationsTest, ServerLocationsAfterEnsurePathsExist)
{
    // Must come before the table is built: the shared folder is found by going one level up from
    // the data folder, and that step needs the folders to exist.
    Environment::ensurePathsExist();
    const QString data = home + "/.local/share/Lumivo/Lumivo Fleetrun v5";
    const QString shared = home + "/.local/share/Lumivo/Lumivo Shared";
    const QString legacy = home + "/.local/share/Corvantis/Lumivo Shared";
    struct Case {
        const char* name;
        QString actual;
        QString expected;
    };
    // The calls run once, while the table is being filled. Strings are compared exactly, including
    // the final slash: presetsLocation() ends in one, so a file name can be appended directly,
    // while rawCacheLocation() and dataLocation() do not. The two empty results belong to a home
    // folder without data of the former generations.
    const Case cases[] = {
        {"dataLocation", Environment::dataLocation(), data},
        {"lumivoLocation", Environment::lumivoLocation(), home + "/.local/share/Lumivo"},
        {"lumivoSharedLocation", Environment::lumivoSharedLocation(false), shared},
        {"lumivoSharedLocation(machine)", Environment::lumivoSharedLocation(true),
         home + "/machine/share/Lumivo/Lumivo Shared"},
        {"presetsLocation", Environment::presetsLocation(), shared + "/presets/"},
        {"looksLocation", Environment::looksLocation(), shared + "/Looks/"},
        {"pendingUploadsLocation", Environment::pendingUploadsLocation(), shared + "/PendingUploads/"},
        {"SplashScreenLocation", Environment::SplashScreenLocation(), shared + "/SS/"},
        {"rawCacheLocation", Environment::rawCacheLocation(), shared + "/rawengine"},
        {"logFilePath", Environment::logFilePath(), shared + "/Fleetrun_qt.log"},
        {"legacyPresetsLocation", Environment::legacyPresetsLocation(), legacy + "/presets-v3/"},
        {"legacyLooksLocation", Environment::legacyLooksLocation(), legacy + "/Looks/"},
        {"cacheLocation", Environment::cacheLocation(), home + "/.cache/Lumivo/Lumivo Fleetrun v5"},
        {"genericCacheLocation", Environment::genericCacheLocation(), home + "/.cache"},
        {"appTrackLocation", Environment::appTrackLocation(), home + "/.cache/Lumivo/apptrack/"},
        {"channelsLocation", Environment::channelsLocation(), data + "/channels.xml"},
        {"channelsFR4Location", Environment::channelsFR4Location(), ""},
        {"presetsZUN6Location", Environment::presetsZUN6Location(), ""},
        {"getLastPresetFilePath", Environment::getLastPresetFilePath(), data + "/lastused.preset"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // Created by ensurePathsExist: everything but the worker's pending-uploads folder.
    for (const QString& folder : {Environment::cacheLocation(), Environment::dataLocation(),
                                  Environment::genericCacheLocation(), Environment::appTrackLocation(),
                                  Environment::presetsLocation(), Environment::looksLocation()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Environment::pendingUploadsLocation()));
}

TEST_F(EnvLocationsTest, WorkerSharesTheServersFoldersAndMakesPendingUploads)
{
    Environment::ensurePathsExist();
    // Taken while the process is still the server, because the same call answers for the worker
    // after the switch below.
    const QString serverPresets = Environment::presetsLocation();
    envtest::beWorker();
    Environment::ensurePathsExist();
    EXPECT_EQ(Environment::presetsLocation(), serverPresets);
    // Only the data folder differs between the two identities; the preset folder compared above is
    // the same path for both.
    EXPECT_EQ(Environment::dataLocation(), home + "/.local/share/Lumivo/Raviduvudeve");
    // The server's ensurePathsExist() does not make this folder, so it must come from the worker's
    // call.
    EXPECT_TRUE(QFileInfo(Environment::pendingUploadsLocation()).isDir());
}

TEST_F(EnvLocationsTest, SharedFolderBeforeTheOrganisationFolderExists)
{
    // On a first start the one-level-up step has nowhere to go and stays in the data folder.
    Environment::initApp("LumivoFresh", "Lumivo Fleetrun v5", "6.2.0.3399");
    // Asked for before the folder is created. The shared folder is then first
    // ".../LumivoFresh/Lumivo Fleetrun v5/Lumivo Shared" and, once the folders exist,
    // ".../LumivoFresh/Lumivo Shared". A path fetched before ensurePathsExist() must therefore not
    // be kept.
    const QString data = Environment::dataLocation();
    EXPECT_EQ(Environment::lumivoSharedLocation(false), data + "/Lumivo Shared");
    Environment::ensurePathsExist();
    EXPECT_EQ(Environment::lumivoSharedLocation(false), home + "/.local/share/LumivoFresh/Lumivo Shared");
}

TEST_F(EnvLocationsTest, FormerGenerationChannelsFile)
{
    Environment::ensurePathsExist();
    writeFile(home + "/.local/share/Corvantis/channels.xml", "<channels/>");   // not in "Fleetrun"
    EXPECT_EQ(Environment::channelsFR4Location(), "");
    // Only the folder is made, with no channels.xml in it. The path is returned all the same, so a
    // caller can't take a non-empty answer as proof that the file exists.
    QDir().mkpath(home + "/.local/share/Corvantis/Fleetrun");
    EXPECT_EQ(Environment::channelsFR4Location(), home + "/.local/share/Corvantis/Fleetrun/channels.xml");
}

TEST_F(EnvLocationsTest, ResourcesDirectoryFallsBackToBinWhileNull)
{
    Environment::setBinDirectory("/opt/lumivo/lib");
    EXPECT_EQ(Environment::resourcesDirectory(), "/opt/lumivo/lib");
    Environment::setResourcesDirectory("");
    EXPECT_EQ(Environment::resourcesDirectory(), "");
    // QString compares null and empty as equal, so the EXPECT_EQ above can't tell them apart. This
    // check shows that "" was kept as a value of its own and did not trigger the fallback.
    EXPECT_FALSE(Environment::resourcesDirectory().isNull());
    Environment::setResourcesDirectory(QString());
    EXPECT_EQ(Environment::resourcesDirectory(), "/opt/lumivo/lib");
    Environment::setResourcesDirectory("/opt/lumivo/share");
    EXPECT_EQ(Environment::resourcesDirectory(), "/opt/lumivo/share");
}

TEST_F(EnvLocationsTest, WorkDirectoryDefaultsToTemporaryFolder)
{
    Environment::setWorkDirectory(QString());
    EXPECT_EQ(Environment::workDirectory(), QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    Environment::setWorkDirectory("/does/not/exist");
    EXPECT_EQ(Environment::workDirectory(), "/does/not/exist");   // returned unchecked
    // SetUp() does not reset the work directory, so the test has to do it itself.
    Environment::setWorkDirectory(QString());
}

TEST_F(EnvLocationsTest, ProductFoldersAreCreated)
{
    // Asking for the location also creates the folder: ensurePathsExist() is not called here, and
    // SetUp() has removed the whole cache tree.
    const QString help = Environment::productHelpLocation("Fleetrun");
    EXPECT_EQ(help, home + "/.cache/Lumivo/help/Fleetrun");
    EXPECT_TRUE(QFileInfo(help).isDir());
    const QString res = Environment::productResourceLocation("Fleetrun");
    EXPECT_EQ(res, home + "/.cache/Lumivo/resources/Fleetrun");
    EXPECT_TRUE(QFileInfo(res).isDir());
}

TEST_F(EnvLocationsTest, FindHelpFilePicksTheHighestNumber)
{
    const QString help = Environment::productHelpLocation("Fleetrun");
    // With no candidate the pair is 0 and a QFileInfo of a file that does not exist.
    EXPECT_EQ(Environment::findHelpFile("Fleetrun").first, 0);
    EXPECT_FALSE(Environment::findHelpFile("Fleetrun").second.exists());
    // Each name rules out a simpler way of choosing. As text "9" sorts after "12", but as numbers
    // 12 wins; "help" is no number, and 30 is higher but has the wrong suffix.
    for (const char* name : {"help.rcc", "0.rcc", "9.rcc", "12.rcc", "30.txt"})
        writeFile(help + "/" + name, "x");
    QDir().mkpath(help + "/40.rcc");   // a folder never counts
    const QPair<int, QFileInfo> found = Environment::findHelpFile("Fleetrun");
    EXPECT_EQ(found.first, 12);
    EXPECT_EQ(found.second.fileName(), "12.rcc");
}

TEST_F(EnvLocationsTest, CopyBundledLooks)
{
    Environment::ensurePathsExist();
    const QString bin = home + "/bundle/lib";
    Environment::setBinDirectory(bin);
    {
        // The source folder does not exist yet, so this first call can only warn. The block keeps
        // this capture apart from the one further down.
        MessageCapture capture;
        Environment::copyBundledLooksIfNecessary();
        EXPECT_TRUE(capture.contains("Warning: Bundled Looks directory not found at \"" + bin + "/Looks\""));
    }
    writeFile(bin + "/Looks/film.cube", "cube");
    writeFile(bin + "/Looks/sub/warm.3dl", "3dl");

    // A looks folder holding only an empty sub-folder counts as not empty.
    QDir().mkpath(Environment::looksLocation() + "empty");
    Environment::copyBundledLooksIfNecessary();
    EXPECT_FALSE(QFileInfo::exists(Environment::looksLocation() + "film.cube"));
    // Leaves the looks folder present but empty, the state in which the copy goes ahead.
    QDir(Environment::looksLocation() + "empty").removeRecursively();

    MessageCapture capture;
    Environment::copyBundledLooksIfNecessary();
    EXPECT_EQ(readBytes(Environment::looksLocation() + "film.cube"), "cube");
    // The copy goes down into sub-folders and keeps their relative paths.
    EXPECT_EQ(readBytes(Environment::looksLocation() + "sub/warm.3dl"), "3dl");
    EXPECT_TRUE(capture.contains("Info: Copied bundled Looks from \"" + bin + "/Looks\" to"));
}

TEST_F(EnvLocationsTest, CopyLegacyPresetsOnlyIntoAnEmptyPresetFolder)
{
    Environment::ensurePathsExist();
    const QString legacy = Environment::legacyPresetsLocation();
    writeFile(legacy + "old.preset", "old");
    writeFile(legacy + "crop/old.crop", "crop");

    // Presets differ from the bundled looks here: an empty sub-folder in the target does not stop
    // the copy, and the legacy "crop" file is placed into the folder that is already there.
    QDir().mkpath(Environment::presetsLocation() + "crop");   // sub-folders do not count
    Environment::copyLegacyPresetsIfNecessary();
    EXPECT_EQ(readBytes(Environment::presetsLocation() + "old.preset"), "old");
    EXPECT_EQ(readBytes(Environment::presetsLocation() + "crop/old.crop"), "crop");

    // This file exists only in the legacy folder. Since old.preset is now in the target, the
    // second call copies nothing at all, not even names that are missing there.
    writeFile(legacy + "newer.preset", "newer");
    Environment::copyLegacyPresetsIfNecessary();   // the folder holds files now
    EXPECT_FALSE(QFileInfo::exists(Environment::presetsLocation() + "newer.preset"));
}

TEST_F(EnvLocationsTest, CopyLegacyLooksKeepsExistingFiles)
{
    Environment::ensurePathsExist();
    Environment::copyLegacyLooksIfNecessary();   // no legacy folder: nothing happens
    EXPECT_TRUE(QDir(Environment::looksLocation()).isEmpty());

    writeFile(Environment::legacyLooksLocation() + "a.cube", "legacy a");
    writeFile(Environment::legacyLooksLocation() + "b.cube", "legacy b");
    // Legacy looks are decided file by file, not by whether the folder is empty: a.cube exists and
    // stays "mine", while b.cube is missing and gets copied.
    writeFile(Environment::looksLocation() + "a.cube", "mine");
    Environment::copyLegacyLooksIfNecessary();
    EXPECT_EQ(readBytes(Environment::looksLocation() + "a.cube"), "mine");
    EXPECT_EQ(readBytes(Environment::looksLocation() + "b.cube"), "legacy b");
}

TEST_F(EnvLocationsTest, ReadFile)
{
    const QString path = home + "/read/text.txt";
    // The length is given because the array would otherwise end at the zero byte: 3 letters, 2
    // bytes for the accented one, the zero and 4 more letters make 10. The text read back ends
    // before the zero.
    writeFile(path, QByteArray("caf\xc3\xa9\0tail", 10));
    EXPECT_EQ(Environment::readFile(path), QString::fromUtf8("caf\xc3\xa9"));

    MessageCapture capture;
    EXPECT_EQ(Environment::readFile(home + "/read/missing.txt"), "");
    EXPECT_TRUE(capture.contains("Warning: Can't find file: \"" + home + "/read/missing.txt\""));
}

} // namespace

// The file manager is reached through the desktop services; a handler for "file" URLs stands in
// for it so the test sees what would be opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name through the meta-object system, so it must remain a slot called "open" that
    // takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(EnvLocationsTest, RevealOpensTheContainingFolder)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // Quotes, a blank and "$(x)" are characters a shell would interpret; the path has to come
    // through them unchanged for the folder to be found.
    const QString file = home + "/reveal/it's \"quoted\" $(x).zip";
    writeFile(file, "zip");
    Environment::revealFileInNativeFileManager(file);
    Environment::revealFileInNativeFileManager(home + "/reveal/missing.zip");
    // Unregistered before the first ASSERT can leave the test, as the recorder is a local object
    // and the handler must not outlive it.
    QDesktopServices::unsetUrlHandler("file");
    // Two calls but one URL: the missing file opens nothing.
    ASSERT_EQ(recorder.urls.size(), 1);
    // The canonical path is compared because the home folder may be reached through a symbolic
    // link.
    EXPECT_EQ(recorder.urls.at(0).toLocalFile(), QFileInfo(home + "/reveal").canonicalFilePath());
}

#include "locations_test.moc"
