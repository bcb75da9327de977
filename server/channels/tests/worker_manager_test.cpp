// The worker pool's target count, memory cap and its announcements. The workers here run a program
// that does not exist, so nothing is started; the real processes are in the process tests.

#include "channels/WorkerManager.h"
#include "support/ChannelFixture.h"

#include <QSignalSpy>

namespace {

// The 64-bit type matters: 64 * kGiB is 2^36, which a 32-bit int cannot hold.
constexpr qint64 kGiB = 1073741824;

// One row: the desired count, whether cloud workers are on and their boost in percent, the GGR
// switch, the RAM in bytes, and the total the pool must arrive at.
struct TargetCase {
    int desired;
    bool cloud;
    int boost;
    bool ggr;
    qint64 ram;
    int target;
};

class PoolTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PoolTarget, TargetFollowsDesiredCountBoostAndMemory)
{
    const TargetCase c = GetParam();
    WorkerManager pool(c.desired);
    // The maximum goes in first, because the desired count is clipped to it and some rows ask for
    // 16.
    pool.setMaxWorkerCount(16);
    pool.setDesiredLocalWorkerCount(c.desired);
    pool.setTotalRamSource([c] { return c.ram; });
    pool.setCloudWorkerBoostPercentage(c.boost);
    pool.setEnableCloudWorkers(c.cloud);
    pool.setGGRChannelsEnabled(c.ggr);
    EXPECT_EQ(pool.desiredTotalWorkerCount(), c.target);
    EXPECT_EQ(pool.totalWorkerCount(), 0);   // nothing before start
}

// With 50 percent on top, 4 becomes 6, 1 becomes 2 and 3 becomes 4, so a half worker is rounded
// neither always up nor always down. The boost counts only while cloud workers are on. With 16
// wanted, 16 GiB allows 13 and 8 GiB allows 6, or 6 and 3 with GGR on; a RAM figure of 0 means no
// clip.
INSTANTIATE_TEST_SUITE_P(Counts, PoolTarget,
                         ::testing::Values(TargetCase{4, true, 50, false, 64 * kGiB, 6}, TargetCase{1, true, 50, false, 64 * kGiB, 2},
                                           TargetCase{3, true, 50, false, 64 * kGiB, 4}, TargetCase{4, true, 0, false, 64 * kGiB, 4},
                                           TargetCase{4, false, 50, false, 64 * kGiB, 4}, TargetCase{16, false, 50, false, 16 * kGiB, 13},
                                           TargetCase{16, false, 50, true, 16 * kGiB, 6}, TargetCase{16, false, 50, false, 8 * kGiB, 6},
                                           TargetCase{16, false, 50, true, 8 * kGiB, 3}, TargetCase{16, false, 50, false, 0, 16}));

TEST(Pool, DesiredCountStaysWithinBounds)
{
    WorkerManager pool(2);
    pool.setMaxWorkerCount(8);
    QSignalSpy changed(&pool, &WorkerManager::desiredLocalWorkerCountChanged);
    // Counts below 1 are ignored, not raised to 1: that would be a change from 2 and would fire
    // the signal.
    pool.setDesiredLocalWorkerCount(0);
    pool.setDesiredLocalWorkerCount(-3);
    EXPECT_EQ(changed.count(), 0);
    pool.setDesiredLocalWorkerCount(50);
    EXPECT_EQ(pool.desiredWorkerCount(), 8);
    ASSERT_EQ(changed.count(), 1);
    // The signal carries the clipped value, not the 50 that was asked for.
    EXPECT_EQ(changed.first().at(0).toInt(), 8);
}

class PoolWorkers : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        // Ten minutes, so the check on a started process cannot fire within a test and disturb the
        // counts.
        ChannelTimings::current().workerStartCheckMs = 600000;
    }
};

TEST_F(PoolWorkers, LoweringTheCountDismissesTheNewestAndTheFirstKeepsItsRoles)
{
    WorkerManager pool(3);
    pool.setMaxWorkerCount(8);
    pool.setLogger(&logger);
    pool.setWorkerExecutablePath(path("no-such-worker"));
    pool.setTotalRamSource([] { return 64 * kGiB; });
    pool.start();
    ASSERT_EQ(pool.totalWorkerCount(), 3);
    Worker* first = pool.workers().first();
    EXPECT_TRUE(first->isRawCapable());
    EXPECT_TRUE(first->isPdfExtractCapable());
    EXPECT_TRUE(first->isTempDirCleaner());
    EXPECT_FALSE(pool.workers().at(1)->isRawCapable());
    EXPECT_TRUE(logger.has(QStringLiteral("Worker count - selected: 3 - Msg1500")));
    EXPECT_TRUE(logger.has(QStringLiteral("Worker count - RAM clip inactive (system RAM 65536 MB) - Msg1504")));
    // Shrinking must drop workers from the end of the list; comparing pointers shows that the
    // first is the same object and not a replacement.
    pool.setDesiredLocalWorkerCount(1);
    EXPECT_EQ(pool.totalWorkerCount(), 1);
    EXPECT_EQ(pool.workers().first(), first);
    pool.setDesiredLocalWorkerCount(3);
    EXPECT_TRUE(pool.workers().at(1)->isTempDirCleaner());
    const int lines = logger.lines.size();
    pool.syncWorkerCount();
    EXPECT_EQ(logger.lines.size(), lines);   // no change, no lines
}

TEST_F(PoolWorkers, OnlyWorkersOfThePoolAreAnnouncedIdle)
{
    WorkerManager pool(2);
    pool.setMaxWorkerCount(8);
    pool.setWorkerExecutablePath(path("no-such-worker"));
    pool.setTotalRamSource([] { return 64 * kGiB; });
    pool.start();
    Worker* kept = pool.workers().at(0);
    // Used after its dismissal with no event loop turn in between; the calls below need the object
    // to be still alive.
    Worker* dismissed = pool.workers().at(1);
    dismissed->setStatus(Worker::Status::Busy);
    pool.setDesiredLocalWorkerCount(1);
    QSignalSpy idle(&pool, &WorkerManager::workerIdle);
    dismissed->setStatus(Worker::Status::Busy);   // a dismissed worker that was Stopping and reports Busy
    dismissed->setStatus(Worker::Status::Idle);
    EXPECT_EQ(idle.count(), 0);
    kept->setStatus(Worker::Status::Idle);
    ASSERT_EQ(idle.count(), 1);
    EXPECT_EQ(idle.first().at(0).value<Worker*>(), kept);
}

TEST(WorkerBackoff, MinutesFollowTheFibonacciRowUpToAnHour)
{
    // Indexed by n - 2: n = 7 gives 8 minutes, and at n = 12 the row would reach 89 but is held at
    // 60.
    const int expected[] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 60, 60};
    for (int n = 2; n <= 13; ++n)
        EXPECT_EQ(Worker::backoffMinutes(n), expected[n - 2]) << n;
}

}  // namespace
