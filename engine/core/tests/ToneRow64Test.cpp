// The 64-pixel tone row of the apply (three-byte pixels, blended curves; the levels table of an
// untinted levels path applied to the bytes it loads) against the AVX2 and the scalar forms: the
// complete apply gives the same bytes with each, at widths around the 64- and 16-pixel steps, for
// red-first and blue-first pixels, for every colour of 24 bits, and for tint gains whose gained
// channels reach the compression limit on some pixels of a row and not on their neighbours.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ApplyFixture.h"
#include "core/CoreApply.h"
#include "range/VectorPath.h"

namespace {

struct FormGuard {
  ~FormGuard() {
    SetCoreVectorPathEnabled(true);
    SetCoreWideVectorPathEnabled(true);
  }
};

// Smooth random colour with sharp spots, some greys, blacks and whites.
Image8 Picture(int w, int h, unsigned seed) {
  Image8 im(w, h, 3);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &im.px[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((x * (3 + c) + y * (5 - c)) * 255 / (w + h + 1) + rng() % 40);
      if (rng() % 9 == 0) p[rng() % 3] = static_cast<uint8_t>(rng());
      if (rng() % 13 == 0) p[0] = p[1] = p[2] = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
      if (rng() % 17 == 0) p[0] = p[1] = p[2] = 255;
    }
  return im;
}

// The tone settings the wide row takes: blended curves (contrast with its cache), no bias curve.
struct Path {
  const char* name;
  int vibrancyLevel;  // 0: the curve path, else the levels path
  int tintOn;
  int dynamicRangeOn;
  int highlightOn;
};

const Path kPaths[] = {
    {"levels", 30, 0, 1, 0},          {"levels, no dynamic range", 5, 0, 0, 0},
    {"levels, highlights", 12, 0, 1, 1}, {"tinted levels", 30, 1, 1, 0},
    {"curve", 0, 0, 1, 0},            {"tinted curve", 0, 1, 1, 1},
};

ApplySettings SettingsOf(const Path& path, float contrastScale) {
  ApplySettings s;
  s.contrastScale = contrastScale;
  s.strength = 70;
  s.vibrancyOn = 1;
  s.vibrancyLevel = path.vibrancyLevel;
  s.tintOn = path.tintOn;
  s.tintScale = 0.8f;
  s.dynamicRangeOn = path.dynamicRangeOn;
  s.contrastOn = 1;
  s.contrastAmount = 0.25f;
  s.contrastMode = HIGH_CONTRAST;
  s.highlightOn = path.highlightOn;
  s.highlightAmount = 40;
  s.biasCurve = BIAS_NONE;
  return s;
}

// The apply's bytes in form 0 (wide), 1 (AVX2) or 2 (scalar).
std::vector<uint8_t> Applied(const Image8& base, bool bgr, LVIMAGEPARAM* block, const ApplySettings& s, int threads,
                             int form) {
  SetCoreVectorPathEnabled(form != 2);
  SetCoreWideVectorPathEnabled(form == 0);
  Image8 im = base;
  LumivoImageTransfer t = im.View(bgr);
  EXPECT_EQ(RunApply(&t, block, s, threads), 0);
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
  return im.px;
}

}  // namespace

TEST(ToneRow64, ApplyGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  // Widths: below one sixteen, whole and broken sixteens and sixty-fours, and the scalar tails.
  for (int W : {15, 16, 47, 63, 64, 65, 79, 80, 127, 128, 129, 150, 203, 389})
    for (bool bgr : {false, true}) {
      const int H = 23;
      const Image8 base = Picture(W, H, 7u * W + bgr);
      Image8 analysis = base;
      LumivoImageTransfer av = analysis.View(bgr);
      SetCoreVectorPathEnabled(false);
      LVIMAGEPARAM* block = MakeBlock(&av);
      SetCoreVectorPathEnabled(true);
      ASSERT_NE(block, nullptr);
      for (const Path& path : kPaths)
        for (int threads : {1, 4}) {
          const ApplySettings s = SettingsOf(path, 1.0f);
          const std::vector<uint8_t> scalar = Applied(base, bgr, block, s, threads, 2);
          EXPECT_NE(scalar, base.px) << path.name << " changed nothing";
          EXPECT_TRUE(Applied(base, bgr, block, s, threads, 1) == scalar)
              << "avx2, " << path.name << ", width " << W << (bgr ? " bgr" : " rgb") << ", threads " << threads;
          if (CoreWideVectorPathAvailable())
            EXPECT_TRUE(Applied(base, bgr, block, s, threads, 0) == scalar)
                << "wide, " << path.name << ", width " << W << (bgr ? " bgr" : " rgb") << ", threads " << threads;
        }
      FreeImageParam(block);
    }
}

// Every colour once, under varied local-contrast weights (the block's contrast plane, of a smaller
// picture, stretched over the image): a row holds sixteen runs of the 256 blue levels, rotated by
// a random step, so that sixteen neighbours share their red and green and mostly their blue's
// neighbourhood (the tinted levels then take both their table and their compressing form).
TEST(ToneRow64, EveryColourGivesTheSameBytesAsTheAvx2Form) {
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
  FormGuard guard;
  const int side = 4096;
  Image8 colours(side, side, 3);
  std::mt19937 rng(11);
  for (int y = 0; y < side; ++y) {
    const int turn = static_cast<int>(rng() % side);
    for (int x = 0; x < side; ++x) {
      const uint32_t colour = static_cast<uint32_t>(y) * side + (x + turn) % side;
      uint8_t* p = &colours.px[(static_cast<size_t>(y) * side + x) * 3];
      p[0] = static_cast<uint8_t>(colour >> 16);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour);
    }
  }
  Image8 analysis = Picture(256, 256, 3);
  LumivoImageTransfer av = analysis.View(false);
  LVIMAGEPARAM* block = MakeBlock(&av);
  ASSERT_NE(block, nullptr);
  for (const Path& path : {kPaths[0], kPaths[3], kPaths[5]}) {
    const ApplySettings s = SettingsOf(path, static_cast<float>(side) / block->analysedWidth);
    const std::vector<uint8_t> avx2 = Applied(colours, false, block, s, 1, 1);
    EXPECT_NE(avx2, colours.px) << path.name << " changed nothing";
    const std::vector<uint8_t> wide = Applied(colours, false, block, s, 1, 0);
    size_t differ = 0;
    for (size_t i = 0; i < wide.size(); ++i) differ += wide[i] != avx2[i];
    EXPECT_EQ(differ, 0u) << path.name;
  }
  FreeImageParam(block);
}

// Tint gains strong enough that the brighter pixels' gained channels reach the compression limit:
// the row's sixteens that hold such a pixel (alone, or beside pixels below the limit, at the
// start, inside and in the tail of the row) take the levels row's compressing arithmetic in lanes.
TEST(ToneRow64, TintedLevelsReachingTheCompressionLimitGiveTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  struct Gains {
    const char* name;
    float gain[3];  // the tint gains of the mode the apply uses, red, green, blue
    int over[3];    // a channel value whose gained value reaches the limit, by channel (256: none)
  };
  // Bright blue past a strong blue gain (a warm photograph), a milder cast on red, and gains
  // that reach the limit in two channels.
  const Gains kGains[] = {{"strong blue", {1.0f, 1.72f, 3.13f}, {256, 256, 200}},
                          {"mild red", {1.12f, 1.0f, 0.96f}, {245, 256, 256}},
                          {"red and blue", {1.3f, 0.7f, 1.25f}, {230, 256, 235}}};
  const int H = 9;
  for (const Gains& g : kGains)
    for (int W : {16, 63, 64, 69, 70, 71, 133, 134, 135, 203})
      for (bool bgr : {false, true}) {
        // A smooth picture, each row with a few bright pixels whose lanes move from row to row,
        // and a run of them across a whole sixteen.
        Image8 base = Picture(W, H, 31u * W + bgr);
        int reaching = 0;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            uint8_t* p = &base.px[(static_cast<size_t>(y) * W + x) * 3];
            const bool spot = (x * 7 + y * 3) % 23 == 0 || (x >= 16 * (y % 4) && x < 16 * (y % 4) + 16 && y % 3 == 0);
            if (spot)
              for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(g.over[c] < 256 ? 255 - (x + y) % 20 : 120 + x % 50);
            for (int c = 0; c < 3; ++c) reaching += p[c] >= g.over[c];
          }
        ASSERT_GT(reaching, 0) << g.name << ": the picture reaches no limit";
        Image8 analysis = base;
        LumivoImageTransfer av = analysis.View(bgr);
        SetCoreVectorPathEnabled(false);
        LVIMAGEPARAM* block = MakeBlock(&av);
        SetCoreVectorPathEnabled(true);
        ASSERT_NE(block, nullptr);
        for (int m = 0; m < 4; ++m) {
          block->tintDetected[m] = 1;
          for (int c = 0; c < 3; ++c) block->tintGain[m][c] = g.gain[c];
        }
        const ApplySettings s = SettingsOf(kPaths[3], 1.0f);  // tinted levels
        const std::vector<uint8_t> scalar = Applied(base, bgr, block, s, 1, 2);
        EXPECT_NE(scalar, base.px) << g.name << " changed nothing";
        EXPECT_TRUE(Applied(base, bgr, block, s, 1, 1) == scalar)
            << "avx2, " << g.name << ", width " << W << (bgr ? " bgr" : " rgb");
        if (CoreWideVectorPathAvailable()) {
          EXPECT_TRUE(Applied(base, bgr, block, s, 1, 0) == scalar)
              << "wide, " << g.name << ", width " << W << (bgr ? " bgr" : " rgb");
        }
        FreeImageParam(block);
      }
}

// The 64-pixel row reads both curves for its four sixteens at once, from the levels packed into
// bytes: every brightest level (each quarter of the 256) at every place of a sixty-four, whichever
// channel is brightest, and rows whose last pixels go sixteen by sixteen and through the tails.
// The stages before the tone curve are off, so that the row sees the levels as they are written.
TEST(ToneRow64, EveryLevelAtEveryPlaceOfASixtyFourGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  const int H = 256;
  for (int W : {262, 301})
    for (bool bgr : {false, true}) {
      Image8 base(W, H, 3);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int level = (x + 5 * y) % 256;
          uint8_t* p = &base.px[(static_cast<size_t>(y) * W + x) * 3];
          const int brightest = (x + y) % 3;
          p[brightest] = static_cast<uint8_t>(level);
          p[(brightest + 1) % 3] = static_cast<uint8_t>(level * (x % 7) / 7);
          p[(brightest + 2) % 3] = static_cast<uint8_t>(level * (y % 5) / 5);
        }
      Image8 analysis = Picture(W, H, 5u * W + bgr);
      LumivoImageTransfer av = analysis.View(bgr);
      SetCoreVectorPathEnabled(false);
      LVIMAGEPARAM* block = MakeBlock(&av);
      SetCoreVectorPathEnabled(true);
      ASSERT_NE(block, nullptr);
      ApplySettings s = SettingsOf(kPaths[4], 1.0f);  // the curve path
      s.vibrancyOn = 0;
      s.dynamicRangeOn = 0;
      const std::vector<uint8_t> scalar = Applied(base, bgr, block, s, 1, 2);
      EXPECT_NE(scalar, base.px) << "the curve changed nothing";
      EXPECT_TRUE(Applied(base, bgr, block, s, 1, 1) == scalar) << "avx2, width " << W << (bgr ? " bgr" : " rgb");
      if (CoreWideVectorPathAvailable()) {
        const std::vector<uint8_t> wide = Applied(base, bgr, block, s, 1, 0);
        size_t differ = 0;
        for (size_t i = 0; i < wide.size(); ++i) differ += wide[i] != scalar[i];
        EXPECT_EQ(differ, 0u) << "wide, width " << W << (bgr ? " bgr" : " rgb");
      }
      FreeImageParam(block);
    }
}
