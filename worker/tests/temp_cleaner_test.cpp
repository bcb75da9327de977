// The hourly removal of unpacked PDF images left in the temporary folder.

#include "ImageCorrectionWorker.h"
#include "TempDirCleaner.h"
#include "WorkerFixtures.h"
#include "WorkerTestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using workerfixtures::writeFile;

} // namespace

TEST(TempDirCleaner, AFileOfUnknownBirthCountsFromItsModificationAndOneOfUnknownAgeNever)
{
    // The two times lie a day apart, so the result shows which one was chosen: birth when valid,
    // otherwise modification. With neither, the result stays invalid.
    const QDateTime born(QDate(2024, 3, 1), QTime(10, 0));
    const QDateTime modified(QDate(2024, 3, 2), QTime(10, 0));
    EXPECT_EQ(TempDirCleaner::creationTime(born, modified), born);
    EXPECT_EQ(TempDirCleaner::creationTime(QDateTime(), modified), modified);
    EXPECT_FALSE(TempDirCleaner::creationTime(QDateTime(), QDateTime()).isValid());
}

TEST(TempDirCleaner, RemovesOnlyUnpackedImagesOlderThanTheCutoff)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the first name qualifies. The others each differ in one respect: extension, upper-case
    // extension, subfolder or prefix.
    const QStringList names = {"LmV-DUV-3-ab12cd.jpg", "LmV-DUV-3-ab12cd.png", "LmV-DUV-4-x.JPG",
                               "sub/LmV-DUV-5-ef34gh.jpg", "photo.jpg"};
    for (const QString& name : names)
        ASSERT_TRUE(writeFile(dir.filePath(name), "x"));
    // Both cut-offs are set relative to the file's real creation time, so the test needs no
    // waiting. The 60-second margin also covers the small gaps between writing the files, leaving
    // name and place as the reason the others survive.
    const QDateTime created = TempDirCleaner::creationTime(QFileInfo(dir.filePath(names[0])));
    ASSERT_TRUE(created.isValid());

    // Made 59 minutes before the cut-off's hour is up: stays.
    EXPECT_EQ(TempDirCleaner::removeUnpackedImagesOlderThan(dir.path(), created.addSecs(-60)), 0);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(names[0])));

    // 61 minutes: removed; other names, other cases and subfolders stay.
    EXPECT_EQ(TempDirCleaner::removeUnpackedImagesOlderThan(dir.path(), created.addSecs(60)), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(names[0])));
    for (int i = 1; i < names.size(); ++i)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(names[i]))) << names[i].toStdString();
}

TEST(TempDirCleaner, TheCleanerRoleRunsHourly)
{
    // A QTimer can only start in a thread with an event dispatcher, which the application object
    // supplies on the main thread.
    workertest::ensureCoreApplication();
    ImageCorrectionWorker worker;
    // Looked up by object name, so the worker's timer must stay its child and keep this name.
    QTimer* timer = worker.findChild<QTimer*>("cleanerTimer");
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isActive());
    // Constructing the worker leaves the timer idle; only this call starts it, repeating every 60
    // * 60 * 1000 ms.
    worker.assignTempDirCleanerRole();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3600000);
    EXPECT_FALSE(timer->isSingleShot());
}
