// The figures of the per-job resource line and its text.

#include "ResourceLine.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <sys/resource.h>

TEST(ResourceLine, ReadsMemoryFiguresFromProcTexts)
{
    // Free memory is MemFree plus Inactive: 3072000 kB >> 10 is 3000 MiB. MemAvailable and
    // Inactive(anon) are decoys that must not be added or matched by prefix.
    const QByteArray meminfo = "MemTotal:       16384000 kB\nMemFree:         2048000 kB\n"
                               "MemAvailable:    9000000 kB\nInactive:        1024000 kB\n"
                               "Inactive(anon):   100000 kB\n";
    EXPECT_EQ(ResourceLine::freeMemoryMiB(meminfo), (2048000 + 1024000) >> 10);
    // With Inactive absent the result is -1, not the 2 MiB that MemFree alone would give.
    EXPECT_EQ(ResourceLine::freeMemoryMiB("MemFree: 2048 kB\n"), -1);
    EXPECT_EQ(ResourceLine::freeMemoryMiB(""), -1);

    // The footprint is VmRSS plus VmSwap, 12288 kB or 12 MiB, without the peak in VmHWM. A missing
    // VmSwap counts as nothing, but a missing VmRSS gives -1.
    EXPECT_EQ(ResourceLine::footprintMiB("VmHWM:\t  90000 kB\nVmRSS:\t   10240 kB\nVmSwap:\t    2048 kB\n"), 12);
    EXPECT_EQ(ResourceLine::footprintMiB("VmRSS:\t   10240 kB\n"), 10);
    EXPECT_EQ(ResourceLine::footprintMiB("VmSwap:\t 2048 kB\n"), -1);
}

TEST(ResourceLine, CountsThisProcesssOpenFilesAgainstItsLimit)
{
    // Taken before the temporary file opens, as only the difference of one is predictable.
    const qint64 before = ResourceLine::openFileCount();
    ASSERT_GT(before, 0);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_EQ(ResourceLine::openFileCount(), before + 1);

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(ResourceLine::openFileLimit(), limit.rlim_cur == RLIM_INFINITY ? -1 : qint64(limit.rlim_cur));

    const ResourceLine::Figures now = ResourceLine::current();
    EXPECT_GT(now.physTotalMB, 0);
    EXPECT_GE(now.physFreeMB, 0);
    EXPECT_GT(now.footprintMB, 0);
}

TEST(ResourceLine, FormatsTheLineWithMinusOneForWhatDoesNotExist)
{
    // Figures not set here, among them the open-file limit, must print as -1.
    ResourceLine::Figures f;
    f.physFreeMB = 512;
    f.physTotalMB = 16000;
    f.footprintMB = 40;
    f.openFiles = 12;
    // The %1 in the path must come out untouched, so it may not be treated as a placeholder.
    EXPECT_EQ(ResourceLine::format(f, "/in/%1 photo.jpg"),
              "TWK resources: phys_free=512MB/16000MB footprint=40MB handles=-1 gdi=-1 user=-1 fds=12/-1 "
              "input=/in/%1 photo.jpg");
}
