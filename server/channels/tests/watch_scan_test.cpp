// The hot-folder scan: readiness thresholds, the modification-time rule, hidden entries, trigger
// files and the merge of a scan into the queue.

#include "channels/Timings.h"
#include "channels/WatchScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

struct Readiness {
    qint64 size;
    int secondsLater;   // whole seconds after the first sighting
    bool ready;
};

class ReadinessTable : public ::testing::TestWithParam<Readiness> {};

TEST_P(ReadinessTable, AFileIsReadyOnlyAfterMoreThanItsThreshold)
{
    const Readiness c = GetParam();
    QHash<QString, scanFileState> table;
    auto unchanged = [&](qint64& size, qint64& modified) {
        size = c.size;
        modified = 1000;
        return true;
    };
    const qint64 t0 = 1'000'000'000;
    EXPECT_FALSE(watchscan::isReady(table, QStringLiteral("/f"), t0, unchanged));   // never on first sight
    EXPECT_EQ(watchscan::isReady(table, QStringLiteral("/f"), t0 + c.secondsLater * 1000 + 999, unchanged), c.ready)
        << c.size << " bytes after " << c.secondsLater << " s";
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ReadinessTable,
                         ::testing::Values(Readiness{5000000, 1, false}, Readiness{5000000, 2, true},
                                           Readiness{6999999, 1, false}, Readiness{6999999, 2, true},
                                           Readiness{7000000, 2, false}, Readiness{7000000, 3, true},
                                           Readiness{21000000, 4, false}, Readiness{21000000, 5, true},
                                           Readiness{0, 30, false}, Readiness{0, 31, false}));

TEST(WatchScan, ZeroSizeFilesWaitThirtySeconds)
{
    EXPECT_EQ(watchscan::readinessThresholdSeconds(0), 30);
    EXPECT_EQ(watchscan::readinessThresholdSeconds(1), 1);
    EXPECT_EQ(watchscan::readinessThresholdSeconds(14000000), 3);
}

TEST(WatchScan, ASizeChangeRestartsTheClockWithTheNewThreshold)
{
    QHash<QString, scanFileState> table;
    qint64 size = 100;
    auto stat = [&](qint64& s, qint64& m) {
        s = size;
        m = 5;
        return true;
    };
    const qint64 t0 = 0;
    watchscan::isReady(table, QStringLiteral("/f"), t0, stat);
    size = 200;
    EXPECT_FALSE(watchscan::isReady(table, QStringLiteral("/f"), t0 + 2500, stat));
    EXPECT_FALSE(watchscan::isReady(table, QStringLiteral("/f"), t0 + 4000, stat));   // 1.5 s since the change
    EXPECT_TRUE(watchscan::isReady(table, QStringLiteral("/f"), t0 + 4600, stat));
}

TEST(WatchScan, APreallocatedFileIsNotTakenWhileItsTimeMoves)
{
    QHash<QString, scanFileState> table;
    qint64 modified = 1;
    auto stat = [&](qint64& s, qint64& m) {
        s = 4096;   // full size from the start
        m = modified;
        return true;
    };
    watchscan::isReady(table, QStringLiteral("/f"), 0, stat);
    modified = 2;   // written in place at the same size
    EXPECT_FALSE(watchscan::isReady(table, QStringLiteral("/f"), 2500, stat));
    modified = 3;
    EXPECT_FALSE(watchscan::isReady(table, QStringLiteral("/f"), 5000, stat));
    EXPECT_TRUE(watchscan::isReady(table, QStringLiteral("/f"), 7500, stat));
}

class ScanTree : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    void touch(const QString& rel, const QByteArray& bytes = "data")
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile file(path(rel));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Scans twice, the second time after the threshold, and returns the ready files (relative).
    QStringList readyAfterTwoScans(const WatchScanSettings& settings, std::unique_ptr<ScanResult>* last = nullptr)
    {
        watchscan::scanWatchedTree(settings, data);
        // The first sightings move back in time instead of the test waiting.
        for (auto it = data.files.begin(); it != data.files.end(); ++it)
            it.value().lastChangeMs -= 5000;
        auto result = watchscan::scanWatchedTree(settings, data);
        QStringList rel;
        for (const QString& f : result->readyFiles)
            rel << f.mid(dir.path().size() + 1);
        rel.sort();
        if (last)
            *last = std::move(result);
        return rel;
    }
    QTemporaryDir dir;
    ScanData data;
};

TEST_F(ScanTree, HiddenFilesAndFoldersAreNeverTaken)
{
    touch("a.jpg");
    touch(".hidden.jpg");
    touch(".secret/b.jpg");
    touch("sub/c.jpg");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    std::unique_ptr<ScanResult> result;
    EXPECT_EQ(readyAfterTwoScans(settings, &result), (QStringList{"a.jpg", "sub/c.jpg"}));
    EXPECT_EQ(result->folders, QStringList{path("sub")});
}

TEST_F(ScanTree, AMissingWatchedFolderIsReported)
{
    WatchScanSettings settings;
    settings.watchedDirectory = path("gone");
    EXPECT_FALSE(watchscan::scanWatchedTree(settings, data)->folderExists);
}

TEST_F(ScanTree, GoneFilesLeaveTheTable)
{
    touch("a.jpg");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    watchscan::scanWatchedTree(settings, data);
    EXPECT_EQ(data.files.size(), 1);
    QFile::remove(path("a.jpg"));
    watchscan::scanWatchedTree(settings, data);
    EXPECT_TRUE(data.files.isEmpty());
}

TEST_F(ScanTree, StopFileHoldsItsFolderAndTheRestIsTaken)
{
    touch("A/a.jpg");
    touch("A/sub/b.jpg");
    touch("A/STOP");
    touch("c.jpg");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    settings.triggerFileMode = true;
    settings.stopTriggerFileName = QStringLiteral("STOP");
    std::unique_ptr<ScanResult> result;
    EXPECT_EQ(readyAfterTwoScans(settings, &result), QStringList{"c.jpg"});
    EXPECT_TRUE(result->waitingForTrigger);
}

TEST_F(ScanTree, StartFileReleasesItsFolderAndTriggerFilesAreNoJobs)
{
    touch("A/a.jpg");
    touch("A/sub/b.jpg");
    touch("A/GO");
    touch("B/c.jpg");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    settings.triggerFileMode = true;
    settings.startTriggerFileName = QStringLiteral("GO");
    std::unique_ptr<ScanResult> result;
    EXPECT_EQ(readyAfterTwoScans(settings, &result), (QStringList{"A/a.jpg", "A/sub/b.jpg"}));
    EXPECT_TRUE(result->waitingForTrigger);
}

TEST_F(ScanTree, InAutomaticModeATriggerNameIsAnOrdinaryFile)
{
    touch("GO");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    settings.startTriggerFileName = QStringLiteral("GO");
    EXPECT_EQ(readyAfterTwoScans(settings), QStringList{"GO"});
}

TEST(WatchScanMerge, QueuedFilesKeepTheirPlaceAndNewOnesFollowInWalkOrder)
{
    QHash<QString, QDateTime> entrance;
    const QDateTime first = QDateTime::currentDateTime().addSecs(-10);
    const QDateTime now = QDateTime::currentDateTime();
    entrance.insert(QStringLiteral("/b"), first);
    entrance.insert(QStringLiteral("/gone"), first);
    const QStringList queue = watchscan::mergeReadyFiles({"/b", "/gone"}, entrance, {"/c", "/b", "/a", "/busy"}, now,
                                                         [](const QString& p) { return p == QLatin1String("/busy"); });
    EXPECT_EQ(queue, (QStringList{"/b", "/c", "/a"}));
    EXPECT_EQ(entrance.value(QStringLiteral("/b")), first);
    EXPECT_EQ(entrance.value(QStringLiteral("/c")), now);
    EXPECT_FALSE(entrance.contains(QStringLiteral("/gone")));
}

TEST(WatchScanMerge, AFreshQueueIsOrderedByBirthTime)
{
    QTemporaryDir dir;
    QStringList walk;
    for (const char* name : {"first", "second", "third"}) {
        QFile file(dir.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QThread::msleep(20);
    }
    walk << dir.path() + "/third" << dir.path() + "/first" << dir.path() + "/second";
    QHash<QString, QDateTime> entrance;
    const QStringList queue = watchscan::mergeReadyFiles({}, entrance, walk, QDateTime::currentDateTime(),
                                                         [](const QString&) { return false; });
    if (!QFileInfo(walk.first()).birthTime().isValid())
        GTEST_SKIP() << "this file system keeps no birth times";
    EXPECT_EQ(queue, (QStringList{dir.path() + "/first", dir.path() + "/second", dir.path() + "/third"}));
}

}  // namespace
