/*
 * Checks how the black, white and strength tables are built, from the arithmetic on one pixel up
 * to whole images. The early tests feed known numbers to the tint, strength and histogram helpers;
 * the later ones run the 8-bit and 16-bit entry points on a block whose tint gains were set by
 * hand. In the tables, tint index 0 is the untinted image and index t + 1 belongs to tint mode t.
 * The last test compares the plain and vector forms of the tinted count, using switches that it
 * must turn back on afterwards.
 */
#include "analysis/DeepHistogram.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/ToneCurves.h"
#include "range/VectorPath.h"

namespace {

struct BlockDeleter {
  // unique_ptr does not call this for a null pointer, so a failed allocation can be tested with
  // ASSERT_TRUE and dropped.
  void operator()(LVIMAGEPARAM* b) const { FreeImageParam(b); }
};
using Block = std::unique_ptr<LVIMAGEPARAM, BlockDeleter>;

// An 8-bit blob over our own pixel rows (B, G, R, rows padded to 4 bytes).
struct TestBlob {
  std::vector<uint8_t> pixels;
  LUMIVOIMAGEBLOB blob{};
  TestBlob(int w, int h) {
    blob.bitDepth = 0;
    blob.width = w;
    blob.height = h;
    // Rows are padded to whole 32-bit words: 77 pixels take 231 bytes and get 232.
    blob.rowBytes = ((w * 24 + 31) / 32) * 4;
    pixels.assign(size_t(blob.rowBytes) * h, 0);
    blob.pixels = pixels.data();
  }
  void set(int x, int y, int r, int g, int b) {
    uint8_t* p = &pixels[size_t(y) * blob.rowBytes + x * 3];
    p[0] = uint8_t(b);
    p[1] = uint8_t(g);
    p[2] = uint8_t(r);
  }
};

// Red stays below 220, green below 190 and blue below 155, so the untinted picture has no clipped
// sample, and each channel has its own spread of levels.
TestBlob gradientImage(int w, int h) {
  TestBlob t(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.set(x, y, (x * 200) / w + 20, (y * 180) / h + 10, ((x + y) * 150) / (w + h) + 5);
  // Elision or a move keeps the vector's buffer, so blob.pixels stays valid in the caller. A plain
  // copy would leave it pointing into the source's bytes.
  return t;
}

TEST(DeepHistogram, TintedPixelIsCompressedAroundItsMiddle) {
  struct Case {
    int r, g, b;
    int32_t gains[3];
    int expected[3];
  };
  // First case: the gains give 288, 200 and 128. The middle is c = (288 + 128) / 2 = 208 and the
  // factor f = (255 - 208) / (288 - 208) = 0.5875, so the results are 255, 203 and 161. In the
  // third case nothing reaches 256, so the products 15, 20 and 15 stand as they are.
  const Case cases[] = {
      {240, 200, 160, {1200, 1000, 800}, {255, 203, 161}},
      {100, 100, 100, {1000, 1000, 1000}, {100, 100, 100}},
      {10, 20, 30, {1500, 1000, 500}, {15, 20, 15}},
  };
  for (const Case& c : cases) {
    int out[3];
    DeepTintPixel(c.r, c.g, c.b, c.gains, 256, 255, out);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.expected[k]) << c.r << " channel " << k;
  }
  // Only one channel reaches exactly 256 ((205 * 1250) / 1000): compressed like any clipped
  // pixel, not merely clamped. c = (256 + 50) / 2 = 153, f = (255 - 153) / 103.
  int out[3];
  const int32_t gains[3] = {1250, 1000, 1000};
  DeepTintPixel(205, 100, 50, gains, 256, 255, out);
  // The expected values are recomputed in float instead of written as literals, because the outer
  // channels land on whole numbers (255 and 51), where rounding decides which way the truncation
  // falls.
  const float f = 102.0f / 103.0f;
  EXPECT_EQ(out[0], std::min(255, int(153.0f + (256.0f - 153.0f) * f)));
  EXPECT_EQ(out[1], int(153.0f + (100.0f - 153.0f) * f));
  EXPECT_EQ(out[2], int(153.0f + (50.0f - 153.0f) * f));
}

// Dividing by the mean of the largest and smallest gain keeps the overall brightness roughly in
// place. Here the results truncate to 909, 818 and 1181, and three equal gains would give 1000
// each.
TEST(DeepHistogram, GainsPerThousandAreCentredOnTheMiddleGain) {
  const float gains[3] = {1.0f, 0.9f, 1.3f};
  int32_t out[3];
  DeepTintGainsPerThousand(gains, out);
  // m = (1.3 + 0.9) / 2 = 1.1
  EXPECT_EQ(out[0], int32_t(1.0f / 1.1f * 1000.0f));
  EXPECT_EQ(out[1], int32_t(0.9f / 1.1f * 1000.0f));
  EXPECT_EQ(out[2], int32_t(1.3f / 1.1f * 1000.0f));
}

TEST(DeepHistogram, StrengthFollowsTheLinearResponse) {
  EXPECT_EQ(DeepStrength(153.0f, 100.0f, 153.0f), 100);
  // The strength is the part of the curve's shift that is needed to reach the target, in percent:
  // (140 - 100) / (180 - 100) gives 50.
  EXPECT_EQ(DeepStrength(140.0f, 100.0f, 180.0f), 50);
  EXPECT_EQ(DeepStrength(100.0f, 150.0f, 160.0f), 0);  // already above the target
  EXPECT_EQ(DeepStrength(140.0f, 100.0f, 100.0f), 0);  // the curve does not move the mean
  // Passes a NaN as the mean. Converting NaN to an integer is undefined in C++, so it has to be
  // caught before the conversion.
  EXPECT_EQ(DeepStrength(140.0f, 0.0f / 0.0f, 100.0f), 0);
}

TEST(DeepHistogram, LevelTablesFromKnownHistograms) {
  std::vector<float> curve(256), scratchCurve(256);
  ASSERT_EQ(s_vfsp_dual_cor11_univ_1a(curve.data(), scratchCurve.data(), 4, 1, 100, 0.0f, 3, 0.6f, 256), 1);
  // Two values for each of the 256 levels.
  std::vector<uint64_t> scratch(512);
  DeepTableResult r;

  // 2000 pixels: brightest channel 10 for 1000, 200 for 1000; all channels alike.
  std::vector<uint64_t> C(256, 0), B(256, 0);
  // C counts the samples of all three channels and B only the brightest sample of each pixel, so C
  // must add up to three times the pixel count: 6000 against 2000 here.
  C[10] = 3000;
  C[200] = 3000;
  B[10] = 1000;
  B[200] = 1000;
  // The step w is a thousandth of the samples, 6000 / 1000 = 6. The last of the 201 points
  // therefore needs 201 * 6 = 1206 samples, well within the 3000 at level 10.
  DeepTablesFromHistograms(C.data(), B.data(), 256, 2000, curve.data(), true, scratch.data(), &r);
  // w = 6: every percent point up to 20.1 % lies in the lower half.
  for (int j = 0; j < 201; ++j) EXPECT_EQ(r.black[j], 10);
  // White follows the brightest-channel histogram, whose highest occupied level is 200.
  EXPECT_EQ(r.white, 200);
  for (int a = 0; a < 3; ++a) EXPECT_GT(r.strength[a], 0);
  EXPECT_LT(r.strength[0], r.strength[1]);
  EXPECT_LT(r.strength[1], r.strength[2]);

  // Everything at 255: the curve's gain there is 1, so nothing moves and every strength is 0.
  std::fill(C.begin(), C.end(), 0);
  std::fill(B.begin(), B.end(), 0);
  C[255] = 3000;
  B[255] = 1000;
  DeepTablesFromHistograms(C.data(), B.data(), 256, 1000, curve.data(), true, scratch.data(), &r);
  EXPECT_EQ(r.white, 255);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(r.strength[a], 0);
    EXPECT_EQ(r.faceStrength[a], 0);
  }

  // Black everywhere.
  std::fill(C.begin(), C.end(), 0);
  std::fill(B.begin(), B.end(), 0);
  C[0] = 300;
  B[0] = 100;
  DeepTablesFromHistograms(C.data(), B.data(), 256, 100, curve.data(), true, scratch.data(), &r);
  EXPECT_EQ(r.white, 0);
  for (int j = 0; j < 201; ++j) EXPECT_EQ(r.black[j], 0);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(r.strength[a], 0);

  // Fewer than 334 pixels: w = 0 and every black level is the lowest level present.
  std::fill(C.begin(), C.end(), 0);
  std::fill(B.begin(), B.end(), 0);
  C[7] = 30;
  C[90] = 30;
  B[90] = 20;
  // 60 samples divided by 1000 truncate to 0. The switch comes at 334 pixels, since 333 * 3 = 999
  // still gives 0 and 334 * 3 = 1002 gives 1.
  DeepTablesFromHistograms(C.data(), B.data(), 256, 20, curve.data(), true, scratch.data(), &r);
  for (int j = 0; j < 201; ++j) EXPECT_EQ(r.black[j], 7);
  EXPECT_EQ(r.white, 90);
}

TEST(DeepHistogram, NoCastGivesEqualColumnsAndOneCastOneDifferentColumn) {
  TestBlob img = gradientImage(120, 90);
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  // Tint detection does not run in this test, so the neutral gains have to be filled in by hand.
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 3; ++k) block->tintGain[t][k] = 1.0f;
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, block.get(), 2, 6, nullptr, nullptr), 1);
  for (int x = 1; x < kTintIndices; ++x) {
    EXPECT_EQ(memcmp(block->blackLevel[x], block->blackLevel[0], sizeof(block->blackLevel[0])), 0);
    EXPECT_EQ(block->whiteLevel[x], block->whiteLevel[0]);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(block->strengthTable[a][x], block->strengthTable[a][0]);
      EXPECT_EQ(block->faceStrengthBase[a][x], block->faceStrengthBase[a][0]);
    }
  }

  // A cast in mode 2 only: index 3 gets its own tables, the others keep index 0's.
  block->tintDetected[2] = 1;
  // The middle gain is (1.5 + 1.0) / 2 = 1.25, so the channels are scaled by about 0.8, 0.96 and
  // 1.2.
  block->tintGain[2][0] = 1.0f;
  block->tintGain[2][1] = 1.2f;
  block->tintGain[2][2] = 1.5f;
  // Runs again on the same block, so the new tables must replace those of the first call.
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, block.get(), 3, 6, nullptr, nullptr), 1);
  EXPECT_NE(memcmp(block->blackLevel[3], block->blackLevel[0], sizeof(block->blackLevel[0])), 0);
  for (int x : {1, 2, 4}) {
    EXPECT_EQ(memcmp(block->blackLevel[x], block->blackLevel[0], sizeof(block->blackLevel[0])), 0);
    EXPECT_EQ(block->strengthTable[1][x], block->strengthTable[1][0]);
  }
}

TEST(DeepHistogram, TintedIndexCountsTheCompressedPixel) {
  // 1000 pixels (240, 200, 160); mode 0 gains (1.2, 1.0, 0.8) give per-thousand gains
  // (1200, 1000, 800) and the pixel is counted as (255, 203, 161) at tint index 1.
  TestBlob img(40, 25);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 40; ++x) img.set(x, y, 240, 200, 160);
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 3; ++k) block->tintGain[t][k] = 1.0f;
  // The middle of these gains is (1.2 + 0.8) / 2 = 1.0, so centring leaves them unchanged.
  block->tintDetected[0] = 1;
  block->tintGain[0][0] = 1.2f;
  block->tintGain[0][1] = 1.0f;
  block->tintGain[0][2] = 0.8f;
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, block.get(), 2, 6, nullptr, nullptr), 1);
  // w = floor(3000 / 1000) = 3: every percent point lies on the lowest channel's level.
  for (int j : {0, 100, 200}) {
    EXPECT_EQ(block->blackLevel[0][j], 160) << j;
    // Blue falls to 160 * 0.8 = 128 and is then pulled up to 161 by the compression. A sweep that
    // only clamped would show 128 here.
    EXPECT_EQ(block->blackLevel[1][j], 161) << j;
    EXPECT_EQ(block->blackLevel[2][j], 160) << j;
  }
  EXPECT_EQ(block->whiteLevel[0], 240);
  EXPECT_EQ(block->whiteLevel[1], 255);
  // Index 4 belongs to mode 3, which has no cast, so it repeats the untinted white level.
  EXPECT_EQ(block->whiteLevel[4], 240);
  // Brightest level 255, where the analysis curve's gain is 1: nothing moves, strengths are 0.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(block->strengthTable[a][1], 0);
    EXPECT_EQ(block->faceStrengthBase[a][1], 0);
  }
}

TEST(DeepHistogram, BlackCopyGivesZeroTables) {
  TestBlob img(30, 20);  // black everywhere
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  // Nonzero start values show that the zeros are written by the call and not merely left over from
  // allocation.
  for (int x = 0; x < kTintIndices; ++x) block->whiteLevel[x] = 99;
  block->strengthTable[1][0] = 99;
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, block.get(), 1, 6, nullptr, nullptr), 1);
  for (int x = 0; x < kTintIndices; ++x) {
    EXPECT_EQ(block->whiteLevel[x], 0);
    for (int j = 0; j < 201; ++j) ASSERT_EQ(block->blackLevel[x][j], 0);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(block->strengthTable[a][x], 0);
      EXPECT_EQ(block->faceStrengthBase[a][x], 0);
    }
  }
}

TEST(DeepHistogram, BandCountDoesNotChangeTheTables) {
  TestBlob img = gradientImage(77, 3);  // fewer rows than bands
  Block one(NewImageParam()), four(NewImageParam());
  ASSERT_TRUE(one && four);
  // A cast in mode 1 gives tint index 2 its own sweep, so the merging of bands is checked for
  // tinted counts as well as untinted ones.
  for (LVIMAGEPARAM* b : {one.get(), four.get()}) {
    b->tintDetected[1] = 1;
    b->tintGain[1][0] = 1.1f;
    b->tintGain[1][1] = 1.0f;
    b->tintGain[1][2] = 0.8f;
  }
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, one.get(), 1, 6, nullptr, nullptr), 1);
  ASSERT_EQ(DeepCalcImageParam8(&img.blob, four.get(), 4, 6, nullptr, nullptr), 1);
  EXPECT_EQ(memcmp(one->blackLevel, four->blackLevel, sizeof(one->blackLevel)), 0);
  EXPECT_EQ(memcmp(one->whiteLevel, four->whiteLevel, sizeof(one->whiteLevel)), 0);
  EXPECT_EQ(memcmp(one->strengthTable, four->strengthTable, sizeof(one->strengthTable)), 0);
}

// A nonzero return asks the analysis to stop.
int cancelAlways(int32_t, int32_t, void*) { return 1; }

TEST(DeepHistogram, CancelledProgressReturnsZero) {
  TestBlob img = gradientImage(40, 40);
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  // A cancelled run reports 0, where a completed one reports 1.
  EXPECT_EQ(DeepCalcImageParam8(&img.blob, block.get(), 1, 6, cancelAlways, nullptr), 0);
}

TEST(DeepHistogram, SixteenBitLevelsScaleWithTheDepth) {
  const int w = 64, h = 48;
  std::vector<uint16_t> px(size_t(w) * h * 3);
  // Both depths get the same picture, each 16-bit sample being the 8-bit one times 256, so the
  // levels can be compared by plain scaling.
  TestBlob img8 = gradientImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) px[size_t(y) * w * 3 + x] = uint16_t(img8.pixels[size_t(y) * img8.blob.rowBytes + x] * 256);
  LUMIVOIMAGEBLOB blob16{reinterpret_cast<uint8_t*>(px.data()), 1, h, w, w * 6};
  Block b8(NewImageParam()), b16(NewImageParam());
  ASSERT_TRUE(b8 && b16);
  // A marker value that must survive the 16-bit call.
  b16->faceStrengthBase[0][0] = 1234;
  ASSERT_EQ(DeepCalcImageParam8(&img8.blob, b8.get(), 1, 6, nullptr, nullptr), 1);
  ASSERT_EQ(DeepCalcImageParam16(&blob16, b16.get(), 2, 6, nullptr, nullptr), 1);
  for (int j : {0, 50, 200}) EXPECT_EQ(b16->blackLevel[0][j], b8->blackLevel[0][j] * 256);
  EXPECT_EQ(b16->whiteLevel[0], b8->whiteLevel[0] * 256);
  EXPECT_EQ(b16->faceStrengthBase[0][0], 1234);  // not computed in 16-bit
  // Levels scale exactly, but strengths are only required to agree within 8.
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(b16->strengthTable[a][0], b8->strengthTable[a][0], 8);
}

// The tinted sweep's wide form (64 pixels at a time), its plain form and the vector path
// switched off give the same counts: widths around the 64-pixel block, padded rows, every sample
// value in every channel, pixels whose gained levels stop at 255 or pass it (compressed), with
// the static white offset folded into the gained tables.
TEST(DeepHistogram, TintedSweepFormsGiveTheSameCounts) {
  struct Case {
    int width, rows, padding, offset;
    int32_t gains[3];
  };
  const Case cases[] = {
      {1, 3, 1, 0, {1200, 1000, 800}},     {63, 5, 0, 0, {1000, 1000, 1000}},
      {64, 4, 3, 0, {1004, 1000, 996}},    {65, 7, 2, 17, {1500, 990, 700}},
      {200, 9, 0, 0, {2000, 1300, 400}},   {257, 6, 5, 250, {1100, 1000, 950}},
      {256, 256, 0, 0, {1020, 1000, 1001}},
  };
  // The fixed seed makes the noise the same on every run. It also fills the padding, so a form
  // that counted padding bytes would disagree with the others.
  std::mt19937 rng(51);
  for (const Case& c : cases) {
    const int rowBytes = c.width * 3 + c.padding;
    std::vector<uint8_t> pixels(size_t(rowBytes) * c.rows);
    for (uint8_t& v : pixels) v = uint8_t(rng());
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint8_t* p = &pixels[size_t(y) * rowBytes + 3 * x];
        if (y == 0) p[0] = p[1] = p[2] = uint8_t(x);  // every level in every channel, grey
        // White pixels push any gain above 1000 past the top: 255 * 1500 / 1000 = 382, which has
        // to be compressed.
        if (y == 1) p[0] = p[1] = p[2] = 255;
        if (y == 2) {
          p[0] = uint8_t(x * 7);
          p[1] = uint8_t(255 - x);
          p[2] = uint8_t(x * 3 + 1);
        }
      }
    if (c.width == 256)  // the full square: every red level meets every green level
      for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.width; ++x) {
          uint8_t* p = &pixels[size_t(y) * rowBytes + 3 * x];
          // Red follows the column and green the row, so each of the 65536 pairs occurs exactly
          // once. Blue keeps the value it was given above.
          p[2] = uint8_t(x);
          p[1] = uint8_t(y);
        }
    // One run of 256 entries per channel in R, G, B order. The offset is subtracted in 8-bit
    // arithmetic and wraps: with offset 17, sample 17 becomes 0 and sample 16 becomes 255.
    std::vector<int32_t> gained(3 * 256);
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 256; ++s)
        gained[k * 256 + s] = int(int64_t(uint8_t(s - c.offset)) * c.gains[k] / 1000);
    std::vector<uint32_t> brightest[3];
    std::vector<int32_t> correction[3];
    // Form 0 is the plain loop, form 1 the vector path and form 2 the wide vector path on top of
    // it.
    for (int form = 0; form < 3; ++form) {
      SetCoreVectorPathEnabled(form > 0);
      SetCoreWideVectorPathEnabled(form > 1);
      // Counts are cleared for every form, so that none starts from another's results.
      brightest[form].assign(256, 0);
      correction[form].assign(256, 0);
      DeepTintedCounts8(pixels.data(), c.rows, c.width, rowBytes, gained.data(),
                        brightest[form].data(), correction[form].data());
    }
    // The switches outlast the loop, so they are set back on for whatever runs next.
    SetCoreVectorPathEnabled(true);
    SetCoreWideVectorPathEnabled(true);
    // Each pixel has one brightest level, so the plain counts must add up to the pixel count. This
    // checks the reference itself before the other forms are compared with it.
    uint64_t counted = 0;
    for (uint32_t n : brightest[0]) counted += n;
    EXPECT_EQ(counted, uint64_t(c.width) * c.rows) << c.width;
    for (int form = 1; form < 3; ++form) {
      EXPECT_EQ(brightest[form], brightest[0]) << c.width << "x" << c.rows << " form " << form;
      EXPECT_EQ(correction[form], correction[0]) << c.width << "x" << c.rows << " form " << form;
    }
  }
}

}  // namespace
