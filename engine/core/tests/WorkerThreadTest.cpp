/*
 * Checks the worker thread's core count, start, cancel and exit behaviour, then the lane order,
 * saturation and weighted average of the planar vector helpers. The thread tests hand a counting
 * task to a thread built with false, so nothing may run before Start, and read the counter after
 * WaitFinish. The vector tests use fixed inputs with hand-computed results.
 */
#include "core/WorkerThread.h"

#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <atomic>

namespace {

struct CountTask : ThreadTask {
  // Atomic because the test thread reads the count while the worker may be adding to it.
  std::atomic<int> runs{0};
  void Run() override { runs.fetch_add(1); }
};

}  // namespace

TEST(WorkerThread, NumCoresInjectable) {
  EXPECT_GE(WorkerThread::NumCores(), 1);
  WorkerThread::SetNumCoresOverride(3);
  EXPECT_EQ(WorkerThread::NumCores(), 3);
  WorkerThread::SetNumCoresOverride(-1);  // both queries fail
  EXPECT_EQ(WorkerThread::NumCores(), 1);
  // Zero returns to the system's own count, so the static override does not leak into later tests.
  WorkerThread::SetNumCoresOverride(0);
  EXPECT_EQ(WorkerThread::NumCores(), sysconf(_SC_NPROCESSORS_ONLN));
}

TEST(WorkerThread, RunsTaskOnceAfterStart) {
  // Declared before the thread, so it is destroyed after it.
  CountTask task;
  const int32_t before = WorkerThread::s_nums;
  WorkerThread t(false);
  EXPECT_EQ(t.number(), before);
  t.SetTask(&task);
  EXPECT_EQ(task.m_owner, &t);
  // Gives a thread that wrongly ran early 20 ms to show itself.
  usleep(20000);
  EXPECT_EQ(task.runs.load(), 0);
  t.Start();
  t.WaitFinish();
  EXPECT_EQ(task.runs.load(), 1);
}

TEST(WorkerThread, CancelBeforeStartSkipsTask) {
  CountTask task;
  WorkerThread t(false);
  t.SetTask(&task);
  t.CancelWork();
  t.Start();
  t.WaitFinish();
  EXPECT_EQ(task.runs.load(), 0);
  t.SetTask(nullptr);
  EXPECT_EQ(task.m_owner, nullptr);
}

TEST(WorkerThread, WaitExitLeavesWaitingThread) {
  WorkerThread t(false);
  EXPECT_EQ(t.WaitExit(), 0);
}

TEST(PlanarVectors, LoadSaveRoundTripAndSwap) {
  uint8_t row[64], back[64];
  // Values run from 1 to 190 without wrapping, so every byte differs and a misplaced one shows.
  for (int i = 0; i < 64; ++i) row[i] = static_cast<uint8_t>(i * 3 + 1);
  PlanarVector a[2], b[2], c[2], d[2];
  Load3Channel8BitPlanarVectorFromInterleavedData(row, 0, &a[0], &a[1], &b[0], &b[1], &c[0], &c[1],
                                                  false);
  EXPECT_EQ(a[0].lane[4], row[0]);   // pixel 0 in lane 4
  EXPECT_EQ(a[0].lane[0], row[12]);  // pixel 4 in lane 0
  EXPECT_EQ(c[1].lane[7], row[11 * 3 + 2]);
  memcpy(back, row, 64);
  Save3Channel8BitPlanarVectorFromInterleavedData(back, 0, a[0], a[1], b[0], b[1], c[0], c[1],
                                                  false);
  EXPECT_EQ(memcmp(back, row, 48), 0);
  Save3Channel8BitPlanarVectorFromInterleavedData(back, 0, a[0], a[1], b[0], b[1], c[0], c[1],
                                                  true);
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(back[p * 3], row[p * 3 + 2]);
    EXPECT_EQ(back[p * 3 + 2], row[p * 3]);
  }
  Load4Channel8BitPlanarVectorFromInterleavedData(row, 0, &a[0], &a[1], &b[0], &b[1], &c[0],
                                                  &c[1], &d[0], &d[1], true);
  EXPECT_EQ(a[0].lane[4], row[2]);
  EXPECT_EQ(d[0].lane[4], row[3]);
  // Cleared first, so the match must come from the save; swapping on both load and save cancels
  // out.
  memset(back, 0, 64);
  Save4Channel8BitPlanarVectorFromInterleavedData(back, 0, a[0], a[1], b[0], b[1], c[0], c[1],
                                                  d[0], d[1], true);
  EXPECT_EQ(memcmp(back, row, 64), 0);
}

TEST(PlanarVectors, StoreSaturation) {
  struct Case {
    // The lane counts as signed 16-bit before clamping: 40000 becomes -25536, hence 0.
    int32_t lane;
    uint8_t byte;
  } cases[] = {{-5, 0}, {300, 255}, {40000, 0}, {32768, 0}, {32767, 255}, {128, 128}};
  for (const Case& c : cases) EXPECT_EQ(SaturateLaneToByte(c.lane), c.byte) << c.lane;
}

// Positions weigh from 1: {2, 2} gives (2*1 + 2*2) / 4 = 1.5. No entries give NaN.
TEST(PlanarVectors, WeightedAverage) {
  const uint64_t a[3] = {0, 0, 4};
  const uint64_t b[2] = {2, 2};
  EXPECT_FLOAT_EQ(CalcWeightedAvg(a, 3), 3.0f);
  EXPECT_FLOAT_EQ(CalcWeightedAvg(b, 2), 1.5f);
  EXPECT_TRUE(isnan(CalcWeightedAvg(a, 0)));
  const int64_t c[2] = {1, 3};
  EXPECT_FLOAT_EQ(CalcWeightedAvg(c, 2), 1.75f);
}
