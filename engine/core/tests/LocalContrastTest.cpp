#include "core/LocalContrast.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "range/BandWorkers.h"
#include "range/VectorPath.h"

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

struct VectorPathOn {
  ~VectorPathOn() {
    SetCoreVectorPathEnabled(true);
    SetCoreWideVectorPathEnabled(true);
  }
};

// The three forms of the kernels: 0 plain, 1 AVX2, 2 AVX-512 (where the processor runs it; the
// AVX2 form otherwise).
const int kForms[] = {0, 1, 2};
void UseForm(int form) {
  SetCoreVectorPathEnabled(form > 0);
  SetCoreWideVectorPathEnabled(form > 1);
}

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

// The band's counts, every form, against the counter formula: every int16 value once, then
// random rows of odd widths; with the statistics' limits and shift (which int16 samples never
// reach) and with limits and shifts that they pass, on both sides.
TEST(LocalContrast, HistogramBandFormsCountEveryValue) {
  VectorPathOn restore;
  std::mt19937 rng(61);
  struct Case {
    int width, rows, stride;
  } cases[] = {{65536, 1, 65536}, {37, 9, 40}, {16, 3, 16}, {2000, 5, 2003}};
  struct Limits {
    int64_t upper, lower, count;
    int32_t shift;
  } limits[] = {{1275, -1275, 2551, 5}, {1275, -1275, 2551, 0}, {300, -300, 601, 4}, {40, -40, 81, 9},
                // every shifted sample just inside both limits, then the extremes on the limits
                {1025, -1025, 2051, 5}, {1024, -1024, 2049, 5}};
  for (const Limits& l : limits) {
    for (const Case& c : cases) {
      std::vector<int16_t> plane(static_cast<size_t>(c.stride) * c.rows);
      for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = c.width == 65536 ? static_cast<int16_t>(i - 32768) : static_cast<int16_t>(rng());
      std::vector<int64_t> expected(l.count, 0);
      for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.width; ++x) {
          const int64_t v = plane[static_cast<size_t>(y) * c.stride + x] >> l.shift;
          ++expected[v >= l.upper ? l.count - 1 : (v <= l.lower ? 0 : v + l.upper - 1)];
        }
      for (int form : kForms) {
        UseForm(form);
        std::vector<int64_t> hist(l.count, 0);
        int64_t total = 0;
        int32_t result = 0;
        L1NormHistBand b{plane.data(), c.width, c.rows, c.stride, l.upper, l.lower, l.count, l.shift,
                         hist.data(), &total, &result};
        CalcPostL1NormHist8(&b);
        EXPECT_EQ(hist, expected) << c.width << " limit " << l.upper << " form " << form;
        EXPECT_EQ(total, int64_t{c.width} * c.rows);
      }
    }
  }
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

namespace {

// The fixed-point resampler as its formula reads, for one call on the whole image (offsets 0):
// the reference every quadrant and strip must reproduce.
std::vector<int16_t> WholeImageFormula(const std::vector<int16_t>& src, int sw, int sh, int W,
                                       int H, float scale) {
  const float xEnd = truncf(static_cast<float>(W) / scale) * 65536.0f;
  const float yEnd = truncf(static_cast<float>(H) / scale) * 65536.0f;
  const float xLim = std::min(static_cast<float>(sw) * 65536.0f, xEnd);
  const float yLim = std::min(static_cast<float>(sh) * 65536.0f, yEnd);
  const int32_t dx = static_cast<int32_t>(xLim / static_cast<float>(W));
  const int32_t dy = static_cast<int32_t>(yLim / static_cast<float>(H));
  std::vector<int16_t> out(static_cast<size_t>(W) * H);
  for (int r = 0; r < H; ++r) {
    const int32_t y = r * dy, sy = y >> 16, fy = y & 0xFFFF;
    const int16_t* row0 = &src[static_cast<size_t>(sy) * sw];
    const int16_t* row1 = sy < sh - 1 ? row0 + sw : row0;
    for (int col = 0; col < W; ++col) {
      const int32_t x = col * dx, sx = x >> 16, fx = x & 0xFFFF;
      const int32_t sx1 = sx < sw - 1 ? sx + 1 : sx;
      const int32_t top = (row0[sx] * (65536 - fx) + row0[sx1] * fx) >> 16;
      const int32_t bottom = (row1[sx] * (65536 - fx) + row1[sx1] * fx) >> 16;
      out[static_cast<size_t>(r) * W + col] = static_cast<int16_t>((top * (65536 - fy) + bottom * fy) >> 16);
    }
  }
  return out;
}

}  // namespace

// The apply resamples per quadrant and, inside a quadrant, per strip of rows: every window must
// read the samples of one whole-image call, also where the analysed height is not a whole
// fraction of the image's (the grid's vertical step is the image's own, not the horizontal one).
TEST(LocalContrast, QuadrantsAndStripsResampleOnTheWholeImageGrid) {
  struct Case {
    int W, H, sw, sh;
  } cases[] = {{6000, 4000, 2000, 1334}, {3112, 2100, 1038, 700}, {3100, 2000, 1034, 667},
               {400, 300, 100, 75},      {257, 199, 257, 199},    {500, 300, 1000, 600}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const float scale = static_cast<float>(c.W) / static_cast<float>(c.sw);
    ASSERT_LE(scale, 4.0f) << "the fixed-point form";
    std::vector<int16_t> src(static_cast<size_t>(c.sw) * c.sh);
    for (int16_t& v : src) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 65281) - 32640);
    const std::vector<int16_t> whole = WholeImageFormula(src, c.sw, c.sh, c.W, c.H, scale);

    std::vector<int16_t> once(whole.size());
    ScaleContrast16(src.data(), once.data(), c.W, c.H, c.W, scale, 0, 0, c.sw, c.sh, c.sw);
    ASSERT_EQ(once, whole) << c.W << "x" << c.H << " whole";

    // Quadrants as the threaded apply cuts them, each in strips of 37 rows.
    std::vector<int16_t> pieced(whole.size(), 0x7FFF);
    const int hw = c.W / 2, hh = c.H / 2;
    for (int k = 0; k < 4; ++k) {
      const int x0 = (k % 2) * hw, y0 = (k / 2) * hh;
      const int qw = k % 2 == 0 ? hw : c.W - hw, qh = k < 2 ? hh : c.H - hh;
      for (int y = 0; y < qh; y += 37) {
        const int rows = std::min(37, qh - y);
        ScaleContrast16(src.data(), &pieced[static_cast<size_t>(y0 + y) * c.W + x0], qw, rows, c.W,
                        scale, x0, y0 + y, c.sw, c.sh, c.sw, c.W, c.H);
      }
    }
    size_t differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += pieced[i] != whole[i];
    EXPECT_EQ(differing, 0u) << c.W << "x" << c.H << " from " << c.sw << "x" << c.sh;
  }
}

namespace {

// The recursive pass as its formula reads, 64-bit accumulator, on one line of n samples.
void ReferenceLine(int16_t* v, int n, ptrdiff_t step, const uint16_t* c, int32_t A) {
  if (n < 2) return;
  int64_t acc = v[0];
  for (int i = 1; i < n; ++i) {
    acc = ((acc * A) >> 15) + v[i * step];
    v[i * step] = static_cast<int16_t>(static_cast<uint16_t>((c[i] * acc) >> 15));
  }
  acc = v[(n - 1) * step];
  for (int k = 1; k < n; ++k) {
    const int i = n - 1 - k;
    acc = ((acc * A) >> 15) + v[i * step];
    v[i * step] = static_cast<int16_t>(static_cast<uint16_t>((c[k] * acc) >> 15));
  }
}

// Both passes over the whole W x H plane (stride P) in every form against the formula.
void ExpectWholePassesAsReference(const std::vector<int16_t>& input, int W, int H, int P,
                                  const std::vector<uint16_t>& c, float decay) {
  const int32_t A = static_cast<int32_t>(decay * 32768.0f);
  std::vector<int16_t> expectH = input, expectV = input;
  for (int y = 0; y < H; ++y) ReferenceLine(&expectH[static_cast<size_t>(y) * P], W, 1, c.data(), A);
  for (int x = 0; x < W; ++x) ReferenceLine(&expectV[x], H, P, c.data(), A);
  for (int form : kForms) {
    UseForm(form);
    std::vector<int16_t> h = input, v = input;
    L1NormFilter16H(h.data(), W, H, c.data(), decay, 0, P);
    L1NormFilter16V(v.data(), W, H, c.data(), decay, 0, P);
    EXPECT_EQ(h, expectH) << W << "x" << H << " decay " << decay << " form " << form;
    EXPECT_EQ(v, expectV) << W << "x" << H << " decay " << decay << " form " << form;
  }
}

// The statistics of a plane on one thread: the cached plane (its padding and the rows past the
// last included) and the bounds.
struct ContrastStats {
  std::vector<int16_t> plane;
  int64_t low = 0, high = 0;
};

// The statistics in every form, indexed by form.
std::array<ContrastStats, 3> StatsOfEveryForm(const Plane& p) {
  std::array<ContrastStats, 3> stats;
  for (int form : kForms) {
    UseForm(form);
    LVIMAGEPARAM* b = NewImageParam();
    const int32_t ok = CalcLocalContrastStats(b, p.s.data(), p.W, p.H, p.P, 1);
    EXPECT_EQ(ok, 1) << p.W << "x" << p.H << " form " << form;
    if (ok == 1) {
      stats[form].plane.assign(b->contrastPlane, b->contrastPlane + static_cast<size_t>(p.P) * (p.H + 1) + 8);
      stats[form].low = b->contrastLow;
      stats[form].high = b->contrastHigh;
    }
    FreeImageParam(b);
  }
  return stats;
}

// Every vector form's statistics are the plain form's.
void ExpectFormsAgree(const std::array<ContrastStats, 3>& stats, const Plane& p) {
  for (int form : {1, 2}) {
    EXPECT_TRUE(stats[0].plane == stats[form].plane) << p.W << "x" << p.H << " form " << form;
    EXPECT_EQ(stats[0].low, stats[form].low) << p.W << "x" << p.H << " form " << form;
    EXPECT_EQ(stats[0].high, stats[form].high) << p.W << "x" << p.H << " form " << form;
  }
}

}  // namespace

// Both passes, vector and plain, against the formula: widths and heights around the vector
// width and the 16-row groups, a padded stride whose padding must stay untouched, full-range
// samples and decays up to the largest Q15 value (the accumulator's widest range).
TEST(LocalContrast, FilterPassesMatchTheFormulaOnAwkwardSizes) {
  VectorPathOn restore;
  std::mt19937 rng(21);
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 20}, {2, 17}, {7, 16}, {9, 33},
                                       {17, 15}, {31, 48}, {64, 5}, {100, 37}, {33, 32},
                                       {47, 70}, {16, 64}};
  for (float decay : {0.9f, 0.995f, 32767.0f / 32768.0f}) {
    for (const auto& size : sizes) {
      const int W = size.first, H = size.second, P = W + 5;
      const int n = std::max(W, H);
      std::vector<uint16_t> c(n);
      for (int i = 0; i < n; ++i) c[i] = static_cast<uint16_t>(i == 0 ? 32768 : 1 + rng() % 32768);
      std::vector<int16_t> input(static_cast<size_t>(P) * H);
      for (int16_t& v : input) v = static_cast<int16_t>(rng());
      const int32_t A = static_cast<int32_t>(decay * 32768.0f);
      ExpectWholePassesAsReference(input, W, H, P, c, decay);
      // A band of rows and a band of columns inside the plane, as the threaded passes cut it.
      for (int form : kForms) {
        if (H <= 3 || W <= 3) break;
        UseForm(form);
        std::vector<int16_t> h = input, v = input, eh = input, ev = input;
        for (int y = 1; y < H - 1; ++y) ReferenceLine(&eh[static_cast<size_t>(y) * P], W, 1, c.data(), A);
        for (int x = 2; x < W - 1; ++x) ReferenceLine(&ev[x], H, P, c.data(), A);
        L1NormFilter16H(h.data(), W, H - 2, c.data(), decay, 1, P);
        L1NormFilter16V(v.data(), W - 3, H, c.data(), decay, 2, P);
        EXPECT_EQ(h, eh) << W << "x" << H << " row band, form " << form;
        EXPECT_EQ(v, ev) << W << "x" << H << " column band, form " << form;
      }
    }
  }
}

// Both passes against the formula where the accumulators reach their extremes: long runs of the
// largest and the smallest int16 sample (the accumulator approaches +-32768 * 32768 and changes
// sign from one run to the next, so the products of every lane, even and odd, are the widest
// and both signs), weights up to 32768, on sizes that fill the 32-row blocks and 16-sample
// vectors and leave tails of each.
TEST(LocalContrast, FilterPassesHoldTheAccumulatorsAtTheirExtremes) {
  VectorPathOn restore;
  struct Case {
    int w, h, run;  // samples of one sign in a row before the sign turns (a checkerboard of runs)
  } cases[] = {{70, 65, 40}, {33, 97, 7}, {100, 33, 1}, {48, 64, 64}, {17, 40, 3}};
  std::mt19937 rng(77);
  for (float decay : {32767.0f / 32768.0f, 0.999f, 0.5f}) {
    for (const Case& k : cases) {
      const int W = k.w, H = k.h, P = W + 3;
      const int n = std::max(W, H);
      std::vector<uint16_t> c(n);
      for (int i = 0; i < n; ++i) c[i] = static_cast<uint16_t>(i == 0 || i % 5 == 1 ? 32768 : 32768 - rng() % 64);
      std::vector<int16_t> input(static_cast<size_t>(P) * H, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) input[static_cast<size_t>(y) * P + x] = ((x / k.run + y / k.run) % 2) ? 32767 : -32768;
      ExpectWholePassesAsReference(input, W, H, P, c, decay);
    }
  }
}

// The statistics where the normalised contrast is largest: a checkerboard of blocks near +-30000
// with a little noise keeps both the sample's distance from its smoothed plane and the smoothed
// deviation near 30000, so that their product reaches the top of its range (about 2^30) with
// every remainder of the quotient by 255; every form gives the plain form's plane and bounds.
TEST(LocalContrast, StatisticsFormsAgreeWhereTheContrastIsLargest) {
  VectorPathOn restore;
  std::mt19937 rng(808);
  for (const auto& size : {std::pair<int, int>{100, 90}, {77, 131}, {257, 260}}) {
    Plane p(size.first, size.second);
    for (int y = 0; y < p.H; ++y)
      for (int x = 0; x < p.W; ++x)
        p.at(x, y) = static_cast<int16_t>(((x / 16 + y / 16) % 2 ? 30000 : -30000) + static_cast<int>(rng() % 1001) - 500);
    const std::array<ContrastStats, 3> stats = StatsOfEveryForm(p);
    ASSERT_FALSE(stats[0].plane.empty());
    // The plane does reach the top: a normalised sample of 2^30 / 128 / 255 is about 32900.
    EXPECT_GT(*std::max_element(stats[0].plane.begin(), stats[0].plane.end()), 20000) << p.W << "x" << p.H;
    ExpectFormsAgree(stats, p);
  }
}

// The resampler's vector form against its plain form where the shuffled blocks meet their
// limits: sources of 1 to 10 columns (the right neighbour past the block), one-row and
// one-column sources, padded source strides, windows narrower than a block and enlargements
// from just above 1 to 4.
TEST(LocalContrast, ResamplingVectorAndPlainFormsAgree) {
  VectorPathOn restore;
  std::mt19937 rng(31);
  struct Case {
    int sw, sh, W, H;
  } cases[] = {{1, 1, 7, 3},    {1, 9, 4, 30},   {9, 1, 35, 2},   {10, 4, 17, 9},
               {8, 8, 32, 32},  {33, 7, 41, 13}, {100, 60, 397, 240}, {64, 40, 65, 41},
               {300, 50, 900, 150}, {257, 9, 300, 20}, {47, 31, 48, 33}};
  for (const Case& c : cases) {
    const int stride = c.sw + 3;
    std::vector<int16_t> src(static_cast<size_t>(stride) * c.sh);
    for (int16_t& v : src) v = static_cast<int16_t>(rng());
    const float scale = static_cast<float>(c.W) / static_cast<float>(c.sw);
    std::vector<int16_t> out[3];
    for (int vector : kForms) {
      UseForm(vector);
      out[vector].assign(static_cast<size_t>(c.W) * c.H, 0);
      // The right part of the image alone, in strips of five rows, as the apply cuts it.
      const int x0 = c.W / 3;
      for (int y = 0; y < c.H; y += 5)
        ScaleContrast16Fast(src.data(), &out[vector][static_cast<size_t>(y) * c.W + x0], c.W - x0,
                            std::min(5, c.H - y), c.W, scale, x0, y, c.sw, c.sh, stride, c.W, c.H);
    }
    EXPECT_EQ(out[0], out[1]) << c.sw << "x" << c.sh << " to " << c.W << "x" << c.H;
    EXPECT_EQ(out[0], out[2]) << c.sw << "x" << c.sh << " to " << c.W << "x" << c.H << " wide";
  }
}

// The statistics and the cached plane, vector and plain, on planes whose width is no multiple of
// the vector width, with padded rows (left zero in the cached plane) and sharp steps. On one
// thread the row pass reads the source itself and the counts are taken without band records;
// planes of 256 x 256 and more are also taken on four threads, where the source is copied first
// and the bands count: the plain form of that is the reference.
TEST(LocalContrast, StatisticsVectorAndPlainFormsAgree) {
  VectorPathOn restore;
  std::mt19937 rng(41);
  for (const auto& size : {std::pair<int, int>{1, 1}, {5, 19}, {37, 23}, {301, 41}, {77, 70},
                           {263, 290}, {300, 257}}) {
    Plane p(size.first, size.second);
    for (int y = 0; y < p.H; ++y)
      for (int x = 0; x < p.W; ++x)
        p.at(x, y) = static_cast<int16_t>(((x / 7 + y / 5) % 2 ? 255 : 0) * 128 * (rng() % 4 != 0) + rng() % 128);
    const std::array<ContrastStats, 3> stats = StatsOfEveryForm(p);
    ASSERT_FALSE(stats[1].plane.empty());
    ExpectFormsAgree(stats, p);
    const std::vector<int16_t>& plain = stats[0].plane;
    const int64_t low = stats[0].low, high = stats[0].high;
    if (p.W >= 256 && p.H >= 256) {
      UseForm(0);
      WorkerThread::SetNumCoresOverride(4);
      LVIMAGEPARAM* b = NewImageParam();
      ASSERT_EQ(CalcLocalContrastStats(b, p.s.data(), p.W, p.H, p.P, 4), 1);
      WorkerThread::SetNumCoresOverride(0);
      const std::vector<int16_t> apart(b->contrastPlane, b->contrastPlane + plain.size());
      EXPECT_EQ(plain, apart) << p.W << "x" << p.H << " one thread against four";
      EXPECT_EQ(low, b->contrastLow);
      EXPECT_EQ(high, b->contrastHigh);
      FreeImageParam(b);
    }
    for (int y = 0; y < p.H; ++y)
      for (int x = p.W; x < p.P; ++x) ASSERT_EQ(stats[1].plane[static_cast<size_t>(y) * p.P + x], 0);
    for (size_t i = static_cast<size_t>(p.P) * p.H; i < stats[1].plane.size(); ++i) ASSERT_EQ(stats[1].plane[i], 0);
  }
}

// The statistics over samples of the whole int16 range (the extremes included, so that a
// deviation reaches 65535 and wraps), on sizes around the vector widths and the blocks of 32 rows
// and 32 samples the widest row pass turns at once: every form gives the plain form's plane and
// bounds, and planes large enough for the filter threads give the same on four threads.
TEST(LocalContrast, StatisticsFormsAgreeOverTheWholeSampleRange) {
  VectorPathOn restore;
  std::mt19937 rng(2027);
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 2},   {2, 1},   {31, 3},   {32, 31},  {33, 32},
                        {63, 33}, {65, 64}, {97, 65},  {130, 7},  {257, 256},
                        {300, 259}};
  for (const Size& size : sizes) {
    Plane p(size.w, size.h);
    for (int y = 0; y < p.H; ++y)
      for (int x = 0; x < p.W; ++x) {
        const uint32_t r = rng();
        p.at(x, y) = r % 7 == 0 ? (r & 8 ? 32767 : -32768) : static_cast<int16_t>(r >> 8);
      }
    const std::array<ContrastStats, 3> stats = StatsOfEveryForm(p);
    const std::vector<int16_t>& plain = stats[0].plane;
    const int64_t low = stats[0].low, high = stats[0].high;
    EXPECT_NE(low, high) << p.W << "x" << p.H;
    ExpectFormsAgree(stats, p);
    if (p.W >= 256 && p.H >= 256) {
      for (int form : kForms) {
        UseForm(form);
        WorkerThread::SetNumCoresOverride(4);
        LVIMAGEPARAM* b = NewImageParam();
        ASSERT_EQ(CalcLocalContrastStats(b, p.s.data(), p.W, p.H, p.P, 4), 1);
        WorkerThread::SetNumCoresOverride(0);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), b->contrastPlane))
            << p.W << "x" << p.H << " four threads, form " << form;
        EXPECT_EQ(low, b->contrastLow);
        EXPECT_EQ(high, b->contrastHigh);
        FreeImageParam(b);
      }
    }
  }
}
