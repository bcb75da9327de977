// The hot-folder scan: readiness thresholds, the modification-time rule, hidden entries, trigger
// files and the merge of a scan into the queue.

#include "channels/Timings.h"
#include "channels/WatchScan.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The readiness rule over a table, as the scan applies it to one path.
bool isReady(QHash<QString, scanFileState>& table, const QString& path, qint64 nowMs,
             const std::function<bool(qint64&, qint64&)>& stat)
{
    const bool first = !table.contains(path);
    return watchscan::isReady(table[path], first, nowMs, stat);
}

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
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0, unchanged));   // never on first sight
    EXPECT_EQ(isReady(table, QStringLiteral("/f"), t0 + c.secondsLater * 1000 + 999, unchanged), c.ready)
        << c.size << " bytes after " << c.secondsLater << " s";
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ReadinessTable,
                         ::testing::Values(Readiness{5000000, 1, false}, Readiness{5000000, 2, true},
                                           Readiness{6999999, 1, false}, Readiness{6999999, 2, true},
                                           Readiness{7000000, 2, false}, Readiness{7000000, 3, true},
                                           Readiness{21000000, 4, false}, Readiness{21000000, 5, true},
                                           Readiness{0, 30, false}, Readiness{0, 31, false}));

// The clock set back between two looks at a file (an NTP step): the wait starts again from the
// look after the step, never from where the clock stood before it.
struct BackwardStep {
    qint64 size;
    int stepSeconds;         // how far the clock goes back after the first look
    bool changedAtStep;      // the file has another size at the look after the step
    int secondsAfterStep;    // whole seconds after the look after the step
    bool ready;
};

class BackwardStepTable : public ::testing::TestWithParam<BackwardStep> {};

TEST_P(BackwardStepTable, AClockSetBackRestartsTheWaitInsteadOfHoldingTheFile)
{
    const BackwardStep c = GetParam();
    QHash<QString, scanFileState> table;
    qint64 size = c.size;
    auto stat = [&](qint64& s, qint64& m) {
        s = size;
        m = 1000;
        return true;
    };
    const qint64 t0 = 1'000'000'000;
    const qint64 afterStep = t0 + 2000 - c.stepSeconds * 1000;
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0, stat));
    if (c.changedAtStep)
        size += 4096;
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), afterStep, stat));   // the look after the step takes nothing
    EXPECT_EQ(isReady(table, QStringLiteral("/f"), afterStep + c.secondsAfterStep * 1000 + 999, stat), c.ready)
        << c.size << " bytes, clock " << c.stepSeconds << " s back, " << c.secondsAfterStep << " s later";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BackwardStepTable,
    ::testing::Values(BackwardStep{52000000, 600, false, 8, false}, BackwardStep{52000000, 600, false, 9, true},
                      BackwardStep{52000000, 3600, false, 9, true}, BackwardStep{52000000, 600, true, 9, true},
                      BackwardStep{1000, 3, false, 1, false}, BackwardStep{1000, 3, false, 2, true},
                      BackwardStep{0, 600, false, 31, false}));

TEST(WatchScan, AGrowingFileIsNotTakenAcrossABackwardStep)
{
    QHash<QString, scanFileState> table;
    qint64 size = 1000;
    auto stat = [&](qint64& s, qint64& m) {
        s = size;
        m = size;
        return true;
    };
    const qint64 t0 = 1'000'000'000;
    isReady(table, QStringLiteral("/f"), t0, stat);
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0 - 600'000, stat));
    size = 2000;   // still being written
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0 - 598'000, stat));
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0 - 597'000, stat));   // 1 s since the change
    EXPECT_TRUE(isReady(table, QStringLiteral("/f"), t0 - 596'000, stat));
}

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
    isReady(table, QStringLiteral("/f"), t0, stat);
    size = 200;
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0 + 2500, stat));
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), t0 + 4000, stat));   // 1.5 s since the change
    EXPECT_TRUE(isReady(table, QStringLiteral("/f"), t0 + 4600, stat));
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
    isReady(table, QStringLiteral("/f"), 0, stat);
    modified = 2;   // written in place at the same size
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), 2500, stat));
    modified = 3;
    EXPECT_FALSE(isReady(table, QStringLiteral("/f"), 5000, stat));
    EXPECT_TRUE(isReady(table, QStringLiteral("/f"), 7500, stat));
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

TEST_F(ScanTree, QueuedFilesKeepTheirPlaceAndNewOnesFollow)
{
    for (const char* name : {"a.jpg", "b.jpg", "busy.jpg"})
        touch(QLatin1String(name));
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    readyAfterTwoScans(settings);   // all four known and ready
    settings.queue = QStringList{path("b.jpg"), path("gone.jpg")};
    auto result = watchscan::scanWatchedTree(settings, data);
    EXPECT_EQ(result->stillQueued, QStringList{path("b.jpg")});
    EXPECT_EQ(result->noLongerReady, QStringList{path("gone.jpg")});

    QStringList queue = settings.queue;
    QHash<QString, QDateTime> entrance;
    QHash<QString, ReadyStamp> stamps;
    const QDateTime first = QDateTime::currentDateTime().addSecs(-10);
    const QDateTime now = QDateTime::currentDateTime();
    entrance.insert(path("b.jpg"), first);
    entrance.insert(path("gone.jpg"), first);
    ASSERT_TRUE(watchscan::applyScan(queue, entrance, stamps, *result, now, [&](const QString& p) { return p == path("busy.jpg"); }));
    ASSERT_GE(queue.size(), 2);
    EXPECT_EQ(queue.first(), path("b.jpg"));
    EXPECT_FALSE(queue.contains(path("busy.jpg")));
    EXPECT_TRUE(queue.contains(path("a.jpg")));
    EXPECT_EQ(entrance.value(path("b.jpg")), first);
    EXPECT_EQ(entrance.value(path("a.jpg")), now);
    EXPECT_FALSE(entrance.contains(path("gone.jpg")));
    EXPECT_EQ(entrance.size(), queue.size());

    settings.queue = queue;
    auto again = watchscan::scanWatchedTree(settings, data);
    QStringList same = queue;
    EXPECT_FALSE(watchscan::applyScan(same, entrance, stamps, *again, now, [&](const QString& p) { return p == path("busy.jpg"); }));
    EXPECT_EQ(same, queue);
}

TEST_F(ScanTree, AFreshQueueIsOrderedByBirthTime)
{
    // Each file born strictly later than the one before, by the millisecond the order is kept in:
    // file times tick coarsely, so a file born in the same tick is made again until it is not.
    auto born = [this](const char* name) { return QFileInfo(path(QLatin1String(name))).birthTime().toMSecsSinceEpoch(); };
    const char* previous = nullptr;
    for (const char* name : {"first", "second", "third"}) {
        touch(QLatin1String(name));
        if (!QFileInfo(path(QLatin1String(name))).birthTime().isValid())
            GTEST_SKIP() << "this file system keeps no birth times";
        for (QDeadlineTimer deadline(10000); previous && born(name) <= born(previous);) {
            ASSERT_FALSE(deadline.hasExpired()) << name << " is never born after " << previous;
            ASSERT_TRUE(QFile::remove(path(QLatin1String(name))));
            QThread::msleep(5);
            touch(QLatin1String(name));
        }
        previous = name;
    }
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    settings.freshQueue = true;
    std::unique_ptr<ScanResult> result;
    readyAfterTwoScans(settings, &result);
    EXPECT_EQ(result->newlyReady, (QStringList{path("first"), path("second"), path("third")}));
}

// What happened to the queue while a scan ran, and what the merge must make of it. The scan saw
// the queue as `atStart`; the channel's queue is `now` when the result is applied.
struct MergeCase
{
    const char* name;
    QStringList atStart;
    QStringList now;                // with a stamp each, unless listed in `unstampedNow`
    QStringList unstampedNow;
    QStringList stillQueued;
    QStringList newlyReady;         // each with the stamp {7, 7}
    QStringList restamped;          // queued paths the scan measured again, stamp {9, 9}
    QStringList expectedQueue;
    QStringList expectedUnstamped;  // queued after the merge without a stamp (none may be)
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, TheMergeStartsFromTheQueueAsItIsNow)
{
    const MergeCase& c = GetParam();
    QStringList queue = c.now;
    QHash<QString, QDateTime> entrance;
    QHash<QString, ReadyStamp> stamps;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    for (const QString& p : c.now) {
        entrance.insert(p, before);
        if (!c.unstampedNow.contains(p))
            stamps.insert(p, {1, 1});
    }
    ScanResult result;
    result.stillQueued = c.stillQueued;
    for (const QString& p : c.atStart) {
        if (!c.stillQueued.contains(p))
            result.noLongerReady << p;
    }
    for (const QString& p : c.newlyReady) {
        result.newlyReady << p;
        result.newlyReadyStamps << ReadyStamp{7, 7};
    }
    for (const QString& p : c.restamped)
        result.restamped.insert(p, {9, 9});
    watchscan::applyScan(queue, entrance, stamps, result, QDateTime::currentDateTime(), [](const QString&) { return false; });
    EXPECT_EQ(queue, c.expectedQueue);
    QStringList unstamped;
    for (const QString& p : qAsConst(queue)) {
        if (!stamps.contains(p))
            unstamped << p;
    }
    EXPECT_EQ(unstamped, c.expectedUnstamped);
    EXPECT_EQ(QSet<QString>(stamps.keyBegin(), stamps.keyEnd()), QSet<QString>(queue.cbegin(), queue.cend()));
    EXPECT_EQ(QSet<QString>(entrance.keyBegin(), entrance.keyEnd()), QSet<QString>(queue.cbegin(), queue.cend()));
    for (const QString& p : c.restamped) {
        if (queue.contains(p)) {
            EXPECT_EQ(stamps.value(p), (ReadyStamp{9, 9})) << p.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Races, MergeTable,
    ::testing::Values(
        MergeCase{"NothingHappened", {"a", "b"}, {"a", "b"}, {}, {"a", "b"}, {"c"}, {}, {"a", "b", "c"}, {}},
        // The channel dropped the head (it changed after it was found ready) while the scan ran:
        // it must not come back without a stamp.
        MergeCase{"HeadDroppedDuringTheScan", {"a", "b"}, {"b"}, {}, {"a", "b"}, {}, {}, {"b"}, {}},
        MergeCase{"HeadTakenDuringTheScan", {"a", "b", "c"}, {"b", "c"}, {}, {"a", "b", "c"}, {"d"}, {}, {"b", "c", "d"}, {}},
        // Paused while the scan ran: the queue was emptied; nothing of the old queue comes back.
        MergeCase{"PausedDuringTheScan", {"a", "b"}, {}, {}, {"a", "b"}, {}, {}, {}, {}},
        MergeCase{"PausedDuringTheScanWithNewFiles", {"a", "b"}, {}, {}, {"a", "b"}, {"c"}, {}, {"c"}, {}},
        // A queued path without a stamp that the scan measured and found ready gets the new stamp.
        MergeCase{"UnstampedPathMeasuredAgain", {"a", "b"}, {"a", "b"}, {"a"}, {"a", "b"}, {}, {"a"}, {"a", "b"}, {}},
        MergeCase{"GoneDuringTheScan", {"a", "b"}, {"a", "b"}, {}, {"b"}, {}, {}, {"b"}, {}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST_F(ScanTree, AQueuedFileWithoutAStampIsMeasuredAgain)
{
    touch("a.jpg");
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    readyAfterTwoScans(settings);   // ready at the last scan
    settings.queue = QStringList{path("a.jpg")};
    // Still being written: a stamped file would be listed on trust, an unstamped one is measured.
    touch("a.jpg", "data and more data");
    auto trusted = watchscan::scanWatchedTree(settings, data);
    EXPECT_EQ(trusted->stillQueued, QStringList{path("a.jpg")});
    settings.unstamped = {path("a.jpg")};
    for (auto it = data.files.begin(); it != data.files.end(); ++it)
        it.value().readyScan = data.scanNumber;   // as if ready at the scan before, again
    auto measured = watchscan::scanWatchedTree(settings, data);
    EXPECT_TRUE(measured->stillQueued.isEmpty());
    EXPECT_EQ(measured->noLongerReady, QStringList{path("a.jpg")});
    EXPECT_TRUE(measured->restamped.isEmpty());
}

TEST(WatchScan, NativePathsAreLoggedWithTheirInvalidBytesEscaped)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"/in/a.jpg", QStringLiteral("/in/a.jpg")},
        {"/in/caf\xc3\xa9.jpg", QStringLiteral("/in/caf\u00e9.jpg")},
        {"/in/bad\xff.jpg", QStringLiteral("/in/bad\\xff.jpg")},
        {"/in/overlong\xc0\xaf", QStringLiteral("/in/overlong\\xc0\\xaf")},
        {"/in/cut\xe2\x82", QStringLiteral("/in/cut\\xe2\\x82")},
        {"/in/line\nfeed", QStringLiteral("/in/line\\x0afeed")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(watchscan::escapedNativePath(c.first), c.second) << c.first.toStdString();
}

TEST_F(ScanTree, UndecodableNamesAreReportedNeverTaken)
{
    touch("a.jpg");
    const QByteArray bad = QFile::encodeName(dir.path()) + "/bad\xff.jpg";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    std::unique_ptr<ScanResult> result;
    EXPECT_EQ(readyAfterTwoScans(settings, &result), QStringList{"a.jpg"});
    EXPECT_EQ(result->undecodable, QList<QByteArray>{bad});
    EXPECT_EQ(data.files.size(), 1);
    ::unlink(bad.constData());   // the temporary folder's removal reaches no such name
}

// Links, FIFOs and files that stay empty are never jobs, and the scan says so: a link or FIFO at
// once (neither is opened), an empty file once it is still empty after the zero-size wait.
TEST_F(ScanTree, EntriesThatAreNeverTakenAreReported)
{
    touch("a.jpg");
    touch("empty.jpg", QByteArray());
    touch("sub/later.jpg", QByteArray());
    ASSERT_TRUE(QFile::link(path("a.jpg"), path("link.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("sub/pipe.jpg")).constData(), 0600), 0);
    WatchScanSettings settings;
    settings.watchedDirectory = dir.path();
    auto first = watchscan::scanWatchedTree(settings, data);
    QStringList kinds;
    for (const auto& entry : first->notRegular)
        kinds << entry.first.mid(dir.path().size() + 1) + QLatin1Char('=') + entry.second;
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("link.jpg=symbolic link"), QStringLiteral("sub/pipe.jpg=FIFO")}));
    EXPECT_TRUE(first->emptyFiles.isEmpty());
    EXPECT_FALSE(first->readyFiles.contains(path("link.jpg")));

    // After the zero-size wait the empty files are looked at again; one got its content meanwhile.
    touch("sub/later.jpg", "content");
    const qint64 wait = (watchscan::readinessThresholdSeconds(0) + 1) * 1000;
    for (auto it = data.files.begin(); it != data.files.end(); ++it)
        it.value().lastChangeMs -= wait;
    auto second = watchscan::scanWatchedTree(settings, data);
    EXPECT_EQ(second->emptyFiles, QStringList{path("empty.jpg")});
    EXPECT_EQ(second->notRegular.size(), 2);
    // Reported at every scan while it stays empty, not before the wait has passed again.
    auto third = watchscan::scanWatchedTree(settings, data);
    EXPECT_EQ(third->emptyFiles, QStringList{path("empty.jpg")});
}

}  // namespace
