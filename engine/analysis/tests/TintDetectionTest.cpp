#include "analysis/TintDetection.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// An interleaved RGB image (plane 0 red at byte 0).
struct Rgb {
  int w, h;
  std::vector<uint8_t> px;
  Rgb(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_ * 3) {}
  void set(int x, int y, int r, int g, int b) {
    uint8_t* p = &px[(size_t(y) * w + x) * 3];
    p[0] = uint8_t(r);
    p[1] = uint8_t(g);
    p[2] = uint8_t(b);
  }
};

struct Verdict {
  int verdict;
  float concentration, start, g0, g1, g2;
};

Verdict detect(const Rgb& img, int mode) {
  Verdict v{-1, -7.0f, -7.0f, -7.0f, -7.0f, -7.0f};
  v.verdict = TintCore8(img.px.data(), img.px.data() + 1, img.px.data() + 2, img.h, img.w,
                        img.w * 3, 3, mode, 10, 0, &v.concentration, &v.start, &v.g0, &v.g1, &v.g2);
  return v;
}

// A natural-looking scene: a smooth luminance field with texture, every pixel multiplied by
// the cast (r, g, b factors).
Rgb scene(int w, int h, float fr, float fg, float fb, unsigned seed) {
  Rgb img(w, h);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float base = 60.0f + 120.0f * (0.5f + 0.5f * sinf(x * 0.05f) * cosf(y * 0.07f));
      const float chroma = 15.0f * sinf(x * 0.021f + y * 0.013f);
      auto clip = [](float v) { return int(std::min(255.0f, std::max(0.0f, v))); };
      img.set(x, y, clip((base + chroma + noise(rng)) * fr), clip((base + noise(rng)) * fg),
              clip((base - chroma + noise(rng)) * fb));
    }
  }
  return img;
}

TEST(TintDetection, UniformGreyIsNeutralInEveryMode) {
  Rgb img(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) img.set(x, y, 120, 120, 120);
  for (int mode = 0; mode < 4; ++mode) {
    const Verdict v = detect(img, mode);
    EXPECT_EQ(v.g0, 1.0f) << mode;
    if (mode == 3) {
      // The centroid is summed in single precision in list order: on the neutral line only up
      // to rounding.
      EXPECT_NEAR(v.g1, 1.0f, 1e-4f);
      EXPECT_NEAR(v.g2, 1.0f, 1e-4f);
    } else {
      EXPECT_EQ(v.g1, 1.0f) << mode;
      EXPECT_EQ(v.g2, 1.0f) << mode;
    }
    // Mode 2 refuses it by the quadrant test; the others compute (neutral) gains.
    EXPECT_EQ(v.verdict, mode == 2 ? 0 : 1) << mode;
  }
  // The quadrant refusal writes neither the concentration nor the survey start.
  const Verdict conservative = detect(img, 2);
  EXPECT_EQ(conservative.concentration, -7.0f);
  EXPECT_EQ(conservative.start, -7.0f);
}

TEST(TintDetection, ALoneClippedBrightestPlaneIsRefusedInEveryMode) {
  Rgb img = scene(64, 64, 0.8f, 0.8f, 1.0f, 3);
  // Blue alone reaches 255 somewhere; red and green stay below the cap.
  for (int x = 0; x < 64; ++x) {
    uint8_t* p = &img.px[(size_t(10) * 64 + x) * 3];
    p[0] = std::min<uint8_t>(p[0], 200);
    p[1] = std::min<uint8_t>(p[1], 200);
    p[2] = 255;
  }
  for (int i = 0; i < 64 * 64; ++i) {
    img.px[i * 3 + 0] = std::min<uint8_t>(img.px[i * 3 + 0], 240);
    img.px[i * 3 + 1] = std::min<uint8_t>(img.px[i * 3 + 1], 240);
  }
  for (int mode = 0; mode < 4; ++mode) {
    const Verdict v = detect(img, mode);
    EXPECT_EQ(v.verdict, 0) << mode;
    EXPECT_EQ(v.g1, 1.0f);
    EXPECT_EQ(v.g2, 1.0f);
    EXPECT_EQ(v.concentration, 0.0f);
    EXPECT_EQ(v.start, 0.0f);
  }
}

TEST(TintDetection, EndSpikeTest) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> counts;
    bool spike;
  };
  const Case cases[] = {
      // Levels 50..149: the lowest 31 levels hold over 70 % and level 50 towers over the rest.
      {"low spike", {{50, 1000.0f}, {60, 10.0f}, {149, 10.0f}}, true},
      {"high spike", {{50, 10.0f}, {140, 10.0f}, {149, 1000.0f}}, true},
      {"spread", {{50, 100.0f}, {80, 100.0f}, {100, 100.0f}, {149, 100.0f}}, false},
      // A spike at the end without the mass of its band is not refused.
      {"spike without mass", {{50, 200.0f}, {100, 180.0f}, {120, 180.0f}, {149, 10.0f}}, false},
      {"single level", {{120, 500.0f}}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<float> h(256, 0.0f);
    for (const auto& kv : c.counts) h[kv.first] = kv.second;
    EXPECT_EQ(f_chan_univ_f(h.data(), 1.3f, 30, 70, 256), c.spike) << c.what;
  }
}

TEST(TintDetection, RatioCodeAndDecay) {
  EXPECT_EQ(f_hist_valu_i(100, 100), 50);
  EXPECT_EQ(f_hist_valu_i(100, 50), 25);
  EXPECT_EQ(f_hist_valu_i(50, 100), 75);
  EXPECT_EQ(f_hist_valu_i(200, 1), 0);
  EXPECT_EQ(f_hist_valu_i(1, 200), 99);
  EXPECT_NEAR(expf(-f_calc_dcay_cnst_1(1.5f)), 0.62996f, 1e-5f);
}

TEST(TintDetection, ShellSortOrdersTriplesAscending) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 40);  // many ties
  std::vector<float> values(kTintCellCount);
  std::vector<int> rows(kTintCellCount), columns(kTintCellCount);
  for (int i = 0; i < kTintCellCount; ++i) {
    values[i] = float(level(rng));
    rows[i] = i / kTintCells;
    columns[i] = i % kTintCells;
  }
  const std::vector<float> original = values;
  ShellSort(values.data(), rows.data(), columns.data(), kTintCellCount);
  for (int i = 1; i < kTintCellCount; ++i) ASSERT_LE(values[i - 1], values[i]);
  // Rows and columns travel with their values.
  for (int i = 0; i < kTintCellCount; ++i) {
    ASSERT_EQ(values[i], original[rows[i] * kTintCells + columns[i]]);
  }
}

TEST(TintDetection, SmoothingReadsUpdatedNeighbours) {
  std::vector<float> cells(kTintCellCount, 0.0f);
  cells[50 * kTintCells + 50] = 1.0f;
  s_filt_hist_ha(cells.data(), 1.5f);
  const double a = expf(-f_calc_dcay_cnst_1(1.5f));
  // Reading neighbours as already updated makes each pass a full geometric echo: the forward
  // pass spreads a^k to the right, the backward pass folds it back as a sum of a^2m, and the
  // column passes do the same to every column.
  auto echo = [a](int terms) {
    double s = 0.0;
    for (int m = 0; m < terms; ++m) s += pow(a, 2 * m);
    return s;
  };
  const double S = echo(51);
  EXPECT_NEAR(cells[50 * kTintCells + 50], S * S, 1e-4);
  EXPECT_NEAR(cells[50 * kTintCells + 51], a * echo(50) * S, 1e-4);
  EXPECT_NEAR(cells[49 * kTintCells + 50], a * S * S, 1e-4);
  EXPECT_GT(cells[0], 0.0f);  // nothing is normalised or cut off
}

// The smoothing in its defining order: each row forward and back, then each column forward and
// back, one column after another. The filter must give these values bit for bit.
TEST(TintDetection, SmoothingMatchesTheColumnByColumnOrderExactly) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> level(0.0f, 500.0f);
  for (float halfLife : {1.5f, 0.7f, 4.0f}) {
    std::vector<float> cells(kTintCellCount);
    for (float& v : cells) v = rng() % 3 == 0 ? 0.0f : level(rng);
    std::vector<float> expected = cells;
    const float a = expf(-f_calc_dcay_cnst_1(halfLife));
    for (int r = 0; r < kTintCells; ++r) {
      float* row = expected.data() + r * kTintCells;
      for (int j = 1; j < kTintCells; ++j) row[j] += a * row[j - 1];
      for (int j = kTintCells - 2; j >= 0; --j) row[j] += a * row[j + 1];
    }
    for (int c = 0; c < kTintCells; ++c) {
      for (int r = 1; r < kTintCells; ++r) expected[r * kTintCells + c] += a * expected[(r - 1) * kTintCells + c];
      for (int r = kTintCells - 2; r >= 0; --r) expected[r * kTintCells + c] += a * expected[(r + 1) * kTintCells + c];
    }
    s_filt_hist_ha(cells.data(), halfLife);
    ASSERT_EQ(memcmp(cells.data(), expected.data(), sizeof(float) * kTintCellCount), 0) << halfLife;
  }
}

TEST(TintDetection, QuadrantShareAndSurveys) {
  std::vector<float> cells(kTintCellCount, 0.0f);
  cells[10 * kTintCells + 20] = 3.0f;
  cells[60 * kTintCells + 20] = 1.0f;
  EXPECT_FLOAT_EQ(f_pcnt_1st__quad_1(cells.data()), 0.75f);
  EXPECT_EQ(f_pcnt_1st__quad_1(std::vector<float>(kTintCellCount, 0.0f).data()), 0.0f);

  // Survey lists whose first entries sit at given cells.
  std::vector<int> rows(kTintCellCount, 50), columns(kTintCellCount, 50);
  struct Case {
    int r0, c0, r1, c1;
    float g1, g2;  // SurveyMultiplier5 expectations at 0.02 % (two entries)
  };
  const Case cases[] = {
      {60, 70, 55, 80, 2.0f - 1.1f, 2.0f - 1.4f},  // both above: least row 55, least column 70
      {40, 25, 30, 45, 50.0f / 40.0f, 50.0f / 45.0f},  // both below: greatest
      {45, 70, 55, 60, 1.0f, 2.0f - 1.2f},             // rows span
      {60, 40, 70, 30, 1.0f, 1.0f},                    // opposite sides
  };
  for (const Case& c : cases) {
    rows[0] = c.r0;
    columns[0] = c.c0;
    rows[1] = c.r1;
    columns[1] = c.c1;
    float g0, g1, g2;
    SurveyMultiplier5(rows.data(), columns.data(), 0.02f, 0.0f, &g0, &g1, &g2);
    EXPECT_EQ(g0, 1.0f);
    EXPECT_FLOAT_EQ(g1, c.g1);
    EXPECT_FLOAT_EQ(g2, c.g2);
  }
  // Mode 0: the entry nearest the centre, limited to 0.2 .. 1.8.
  rows[0] = 2;
  columns[0] = 98;
  rows[1] = 5;
  columns[1] = 99;
  float g0, g1, g2;
  SurveyMultiplier2(rows.data(), columns.data(), 0.02f, 0.02f, &g0, &g1, &g2);
  EXPECT_FLOAT_EQ(g1, 5.0f);  // row 2 -> 0.04, limited to 0.2 -> 1 / 0.2
  EXPECT_FLOAT_EQ(g2, 0.2f);  // column 98 -> 1.96, limited to 1.8 -> 2 - 1.8
}

TEST(TintDetection, BlueCastIsMeasuredAndCorrectedGainsPointBack) {
  // A warm-neutral scene given a blue cast: every mode should ask for less blue and/or more red.
  const Rgb img = scene(256, 192, 0.82f, 0.92f, 1.08f, 11);
  for (int mode : {0, 1, 3}) {
    const Verdict v = detect(img, mode);
    EXPECT_EQ(v.verdict, 1) << mode;
    EXPECT_EQ(v.g0, 1.0f);
    // Gains are for planes 1 (green) and 2 (blue) relative to red; the cast raised blue most.
    EXPECT_LT(v.g2, 1.0f) << mode;
    EXPECT_LT(v.g2, v.g1) << mode;
  }
  // Mode 0 gains stay within 0.2 .. 5 whatever the cast.
  const Rgb strong = scene(128, 128, 0.3f, 0.6f, 1.2f, 5);
  const Verdict v = detect(strong, 0);
  EXPECT_GE(v.g1, 0.2f);
  EXPECT_LE(v.g1, 5.0f);
  EXPECT_GE(v.g2, 0.2f);
  EXPECT_LE(v.g2, 5.0f);
}

TEST(TintDetection, QuadSamplingReadsEveryEighthPixelOfEveryEighthRow) {
  Rgb img = scene(96, 96, 1.0f, 0.95f, 0.85f, 9);
  // Garbage off the sampling grid must not change the verdict of the Quad form.
  Rgb dirty = img;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (x % 8 != 0 || y % 8 != 0) dirty.set(x, y, 255, 0, 255);
  for (int mode = 0; mode < 4; ++mode) {
    Verdict a{}, b{};
    a.verdict = TintCore8Quad(img.px.data(), img.px.data() + 1, img.px.data() + 2, 96, 96, 96 * 3,
                              3, mode, 10, 0, &a.concentration, &a.start, &a.g0, &a.g1, &a.g2);
    b.verdict = TintCore8Quad(dirty.px.data(), dirty.px.data() + 1, dirty.px.data() + 2, 96, 96,
                              96 * 3, 3, mode, 10, 0, &b.concentration, &b.start, &b.g0, &b.g1,
                              &b.g2);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.g1, b.g1);
    EXPECT_EQ(a.g2, b.g2);
  }
}

TEST(TintDetection, SixteenBitFormAgreesWithEightBitOnScaledLevels) {
  const Rgb img = scene(128, 96, 0.85f, 0.95f, 1.05f, 21);
  std::vector<uint16_t> wide(img.px.size());
  for (size_t i = 0; i < img.px.size(); ++i) wide[i] = uint16_t(img.px[i] * 256);
  for (int mode = 0; mode < 4; ++mode) {
    Verdict a{}, b{};
    a.verdict = TintCore8(img.px.data(), img.px.data() + 1, img.px.data() + 2, 96, 128, 128 * 3,
                          3, mode, 10, 0, &a.concentration, &a.start, &a.g0, &a.g1, &a.g2);
    b.verdict = TintCore16(wide.data(), wide.data() + 1, wide.data() + 2, 96, 128, 128 * 3, 3,
                           mode, 10, 0, &b.concentration, &b.start, &b.g0, &b.g1, &b.g2);
    EXPECT_EQ(a.verdict, b.verdict) << mode;
    // Ratios of scaled levels fall in the same cells, so the survey is the same.
    EXPECT_NEAR(a.g1, b.g1, 0.05f) << mode;
    EXPECT_NEAR(a.g2, b.g2, 0.05f) << mode;
  }
}

TEST(TintDetection, NoPixelInsideTheWindowGivesNeutralRefusal) {
  Rgb img(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) img.set(x, y, 10 + (x & 7), 12, 20);  // all below the low cut
  for (int mode = 0; mode < 4; ++mode) {
    const Verdict v = detect(img, mode);
    EXPECT_EQ(v.verdict, 0);
    EXPECT_EQ(v.g1, 1.0f);
    EXPECT_EQ(v.g2, 1.0f);
  }
}

TEST(TintDetection, LowEndSpikeOfOnePlaneIsRefusedInEveryMode) {
  // Red: 80 % of the pixels on its lowest occupied level (40), the rest spread up to 200; green
  // and blue spread evenly, so only red fails the end-spike test.
  Rgb img(50, 40);
  for (int i = 0; i < 50 * 40; ++i) {
    const int spread = 50 + (i * 37) % 151;
    img.set(i % 50, i / 50, i % 5 == 0 ? 41 + (i * 13) % 160 : 40, spread, 250 - spread);
  }
  for (int mode = 0; mode < 4; ++mode) {
    const Verdict v = detect(img, mode);
    EXPECT_EQ(v.verdict, 0) << mode;
    EXPECT_EQ(v.concentration, 0.0f) << mode;
    EXPECT_EQ(v.start, 0.0f) << mode;
    EXPECT_EQ(v.g0, 1.0f);
    EXPECT_EQ(v.g1, 1.0f);
    EXPECT_EQ(v.g2, 1.0f);
  }
}

TEST(TintDetection, ConservativeModeLeavesAPlaneZeroDominatedImageAlone) {
  // Red at least as large as green and blue in every pixel: every counted pixel lies in rows and
  // columns 0..50 of the ratio histogram, a share of 1 > 0.9999.
  const Rgb img = scene(64, 48, 1.0f, 0.7f, 0.5f, 4);
  for (size_t i = 0; i < img.px.size(); i += 3) {
    ASSERT_GE(img.px[i], img.px[i + 1]);
    ASSERT_GE(img.px[i], img.px[i + 2]);
  }
  const Verdict v = detect(img, 2);
  EXPECT_EQ(v.verdict, 0);
  EXPECT_EQ(v.g0, 1.0f);
  EXPECT_EQ(v.g1, 1.0f);
  EXPECT_EQ(v.g2, 1.0f);
  EXPECT_EQ(v.concentration, -7.0f);  // not written by the quadrant refusal
  EXPECT_EQ(v.start, -7.0f);
  // The other modes do see the cast.
  EXPECT_EQ(detect(img, 1).verdict, 1);
}

TEST(TintDetection, SurveyStartFollowsTheConcentration) {
  const Rgb img = scene(128, 96, 0.8f, 0.95f, 1.1f, 8);
  for (int mode = 0; mode < 3; ++mode) {
    const Verdict v = detect(img, mode);
    ASSERT_EQ(v.verdict, 1) << mode;
    EXPECT_GE(v.concentration, 0.1f - 1e-6f) << mode;
    EXPECT_LE(v.concentration, 0.9f + 1e-6f) << mode;
    if (mode == 2) {
      // 2.5 for a spread histogram down to 0.5 for a concentrated one.
      EXPECT_NEAR(v.start, 2.5f - 2.0f * (v.concentration - 0.1f) / 0.8f, 1e-5f);
    } else {
      EXPECT_EQ(v.start, 0.1f) << mode;
    }
  }
}

// 30 cast pixels (200, 100, 60) are the only ones inside the colour-ratio histogram's level
// window; they fall in cell (25, 15), far from the neutral line, so no survey step (which never
// spans the neutral line) is accepted. The mass sits at level 30 (the low cut itself, outside the
// window) and 5; 3500 pixels (245, 0, 0) keep the image red on average, beyond the peak's gains,
// and 300 pixels each of (0, `brightEnd`, 0) and (0, 0, `brightEnd`) give planes 1 and 2 their
// bright ends (outside the colour-ratio histogram, in the level histograms). With `brightEnd` 245
// all three planes share one clipped bright end (244): V = 0.
Rgb peakOnlyScene(int brightEnd) {
  Rgb img(100, 100);
  for (int i = 0; i < 100 * 100; ++i) {
    const int x = i % 100, y = i / 100;
    if (i < 30) {
      img.set(x, y, 200, 100, 60);
    } else if (i < 530) {
      img.set(x, y, 5, 5, 5);
    } else if (i < 4030) {
      img.set(x, y, 245, 0, 0);
    } else if (i < 4330) {
      img.set(x, y, 0, brightEnd, 0);
    } else if (i < 4630) {
      img.set(x, y, 0, 0, brightEnd);
    } else {
      img.set(x, y, 30, 30, 30);
    }
  }
  return img;
}

TEST(TintDetection, WithoutAnAcceptableStepThePeakCellsDecide) {
  // Whether the bright ends agree exactly (V = 0) or nearly (V = 244 / 235 - 1), no survey step
  // is that gentle, and the gains are step 0's: the peak cells' alone.
  for (const int brightEnd : {245, 236}) {
    const Rgb img = peakOnlyScene(brightEnd);
    // Step 0 surveys the 10 largest cells: the peak and cells within two steps of it. A wider
    // survey would come much closer to the centre.
    const Verdict v0 = detect(img, 0);
    ASSERT_EQ(v0.verdict, 1) << brightEnd;
    EXPECT_EQ(v0.g0, 1.0f) << brightEnd;
    const float row0 = 50.0f / v0.g1, column0 = 50.0f / v0.g2;  // gain = 1 / (cell / 50)
    EXPECT_NEAR(row0, roundf(row0), 1e-3f) << brightEnd;
    EXPECT_NEAR(column0, roundf(column0), 1e-3f) << brightEnd;
    EXPECT_LE(fabsf(roundf(row0) - 25.0f) + fabsf(roundf(column0) - 15.0f), 2.0f) << brightEnd;
    // Mode 1 takes the greatest row and column of the same ten cells.
    const Verdict v1 = detect(img, 1);
    ASSERT_EQ(v1.verdict, 1) << brightEnd;
    const float row1 = roundf(50.0f / v1.g1), column1 = roundf(50.0f / v1.g2);
    EXPECT_TRUE(row1 == 26.0f || row1 == 27.0f) << brightEnd << ": " << row1;
    EXPECT_TRUE(column1 == 16.0f || column1 == 17.0f) << brightEnd << ": " << column1;
  }
}

TEST(TintDetection, ACastIsTakenAwayAtMostToEvenMeansNeverPastThem) {
  // Seven pixels in ten a saturated colour, three a less saturated one of the other side, both
  // noisy: the saturated colour is the peak, and gains that neutralise it would carry a plane's
  // mean past plane 0's (the other pixels turning into the complement). Every mode still takes
  // the cast's way, but at most until the planes' means are even.
  auto twoColours = [](int r1, int g1, int b1, int r2, int g2, int b2) {
    Rgb img(160, 120);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-30, 30);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const bool first = (x * 7 + y * 3) % 100 < 70;
        auto c = [&](int a, int b) { return std::min(255, std::max(0, (first ? a : b) + noise(rng))); };
        img.set(x, y, c(r1, r2), c(g1, g2), c(b1, b2));
      }
    return img;
  };
  const struct {
    const char* what;
    Rgb img;
  } cases[] = {{"warm", twoColours(200, 150, 80, 80, 100, 130)}, {"blue", twoColours(60, 100, 190, 130, 120, 95)}};
  for (const auto& c : cases) {
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < c.img.px.size(); ++i) sum[i % 3] += c.img.px[i];
    for (int mode = 0; mode < 4; ++mode) {
      const Verdict v = detect(c.img, mode);
      ASSERT_EQ(v.verdict, 1) << c.what << " mode " << mode;
      const float gains[2] = {v.g1, v.g2};
      for (int k = 1; k < 3; ++k) {
        const double before = sum[0] - sum[k], after = sum[0] - gains[k - 1] * sum[k];
        EXPECT_GT((gains[k - 1] - 1.0f) * before, 0.0) << c.what << " mode " << mode << " plane " << k;
        EXPECT_GE(after * before, -1e-6 * before * before) << c.what << " mode " << mode << " plane " << k;
      }
    }
  }
}

TEST(TintDetection, ACastWhosePeakLiesOnTheOtherSideOfTheMeansIsKept) {
  // The astronaut photograph (warm on average: her orange suit) given a cool cast: red down,
  // blue up. Its neutrals (the white suit, the grey background) are the peak and ask for less
  // blue; the planes' means stay warm, so those gains move them away from even, crossing nothing.
  const lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto("astronaut.jpg");
  ASSERT_FALSE(photo.empty());
  Rgb img(photo.width, photo.height);
  for (size_t i = 0; i < img.px.size(); ++i) {
    const double f = i % 3 == 0 ? 0.85 : (i % 3 == 2 ? 1.12 : 1.0);
    img.px[i] = uint8_t(std::min(255.0, photo.pixels[i] * f));
  }
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < img.px.size(); ++i) sum[i % 3] += img.px[i];
  ASSERT_GT(sum[0], sum[1]);
  ASSERT_GT(sum[0], sum[2]);
  for (int mode : {0, 1}) {
    const Verdict v = detect(img, mode);
    ASSERT_EQ(v.verdict, 1) << mode;
    EXPECT_LT(v.g1, 0.95f) << mode;
    EXPECT_LT(v.g2, 0.95f) << mode;
  }
}

// The four modes at once give each mode exactly what TintCore8 gives it, on images that reach
// every way out of the detector: casts measured, the end-spike, light-source and empty-window
// refusals of every mode, and the conservative mode's quadrant refusal (which writes neither
// the concentration nor the survey start).
TEST(TintDetection, AllModesAtOnceMatchEachModeAlone) {
  auto grey = [] {
    Rgb img(40, 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) img.set(x, y, 120, 120, 120);
    return img;
  };
  auto clippedBlue = [] {
    Rgb img = scene(64, 64, 0.8f, 0.8f, 1.0f, 3);
    for (int i = 0; i < 64 * 64; ++i) {
      img.px[i * 3 + 0] = std::min<uint8_t>(img.px[i * 3 + 0], 200);
      img.px[i * 3 + 1] = std::min<uint8_t>(img.px[i * 3 + 1], 200);
    }
    for (int x = 0; x < 64; ++x) img.px[(size_t(10) * 64 + x) * 3 + 2] = 255;
    return img;
  };
  auto dark = [] {
    Rgb img(32, 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) img.set(x, y, 10 + (x & 7), 12, 20);
    return img;
  };
  auto lowSpike = [] {
    Rgb img(50, 40);
    for (int i = 0; i < 50 * 40; ++i) {
      const int spread = 50 + (i * 37) % 151;
      img.set(i % 50, i / 50, i % 5 == 0 ? 41 + (i * 13) % 160 : 40, spread, 250 - spread);
    }
    return img;
  };
  const struct {
    const char* what;
    Rgb img;
  } cases[] = {{"blue cast", scene(160, 120, 0.85f, 0.95f, 1.15f, 1)},
               {"red cast", scene(150, 110, 1.2f, 1.0f, 0.8f, 2)},
               {"weak cast", scene(128, 96, 0.8f, 0.95f, 1.1f, 8)},
               {"plane 0 dominates", scene(64, 48, 1.0f, 0.7f, 0.5f, 4)},
               {"uniform grey", grey()},
               {"clipped brightest plane", clippedBlue()},
               {"nothing in the window", dark()},
               {"low-end spike", lowSpike()}};
  for (const auto& c : cases) {
    float concentration[4], start[4], gains[4][3];
    int verdicts[4];
    std::fill(concentration, concentration + 4, -7.0f);
    std::fill(start, start + 4, -7.0f);
    std::fill(&gains[0][0], &gains[0][0] + 12, -7.0f);
    std::fill(verdicts, verdicts + 4, -1);
    TintCore8Modes(c.img.px.data(), c.img.px.data() + 1, c.img.px.data() + 2, c.img.h, c.img.w, c.img.w * 3, 3,
                   10, 0, concentration, start, gains, verdicts);
    int computed = 0;
    for (int mode = 0; mode < 4; ++mode) {
      const Verdict v = detect(c.img, mode);
      computed += v.verdict;
      EXPECT_EQ(verdicts[mode], v.verdict) << c.what << " mode " << mode;
      const float alone[5] = {v.concentration, v.start, v.g0, v.g1, v.g2};
      const float together[5] = {concentration[mode], start[mode], gains[mode][0], gains[mode][1], gains[mode][2]};
      EXPECT_EQ(memcmp(alone, together, sizeof alone), 0) << c.what << " mode " << mode;
    }
    if (std::string(c.what).find("cast") != std::string::npos) EXPECT_EQ(computed, 4) << c.what;
  }
}

TEST(TintDetection, DeltaIsModularAndReversible) {
  uint8_t a[6] = {5, 100, 255, 0, 9, 10};
  ApplyDeltaToImage(a, a + 1, a + 2, 2, 1, 3, 3, -10, 8);
  EXPECT_EQ(a[0], 251);
  EXPECT_EQ(a[1], 90);
  EXPECT_EQ(a[2], 245);
  EXPECT_EQ(a[3], 246);
  ApplyDeltaToImage(a, a + 1, a + 2, 2, 1, 3, 3, 10, 8);
  const uint8_t back[6] = {5, 100, 255, 0, 9, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], back[i]);

  uint16_t w[3] = {3, 65535, 100};
  ApplyDeltaToImage(w, w + 1, w + 2, 1, 1, 3, 3, 5, 16);
  EXPECT_EQ(w[0], 8);
  EXPECT_EQ(w[1], 4);
  float f[3] = {1.5f, 0.0f, -2.0f};
  ApplyDeltaToImage(f, f + 1, f + 2, 1, 1, 3, 3, 2, 32);
  EXPECT_EQ(f[0], 3.5f);
  // Other widths and empty sizes change nothing.
  ApplyDeltaToImage(a, a + 1, a + 2, 2, 1, 3, 3, 1, 12);
  ApplyDeltaToImage(a, a + 1, a + 2, 0, 1, 3, 3, 1, 8);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], back[i]);
}

}  // namespace
