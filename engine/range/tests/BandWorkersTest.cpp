/*
 * Checks how band workers are started and joined and how their failures come back, with Work as
 * the body and a replaceable thread creator to force errors. Each Band points at a result cell,
 * and the join takes those cells as an array in band order.
 */
#include "range/BandWorkers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

namespace {

struct Band {
  int32_t* result;
  int32_t status;
  int32_t delayMs;
  std::atomic<int>* finished;
  bool done;
};

void* Work(void* p) {
  Band* b = static_cast<Band*>(p);
  if (b->delayMs) usleep(b->delayMs * 1000);
  *b->result = b->status;
  b->done = true;
  if (b->finished) b->finished->fetch_add(1);
  return nullptr;
}

int FailCreate(pthread_t*, void* (*)(void*), void*) { return 11; }

int g_allowed = 0;
int FailAfter(pthread_t* t, void* (*body)(void*), void* arg) {
  // The count is tested before it drops, so 2 lets two creations through and fails the third.
  if (g_allowed-- > 0) return pthread_create(t, nullptr, body, arg);
  return 11;
}

}  // namespace

TEST(BandWorkers, UnthreadedRunsAtOnceAndIgnoresResults) {
  int32_t cell = 0;
  Band b{&cell, 7, 0, nullptr, false};
  pthread_t slot;
  EXPECT_EQ(launchWorker(Work, &b, &slot, false), 0);
  EXPECT_TRUE(b.done);
  EXPECT_EQ(cell, 7);
  // The cell still holds 7, yet the unthreaded join reports 0.
  EXPECT_EQ(joinAllWorkers(&slot, &cell, 1, false), 0);
}

TEST(BandWorkers, JoinReturnsLowestFailingBandAfterAllEnded) {
  int32_t cells[4] = {0, 0, 0, 0};
  std::atomic<int> finished{0};
  Band bands[4] = {{&cells[0], 0, 0, &finished, false},
                   {&cells[1], 5, 0, &finished, false},
                   {&cells[2], 0, 0, &finished, false},
                   {&cells[3], 7, 50, &finished, false}};
  pthread_t slots[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(launchWorker(Work, &bands[i], &slots[i], true), 0);
  // Band 3 sleeps 50 ms, so a join that stopped at band 1's failure would probably leave the count
  // below 4.
  EXPECT_EQ(joinAllWorkers(slots, cells, 4, true), 5);
  EXPECT_EQ(finished.load(), 4);
}

TEST(BandWorkers, ZeroBandsJoinNothing) {
  EXPECT_EQ(joinAllWorkers(nullptr, nullptr, 0, true), 0);
}

TEST(BandWorkers, FailedThreadCreationReportsMinusTwo) {
  LmvSetThreadCreateFunction(FailCreate);
  int32_t cell = 0;
  Band b{&cell, 3, 0, nullptr, false};
  pthread_t slot;
  // The creator's own code, 11, must come back as -2, and the body must not run.
  EXPECT_EQ(launchWorker(Work, &b, &slot, true), -2);
  EXPECT_FALSE(b.done);
  // Clears the replacement so that it does not outlast this test.
  LmvSetThreadCreateFunction(nullptr);
}

TEST(BandWorkers, RunBandsRunsUnstartedBandsInlineAndJoinsOnlyStarted) {
  g_allowed = 2;
  LmvSetThreadCreateFunction(FailAfter);
  int32_t cells[4] = {0, 0, 0, 0};
  Band bands[4] = {{&cells[0], 0, 0, nullptr, false},
                   {&cells[1], 0, 0, nullptr, false},
                   {&cells[2], 9, 0, nullptr, false},
                   {&cells[3], 0, 0, nullptr, false}};
  pthread_t slots[4];
  // At most two bands get threads; the 9 must come back even if its band ran inline.
  EXPECT_EQ(runBands(Work, bands, sizeof(Band), slots, cells, 4), 9);
  for (const Band& b : bands) EXPECT_TRUE(b.done);
  LmvSetThreadCreateFunction(nullptr);
}
