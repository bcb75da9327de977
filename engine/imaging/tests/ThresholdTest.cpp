#include <gtest/gtest.h>

#include <vector>

#include "imaging/Threshold.h"

namespace {

TEST(Bradley, BoxBlurOfAConstantMapIsTheMap) {
  std::vector<uint8_t> m(20 * 15, 77);
  bradley_grey(m.data(), 20, 15, 5, 0, true, false, 0, 0, 0, 0);
  EXPECT_EQ(m, std::vector<uint8_t>(20 * 15, 77));
}

TEST(Bradley, OddWindowSpreadsABrightPixelSymmetrically) {
  const int w = 11, h = 11;
  std::vector<uint8_t> m(w * h, 0);
  m[5 * w + 5] = 225;
  bradley_grey(m.data(), w, h, 3, 0, true, false, 0, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = y >= 4 && y <= 6 && x >= 4 && x <= 6;
      EXPECT_EQ(m[y * w + x], inside ? 25 : 0) << x << "," << y;  // every row receives a value
    }
}

TEST(Bradley, AdaptiveThresholdFollowsTheLocalMean) {
  // A dark square on a bright background: with the mean scaled once, pixels clearly darker than
  // their surroundings take lo and the rest hi, for a window of 20 as the background mask uses.
  const int w = 60, h = 60;
  std::vector<uint8_t> m(w * h, 200);
  for (int y = 20; y < 40; ++y)
    for (int x = 20; x < 30; ++x) m[y * w + x] = 60;
  bradley_grey(m.data(), w, h, 20, 7, true, true, 0, 0, 0, 0);
  EXPECT_EQ(m[30 * w + 22], 0);   // dark pixel beside a bright surround: lo
  EXPECT_EQ(m[5 * w + 5], 255);   // flat bright area: hi
  std::vector<uint8_t> flat(16, 100);
  bradley_grey(flat.data(), 4, 4, 2, 7, true, true, 0, 0, 0, 0);
  EXPECT_EQ(flat, std::vector<uint8_t>(16, 255));
  std::vector<uint8_t> zeros(16, 0);
  bradley_grey(zeros.data(), 4, 4, 2, 7, false, true, 0, 0, 0, 0);
  EXPECT_EQ(zeros, std::vector<uint8_t>(16, 255));  // level 0 takes lo, which is 255 without polarity
}

// The seed rectangle is accepted with the other mask primitives' arguments but takes no part in
// the threshold: every mode gives the same map whatever seed is passed, even one off the image.
TEST(Bradley, SeedRectangleDoesNotChangeTheResult) {
  struct Mode {
    int window, percentage;
    bool polarity, adaptive;
  };
  const Mode modes[] = {{5, 0, false, false}, {20, 7, false, false}, {20, 7, false, true}, {4, 30, true, false}};
  const int seeds[][4] = {{5, 8, 20, 15}, {0, 0, 60, 45}, {-50, 1000, 7, -3}};  // y, x, width, height
  const int w = 60, h = 45;
  std::vector<uint8_t> texture(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) texture[y * w + x] = static_cast<uint8_t>((x * 37 + y * 11 + (x * y) % 23) % 256);
  for (const Mode& m : modes) {
    std::vector<uint8_t> reference = texture;
    bradley_grey(reference.data(), w, h, m.window, m.percentage, m.polarity, m.adaptive, 0, 0, 0, 0);
    ASSERT_NE(reference, texture);
    for (const auto& seed : seeds) {
      std::vector<uint8_t> map = texture;
      bradley_grey(map.data(), w, h, m.window, m.percentage, m.polarity, m.adaptive, seed[0], seed[1], seed[2], seed[3]);
      EXPECT_EQ(map, reference) << "window " << m.window << " adaptive " << m.adaptive << " seed y " << seed[0];
    }
  }
}

TEST(Bradley, NonAdaptivePercentage) {
  std::vector<uint8_t> m(25, 100);
  m[12] = 10;
  bradley_grey(m.data(), 5, 5, 3, 15, true, false, 0, 0, 0, 0);
  EXPECT_EQ(m[12], 0);     // far below 85 % of its window mean
  EXPECT_EQ(m[0], 255);
}

TEST(Otsu, FirstMaximumWins) {
  std::vector<int32_t> hist(256, 0);
  hist[50] = 50;
  hist[200] = 50;
  EXPECT_EQ(otsuThreshold(hist.data(), 10, 10), 50.0);
}

TEST(Otsu, CircularShiftForClustersAtTheEnds) {
  const int w = 10, h = 10;
  std::vector<uint8_t> m(w * h);
  std::vector<int32_t> hist(256, 0);
  for (int i = 0; i < w * h; ++i) {
    m[i] = i % 2 ? 250 : 5;
    ++hist[m[i]];
  }
  binarizeOtsu(m.data(), hist.data(), w, h, 0, 0, 0, 0, true);
  EXPECT_EQ(hist[5 + 128], 50);  // halves swapped
  std::vector<uint8_t> mid(w * h);
  std::vector<int32_t> h2(256, 0);
  for (int i = 0; i < w * h; ++i) {
    mid[i] = i % 2 ? 140 : 110;
    ++h2[mid[i]];
  }
  binarizeOtsu(mid.data(), h2.data(), w, h, 0, 0, 0, 0, true);
  EXPECT_EQ(h2[110], 50);  // not shifted
}

TEST(BackgroundStrips, PercentileAndMean) {
  const int w = 40, h = 30;
  std::vector<uint8_t> m(w * h, 7);
  // Seed x 10, y 4, width 20, height 20: rows 0..13, columns 1..4 and 36..39.
  EXPECT_EQ(calcThreshPercentile(m.data(), w, h, 4, 10, 20, 20, 90), 7.0);
  EXPECT_EQ(calcThreshPercentile(m.data(), w, h, 4, 10, 20, 20, 100), 0.0);
  int top, end, ls, le, rs, re;
  getBGrects(&top, &end, &ls, &le, &rs, &re, 4, 10, 20, 20, w, h);
  EXPECT_EQ(end, 14);
  EXPECT_EQ(le, 5);
  EXPECT_EQ(rs, 35);
  std::vector<uint8_t> rgb(w * h * 3, 0);
  for (int i = 0; i < w * h; ++i) {
    rgb[i * 3] = 30;
    rgb[i * 3 + 2] = 90;
  }
  int r, g, b;
  calcBgMean(&r, &g, &b, 4, 10, 20, 20, rgb.data(), w, h, w * 3, 3, true, nullptr);
  EXPECT_EQ(r, 90);  // blue first: red at byte 2
  EXPECT_EQ(b, 30);
  calcBgMean(&r, &g, &b, 4, 10, 20, 20, rgb.data(), w, h, w * 3, 3, false, std::vector<uint8_t>(w * h, 0).data());
  EXPECT_EQ(r, 0);  // no sampled pixel
  EXPECT_EQ(snr2Bradley(12.5), 1.0);
}

TEST(ColourDifference, CmcWithoutLightnessIgnoresL) {
  // Two greys differ only in L: without the lightness term both are as far from the reference.
  const uint8_t px[6] = {100, 100, 100, 200, 200, 200};
  std::vector<int32_t> hist(256, 0);
  uint8_t out[2];
  fillDeltaCMCDE(out, hist.data(), 200, 40, 40, px, 2, 1, 6, 3, false, true);
  EXPECT_NEAR(out[0], out[1], 1);  // greys carry a, b of a few 1e-5, no more
  EXPECT_GE(out[0], 254);
  fillDeltaE(out, hist.data(), 100, 100, 100, px, 2, 1, 6, 3, false);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  const uint8_t same[6] = {9, 9, 9, 9, 9, 9};
  std::vector<int32_t> h0(256, 0);
  fillDeltaE(out, h0.data(), 9, 9, 9, same, 2, 1, 6, 3, false);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(h0[0], 2);
}

TEST(Stdev, MaximumRuleKeepsSamplesNotAboveTheBackground) {
  const int w = 40, h = 30;
  std::vector<uint8_t> m(w * h, 20);
  for (int y = 0; y < 14; ++y) m[y * w + 2] = 40;  // largest background sample
  m[20 * w + 20] = 41;
  m[21 * w + 20] = 40;
  std::vector<int32_t> hist(256, 0);
  binarizeStdev(m.data(), hist.data(), w, h, 4, 10, 20, 20, 6.0, true);
  EXPECT_EQ(m[20 * w + 20], 0);
  EXPECT_EQ(m[21 * w + 20], 255);
  EXPECT_EQ(m[0], 255);
}

}  // namespace
