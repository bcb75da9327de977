#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "noise/NoisePrimitives.h"
#include "noise/NoiseRandom.h"
#include "range/VectorPath.h"

namespace {

struct Tables {
  std::vector<uint8_t> magnitude = std::vector<uint8_t>(10000), direction = std::vector<uint8_t>(512 * 512);
  Tables() {
    FillMagnitudeTable(magnitude.data());
    FillNoiseDirectionTable(direction.data());
  }
};

TEST(NoiseRandom, FirstValuesArePinned) {
  // The dither of every noise pyramid hangs on these values; they must never change.
  NoiseRandom random(1);
  const int32_t expected[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 424238335};
  for (int32_t v : expected) EXPECT_EQ(random.next(), v);
}

TEST(NoiseRandom, MatchesTheCLibrarySequenceAfterSeedOne) {
  NoiseRandom random(1);
  std::srand(1);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(random.next(), std::rand()) << "draw " << i;
}

TEST(NoiseRandom, DitherTablesTakeTheLowBitsOfAlternateDraws) {
  std::vector<uint8_t> d16(65536), d32(65536);
  FillNoiseDitherTables(d16.data(), d32.data());
  EXPECT_EQ(d16[0], 1804289383 & 15);
  EXPECT_EQ(d32[0], 846930886 & 31);
  EXPECT_EQ(d16[1], 1681692777 & 15);
  EXPECT_EQ(d32[1], 1714636915 & 31);
  for (int i = 0; i < 65536; ++i) ASSERT_LT(d32[i], 32);
}

TEST(NoisePrimitives, TablesHoldIntegerRootsAndFourDirections) {
  Tables t;
  EXPECT_EQ(t.magnitude[0], 0);
  EXPECT_EQ(t.magnitude[99], 9);
  EXPECT_EQ(t.magnitude[100], 10);
  EXPECT_EQ(t.magnitude[9999], 99);
  auto code = [&](int gx, int gy) { return t.direction[(gy + 255) * 512 + gx + 255]; };
  EXPECT_EQ(code(0, 0), 0);
  EXPECT_EQ(code(10, 1), 0);   // mostly horizontal change
  EXPECT_EQ(code(1, 10), 2);   // mostly vertical change
  EXPECT_EQ(code(5, 5), 1);
  EXPECT_EQ(code(-5, 5), 3);
}

TEST(NoisePrimitives, FlatPlaneHasNoGradientAndNoSignal) {
  Tables t;
  const int w = 8, h = 6;
  std::vector<uint8_t> plane(w * h, 77), mag(w * h, 1), dir(w * h, 9), s(w * h, 1), c(w * h, 1), thr(w * h, 3);
  ASSERT_TRUE(CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w, t.magnitude.data(),
                                                  t.direction.data()));
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(mag[i], 0);
    EXPECT_EQ(dir[i], 0);
  }
  ASSERT_TRUE(CalcProbSignal(s.data(), c.data(), mag.data(), dir.data(), w, h, w, thr.data()));
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(s[i], 0);
    EXPECT_EQ(c[i], 0);
    EXPECT_EQ(dir[i], 4);
  }
}

TEST(NoisePrimitives, StepGivesFullGradientBesideIt) {
  Tables t;
  const int w = 10, h = 5;
  std::vector<uint8_t> plane(w * h), mag(w * h), dir(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * w + x] = x < 5 ? 0 : 255;
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w, t.magnitude.data(),
                                      t.direction.data());
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(mag[y * w + 4], 99);  // 255^2 clamped to 9999
    EXPECT_EQ(mag[y * w + 5], 99);
    EXPECT_EQ(mag[y * w + 3], 0);
    EXPECT_EQ(mag[y * w + 6], 0);
  }
}

TEST(NoisePrimitives, TruncationTowardZero) {
  Tables t;
  // Column 0 gives V = 5 (or 3) at the middle row, column 2 gives 0: the difference -5 becomes
  // gx = -1 and -3 becomes 0. Rows are long enough that gy stays 0 at the middle pixel.
  for (int top : {2, 1}) {
    const int w = 3, h = 3;
    uint8_t plane[9] = {0, 0, 0, static_cast<uint8_t>(top), 0, 0, 1, 0, 0};
    // V(0,1) = plane(0,0) + 2 plane(0,1) + plane(0,2) = 0 + 2 top + 1
    uint8_t mag[9], dir[9];
    CalcModuleAndOrientationOfGradients(mag, dir, plane, w, h, w, t.magnitude.data(), t.direction.data());
    // gx = (0 - (2 top + 1)) / 4: -5/4 = -1, -3/4 = 0. gy at the centre: (H below - H above)/4
    // = ((1 + 0 + 0) - (0)) ... H(1,2) = plane(0,2) + 2 plane(1,2) + plane(2,2) = 1, H(1,0) = 0:
    // 1/4 = 0.
    EXPECT_EQ(mag[4], top == 2 ? 1 : 0);
  }
}

TEST(NoisePrimitives, CoherentStrongNeighbourhoodGivesFullLikelihoods) {
  Tables t;
  const int w = 9, h = 7;
  std::vector<uint8_t> plane(w * h), mag(w * h), dir(w * h), s(w * h), c(w * h), weak(w * h), thr(w * h, 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * w + x] = static_cast<uint8_t>(10 * x);  // gx = 20
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w, t.magnitude.data(),
                                      t.direction.data());
  CalcProbWeakSignal(weak.data(), mag.data(), w, h, w, thr.data());
  CalcProbSignal(s.data(), c.data(), mag.data(), dir.data(), w, h, w, thr.data());
  const int centre = 3 * w + 4;
  EXPECT_EQ(mag[centre], 20);
  EXPECT_EQ(s[centre], 99);
  EXPECT_EQ(c[centre], 99);
  EXPECT_EQ(weak[centre], 99);
  EXPECT_DOUBLE_EQ(s[centre] * c[centre] / 10000.0, 0.9801);
  EXPECT_EQ(dir[centre], 0);
}

TEST(NoisePrimitives, ReductionIsCompactAndKeepsFlatPlanesFlat) {
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  std::vector<uint8_t> plane(32 * 32 + 16, 200);
  plane[32 * 32] = 13;  // a sentinel beyond the plane is never touched
  int position = 0;
  ASSERT_TRUE(Transform2DByte(plane.data(), 32, 32, &position, d32.data()));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plane[i], 200);
  EXPECT_EQ(plane[32 * 32], 13);
  EXPECT_EQ(position, 32 + 16);  // one offset per row and one per output column
}

TEST(NoisePrimitives, ReductionAveragesWithTheKernel) {
  std::vector<uint8_t> d32(65536, 0);  // no dither: plain truncation
  std::vector<uint8_t> plane(8 * 2);
  for (int x = 0; x < 8; ++x) plane[x] = plane[8 + x] = static_cast<uint8_t>(x * 32);
  int position = 0;
  Transform2DByte(plane.data(), 8, 2, &position, d32.data());
  // Output 1 of each row: (0 + 8*32 + 14*64 + 8*96 + 128) / 32 = 64; the column pass of two
  // equal rows keeps it.
  EXPECT_EQ(plane[1], 64);
}

// The reduction written out from its rule, with rows taken in pairs: every pair draws two
// offsets even when its second row lies beyond an odd height.
std::vector<uint8_t> pairedReduction(const std::vector<uint8_t>& p, int w, int h, const uint8_t* dither, int* pos) {
  auto mirrored = [](const std::vector<int>& x, int i) {
    const int n = static_cast<int>(x.size());
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return x[i];
  };
  auto filter = [&](const std::vector<int>& x, int i, int d) {
    return (mirrored(x, 2 * i - 2) + 8 * mirrored(x, 2 * i - 1) + 14 * x[2 * i] + 8 * mirrored(x, 2 * i + 1) +
            mirrored(x, 2 * i + 2) + dither[d + i]) >> 5;
  };
  const int outW = (w + 1) / 2, h2 = h / 2, newW = w / 2;
  std::vector<std::vector<int>> rows(2 * h2, std::vector<int>(outW));
  for (int y = 0; y < h; y += 2)
    for (int k = 0; k < 2; ++k) {
      const int d = NextDitherOffset(pos, dither);
      if (y + k >= 2 * h2) continue;
      std::vector<int> x(p.begin() + (y + k) * w, p.begin() + (y + k + 1) * w);
      for (int i = 0; i < outW; ++i) rows[y + k][i] = filter(x, i, d);
    }
  std::vector<uint8_t> out(static_cast<size_t>(newW) * h2);
  for (int j = 0; j < newW; ++j) {
    const int d = NextDitherOffset(pos, dither);
    std::vector<int> x(2 * h2);
    for (int r = 0; r < 2 * h2; ++r) x[r] = rows[r][j];
    for (int i = 0; i < h2; ++i) out[static_cast<size_t>(i) * newW + j] = static_cast<uint8_t>(filter(x, i, d));
  }
  return out;
}

TEST(NoisePrimitives, OddHeightsDrawTheRowOffsetsInPairs) {
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  struct Case {
    int w, h, start, positionAfter;
  };
  // Without a restart the position advances by the height rounded up to even plus floor(w/2).
  const Case cases[] = {{7, 5, 11, 11 + 6 + 3}, {8, 3, 0, 0 + 4 + 4}, {13, 9, 100, 100 + 10 + 6},
                        {10, 6, 40, 40 + 6 + 5},
                        // The restart at 32767 lands on table entries; the reference follows it too.
                        {9, 7, 32764, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>((i * 73 + (i / c.w) * 29) & 255);
    int refPos = c.start, pos = c.start;
    const std::vector<uint8_t> expected = pairedReduction(plane, c.w, c.h, d32.data(), &refPos);
    ASSERT_TRUE(Transform2DByte(plane.data(), c.w, c.h, &pos, d32.data()));
    EXPECT_EQ(pos, refPos) << c.w << "x" << c.h;
    if (c.positionAfter >= 0) {
      EXPECT_EQ(pos, c.positionAfter) << c.w << "x" << c.h;
    }
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(plane[i], expected[i]) << c.w << "x" << c.h << " at " << i;
  }
}

// The reduction of rows given one at a time (as the noise filter converts them from the image)
// asks for each row that takes part once, in order, and gives the bytes and the stream position
// of the reduction in place, on both paths; odd sizes, a single row or column, a long plane.
TEST(NoisePrimitives, ReductionFromRowsMatchesTheReductionInPlace) {
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  const struct {
    int w, h;
  } sizes[] = {{77, 45}, {64, 64}, {1, 9}, {33, 1}, {2, 2}, {300, 7}, {5, 130}};
  struct Rows {
    const std::vector<uint8_t>* plane;
    int w;
    std::vector<int> asked;
  };
  auto copyRow = [](void* context, int y, uint8_t* line) {
    Rows& r = *static_cast<Rows*>(context);
    r.asked.push_back(y);
    std::copy_n(r.plane->data() + static_cast<size_t>(y) * r.w, r.w, line);
  };
  for (bool vector : {true, false}) {
    NoiseUseVectorPath(vector);
    for (const auto& c : sizes) {
      std::vector<uint8_t> plane(static_cast<size_t>(c.w) * c.h);
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>((i * 151 + (i / c.w) * 37) & 255);
      std::vector<uint8_t> inPlace = plane;
      int posInPlace = 32760, pos = 32760;  // across the stream's restart
      ASSERT_TRUE(Transform2DByte(inPlace.data(), c.w, c.h, &posInPlace, d32.data()));
      const size_t outSize = static_cast<size_t>(c.w / 2) * (c.h / 2);
      std::vector<uint8_t> out(outSize + 1, 0xAB);
      Rows rows{&plane, c.w, {}};
      ASSERT_TRUE(Transform2DByteFrom(copyRow, &rows, c.w, c.h, out.data(), &pos, d32.data()));
      EXPECT_EQ(pos, posInPlace) << c.w << "x" << c.h;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(outSize), inPlace.begin()))
          << c.w << "x" << c.h << (vector ? " vector" : " plain");
      EXPECT_EQ(out[outSize], 0xAB) << "written past the result";
      std::vector<int> expected;
      if (c.w / 2 > 0)
        for (int y = 0; y < c.h / 2 * 2; ++y) expected.push_back(y);
      EXPECT_EQ(rows.asked, expected) << c.w << "x" << c.h;
    }
  }
  NoiseUseVectorPath(true);
}

// A plane reduced from its rows where they lie into another buffer gives the bytes and the stream
// position of the reduction of copied rows, leaves the plane as it was and writes nothing past
// the result; on both paths, odd sizes, a single row or column.
TEST(NoisePrimitives, ReductionOfRowsInPlaceMatchesTheReductionOfCopiedRows) {
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  const struct {
    int w, h;
  } sizes[] = {{77, 45}, {64, 64}, {1, 9}, {33, 1}, {2, 2}, {300, 7}, {5, 130}, {1000, 24}};
  struct Rows {
    const std::vector<uint8_t>* plane;
    int w;
  };
  auto copyRow = [](void* context, int y, uint8_t* line) {
    const Rows& r = *static_cast<const Rows*>(context);
    std::copy_n(r.plane->data() + static_cast<size_t>(y) * r.w, r.w, line);
  };
  for (bool vector : {true, false}) {
    NoiseUseVectorPath(vector);
    for (const auto& c : sizes) {
      std::vector<uint8_t> plane(static_cast<size_t>(c.w) * c.h);
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>((i * 97 + (i / c.w) * 41) & 255);
      const std::vector<uint8_t> before = plane;
      const size_t outSize = static_cast<size_t>(c.w / 2) * (c.h / 2);
      std::vector<uint8_t> copied(outSize + 1, 0xAB), direct(outSize + 1, 0xAB);
      int posCopied = 32761, posDirect = 32761;  // across the stream's restart
      Rows rows{&plane, c.w};
      ASSERT_TRUE(Transform2DByteFrom(copyRow, &rows, c.w, c.h, copied.data(), &posCopied, d32.data()));
      ASSERT_TRUE(Transform2DByteOf(plane.data(), c.w, c.h, direct.data(), &posDirect, d32.data()));
      const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + (vector ? " vector" : " plain");
      EXPECT_EQ(posDirect, posCopied) << where;
      EXPECT_TRUE(direct == copied) << where;
      EXPECT_EQ(direct[outSize], 0xAB) << where << ": written past the result";
      EXPECT_TRUE(plane == before) << where << ": the source plane is read only";
    }
  }
  NoiseUseVectorPath(true);
}

// Two planes reduced in one sweep give each plane's own reduction from its own stream position
// (one of them across the stream's restart), and ask for each row once, in order.
TEST(NoisePrimitives, PairedReductionMatchesTwoReductions) {
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  const struct {
    int w, h;
  } sizes[] = {{77, 45}, {1, 9}, {33, 1}, {2, 2}, {300, 7}, {5, 130}};
  struct Rows {
    const std::vector<uint8_t>* planes[2];
    int w;
    std::vector<int> asked;
  };
  auto copyRows = [](void* context, int y, uint8_t* a, uint8_t* b) {
    Rows& r = *static_cast<Rows*>(context);
    r.asked.push_back(y);
    std::copy_n(r.planes[0]->data() + static_cast<size_t>(y) * r.w, r.w, a);
    std::copy_n(r.planes[1]->data() + static_cast<size_t>(y) * r.w, r.w, b);
  };
  for (bool vector : {true, false}) {
    NoiseUseVectorPath(vector);
    for (const auto& c : sizes) {
      std::vector<uint8_t> planes[2];
      for (int k = 0; k < 2; ++k) {
        planes[k].resize(static_cast<size_t>(c.w) * c.h);
        for (size_t i = 0; i < planes[k].size(); ++i)
          planes[k][i] = static_cast<uint8_t>((i * (151 + 40 * k) + (i / c.w) * 37) & 255);
      }
      const size_t outSize = static_cast<size_t>(c.w / 2) * (c.h / 2);
      std::vector<uint8_t> alone[2] = {planes[0], planes[1]};
      int alonePos[2] = {32760, 1234}, pos[2] = {32760, 1234};
      for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(Transform2DByte(alone[k].data(), c.w, c.h, &alonePos[k], d32.data()));
      std::vector<uint8_t> out[2] = {std::vector<uint8_t>(outSize + 1, 0xAB), std::vector<uint8_t>(outSize + 1, 0xAB)};
      Rows rows{{&planes[0], &planes[1]}, c.w, {}};
      ASSERT_TRUE(Transform2DBytePairFrom(copyRows, &rows, c.w, c.h, out[0].data(), out[1].data(), &pos[0], &pos[1],
                                          d32.data()));
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(pos[k], alonePos[k]) << c.w << "x" << c.h << " plane " << k;
        EXPECT_TRUE(std::equal(out[k].begin(), out[k].begin() + static_cast<long>(outSize), alone[k].begin()))
            << c.w << "x" << c.h << " plane " << k << (vector ? " vector" : " plain");
        EXPECT_EQ(out[k][outSize], 0xAB) << "written past the result";
      }
      std::vector<int> expected;
      if (c.w / 2 > 0)
        for (int y = 0; y < c.h / 2 * 2; ++y) expected.push_back(y);
      EXPECT_EQ(rows.asked, expected) << c.w << "x" << c.h;
    }
  }
  NoiseUseVectorPath(true);
}

TEST(NoisePrimitives, OddHeightShiftsTheColumnOffsetByOne) {
  // A 2 x 3 plane: rows 0..2 draw offsets 5, 6, 7 (entries 5..7 add no dither), the missing
  // fourth row draws 8, so the column draws 9 (entry 9 adds 31). The column of 10 and 11 sums to
  // 336 = 10.5 * 32: dither 31 rounds it up to 11, where the column offset 8 (entry 8 adds 0)
  // of a reading without the paired draw would give 10.
  std::vector<uint8_t> d32(65536, 0);
  const uint8_t head[5] = {5, 6, 7, 8, 9};
  for (int i = 0; i < 5; ++i) d32[i] = head[i];
  d32[9] = 31;
  std::vector<uint8_t> plane = {10, 10, 11, 11, 200, 200};
  int position = 0;
  ASSERT_TRUE(Transform2DByte(plane.data(), 2, 3, &position, d32.data()));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(plane[0], 11);
}

// The forms of the plane operations: 0 the AVX-512 forms (the AVX2 ones where the processor has
// none), 1 the AVX2 forms, 2 the plain one. Runs f(form) on each, the plain one last, and restores
// the default.
constexpr int kForms = 3, kPlain = 2;
template <typename F>
void onEveryForm(F f) {
  for (int form = 0; form < kForms; ++form) {
    NoiseUseVectorPath(form != kPlain);
    SetCoreWideVectorPathEnabled(form == 0);
    f(form);
  }
  NoiseUseVectorPath(true);
  SetCoreWideVectorPathEnabled(true);
}
const char* formName(int form) { return form == 0 ? " AVX-512" : form == 1 ? " AVX2" : " plain"; }

// Sizes around the 16-, 32- and 64-pixel blocks of the vector forms (and the groups of eight
// 64-pixel blocks of the widest) and their scalar edges, with padded strides.
struct PlaneSize {
  int w, h, stride;
};
const PlaneSize kPlaneSizes[] = {{1, 1, 1},   {5, 3, 7},    {17, 4, 17},  {18, 5, 21},  {19, 2, 19},
                                 {33, 1, 40}, {34, 7, 34},  {64, 16, 70}, {101, 9, 101}, {250, 33, 256},
                                 {65, 5, 65}, {66, 6, 71},  {67, 3, 67},  {130, 4, 131}, {197, 5, 197},
                                 {577, 3, 577}, {1100, 4, 1103}};

// Random planes with structure: smooth ramps, steps and noise, so that every branch is taken.
std::vector<uint8_t> randomPlane(std::mt19937& rng, int stride, int h, int spread) {
  std::vector<uint8_t> p(static_cast<size_t>(stride) * h);
  std::uniform_int_distribution<int> noise(-spread, spread);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x)
      p[static_cast<size_t>(y) * stride + x] =
          static_cast<uint8_t>(std::clamp((x / 9 % 2) * 120 + y * 3 + 40 + noise(rng), 0, 255));
  return p;
}

TEST(NoisePrimitives, VectorAndScalarPathsGiveTheSameBytes) {
  Tables t;
  std::mt19937 rng(3);
  for (const PlaneSize& size : kPlaneSizes)
    for (int spread : {2, 40}) {
      const size_t n = static_cast<size_t>(size.stride) * size.h;
      const std::vector<uint8_t> source = randomPlane(rng, size.stride, size.h, spread);
      std::vector<uint8_t> thr(n), weakThr(n);
      std::uniform_int_distribution<int> level(0, 12);
      for (size_t i = 0; i < n; ++i) {
        thr[i] = static_cast<uint8_t>(level(rng));
        weakThr[i] = static_cast<uint8_t>(level(rng) / 2);
      }
      std::vector<uint8_t> out[kForms][7];
      onEveryForm([&](int form) {
        auto& o = out[form];
        for (auto& plane : o) plane.assign(n, 0xEE);  // columns beyond the width must stay
        ASSERT_TRUE(CalcModuleAndOrientationOfGradients(o[0].data(), o[1].data(), source.data(), size.w, size.h,
                                                        size.stride, t.magnitude.data(), t.direction.data()));
        // Codes 4 and above take no part in the counts.
        o[2] = o[1];
        for (size_t i = 0; i < n; i += 11) o[2][i] = static_cast<uint8_t>(4 + i % 3);
        std::vector<uint8_t> fused = o[2];
        CalcProbWeakSignal(o[3].data(), o[0].data(), size.w, size.h, size.stride, weakThr.data());
        ASSERT_TRUE(CalcProbSignal(o[4].data(), o[5].data(), o[0].data(), o[2].data(), size.w, size.h, size.stride,
                                   thr.data()));
        std::vector<uint8_t> s(n, 0xEE), c(n, 0xEE), w(n, 0xEE);
        ASSERT_TRUE(CalcProbSignalAndWeak(s.data(), c.data(), w.data(), o[0].data(), fused.data(), size.w, size.h,
                                          size.stride, thr.data(), weakThr.data()));
        EXPECT_EQ(s, o[4]);
        EXPECT_EQ(c, o[5]);
        EXPECT_EQ(w, o[3]);
        EXPECT_EQ(fused, o[2]);
        // Over its own weak thresholds, as the filter calls it.
        std::vector<uint8_t> inPlace = weakThr, s2(n), c2(n), fused2 = o[2];
        ASSERT_TRUE(CalcProbSignalAndWeak(s2.data(), c2.data(), inPlace.data(), o[0].data(), fused2.data(), size.w,
                                          size.h, size.stride, thr.data(), inPlace.data()));
        for (int y = 0; y < size.h; ++y)
          for (int x = 0; x < size.w; ++x) {
            const size_t i = static_cast<size_t>(y) * size.stride + x;
            ASSERT_EQ(inPlace[i], w[i]) << x << ", " << y << " of " << size.w << "x" << size.h;
          }
        // The reduction works on a contiguous plane.
        std::vector<uint8_t> d32(65536);
        FillNoiseDitherTables(nullptr, d32.data());
        o[6].assign(source.begin(), source.begin() + static_cast<size_t>(size.w) * size.h);
        int position = 32700;  // the restart falls inside the call for the larger planes
        ASSERT_TRUE(Transform2DByte(o[6].data(), size.w, size.h, &position, d32.data()));
        o[6].push_back(static_cast<uint8_t>(position));
      });
      for (int form = 0; form < kPlain; ++form)
        for (int k = 0; k < 7; ++k)
          EXPECT_EQ(out[form][k], out[kPlain][k])
              << "output " << k << " of " << size.w << "x" << size.h << " spread " << spread << formName(form);
    }
}

// Where the processor allows, the noise tables' contents are computed rather than looked up. Over
// planes of uniform noise and of extremes (every gradient direction and size, widths around the
// 32- and 16-pixel blocks, a padded stride) that gives the tables' bytes, and tables with other
// contents (every root and code moved by one) are still followed.
// The block counts straight from a padded strip agree with counting the gradient planes: on
// strips one to five blocks wide, smooth, ramped and noisy, with thresholds from 0 past the
// largest magnitude.
TEST(NoisePrimitives, StripCountsMatchTheGradientPlanes) {
  std::mt19937 random(7);
  for (int blocks : {1, 2, 5}) {
    for (int kind = 0; kind < 3; ++kind) {
      const int width = blocks * 32, pitch = width + 64;
      std::vector<uint8_t> strip(static_cast<size_t>(pitch) * 32, 0), mag(strip.size()), dir(strip.size());
      uint8_t* plane = strip.data() + 32;
      for (int y = 0; y < 32; ++y) {
        uint8_t* row = plane + static_cast<int64_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
          const int noise = static_cast<int>(random() % (kind == 0 ? 3 : 256));
          const int v = kind == 1 ? (x * 7 + y * 3) % 256 + noise % 5 : noise + (x < 3 || x >= width - 3 ? 128 : 0);
          row[x] = static_cast<uint8_t>(std::min(v, 255));
        }
        row[-1] = row[width] = 0xEE;  // the edge pixels are put there by the counting itself
      }
      std::vector<int32_t> s(static_cast<size_t>(blocks));
      // Thresholds about 99, the largest magnitude, and past it.
      const int32_t thresholds[] = {0, 1, 99, 100, 254, 5, 17, 42, 63, 85, 2, 9, 30, 98, 101};
      for (int b = 0; b < blocks; ++b) s[b] = thresholds[(b + 5 * (2 - kind)) % 15];
      // Counted by the AVX-512 form (where the processor has it) and by the AVX2 one.
      std::vector<NoiseGradientCounts> counted[2] = {std::vector<NoiseGradientCounts>(static_cast<size_t>(blocks)),
                                                     std::vector<NoiseGradientCounts>(static_cast<size_t>(blocks))};
      for (int form = 0; form < 2; ++form) {
        SetCoreWideVectorPathEnabled(form == 0);
        const bool counts = NoiseStripGradientCounts(plane, pitch, blocks, s.data(), counted[form].data());
        SetCoreWideVectorPathEnabled(true);
        if (!counts) GTEST_SKIP() << "no AVX2";
      }
      NoiseUseVectorPath(false);
      CalcNoiseGradients(mag.data(), dir.data(), plane, width, 32, pitch);
      NoiseUseVectorPath(true);
      for (int b = 0; b < blocks; ++b) {
        int edges = 0, strong = 0, codes[4] = {0, 0, 0, 0};
        for (int y = 0; y < 32; ++y)
          for (int x = b * 32; x < b * 32 + 32; ++x) {
            const size_t i = static_cast<size_t>(y) * pitch + x;
            if (mag[i] == 0) continue;
            ++edges;
            ++codes[dir[i] & 3];
            if (mag[i] >= s[b]) ++strong;
          }
        const int along = std::max(std::max(codes[0], codes[1]), std::max(codes[2], codes[3]));
        for (int form = 0; form < 2; ++form) {
          const NoiseGradientCounts& fast = counted[form][b];
          EXPECT_EQ(fast.edges, edges) << blocks << " blocks, kind " << kind << ", block " << b << formName(form);
          EXPECT_EQ(fast.strong, strong) << blocks << " blocks, kind " << kind << ", block " << b << formName(form);
          EXPECT_EQ(fast.along, along) << blocks << " blocks, kind " << kind << ", block " << b << formName(form);
        }
      }
    }
  }
}

TEST(NoisePrimitives, GradientsFollowTheTablesTheyAreGiven) {
  Tables noise, moved;
  for (uint8_t& v : moved.magnitude) v = static_cast<uint8_t>(v + 1);
  for (uint8_t& v : moved.direction) v = static_cast<uint8_t>((v + 1) % 4);
  std::mt19937 rng(5);
  const int h = 37, stride = 1100;
  for (int w : {1053, 1024, 35, 66}) {
    for (int extremes = 0; extremes < 2; ++extremes) {
      std::vector<uint8_t> source(static_cast<size_t>(stride) * h);
      for (uint8_t& v : source) v = static_cast<uint8_t>(extremes ? (rng() & 1) * 255 : rng() & 255);
      std::vector<uint8_t> out[2][kForms][2];  // [moved][form][magnitude, direction]
      for (int m = 0; m < 2; ++m)
        onEveryForm([&](int form) {
          auto& o = out[m][form];
          o[0].assign(source.size(), 0xEE);
          o[1].assign(source.size(), 0xEE);
          const Tables& t = m ? moved : noise;
          CalcModuleAndOrientationOfGradients(o[0].data(), o[1].data(), source.data(), w, h, stride,
                                              t.magnitude.data(), t.direction.data());
        });
      for (int m = 0; m < 2; ++m)
        for (int form = 0; form < kPlain; ++form) {
          EXPECT_EQ(out[m][form][0], out[m][kPlain][0])
              << "magnitude, width " << w << (m ? ", moved tables" : "") << formName(form);
          EXPECT_EQ(out[m][form][1], out[m][kPlain][1])
              << "direction, width " << w << (m ? ", moved tables" : "") << formName(form);
        }
      EXPECT_NE(out[0][0][1], out[1][0][1]);
      // The entry without tables gives the noise tables' bytes.
      std::vector<uint8_t> mag(source.size(), 0xEE), dir(source.size(), 0xEE);
      CalcNoiseGradients(mag.data(), dir.data(), source.data(), w, h, stride);
      EXPECT_EQ(mag, out[0][kPlain][0]);
      EXPECT_EQ(dir, out[0][kPlain][1]);
    }
  }
}

// A plane a(x) + b(y) has the gradients gx = a(x + 1) - a(x - 1) and gy = b(y + 1) - b(y - 1)
// exactly (the weights of each 3x3 sum make four times the difference, and the division by four
// leaves it whole). With a and b m at position 4m + 1 and zero elsewhere, positions 4m and
// 4m + 2 see +m and -m: every pair of gradients of either sign with
// both sizes up to 127 meets at the even rows and columns, so every root the clamp keeps (and
// roots past it, up to 179) and every direction code is computed. Each form gives the plain
// bytes at widths that end at every place of the 64- and 32-column blocks, with a padded stride.
TEST(NoisePrimitives, EveryGradientPairGivesThePlainBytes) {
  const int side = 4 * 128, stride = side + 7;
  auto wave = [](int i) { return i % 4 == 1 ? i / 4 : 0; };
  std::vector<uint8_t> source(static_cast<size_t>(stride) * side, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      source[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(wave(x) + wave(y));
  for (int w : {side, side - 1, 66, 67, 97, 127, 128, 129, 130, 131, 193, 255, 257, 34, 35, 65}) {
    std::vector<uint8_t> out[kForms][2];
    onEveryForm([&](int form) {
      out[form][0].assign(source.size(), 0xEE);
      out[form][1].assign(source.size(), 0xEE);
      CalcNoiseGradients(out[form][0].data(), out[form][1].data(), source.data(), w, side, stride);
    });
    if (w == side) {
      // The plane reaches what it is meant to: every magnitude and every direction code.
      std::vector<bool> magnitudes(256, false), codes(256, false);
      for (size_t i = 0; i < source.size(); ++i) {
        magnitudes[out[kPlain][0][i]] = true;
        codes[out[kPlain][1][i]] = true;
      }
      for (int m = 0; m <= 99; ++m) EXPECT_TRUE(magnitudes[static_cast<size_t>(m)]) << "magnitude " << m;
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(codes[static_cast<size_t>(c)]) << "code " << c;
    }
    for (int form = 0; form < kPlain; ++form)
      for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < source.size(); ++i)
          ASSERT_EQ(out[form][k][i], out[kPlain][k][i])
              << (k ? "direction" : "magnitude") << " at " << i % stride << ", " << i / stride << ", width " << w
              << formName(form);
  }
}

// The column pass looks its dither up in a 32-byte window where every offset lies below 32, as
// in the noise tables; a table of any bytes takes the general path and gives the same bytes.
TEST(NoisePrimitives, ReductionFollowsAnyDitherTable) {
  std::mt19937 rng(9);
  std::vector<uint8_t> noise(65536), any(65536);
  FillNoiseDitherTables(nullptr, noise.data());
  for (uint8_t& v : any) v = static_cast<uint8_t>(rng());
  for (int w : {2, 67, 200, 331}) {
    const int h = 71;
    std::vector<uint8_t> source(static_cast<size_t>(w) * h);
    for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
    for (const std::vector<uint8_t>* table : {&noise, &any}) {
      std::vector<uint8_t> out[kForms];
      int positions[kForms];
      onEveryForm([&](int form) {
        std::vector<uint8_t>& o = out[form];
        o = source;
        int& position = positions[form];
        position = 32740;
        ASSERT_TRUE(Transform2DByte(o.data(), w, h, &position, table->data()));
      });
      for (int form = 0; form < kPlain; ++form) {
        EXPECT_EQ(out[form], out[kPlain]) << "width " << w << (table == &any ? ", any table" : "") << formName(form);
        EXPECT_EQ(positions[form], positions[kPlain]);
      }
    }
  }
}

TEST(NoisePrimitives, DitherPositionRestartsAfterTheHalfTable) {
  std::vector<uint8_t> d32(65536, 0);
  d32[32767] = 5;
  d32[32768] = 17;
  int position = 32767;
  EXPECT_EQ(NextDitherOffset(&position, d32.data()), 5);
  EXPECT_EQ(position, 17);
}

// The gradients of a range of rows are those rows of the whole plane's gradients, and the rows
// outside it stay as they were, on both paths: ranges that start and end inside the vector
// kernel's blocks of rows, at the plane's edges, of one row and of none; widths around its
// 16-column blocks; smooth, noisy and extreme planes.
TEST(NoisePrimitives, GradientRowRangesMatchTheWholePlane) {
  std::mt19937 rng(11);
  struct Range {
    int y0, y1;
  };
  for (int w : {18, 33, 34, 49, 50, 65, 66, 67, 97, 301}) {
    for (int kind = 0; kind < 3; ++kind) {
      const int h = 45, stride = w + 5;
      std::vector<uint8_t> source(static_cast<size_t>(stride) * h);
      for (size_t i = 0; i < source.size(); ++i) {
        const int x = static_cast<int>(i % stride), y = static_cast<int>(i / stride);
        const int v = kind == 0 ? x * 3 + y * 2 + static_cast<int>(rng() % 3)
                                : kind == 1 ? static_cast<int>(rng() & 255) : static_cast<int>(rng() & 1) * 255;
        source[i] = static_cast<uint8_t>(std::min(v, 255));
      }
      std::vector<uint8_t> wholeMag(source.size(), 0xEE), wholeDir(source.size(), 0xEE);
      NoiseUseVectorPath(false);
      CalcNoiseGradients(wholeMag.data(), wholeDir.data(), source.data(), w, h, stride);
      NoiseUseVectorPath(true);
      for (const Range& r : {Range{0, 45}, Range{0, 1}, Range{44, 45}, Range{3, 29}, Range{7, 8}, Range{9, 40},
                             Range{20, 20}, Range{-3, 50}}) {
        onEveryForm([&](int form) {
          std::vector<uint8_t> mag(source.size(), 0xEE), dir(source.size(), 0xEE);
          CalcNoiseGradientRows(mag.data(), dir.data(), source.data(), w, h, stride, r.y0, r.y1);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < stride; ++x) {
              const size_t i = static_cast<size_t>(y) * stride + x;
              const bool inside = y >= r.y0 && y < r.y1 && x < w;
              ASSERT_EQ(mag[i], inside ? wholeMag[i] : 0xEE)
                  << "magnitude at " << x << ", " << y << ", width " << w << ", kind " << kind << ", rows "
                  << r.y0 << ".." << r.y1 << formName(form);
              ASSERT_EQ(dir[i], inside ? wholeDir[i] : 0xEE)
                  << "direction at " << x << ", " << y << ", width " << w << ", kind " << kind << ", rows "
                  << r.y0 << ".." << r.y1 << formName(form);
            }
        });
      }
    }
  }
}

// The likelihoods made a few rows at a time, each band just after the gradients of its rows and
// the row below them (as the filter interleaves them), give the bytes of the whole-plane calls:
// on every form, odd widths and heights, bands of one row up to the whole plane and bands of
// uneven lengths, with and without the weak likelihood (written over its own thresholds).
TEST(NoisePrimitives, LikelihoodRowBandsMatchTheWholePlane) {
  std::mt19937 rng(17);
  std::vector<PlaneSize> sizes(std::begin(kPlaneSizes), std::end(kPlaneSizes));
  sizes.push_back({131, 37, 135});
  sizes.push_back({200, 41, 200});
  for (const PlaneSize& size : sizes)
    for (int spread : {3, 60}) {
      const size_t n = static_cast<size_t>(size.stride) * size.h;
      const std::vector<uint8_t> source = randomPlane(rng, size.stride, size.h, spread);
      std::vector<uint8_t> thr(n), weakThr(n);
      for (size_t i = 0; i < n; ++i) {
        thr[i] = static_cast<uint8_t>(rng() % 14);
        weakThr[i] = static_cast<uint8_t>(rng() % 7);
      }
      // Band lengths: 0 stands for uneven random lengths.
      for (int band : {1, 2, 3, 5, 8, 0, size.h})
        for (bool weak : {true, false})
          onEveryForm([&](int form) {
            std::vector<uint8_t> mag(n, 0xEE), dir(n, 0xEE), st(n, 0xEE), co(n, 0xEE), wk = weakThr;
            CalcNoiseGradients(mag.data(), dir.data(), source.data(), size.w, size.h, size.stride);
            const std::vector<uint8_t> wholeMag = mag;
            if (weak)
              ASSERT_TRUE(CalcProbSignalAndWeak(st.data(), co.data(), wk.data(), mag.data(), dir.data(), size.w,
                                                size.h, size.stride, thr.data(), wk.data()));
            else
              ASSERT_TRUE(CalcProbSignal(st.data(), co.data(), mag.data(), dir.data(), size.w, size.h, size.stride,
                                         thr.data()));
            std::vector<uint8_t> bMag(n, 0xEE), bDir(n, 0xEE), bSt(n, 0xEE), bCo(n, 0xEE), bWk = weakThr;
            std::vector<uint8_t> scratch(static_cast<size_t>(NoiseProbScratchBytes(size.w)));
            int made = 0;
            for (int y0 = 0; y0 < size.h;) {
              const int y1 = std::min(size.h, y0 + (band > 0 ? band : 1 + static_cast<int>(rng() % 6)));
              const int needed = std::min(size.h, y1 + 1);
              CalcNoiseGradientRows(bMag.data(), bDir.data(), source.data(), size.w, size.h, size.stride, made,
                                    needed);
              made = needed;
              CalcProbSignalRows(bSt.data(), bCo.data(), weak ? bWk.data() : nullptr, bMag.data(), bDir.data(),
                                 size.w, size.h, size.stride, thr.data(), weak ? bWk.data() : nullptr, y0, y1,
                                 scratch.data());
              y0 = y1;
            }
            const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) + " spread " +
                                      std::to_string(spread) + " band " + std::to_string(band) +
                                      (weak ? " with weak" : "") + formName(form);
            EXPECT_EQ(bMag, wholeMag) << "magnitudes of " << where;
            EXPECT_EQ(bDir, dir) << "dominant directions of " << where;
            EXPECT_EQ(bSt, st) << "strength of " << where;
            EXPECT_EQ(bCo, co) << "coherence of " << where;
            EXPECT_EQ(bWk, wk) << "weak likelihood of " << where;
          });
    }
}

// Direction codes above 3, up to 255, count in no direction on either path: the vector kernel
// looks the codes up by their value clamped to 4, so the high ones must not alias the low ones.
TEST(NoisePrimitives, LikelihoodsIgnoreEveryCodeAboveThree) {
  std::mt19937 rng(13);
  for (const PlaneSize& size : kPlaneSizes) {
    const size_t n = static_cast<size_t>(size.stride) * size.h;
    std::vector<uint8_t> mag(n), dir(n), thr(n), weakThr(n);
    for (size_t i = 0; i < n; ++i) {
      mag[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng() % 100);
      // Mostly real codes, the rest any byte: 4, 16..19 (which a 4-bit lookup would take for 0..3),
      // and the top of the range.
      const uint8_t odd[] = {4, 16, 17, 18, 19, 20, 35, 128, 129, 131, 200, 255};
      dir[i] = rng() % 3 == 0 ? odd[rng() % 12] : static_cast<uint8_t>(rng() % 4);
      thr[i] = static_cast<uint8_t>(rng() % 256 < 16 ? rng() % 256 : rng() % 40);
      weakThr[i] = static_cast<uint8_t>(rng() % 20);
    }
    std::vector<uint8_t> out[kForms][4];
    onEveryForm([&](int form) {
      auto& o = out[form];
      o[0].assign(n, 0xEE);
      o[1].assign(n, 0xEE);
      o[2] = weakThr;
      o[3] = dir;
      ASSERT_TRUE(CalcProbSignalAndWeak(o[0].data(), o[1].data(), o[2].data(), mag.data(), o[3].data(), size.w,
                                        size.h, size.stride, thr.data(), o[2].data()));
    });
    for (int form = 0; form < kPlain; ++form)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(out[form][k], out[kPlain][k]) << "output " << k << " of " << size.w << "x" << size.h << formName(form);
  }
  // Where every neighbour carries a high code, no direction counts: no coherence, and the tie of
  // four empty counts goes to the highest code, 3.
  for (uint8_t code : {16, 17, 18, 19, 132}) {
    std::vector<uint8_t> m(64 * 4, 50), d(64 * 4, code), t(64 * 4, 10), st(64 * 4), co(64 * 4, 0xEE);
    ASSERT_TRUE(CalcProbSignal(st.data(), co.data(), m.data(), d.data(), 64, 4, 64, t.data()));
    for (size_t i = 0; i < co.size(); ++i) {
      ASSERT_EQ(co[i], 0) << i << ", code " << int{code};
      ASSERT_EQ(d[i], 3) << i << ", code " << int{code};
      ASSERT_EQ(st[i], 99) << i << ", code " << int{code};
    }
  }
}

// A row wide enough for its dither entries to run past the end of the table and wrap to its
// start: the vector path takes the outputs around the wrap one by one and gives the same bytes.
TEST(NoisePrimitives, ReductionOfRowsPastTheDitherTableWraps) {
  std::mt19937 rng(17);
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  for (size_t i = 0; i < d32.size(); i += 7) d32[i] = static_cast<uint8_t>(rng() & 31);  // no run repeats
  const int w = 2 * 65536 + 77, h = 3;
  std::vector<uint8_t> source(static_cast<size_t>(w) * h);
  for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out[kForms];
  int positions[kForms];
  onEveryForm([&](int form) {
    std::vector<uint8_t>& o = out[form];
    o = source;
    positions[form] = 5;
    ASSERT_TRUE(Transform2DByte(o.data(), w, h, &positions[form], d32.data()));
    o.resize(static_cast<size_t>(w / 2) * (h / 2));
  });
  for (int form = 0; form < kPlain; ++form) {
    EXPECT_EQ(out[form], out[kPlain]) << formName(form);
    EXPECT_EQ(positions[form], positions[kPlain]);
  }
}

// Three planes reduced in one sweep (the luminance and both colour differences of the noise
// filter) give, on every form, each plane's own reduction by the plain form from its own stream
// position (one across the stream's restart), and ask for each row once, in order.
TEST(NoisePrimitives, TripleReductionMatchesThreeReductionsOnEveryForm) {
  std::mt19937 rng(23);
  std::vector<uint8_t> d32(65536);
  FillNoiseDitherTables(nullptr, d32.data());
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 9}, {33, 1}, {2, 2}, {3, 3}, {77, 45}, {67, 5}, {131, 33}, {300, 7}, {5, 130}, {1101, 9}};
  const int start[3] = {32760, 1234, 7};
  struct Rows {
    const std::vector<uint8_t>* planes[3];
    int w;
    std::vector<int> asked;
  };
  auto copyRows = [](void* context, int y, uint8_t* a, uint8_t* b, uint8_t* c) {
    Rows& r = *static_cast<Rows*>(context);
    r.asked.push_back(y);
    uint8_t* lines[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) std::copy_n(r.planes[k]->data() + static_cast<size_t>(y) * r.w, r.w, lines[k]);
  };
  for (const auto& c : sizes) {
    std::vector<uint8_t> planes[3];
    for (int k = 0; k < 3; ++k) planes[k] = randomPlane(rng, c.w, c.h, 40 + 60 * k);
    const size_t outSize = static_cast<size_t>(c.w / 2) * (c.h / 2);
    // The reference: each plane alone, by the plain form.
    std::vector<uint8_t> alone[3];
    int alonePos[3];
    NoiseUseVectorPath(false);
    for (int k = 0; k < 3; ++k) {
      alone[k] = planes[k];
      alonePos[k] = start[k];
      ASSERT_TRUE(Transform2DByte(alone[k].data(), c.w, c.h, &alonePos[k], d32.data()));
      alone[k].resize(outSize);
    }
    NoiseUseVectorPath(true);
    std::vector<int> expected;
    if (c.w / 2 > 0)
      for (int y = 0; y < c.h / 2 * 2; ++y) expected.push_back(y);
    onEveryForm([&](int form) {
      std::vector<uint8_t> out[3];
      for (auto& o : out) o.assign(outSize + 1, 0xAB);
      int pos[3] = {start[0], start[1], start[2]};
      Rows rows{{&planes[0], &planes[1], &planes[2]}, c.w, {}};
      ASSERT_TRUE(Transform2DByteTripleFrom(copyRows, &rows, c.w, c.h, out[0].data(), out[1].data(), out[2].data(),
                                            &pos[0], &pos[1], &pos[2], d32.data()));
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pos[k], alonePos[k]) << c.w << "x" << c.h << " plane " << k << formName(form);
        EXPECT_EQ(out[k][outSize], 0xAB) << "written past the result";
        out[k].resize(outSize);
        EXPECT_EQ(out[k], alone[k]) << c.w << "x" << c.h << " plane " << k << formName(form);
      }
      EXPECT_EQ(rows.asked, expected) << c.w << "x" << c.h;
    });
  }
}

}  // namespace
