#include "core/LocalContrast.h"

#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "range/BandWorkers.h"

namespace {

struct Plane {
  int W, H, P;
  std::vector<int16_t> s;
  Plane(int w, int h) : W(w), H(h), P((w + 3) & ~3), s(static_cast<size_t>(P) * (h + 1) + 8, 0) {}
  int16_t& at(int x, int y) { return s[static_cast<size_t>(y) * P + x]; }
};

int g_creations = 0;
int CountingCreate(pthread_t* t, void* (*body)(void*), void* arg) {
  ++g_creations;
  return pthread_create(t, nullptr, body, arg);
}
int FailingCreate(pthread_t*, void* (*)(void*), void*) { return 11; }

}  // namespace

TEST(LocalContrast, ConstantPlaneStatistics) {
  Plane p(64, 40);
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) p.at(x, y) = 100 * 128;
  LVIMAGEPARAM* b = NewImageParam();
  ASSERT_EQ(CalcLocalContrastStats(b, p.s.data(), p.W, p.H, p.P, 2), 1);
  EXPECT_EQ(b->contrastReady, 1);
  EXPECT_EQ(b->contrastLow, -32);
  EXPECT_EQ(b->contrastHigh, -96);
  ASSERT_NE(b->contrastPlane, nullptr);
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) ASSERT_EQ(b->contrastPlane[y * p.P + x], 0);
  FreeImageParam(b);
}

TEST(LocalContrast, StatisticsDoNotDependOnBandsOrThreads) {
  Plane p(300, 270);
  std::mt19937 rng(5);
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x)
      p.at(x, y) = static_cast<int16_t>(((x / 20 + y / 30) % 2 ? 200 : 40) * 128 + (rng() % 20) * 128);
  std::vector<int64_t> lows, highs;
  std::vector<std::vector<int16_t>> planes;
  for (int cores : {1, 4})
    for (int bands : {1, 3, 4}) {
      WorkerThread::SetNumCoresOverride(cores);
      LVIMAGEPARAM* b = NewImageParam();
      ASSERT_EQ(CalcLocalContrastStats(b, p.s.data(), p.W, p.H, p.P, bands), 1);
      lows.push_back(b->contrastLow);
      highs.push_back(b->contrastHigh);
      planes.emplace_back(b->contrastPlane, b->contrastPlane + p.P * p.H);
      FreeImageParam(b);
    }
  WorkerThread::SetNumCoresOverride(0);
  for (size_t i = 1; i < lows.size(); ++i) {
    EXPECT_EQ(lows[i], lows[0]);
    EXPECT_EQ(highs[i], highs[0]);
    EXPECT_EQ(planes[i], planes[0]);
  }
  EXPECT_LT(lows[0], highs[0]);
}

TEST(LocalContrast, FilterThreadsOnlyForLargePlanes) {
  float a;
  struct Case {
    int w, h, threads, created;
  } cases[] = {{255, 300, 4, 0}, {300, 255, 4, 0}, {258, 257, 4, 8}, {257, 300, 3, 6},
               {300, 300, 1, 0}};
  WorkerThread::SetNumCoresOverride(8);
  for (const Case& c : cases) {
    Plane p(c.w, c.h);
    uint16_t* coef = MakeL1NormCoefficients(c.w, c.h, &a);
    ASSERT_NE(coef, nullptr);
    g_creations = 0;
    LmvSetThreadCreateFunction(CountingCreate);
    L1NormTask::DoL1NormTasks(p.s.data(), c.w, c.h, p.P, coef, a, L1NormTask::Int16, c.threads);
    LmvSetThreadCreateFunction(nullptr);
    EXPECT_EQ(g_creations, c.created) << c.w << "x" << c.h;
    DeallocBuffer(coef);
  }
  WorkerThread::SetNumCoresOverride(0);
}

TEST(LocalContrast, FilterWithoutThreadsGivesSameResult) {
  Plane p(260, 260), q(260, 260);
  std::mt19937 rng(9);
  for (size_t i = 0; i < p.s.size(); ++i) p.s[i] = q.s[i] = static_cast<int16_t>(rng() % 32641);
  float a;
  uint16_t* coef = MakeL1NormCoefficients(260, 260, &a);
  WorkerThread::SetNumCoresOverride(4);
  L1NormTask::DoL1NormTasks(p.s.data(), 260, 260, p.P, coef, a, L1NormTask::Int16, 4);
  LmvSetThreadCreateFunction(FailingCreate);  // every band runs on the calling thread
  L1NormTask::DoL1NormTasks(q.s.data(), 260, 260, q.P, coef, a, L1NormTask::Int16, 4);
  LmvSetThreadCreateFunction(nullptr);
  WorkerThread::SetNumCoresOverride(0);
  EXPECT_EQ(p.s, q.s);
  DeallocBuffer(coef);
}

TEST(LocalContrast, CoefficientsAndSmoothing) {
  float a;
  uint16_t* c = MakeL1NormCoefficients(100, 50, &a);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(a, expf(-1.0f / 10.0f), 1e-7);
  EXPECT_EQ(c[0], 32768);
  EXPECT_LT(c[99], c[1]);
  // A constant line stays (almost) constant: the weights normalise the partial sums.
  std::vector<int16_t> line(100, 12800);
  L1NormFilter16H(line.data(), 100, 1, c, a, 0, 100);
  for (int16_t v : line) EXPECT_NEAR(v, 12800, 40);
  DeallocBuffer(c);
  uint16_t* tiny = MakeL1NormCoefficients(3, 2, &a);  // below five samples: no radius
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(a, 0.0f);
  DeallocBuffer(tiny);
}

TEST(LocalContrast, HistogramBand) {
  std::vector<int16_t> rows = {0, 32, -32, 32640, -32640, 31, 0, 0};
  std::vector<int64_t> hist(2551, 0);
  int64_t total = 0;
  int32_t result = 0;
  L1NormHistBand b{rows.data(), 3, 2, 4, 1275, -1275, 2551, 5, hist.data(), &total, &result};
  CalcPostL1NormHist8(&b);
  EXPECT_EQ(total, 6);
  // Rows {0, 32, -32} and {-32640, 31, 0}; the fourth sample of each row is padding.
  EXPECT_EQ(hist[1274], 3);         // 0, 0 and 31 >> 5
  EXPECT_EQ(hist[1275], 1);         // 32 >> 5 = 1
  EXPECT_EQ(hist[1273], 1);         // -32 >> 5 = -1
  EXPECT_EQ(hist[1274 - 1020], 1);  // -32640 >> 5
  EXPECT_EQ(hist[1274 + 1020], 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b.row, rows.data() + 8);
}

TEST(LocalContrast, ResamplingFormsAndBounds) {
  // Source 8 x 6 with a ramp; destination of the same size at scale 1 copies it.
  const int sw = 8, sh = 6;
  std::vector<int16_t> src(sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = static_cast<int16_t>(x * 100 + y * 1000);
  std::vector<int16_t> dst(sw * sh);
  ScaleContrast16(src.data(), dst.data(), sw, sh, sw, 1.0f, 0, 0, sw, sh, sw);
  EXPECT_EQ(dst, src);
  // Scale 4 (fixed point) and 4.01 (per sample) both stay within the source's values.
  for (float scale : {4.0f, 4.01f}) {
    const int W = static_cast<int>(sw * scale), H = static_cast<int>(sh * scale);
    std::vector<int16_t> big(W * H);
    ScaleContrast16(src.data(), big.data(), W, H, W, scale, 0, 0, sw, sh, sw);
    for (int16_t v : big) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 7 * 100 + 5 * 1000);
    }
    EXPECT_EQ(big[0], 0);
    // A quadrant resampled alone equals the same window of the whole.
    std::vector<int16_t> quad((W - W / 2) * (H - H / 2));
    ScaleContrast16(src.data(), quad.data(), W - W / 2, H - H / 2, W - W / 2, scale, W / 2,
                    H / 2, sw, sh, sw);
    for (int y = 0; y < H - H / 2; ++y)
      for (int x = 0; x < W - W / 2; ++x)
        ASSERT_EQ(quad[y * (W - W / 2) + x], big[(y + H / 2) * W + x + W / 2]) << scale;
  }
}
