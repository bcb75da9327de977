/*
 * Checks ColorCalc8 and ColorCalc16, which measure how strongly a tone curve must act to bring an
 * image to three target brightnesses, once for each of four tint modes. The tests build images in
 * a Blob, run the analysis and compare the strengths in the record with referenceStrengths, a
 * plain second computation on the same samples. When a mode reports a tint, its gains first go
 * through gainsPerThousand; otherwise the reference uses 1000 per channel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/TintDetection.h"
#include "core/ImageRecords.h"
#include "core/ToneCurves.h"
#include "core/WorkerThread.h"
#include "imaging/ColorCalc.h"
#include "noise/tests/NoiseTestImages.h"

namespace {

// A blue-green-red blob over its own storage; rows padded by `pad` samples that must never change.
template <typename Sample>
struct Blob {
  std::vector<Sample> storage;
  // Points into storage, so a copied Blob still refers to the samples of its source until pixels
  // is set again. at() goes through storage and addresses the copy's own samples at once.
  LUMIVOIMAGEBLOB blob{};
  Blob(int width, int height, int pad, int bitDepth) {
    const int rowStep = width * 3 + pad;
    storage.assign(static_cast<size_t>(rowStep) * height, static_cast<Sample>(0x5A));
    blob = LUMIVOIMAGEBLOB{reinterpret_cast<uint8_t*>(storage.data()), bitDepth, height, width,
                           static_cast<int32_t>(rowStep * sizeof(Sample))};
  }
  int rowStep() const { return blob.rowBytes / static_cast<int>(sizeof(Sample)); }
  Sample* at(int x, int y) { return storage.data() + static_cast<size_t>(y) * rowStep() + 3 * x; }
};

// Fills the blob from an RGB24 photo: channel value -> f(value, channel).
template <typename Sample, typename F>
void fillFromPhoto(Blob<Sample>& b, const TestPhoto& photo, F f) {
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      const uint8_t* s = photo.rgb.data() + (static_cast<size_t>(y) * photo.width + x) * 3;
      Sample* p = b.at(x, y);
      p[2] = static_cast<Sample>(f(s[0], 0));
      p[1] = static_cast<Sample>(f(s[1], 1));
      p[0] = static_cast<Sample>(f(s[2], 2));
    }
}

// The strengths of one mode written out from the measurement's rule: integer gains, highlight
// compression, centre-weighted brightest-channel histogram, weighting, curve response.
template <typename Sample>
std::vector<int32_t> referenceStrengths(Blob<Sample>& b, const int32_t gains[3], int levels) {
  const int W = b.blob.width, H = b.blob.height;
  std::vector<float> hist(levels, 0.0f);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float weight = ColorCalcWeight(x, y, W, H);
      if (weight == 0.0f) continue;
      const Sample* p = b.at(x, y);
      int v[3] = {static_cast<int>(int64_t{p[2]} * gains[0] / 1000), static_cast<int>(int64_t{p[1]} * gains[1] / 1000),
                  static_cast<int>(int64_t{p[0]} * gains[2] / 1000)};
      const int hi = std::max({v[0], v[1], v[2]}), lo = std::min({v[0], v[1], v[2]});
      // Pulls the channels toward the midpoint c so that the brightest lands on the top level. For
      // 300, 200, 100 in 8 bits: c = 200, d = 100, f = 55 / 100, giving 255, 200, 145. With d
      // below 1 there is no spread to divide by, so the channels fall to c and the clamp limits
      // them.
      if (hi > levels - 1) {
        const float c = static_cast<float>(hi + lo) * 0.5f;
        const int d = static_cast<int>(static_cast<float>(hi) - c);
        const float f = d < 1 ? 0.0f : static_cast<float>(levels - 1 - static_cast<int>(c)) / static_cast<float>(d);
        for (int& s : v) s = static_cast<int>(c + (static_cast<float>(s) - c) * f);
      }
      for (int& s : v) s = std::clamp(s, 0, levels - 1);
      hist[std::max({v[0], v[1], v[2]})] += weight;
    }
  std::vector<float> A(levels), B(levels);
  // A[k] is used below as the factor on level k; B is needed for the call but not read.
  s_vfsp_dual_cor5_univ_1a(A.data(), B.data(), levels == 256 ? 12 : 3072, 1, 100, 0.0f, levels);
  std::vector<uint64_t> Q(levels), R(levels, 0);
  // Dark levels count more: the factor falls from 1.5 at level 0 to just over 0.5 at the top. The
  // cast drops fractions, so at 256 levels a count of 10 at level 64 becomes 12.
  for (int k = 0; k < levels; ++k)
    Q[k] = static_cast<uint64_t>((1.5f - static_cast<float>(k) / static_cast<float>(levels)) * hist[k]);
  // Moves each level's count to where the curve sends it. Several levels can land on one, hence
  // the sum, and the clamp keeps the index inside R.
  for (int k = 0; k < levels; ++k)
    R[std::clamp(static_cast<int>(static_cast<float>(k) * A[k]), 0, levels - 1)] += Q[k];
  const float before = CalcWeightedAvg(Q.data(), levels), after = CalcWeightedAvg(R.data(), levels);
  const float scale = levels == 256 ? 1.0f : 257.0f;
  std::vector<int32_t> out;
  // The targets are 55, 60 and 65 % of 255, and 255 * 257 = 65535 carries them to 16 bits. A
  // strength of 100 means the curve itself lands on the target: with before 100 and after 120,
  // target 140.25 gives 40.25 * 200 / 20 * 0.5 = 201.25, stored as 201.
  for (float target : {140.25f, 153.0f, 165.75f}) {
    const float v = (target * scale - before) * 200.0f / (after - before) * 0.5f;
    // If the curve leaves the average where it was, the division yields infinity or NaN, and
    // casting those to an integer is undefined, so the check comes first. Negative strengths also
    // become 0.
    out.push_back(std::isfinite(v) && v > 0.0f ? static_cast<int32_t>(v) : 0);
  }
  return out;
}

std::vector<int32_t> row(const ColorCalcRecord& r, int mode) {
  return {r.strength[mode][0], r.strength[mode][1], r.strength[mode][2]};
}

// Scales the gains so that the midpoint of largest and smallest becomes 1000: 1.25, 1.0, 0.75 give
// 1250, 1000, 750. Truncation can turn a gain just under the midpoint into 999.
void gainsPerThousand(const ColorCalcRecord& r, int mode, int32_t out[3]) {
  const float g[3] = {r.redGain[mode], r.greenGain[mode], r.blueGain[mode]};
  const float m = (std::max({g[0], g[1], g[2]}) + std::min({g[0], g[1], g[2]})) / 2.0f;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<int32_t>(g[k] / m * 1000.0f);
}

// Blocks are 64 x 64 samples and only whole ones count. The weight is 2 * (column part + row
// part), each part being 1 at the centre block and falling evenly to 0 at block 0. For 256 x 256
// the centre is block 2, so block (1, 2) weighs 2 * (1/2 + 1) = 3.
TEST(ColorCalc, CentreWeightsFollowTheBlocks) {
  struct Case {
    int x, y, width, height;
    float weight;
  };
  const Case cases[] = {
      {128, 128, 256, 256, 4.0f}, {191, 191, 256, 256, 4.0f},  // block (2, 2)
      {64, 128, 256, 256, 3.0f},                                // block (1, 2)
      {64, 64, 256, 256, 2.0f},   {192, 192, 256, 256, 2.0f},   // blocks (1, 1), (3, 3)
      {0, 64, 256, 256, 1.0f},    {0, 0, 256, 256, 0.0f},       // blocks (0, 1), (0, 0)
      {10, 255, 400, 300, 1.0f},  // last whole block row of 300 rows: 2 * (1/2 + 0/3)
      {10, 256, 400, 300, 0.0f},  {10, 299, 400, 300, 0.0f},    // partial block row
      {384, 10, 400, 300, 0.0f},                                // partial block column
      {5, 5, 127, 300, 1.0f},     {50, 50, 100, 100, 1.0f},     // no centre block: weight 1
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ColorCalcWeight(c.x, c.y, c.width, c.height), c.weight)
        << c.x << "," << c.y << " of " << c.width << "x" << c.height;
}

class ColorCalcPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    photo = loadPhoto("coffee.jpg");
    if (photo.rgb.empty()) GTEST_SKIP() << "coffee.jpg not found";
  }
  TestPhoto photo;
};

TEST_F(ColorCalcPhoto, GreyImageGetsNeutralGainsInEveryModeAndComesBackIntact) {
  // A grey copy no lighter than 245, lifted by a static white of 10.
  auto grey = [&](int x, int y) {
    const uint8_t* s = photo.rgb.data() + (static_cast<size_t>(y) * photo.width + x) * 3;
    // The cap leaves room for the lift: 245 + 10 = 255 still fits in a byte, while 246 would wrap
    // to 0.
    return std::min(245, (s[0] * 3 + s[1] * 5 + s[2] * 2) / 10);
  };
  Blob<uint8_t> plain(photo.width, photo.height, 4, 0), lifted(photo.width, photo.height, 4, 0);
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x)
      for (int c = 0; c < 3; ++c) {
        plain.at(x, y)[c] = static_cast<uint8_t>(grey(x, y));
        lifted.at(x, y)[c] = static_cast<uint8_t>(grey(x, y) + 10);
      }
  const std::vector<uint8_t> liftedBefore = lifted.storage;

  ColorCalcRecord a{}, b{};
  b.staticWhite = 0x10A;  // only the low 8 bits (10) count in the 8-bit analysis
  ASSERT_EQ(ColorCalc8(&plain.blob, &a), 1);
  ASSERT_EQ(ColorCalc8(&lifted.blob, &b), 1);
  EXPECT_EQ(lifted.storage, liftedBefore);  // static white added back, padding untouched

  const int32_t neutral[3] = {1000, 1000, 1000};
  const std::vector<int32_t> expected = referenceStrengths(plain, neutral, 256);
  EXPECT_GT(expected[2], 0);
  int neutralModes = 0;
  for (int t = 0; t < 4; ++t) {
    // A refused mode, and a grey image's near-equal gains, measure with neutral integer gains.
    int32_t gains[3] = {1000, 1000, 1000};
    if (a.tintDetected[t] != 0) gainsPerThousand(a, t, gains);
    if (a.tintDetected[t] == 0) {
      EXPECT_FLOAT_EQ(a.redGain[t], 1.0f);
      EXPECT_FLOAT_EQ(a.greenGain[t], 1.0f);
      EXPECT_FLOAT_EQ(a.blueGain[t], 1.0f);
    }
    if (gains[0] == 1000 && gains[1] == 1000 && gains[2] == 1000) {
      ++neutralModes;
      EXPECT_EQ(row(a, t), expected) << "mode " << t;
    } else {
      EXPECT_EQ(row(a, t), referenceStrengths(plain, gains, 256)) << "mode " << t;
    }
    EXPECT_EQ(b.tintDetected[t], a.tintDetected[t]);
    EXPECT_EQ(row(b, t), row(a, t)) << "mode " << t;
  }
  // At least one mode must have been compared with the shared neutral result, or the loop proved
  // nothing about it.
  EXPECT_GE(neutralModes, 1);
  // The three targets rise, so do the strengths.
  EXPECT_LE(expected[0], expected[1]);
  EXPECT_LE(expected[1], expected[2]);
}

TEST_F(ColorCalcPhoto, CastIsDetectedPerModeAndMeasuredThroughItsGains) {
  // A strong blue cast with a few clipped highlights, so that compression takes part.
  Blob<uint8_t> cast(photo.width, photo.height, 0, 0);
  fillFromPhoto(cast, photo, [](int v, int c) { return c == 2 ? std::min(255, v * 3 / 2 + 20) : v * 4 / 5; });
  const std::vector<uint8_t> before = cast.storage;
  ColorCalcRecord r{};
  ASSERT_EQ(ColorCalc8(&cast.blob, &r), 1);
  EXPECT_EQ(cast.storage, before);

  int detected = 0, tinted = 0;
  for (int t = 0; t < 4; ++t) {
    float g[3], concentration, start;
    const uint8_t* px = cast.storage.data();
    // Runs the tint detection directly on the same samples. Red starts at offset 2 and blue at 0,
    // and the step of 3 leads to the next pixel.
    const int verdict = TintCore8(px + 2, px + 1, px, cast.blob.height, cast.blob.width, cast.blob.rowBytes, 3, t,
                                  10, 0, &concentration, &start, &g[0], &g[1], &g[2]);
    EXPECT_EQ(r.tintDetected[t], verdict) << "mode " << t;
    EXPECT_FLOAT_EQ(r.redGain[t], g[0]);
    EXPECT_FLOAT_EQ(r.greenGain[t], g[1]);
    EXPECT_FLOAT_EQ(r.blueGain[t], g[2]);
    int32_t gains[3] = {1000, 1000, 1000};
    if (verdict != 0) {
      ++detected;
      gainsPerThousand(r, t, gains);
    }
    if (gains[0] != 1000 || gains[1] != 1000 || gains[2] != 1000) ++tinted;
    EXPECT_EQ(row(r, t), referenceStrengths(cast, gains, 256)) << "mode " << t;
  }
  EXPECT_GE(detected, 1);
  EXPECT_GE(tinted, 1);
}

TEST_F(ColorCalcPhoto, SixteenBitAnalysisUsesTheWideTablesAndTargets) {
  Blob<uint16_t> wide(photo.width, photo.height, 3, 1);
  fillFromPhoto(wide, photo, [](int v, int c) { return c == 0 ? std::min(65535, v * 300) : v * 257; });
  const std::vector<uint16_t> before = wide.storage;
  ColorCalcRecord r{};
  r.staticWhite = 0x70000 + 3;  // low 16 bits: 3
  ASSERT_EQ(ColorCalc16(&wide.blob, &r), 1);
  EXPECT_EQ(wide.storage, before);

  // Reference on the copy with the static white taken off, as the analysis sees it.
  Blob<uint16_t> shifted = wide;
  shifted.blob.pixels = reinterpret_cast<uint8_t*>(shifted.storage.data());
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width * 3; ++x) shifted.at(0, y)[x] = static_cast<uint16_t>(shifted.at(0, y)[x] - 3);
  for (int t = 0; t < 4; ++t) {
    int32_t gains[3] = {1000, 1000, 1000};
    if (r.tintDetected[t] != 0) gainsPerThousand(r, t, gains);
    EXPECT_EQ(row(r, t), referenceStrengths(shifted, gains, 65536)) << "mode " << t;
    for (int a = 0; a < 3; ++a) EXPECT_GE(r.strength[t][a], 0);
  }
}

// In the reference rule, level 0 times a finite curve factor stays 0, so before equals after, the
// quotient is infinite and the strength becomes 0. Level 255 tests the other end, where the clamp
// allows no rise.
TEST(ColorCalc, FlatBlackOrWhiteImagesDoNotMoveUnderTheCurve) {
  for (int level : {0, 255}) {
    Blob<uint8_t> flat(256, 256, 0, 0);
    std::fill(flat.storage.begin(), flat.storage.end(), static_cast<uint8_t>(level));
    ColorCalcRecord r{};
    ASSERT_EQ(ColorCalc8(&flat.blob, &r), 1);
    for (int t = 0; t < 4; ++t)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(r.strength[t][a], 0) << "level " << level << " mode " << t;
  }
}

// 40 x 30 holds no whole block, so each pixel weighs 1. Levels run from 40 to 40 + 39 + 29 = 108,
// below the lowest target of 140.25.
TEST(ColorCalc, SmallImagesAreMeasuredWithEvenWeights) {
  Blob<uint8_t> small(40, 30, 0, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) small.at(x, y)[c] = static_cast<uint8_t>(40 + x + y);
  ColorCalcRecord r{};
  ASSERT_EQ(ColorCalc8(&small.blob, &r), 1);
  const int32_t neutral[3] = {1000, 1000, 1000};
  const std::vector<int32_t> expected = referenceStrengths(small, neutral, 256);
  EXPECT_GT(expected[0], 0);
  for (int t = 0; t < 4; ++t) {
    // A detected mode measures through its own gains, so it is not comparable with the neutral
    // result.
    if (r.tintDetected[t] == 0) {
      EXPECT_EQ(row(r, t), expected);
    }
  }
}

TEST(ColorCalc, RefusesWhatItCannotMeasure) {
  Blob<uint8_t> b8(16, 16, 0, 0);
  Blob<uint16_t> b16(16, 16, 0, 1);
  ColorCalcRecord r{};
  // A marker: each refused call must return without writing the record, which the last line
  // checks.
  r.strength[0][0] = 77;
  EXPECT_EQ(ColorCalc8(nullptr, &r), 0);
  EXPECT_EQ(ColorCalc8(&b8.blob, nullptr), 0);
  EXPECT_EQ(ColorCalc8(&b16.blob, &r), 0);  // a 16-bit blob
  EXPECT_EQ(ColorCalc16(&b8.blob, &r), 0);  // an 8-bit blob
  LUMIVOIMAGEBLOB empty = b8.blob;
  empty.width = 0;
  EXPECT_EQ(ColorCalc8(&empty, &r), 0);
  LUMIVOIMAGEBLOB noPixels = b8.blob;
  noPixels.pixels = nullptr;
  EXPECT_EQ(ColorCalc8(&noPixels, &r), 0);
  LUMIVOIMAGEBLOB shortRows = b16.blob;
  shortRows.rowBytes = 16 * 3;  // bytes, not words: too short for 16-bit rows
  EXPECT_EQ(ColorCalc16(&shortRows, &r), 0);
  EXPECT_EQ(r.strength[0][0], 77);
}

int16_t refuseAllocation(int32_t, int64_t*) { return -108; }
void* noLock(int64_t, uint8_t) { return nullptr; }
void noUnlock(int64_t) {}
void noFree(int64_t) {}

TEST(ColorCalc, SixteenBitAllocationFailureLeavesBlobAndRecordAlone) {
  Blob<uint16_t> b(32, 32, 0, 1);
  // Samples run from 1000 to 1000 + 3071 * 7 = 22497, so neither this fill nor taking off a static
  // white of 500 would wrap.
  for (size_t i = 0; i < b.storage.size(); ++i) b.storage[i] = static_cast<uint16_t>(1000 + i * 7);
  const std::vector<uint16_t> before = b.storage;
  ColorCalcRecord r{};
  r.staticWhite = 500;
  r.tintDetected[2] = 9;
  r.strength[3][2] = 5;
  const ColorCalcRecord recordBefore = r;
  const LMVBufferProcs procs = {refuseAllocation, noLock, noUnlock, noFree};
  LMVFilterRecord host{nullptr, &procs};
  SetFilterRecord(&host);
  const int result = ColorCalc16(&b.blob, &r);
  // The filter record is shared state and host is a local, so it is withdrawn before the test
  // ends; otherwise later tests could meet the failing allocator.
  SetFilterRecord(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b.storage, before);
  EXPECT_EQ(std::memcmp(&r, &recordBefore, sizeof r), 0);
}

}  // namespace
