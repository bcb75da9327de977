#include "range/V8Measures.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

TEST(V8Measures, ThresholdsOfSingleBin) {
  float h[256] = {};
  h[200] = 1000.0f;
  int upper = -1, lower = -1;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, 0.01f, h, &upper, &lower);
  EXPECT_EQ(upper, 200);
  EXPECT_EQ(lower, 200);
}

TEST(V8Measures, ThresholdsOfEmptyHistogram) {
  float h[256] = {};
  int upper = -1, lower = -1;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, 0.01f, h, &upper, &lower);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(lower, 255);
  EXPECT_EQ(f_calc_hist_cofm_i(h), 1);
}

TEST(V8Measures, ThresholdsWalkUntilLimit) {
  // 10,000 samples, one in every bin but bin 100: base = 1 (never exceeded by those bins) and
  // limit = min(5000, 1^1.2): the running sum passes it at the second bin from either end.
  float h[256];
  for (int i = 0; i < 256; ++i) h[i] = 1.0f;
  h[100] = 9745.0f;
  int upper = 0, lower = 0;
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_PERCENT, 0.01f, h, &upper, &lower);
  EXPECT_EQ(upper, 254);
  EXPECT_EQ(lower, 1);
  // As a count: base 20,000 is above every bin and the walk ends on the running sum.
  s_hist_thrs_uppr_lowr_i(NUMBERFAILURE_COUNT, 20000.0f, h, &upper, &lower);
  EXPECT_EQ(upper, 100);
  EXPECT_EQ(lower, 100);
}

TEST(V8Measures, CentreOfMass) {
  float h[256] = {};
  h[0] = 5;
  EXPECT_EQ(f_calc_hist_cofm_i(h), 0);
  h[0] = 0;
  h[10] = 1;
  h[20] = 1;
  EXPECT_EQ(f_calc_hist_cofm_i(h), 15);
}

TEST(V8Measures, HistogramConvolutionEdges) {
  float k[201];
  s_make_symm_hann_filt_1a(9, k + 100, 201);
  float h[256] = {};
  h[0] = 1000.0f;
  s_symm_conv_hist_1a(h, k + 100, 9);
  EXPECT_NEAR(h[0], 200.0f, 1e-3);
  EXPECT_NEAR(h[1], 180.9017f, 1e-3);
  EXPECT_NEAR(h[2], 130.9017f, 1e-3);
  EXPECT_NEAR(h[3], 69.09832f, 1e-3);
  EXPECT_NEAR(h[4], 19.09832f, 1e-3);
  EXPECT_EQ(h[5], 0.0f);
  float g[256];
  for (int i = 0; i < 256; ++i) g[i] = static_cast<float>(i);
  const float one = 3.0f;
  s_symm_conv_hist_1a(g, &one, 1);
  EXPECT_EQ(g[7], 21.0f);
}

TEST(V8Measures, CurveConvolutionKeepsConstant) {
  float k[201];
  s_make_symm_hann_filt_1a(9, k + 100, 201);
  float c[256];
  for (float& v : c) v = 42.0f;
  s_symm_conv_curv_1a(c, k + 100, 9);
  EXPECT_NEAR(c[0], 42.0f, 1e-4);
  EXPECT_NEAR(c[255], 42.0f, 1e-4);
  uint16_t u[256];
  for (uint16_t& v : u) v = 42;
  s_symm_conv_curv_ia(u, k + 100, 9);
  EXPECT_GE(u[0], 41);
  EXPECT_LE(u[0], 42);
}

TEST(V8Measures, HistogramBuildersCountTheirSamples) {
  // 4 x 4 image; red = x * 10, green = y * 10, blue = 5.
  std::vector<uint8_t> px(4 * 4 * 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      px[(y * 4 + x) * 3] = static_cast<uint8_t>(x * 10);
      px[(y * 4 + x) * 3 + 1] = static_cast<uint8_t>(y * 10);
      px[(y * 4 + x) * 3 + 2] = 5;
    }
  LumivoImageData v{0, 3, 4, 4, 12, 3, px.data(), px.data() + 1, px.data() + 2};
  float h[256];
  s_make_rgb__hist_1a(&v, 0, 4, 0, 4, h);
  EXPECT_EQ(h[5], 4.0f);   // 4 sampled pixels
  EXPECT_EQ(h[0], 4.0f);   // red 0 twice (x = 0), green 0 twice (y = 0)
  s_make_rgb__hist_full_1a(&v, 0, 4, 0, 4, h);
  EXPECT_EQ(h[5], 16.0f);
  s_make_red__hist_1a(&v, 1, 3, 0, 4, h);
  EXPECT_EQ(h[10], 4.0f);
  EXPECT_EQ(h[20], 4.0f);
  s_make_strn_hist_1a(&v, 0, 4, 0, 4, h);
  EXPECT_EQ(h[30], 7.0f);
  s_make_rgb__hist_1a(&v, 3, 3, 0, 4, h);
  for (float f : h) EXPECT_EQ(f, 0.0f);
}

// The sampled histogram against single-precision additions of one, pixel by pixel: boxes of odd
// and even sizes and offsets, interleaved and planar views, random samples, and one bin taking
// more than 2^24 ones (where such a count stops growing).
TEST(V8Measures, SampledHistogramMatchesOneByOneAdditions) {
  auto reference = [](const LumivoImageData* view, int x0, int x1, int y0, int y1, float* hist) {
    memset(hist, 0, 256 * sizeof(float));
    for (int y = y0; y < y1; y += 2) {
      for (int x = x0; x < x1; x += 2) {
        const size_t o = static_cast<size_t>(y) * view->rowStride + static_cast<size_t>(x) * view->pixelStride;
        hist[view->redPlane[o]] += 1.0f;
        hist[view->greenPlane[o]] += 1.0f;
        hist[view->bluePlane[o]] += 1.0f;
      }
    }
  };
  uint32_t seed = 5;
  std::vector<uint8_t> px(67 * 41 * 4 + 64);
  for (uint8_t& v : px) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24) / ((seed & 0x300) != 0 ? 1 : 16);  // some levels crowded
  }
  struct Box { int x0, x1, y0, y1; };
  const Box boxes[] = {{0, 67, 0, 41}, {1, 66, 1, 40}, {3, 4, 2, 3}, {5, 5, 0, 41}, {0, 67, 7, 7},
                       {2, 9, 0, 41}, {0, 1, 0, 1}, {10, 41, 13, 38}};
  for (int layout = 0; layout < 3; ++layout) {
    LumivoImageData v{};
    v.width = 67;
    v.height = 41;
    if (layout == 0) {  // BGR
      v.pixelStride = 3;
      v.rowStride = 67 * 3 + 5;
      v.bluePlane = px.data();
      v.greenPlane = px.data() + 1;
      v.redPlane = px.data() + 2;
    } else if (layout == 1) {  // RGBA
      v.pixelStride = 4;
      v.rowStride = 67 * 4;
      v.redPlane = px.data();
      v.greenPlane = px.data() + 1;
      v.bluePlane = px.data() + 2;
    } else {  // planes
      v.pixelStride = 1;
      v.rowStride = 67;
      v.redPlane = px.data();
      v.greenPlane = px.data() + 67 * 41;
      v.bluePlane = px.data() + 2 * 67 * 41;
    }
    for (const Box& b : boxes) {
      float expected[256], got[256];
      reference(&v, b.x0, b.x1, b.y0, b.y1, expected);
      s_make_rgb__hist_1a(&v, b.x0, b.x1, b.y0, b.y1, got);
      EXPECT_EQ(memcmp(expected, got, sizeof(got)), 0) << layout << " " << b.x0 << ".." << b.x1 << " " << b.y0;
    }
  }
  // Every pixel of a 6000 x 6000 view is one byte (no strides): 3 x 3000 x 3000 ones in bin 7,
  // beyond 2^24.
  uint8_t one = 7;
  LumivoImageData flat{0, 3, 6000, 6000, 0, 0, &one, &one, &one};
  float expected[256], got[256];
  reference(&flat, 0, 6000, 0, 6000, expected);
  s_make_rgb__hist_1a(&flat, 0, 6000, 0, 6000, got);
  EXPECT_EQ(expected[7], 16777216.0f);
  EXPECT_EQ(memcmp(expected, got, sizeof(got)), 0);
}

TEST(V8Measures, FaceColourWindow) {
  uint8_t px[9] = {100, 50, 40, 104, 60, 30, 200, 0, 0};
  LumivoImageData v{0, 3, 3, 1, 9, 3, px, px + 1, px + 2};
  colr c = f_calc_meas_face_rgb__u(&v, 0, 3, 0, 1, 102, 5);
  EXPECT_EQ(c.red, 102);
  EXPECT_EQ(c.green, 55);
  EXPECT_EQ(c.blue, 35);
  colr none = f_calc_meas_face_rgb__u(&v, 0, 3, 0, 1, 20, 5);
  EXPECT_EQ(none.red, 20);
  EXPECT_EQ(none.green, 0);
  EXPECT_EQ(none.blue, 0);
}

TEST(V8Measures, SkinGroupAndNearestPoint) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  auto group = [&](colr c) {
    return f_find_race_s(c, d.locus2Green, d.locus2Blue, d.locus1Green, d.locus1Blue,
                         d.locus0Green, d.locus0Blue);
  };
  for (int r : {60, 128, 200}) {
    EXPECT_EQ(group(colr{r, d.locus0Green[r], d.locus0Blue[r]}), 0) << r;
    EXPECT_EQ(group(colr{r, d.locus1Green[r], d.locus1Blue[r]}), 1) << r;
    EXPECT_EQ(group(colr{r, d.locus2Green[r], d.locus2Blue[r]}), 2) << r;
  }
  // Equal distance to loci 2 and 1 gives 2; to loci 0 and the nearest other, not 0.
  uint16_t g[256], b[256];
  for (int i = 0; i < 256; ++i) g[i] = b[i] = 0;
  EXPECT_EQ(f_find_race_s(colr{10, 0, 0}, g, b, g, b, g, b), 2);
  colr p = f_find_minm_errr_face_rgb__u(colr{150, d.locus1Green[150], d.locus1Blue[150]},
                                        d.locus1Green, d.locus1Blue);
  EXPECT_EQ(p.red, 150);
  EXPECT_EQ(p.green, d.locus1Green[150]);
}

TEST(V8Measures, WeightedMeanAndAutoStrength) {
  float v[2] = {2, 2};
  EXPECT_FLOAT_EQ(CalcWeightedAvg(v, 2), 1.5f);
  EXPECT_TRUE(isnan(CalcWeightedAvg(v, 0)));
  float h[256] = {};
  h[99] = 100;  // 1-based mean 100
  uint16_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint16_t>(i < 200 ? i + 100 : 255);
  // The curve moves the mean by 100: reaching 153 takes 53 % of it.
  EXPECT_NEAR(s_find_auto_strn(h, curve, 100.0f), 53.0f, 1e-3);
  EXPECT_EQ(s_find_auto_strn(h, curve, 40.0f), 40.0f);
  uint16_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint16_t>(i);
  EXPECT_EQ(s_find_auto_strn(h, identity, 70.0f), 70.0f);  // no shift: the limit
}
