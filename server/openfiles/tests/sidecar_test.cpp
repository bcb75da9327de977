/*
 * Checks within one process how sidecars are saved, loaded, deleted, kept when damaged and ordered
 * when several saves compete. A test gives an image a numbered state, lets the manager or the
 * snapshot and write functions put it on disk, then compares the file with the bytes expected for
 * that number or loads it into a second image. The fixture supplies a fresh folder and manager,
 * but the loading and saving switches live in shared settings and are cleared before each test.
 * Batch saves need an executor to be set first.
 */
#include "support/SidecarStates.h"

#include "openfiles/SidecarFile.h"
#include "openfiles/SidecarManager.h"
#include "openfiles/TaskExecutor.h"
#include "presets/PresetManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using sidecartest::cropVersion;
using sidecartest::giveState;
using sidecartest::presetVersion;
using sidecartest::toolPresetsVersion;

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertion leaves just this helper, not the calling test, and needs the void return type. The
// file is flushed and closed when it goes out of scope.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The bytes the sidecar of a state must hold, assembled from its parts.
QByteArray expectedBytes(int version)
{
    QByteArray profile, crop;
    {
        QBuffer buffer(&profile);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        presetVersion(version)->toXml(writer, false);
    }
    {
        QBuffer buffer(&crop);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter writer(&buffer);
        cropVersion(version).toXml(writer);
    }
    // The order of the parts is fixed: info, tool presets, profile, crop. Names must appear
    // escaped, and the version ends the second one, so state 3 gives "Deep Blues 3".
    return QByteArray("<sidecar><info><group_name></group_name><preset_name></preset_name></info><tool_presets>"
                      "<tool_preset tool=\"BlackWhite\">Mono &amp; &lt;Grain&gt;</tool_preset>"
                      "<tool_preset tool=\"SelectiveColor\">Deep Blues ")
        + QByteArray::number(version) + "</tool_preset></tool_presets>" + profile + crop + "</sidecar>";
}

class Sidecars : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a test. Without this, a test that switches saving off would affect the
        // ones after it.
        QSettings().remove("SidecarLoadingEnabled");
        QSettings().remove("SidecarSavingEnabled");
        manager = std::make_unique<SidecarManager>(presets, true);
    }
    QSharedPointer<LmvImage> image(const QString& name = QStringLiteral("a.jpg"))
    {
        return QSharedPointer<LmvImage>(new LmvImage(dir.filePath(name)));
    }

    // Members are destroyed in reverse order, so the manager goes before the presets it was built
    // with, and the folder goes last.
    QTemporaryDir dir;
    PresetManager presets;
    std::unique_ptr<SidecarManager> manager;
};

TEST_F(Sidecars, PathKeepsTheImagesExtension)
{
    EXPECT_EQ(manager->getSidecarFilePath(image("x.tif")), dir.filePath("x.tif.sidecar"));
    EXPECT_TRUE(manager->getSidecarFilePath(QSharedPointer<LmvImage>(new LmvImage(QString()))).isNull());
    EXPECT_TRUE(manager->getSidecarFilePath({}).isNull());
}

TEST_F(Sidecars, SaveWritesTheDocumentsStateAsItsBytes)
{
    auto a = image();
    giveState(*a, 3);
    ASSERT_TRUE(manager->saveSidecar(a));
    EXPECT_EQ(fileBytes(dir.filePath("a.jpg.sidecar")), expectedBytes(3));
    EXPECT_FALSE(manager->saveSidecar({}));
    EXPECT_FALSE(manager->saveSidecar(QSharedPointer<LmvImage>(new LmvImage(QString()))));
}

TEST_F(Sidecars, SaveAndLoadRestoreParametersToolPresetsAndCrop)
{
    auto a = image();
    giveState(*a, 1);
    ASSERT_TRUE(manager->saveSidecar(a));
    // A second object for the same path has not been given the state, so what matches below must
    // come from the file.
    auto again = image();
    ASSERT_TRUE(manager->loadSidecar(again));
    EXPECT_TRUE(again->preset()->paramsStack()->IsEqual(a->preset()->paramsStack()));
    // A literal value guards against both stacks merely being equal at their defaults.
    EXPECT_EQ(again->preset()->params(0)->selectiveColor[2].H, 11);
    EXPECT_EQ(again->preset()->name(QStringLiteral("en")), "Edit 1");
    QMap<QString, QString> expected = toolPresetsVersion(1);
    expected.remove("GraduatedFilter");
    EXPECT_EQ(again->getToolPresetNames(), expected);
    EXPECT_EQ(again->cropSettings(), cropVersion(1));
    EXPECT_FALSE(manager->loadSidecar(image("missing.jpg")));
    EXPECT_FALSE(manager->loadSidecar({}));
}

TEST_F(Sidecars, WithoutProfileToolPresetsAndCropApplyAndTheLoadFails)
{
    // The entry without a tool is skipped, and of the two for SelectiveColor the later one wins:
    // Warm, then Cold, leaves the single entry Cold.
    writeBytes(dir.filePath("a.jpg.sidecar"),
        "<sidecar><info/><tool_presets><tool_preset tool=\"SelectiveColor\">Warm</tool_preset>"
        "<tool_preset>no tool</tool_preset><tool_preset tool=\"SelectiveColor\">Cold</tool_preset></tool_presets>"
        "<crop><flipX>true</flipX></crop></sidecar>");
    auto a = image();
    const std::unique_ptr<QLMVParams> before(new QLMVParams(a->preset()->paramsStack()));
    // False here does not mean that the image is unchanged: the tool presets and the crop have
    // been applied, and just the corrections are missing.
    EXPECT_FALSE(manager->loadSidecar(a));
    EXPECT_EQ(a->getToolPresetNames(), (QMap<QString, QString>{{"SelectiveColor", "Cold"}}));
    EXPECT_TRUE(a->cropSettings().flipX);
    EXPECT_TRUE(a->preset()->paramsStack()->IsEqual(before.get())); // no preset: the corrections stay
}

TEST_F(Sidecars, SaveSidecarsHandsTheWritesToTheExecutor)
{
    auto a = image("a.jpg"), b = image("b.jpg");
    giveState(*a, 0);
    giveState(*b, 1);
    EXPECT_FALSE(manager->saveSidecars({a, b})); // no executor
    EXPECT_FALSE(QFile::exists(dir.filePath("a.jpg.sidecar")));

    TaskExecutor executor;
    QSignalSpy finished(&executor, &TaskExecutor::finished);
    manager->setTaskExecutor(&executor);
    EXPECT_TRUE(manager->saveSidecars({a, b}));
    // The state was taken when the batch was made: a later edit is not in it.
    giveState(*a, 5);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(fileBytes(dir.filePath("a.jpg.sidecar")), expectedBytes(0));
    EXPECT_EQ(fileBytes(dir.filePath("b.jpg.sidecar")), expectedBytes(1));
}

TEST_F(Sidecars, DeleteTellsToReloadOnlyWhileLoadingIsOn)
{
    auto a = image();
    giveState(*a, 0);
    QSignalSpy reload(manager.get(), &SidecarManager::reloadImage);
    EXPECT_FALSE(manager->deleteSidecar(a)); // nothing to delete
    EXPECT_EQ(reload.count(), 0);
    ASSERT_TRUE(manager->saveSidecar(a));
    manager->setSidecarLoadingEnabled(false);
    EXPECT_TRUE(manager->deleteSidecar(a));
    EXPECT_EQ(reload.count(), 0);
    ASSERT_TRUE(manager->saveSidecar(a));
    // This call also announces a reload of all images, but through another signal, so it does not
    // add to the count.
    manager->setSidecarLoadingEnabled(true);
    EXPECT_TRUE(manager->deleteSidecar(a));
    EXPECT_EQ(reload.count(), 1);
    EXPECT_FALSE(manager->deleteSidecar({}));
}

TEST_F(Sidecars, SwitchesArePersistentAndLoadingAlwaysAsksForAReload)
{
    QSignalSpy reloadAll(manager.get(), &SidecarManager::reloadAllImages);
    EXPECT_TRUE(manager->sidecarLoadingEnabled());
    manager->setSidecarLoadingEnabled(true); // unchanged: still announced
    manager->setSidecarSavingEnabled(false);
    // One announcement from two calls: the loading switch makes it, the saving switch does not.
    EXPECT_EQ(reloadAll.count(), 1);
    SidecarManager later(presets, true);
    EXPECT_TRUE(later.sidecarLoadingEnabled());
    EXPECT_FALSE(later.sidecarSavingEnabled());
    QSettings().remove("SidecarSavingEnabled");
    // With no stored value left, the false given to the constructor is what comes back.
    EXPECT_FALSE(SidecarManager(presets, false).sidecarSavingEnabled());
}

// A damaged sidecar must neither crash the reader nor be replaced silently.
TEST_F(Sidecars, DamagedSidecarsLoadWithoutHarmAndAreKeptOnTheNextSave)
{
    auto source = image("source.jpg");
    giveState(*source, 2);
    ASSERT_TRUE(manager->saveSidecar(source));
    const QByteArray good = fileBytes(dir.filePath("source.jpg.sidecar"));
    QByteArray flipped = good;
    // '<' is 0x3C and becomes 0x7C, '|', which turns the end tag into plain text.
    flipped[good.indexOf("</profile>")] = char('<' ^ 0x40); // one bit: the profile never closes
    QByteArray wrongRoot = good;
    wrongRoot.replace("<sidecar>", "<sidecars>").replace("</sidecar>", "</sidecars>");
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The cases fail for different reasons: cutting 4 bytes leaves "</side" after otherwise
    // complete content, the huge text is well-formed but exceeds the size limit, and the binary
    // needs its length of 16 spelled out because it contains zero bytes.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"truncated after the crop", good.left(good.size() - 4)},
        {"bit-flipped", flipped},
        {"huge text", QByteArray("<sidecar><info><group_name>") + QByteArray(sidecar::kMaxBytes, 'x')
                + "</group_name></info></sidecar>"},
        {"wrong root", wrongRoot},
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"empty", QByteArray()},
        {"two roots", good + good},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name per case keeps the numbering of the kept copies separate, so each case starts
        // again at ".damaged".
        const QString name = QStringLiteral("damaged%1.jpg").arg(n++);
        const QString path = dir.filePath(name + ".sidecar");
        writeBytes(path, c.bytes);
        EXPECT_FALSE(sidecar::isIntact(path)) << c.what;
        auto damaged = image(name);
        manager->loadSidecar(damaged); // whatever it restores, it must not crash
        // Set after the load, this replaces whatever a partly readable file restored.
        giveState(*damaged, 4);
        ASSERT_TRUE(manager->saveSidecar(damaged)) << c.what;
        EXPECT_EQ(fileBytes(path + ".damaged"), c.bytes) << c.what;
        EXPECT_TRUE(sidecar::isIntact(path)) << c.what;
        // A second damaged file does not replace the first one kept.
        writeBytes(path, c.bytes);
        ASSERT_TRUE(manager->saveSidecar(damaged)) << c.what;
        EXPECT_EQ(fileBytes(path + ".damaged.2"), c.bytes) << c.what;
    }
}

TEST_F(Sidecars, AnOlderSnapshotIsNotWrittenOverANewerOne)
{
    auto a = image();
    giveState(*a, 0);
    SidecarSnapshot older, newer;
    ASSERT_TRUE(sidecar::snapshot(*a, presets, &older));
    giveState(*a, 1);
    ASSERT_TRUE(sidecar::snapshot(*a, presets, &newer));
    ASSERT_TRUE(sidecar::write(newer));
    // Writing an outdated snapshot counts as success although the newer file stays. What decides
    // is when the snapshot was taken, not when it is written.
    EXPECT_TRUE(sidecar::write(older));
    EXPECT_EQ(fileBytes(older.sidecarPath), expectedBytes(1));
}

TEST_F(Sidecars, ACloseTimeSaveRacingBatchSavesLeavesAParsingFile)
{
    TaskExecutor executor;
    std::atomic<int> batchesDone{0};
    // Connected without a receiver object, the lambda runs in the thread that emits the signal,
    // hence the atomic counter.
    QObject::connect(&executor, &TaskExecutor::finished, [&batchesDone] { ++batchesDone; });
    manager->setTaskExecutor(&executor);
    auto a = image();
    const QString path = manager->getSidecarFilePath(a);
    std::atomic<bool> running{true};
    std::atomic<int> broken{0};
    // A reader on another thread checks the file the whole time.
    QThread* reader = QThread::create([&] {
        while (running) {
            // Until the first save lands there is no file, which is not a broken one.
            if (QFile::exists(path) && !sidecar::isIntact(path))
                ++broken;
        }
    });
    reader->start();
    for (int round = 0; round < 40; ++round) {
        giveState(*a, round % 3);
        // Naming the image three times hands the batch the same path repeatedly, while the direct
        // save below competes for it too.
        manager->saveSidecars({a, a, a});
        giveState(*a, 3 + round % 2);
        ASSERT_TRUE(manager->saveSidecar(a));
    }
    // Every batch must have finished before the final checks, or a late write could still follow
    // them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batchesDone == 40; }, 10000));
    running = false;
    // The thread uses this test's local variables by reference, so it has to end before they go.
    reader->wait();
    delete reader;
    EXPECT_EQ(broken.load(), 0);
    EXPECT_TRUE(sidecar::isIntact(path));
    // The last state taken is the one on disk, whichever write came last.
    EXPECT_EQ(fileBytes(path), expectedBytes(4));
    // A copy here would mean that a save had mistaken a competing save's file for a damaged one.
    EXPECT_FALSE(QFile::exists(path + ".damaged"));
}

} // namespace
