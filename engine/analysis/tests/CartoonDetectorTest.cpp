/*
 * Checks the clip-art detector stage by stage on small synthetic inputs whose results can be
 * worked out by hand. Gradient codes come first, then the descriptors they fill in an LVIMAGEPARAM
 * block, then the model record gCDModel and the libsvm model built from it. The last tests cover
 * the threshold and verdict, feature scaling and the dark or bright reading of a level histogram.
 * The tests share no changing state: each one that needs a block allocates its own.
 */
#include "analysis/CartoonDetector.h"

#include <gtest/gtest.h>
#include <libsvm/svm.h>
#include <math.h>
#include <string.h>

#include <array>
#include <memory>
#include <vector>

namespace {

// A failed ASSERT returns from the test at once, so the block is freed by its owner and not by a
// call at the end.
struct BlockDeleter {
  void operator()(LVIMAGEPARAM* b) const { FreeImageParam(b); }
};
using Block = std::unique_ptr<LVIMAGEPARAM, BlockDeleter>;

TEST(CartoonDetector, DirectionCodes) {
  struct Case {
    int gx, gy, code;
  };
  // The pairs sit on and beside the octant borders to fix which side owns each one. For example
  // (5, 5) still has code 0 while (3, 5) has 1, and (5, 0) belongs to 7, not 0. A zero gradient
  // shares code 4 with (-5, -3).
  const Case cases[] = {{5, 3, 0}, {5, 5, 0}, {3, 5, 1}, {0, 5, 2}, {-3, 5, 2}, {-5, 5, 3},
                        {-5, 3, 3}, {0, 0, 4}, {-5, -3, 4}, {-5, -5, 4}, {-3, -5, 5},
                        {0, -5, 5}, {3, -5, 6}, {5, -5, 7}, {5, 0, 7}, {255, 0, 7}};
  for (const Case& c : cases) EXPECT_EQ(CartoonDirectionCode(c.gx, c.gy), c.code) << c.gx << "," << c.gy;
}

TEST(CartoonDetector, UniformImageFillsTheFlatSlotOnly) {
  const int w = 16, h = 10, stride = 48;
  std::vector<uint8_t> px(stride * h, 90);
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  calcGradientDescriptors(block.get(), px.data(), h, w, stride);
  // The range also takes in slots 87 and 88, the mean and deviation of the magnitude, which must
  // be 0 without any edge.
  for (int k = 47; k <= 88; ++k) EXPECT_EQ(block->cartoonDescriptor[k], k == 68 ? 1.0 : 0.0) << k;
}

TEST(CartoonDetector, VerticalEdgeLandsInTheStrongRightwardSlot) {
  // A row holds 60 bytes of pixels in a stride of 64, so stepping by the width instead of the
  // stride would shear the edge.
  const int w = 20, h = 8, stride = 64;  // padded rows
  std::vector<uint8_t> px(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 10; x < w; ++x) px[y * stride + 3 * x + (x % 3)] = 255;  // any channel order
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  calcGradientDescriptors(block.get(), px.data(), h, w, stride);
  const double N = w * h;
  // The step between columns 9 and 10 marks one column on each side: 16 of 160 pixels, a share of
  // 0.1. The other 0.9 stays in the flat slot 68.
  EXPECT_DOUBLE_EQ(block->cartoonDescriptor[85], 2 * h / N);  // code 7, bin 3
  EXPECT_DOUBLE_EQ(block->cartoonDescriptor[68], (w - 2) * h / N);
  // The step of 255 counts as a magnitude of 99, so the mean is 16 * 99 / 160 = 9.9 before the
  // division by 255.
  EXPECT_NEAR(block->cartoonDescriptor[87], 2 * h * 99.0 / (N * 255.0), 1e-9);
  // Sample deviation of 2h values of 99 among N.
  const double mean = 2 * h * 99.0 / N;
  const double var = (2 * h * (99.0 - mean) * (99.0 - mean) + (N - 2 * h) * mean * mean) / (N - 1);
  EXPECT_NEAR(block->cartoonDescriptor[88], sqrt(var) / 255.0, 1e-6);
}

TEST(CartoonDetector, ModelHeaderKeepsItsFixedValues) {
  EXPECT_EQ(gCDModel.gamma, 0.5f);
  // Comparing the bits pins rho exactly, with no decimal literal to round.
  uint32_t bits;
  memcpy(&bits, &gCDModel.rho, 4);
  EXPECT_EQ(bits, 0xBE71E471u);
  EXPECT_EQ(gCDModel.l, 1320);
  EXPECT_EQ(gCDModel.nPositive, 624);
  EXPECT_EQ(gCDModel.nNegative, 696);
  EXPECT_EQ(gCDModel.lower, -1.0f);
  EXPECT_EQ(gCDModel.upper, 1.0f);
  int32_t features[kCartoonFeatureCount];
  CartoonFeatureNumbers(features);
  EXPECT_EQ(features[0], 1);
  // The feature numbers have gaps: 48 is left out between positions 31 and 32.
  EXPECT_EQ(features[31], 47);
  EXPECT_EQ(features[32], 49);
  EXPECT_EQ(features[58], 90);
  for (int i = 0; i < kCartoonFeatureCount; ++i) EXPECT_EQ(gCDModel.features[i], features[i]);
  EXPECT_EQ(gCDModel.ranges[1][1], 0.99285f);
  EXPECT_EQ(gCDModel.ranges[58][0], 0.34933f);
  EXPECT_EQ(gCDModel.ranges[58][1], 99.99894f);
  for (int i = 0; i < gCDModel.l; ++i) {
    ASSERT_GE(gCDModel.vectors[i].coefficient, -2.0f);
    ASSERT_LE(gCDModel.vectors[i].coefficient, 2.0f);
    // Class +1 vectors come first.
    if (gCDModel.vectors[i].coefficient != 0.0f) {
      // The sign must change exactly at nPositive: vector 623 may not be negative, nor vector 624
      // positive. Zero coefficients have no sign to check.
      EXPECT_EQ(gCDModel.vectors[i].coefficient > 0.0f, i < gCDModel.nPositive) << i;
    }
  }
}

TEST(CartoonDetector, CreatedModelMatchesTheRecord) {
  svm_model* model = create_model(&gCDModel);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(svm_get_svm_type(model), C_SVC);
  EXPECT_EQ(model->param.kernel_type, RBF);
  EXPECT_EQ(svm_get_nr_class(model), 2);
  EXPECT_EQ(svm_get_nr_sv(model), 1320);
  EXPECT_EQ(model->label[0], 1);
  EXPECT_EQ(model->label[1], -1);
  EXPECT_EQ(model->nSV[0], 624);
  EXPECT_EQ(model->SV[5][58].index, 90);
  // libsvm reads a sparse vector up to index -1, so this node must follow the 59 features.
  EXPECT_EQ(model->SV[5][59].index, -1);
  EXPECT_FLOAT_EQ(float(model->sv_coef[0][7]), gCDModel.vectors[7].coefficient);
  // Takes the pointer's address because libsvm also clears it.
  svm_free_and_destroy_model(&model);
  EXPECT_EQ(model, nullptr);
}

TEST(CartoonDetector, SensitivityMovesTheThreshold) {
  Block block(NewImageParam());
  ASSERT_TRUE(block);
  for (int k = 0; k < 90; ++k) block->cartoonDescriptor[k] = 0.01 * (k % 7);
  struct Case {
    int sensitivity;
    double threshold;
  };
  // A higher sensitivity raises the threshold, so fewer scores pass. A straight line from -8 to 6
  // would give -1 in the middle, but 0 must give rho itself.
  const Case cases[] = {{100, 6.0}, {-100, -8.0}, {0, double(gCDModel.rho)}};
  for (const Case& c : cases) {
    const bool clipArt = isCartoon(block.get(), c.sensitivity);
    EXPECT_FLOAT_EQ(float(block->cartoonThreshold), float(c.threshold));
    // The verdict is exactly "score above threshold".
    EXPECT_EQ(clipArt, block->cartoonScore > block->cartoonThreshold);
    EXPECT_EQ(block->cartoonFlag, clipArt ? 1 : 0);
  }
  EXPECT_EQ(getCdDescriptor(block.get(), 3), block->cartoonDescriptor[3]);
  // Valid indices are 0 to 89; one step outside at either end reads as 0.
  EXPECT_EQ(getCdDescriptor(block.get(), 90), 0.0);
  EXPECT_EQ(getCdDescriptor(block.get(), -1), 0.0);
}

TEST(CartoonDetector, ScalingHitsTheBoundsExactly) {
  EXPECT_EQ(CartoonScaleFeature(0.0, 0.0f, 0.99285f, -1.0f, 1.0f), -1.0);
  // The value is widened from the same float as the bound; the double 0.99285 differs slightly and
  // could miss 1.0.
  EXPECT_EQ(CartoonScaleFeature(double(0.99285f), 0.0f, 0.99285f, -1.0f, 1.0f), 1.0);
  EXPECT_DOUBLE_EQ(CartoonScaleFeature(0.5, 0.0f, 1.0f, -1.0f, 1.0f), 0.0);
  EXPECT_DOUBLE_EQ(CartoonScaleFeature(2.0, 0.0f, 1.0f, -1.0f, 1.0f), 3.0);  // not limited
}

// Adds up triangular peaks, clipped to 0..255. With {200, 100} and width 20, level 200 gets 2100
// and levels 180 and 220 get 100.
std::vector<uint64_t> peaks(std::initializer_list<std::pair<int, int>> centreAndHeight, int width) {
  std::vector<uint64_t> h(256, 0);
  for (const auto& p : centreAndHeight)
    for (int k = std::max(0, p.first - width); k <= std::min(255, p.first + width); ++k)
      h[k] += uint64_t(p.second * (width + 1 - std::abs(k - p.first)));
  return h;
}

// Both end levels are included, and overlapping plateaus add up.
std::vector<uint64_t> plateaus(std::initializer_list<std::array<int, 3>> firstLastHeight) {
  std::vector<uint64_t> h(256, 0);
  for (const auto& p : firstLastHeight)
    for (int k = p[0]; k <= p[1]; ++k) h[k] += uint64_t(p[2]);
  return h;
}

TEST(CartoonDetector, HistogramModes) {
  struct Case {
    const char* what;
    std::vector<uint64_t> histogram;
    int dark;
    double weight;
  };
  const Case cases[] = {
      {"empty", std::vector<uint64_t>(256, 0), 1, 1.0},
      {"broad bright", peaks({{200, 100}}, 20), 0, 1.0},
      {"broad dark", peaks({{100, 100}}, 20), 1, 1.0},
      {"lower dark then higher bright", peaks({{60, 50}, {210, 100}}, 10), 0, 1.0},
      {"two dark", peaks({{40, 100}, {120, 50}}, 10), 1, 0.5},
      {"two bright", peaks({{190, 100}, {240, 50}}, 5), 0, 0.5},
      // A higher dark peak and a broad, lower bright one: the bright one is not heavier.
      {"dark dominates", peaks({{60, 100}, {220, 60}}, 10), 1, 0.5},
      // A higher but narrow dark peak (one level, a 15-bin plateau after smoothing, window sum
      // 1600) and a lower broad bright plateau (window sum 1970 > 21 x 150 / 2): bright wins.
      {"broad heavy bright beats a higher dark", plateaus({{60, 60, 3000}, {180, 240, 150}}), 0,
       0.5},
      {"peak at 178 is dark", peaks({{178, 100}}, 10), 1, 1.0},
      {"peak at 179 is bright", peaks({{179, 100}}, 10), 0, 1.0},
  };
  for (const Case& c : cases) {
    // Neither start value is a valid answer, so an output left unwritten fails the case.
    int dark = -1;
    double weight = -1.0;
    EXPECT_TRUE(getHistogramMode(c.histogram.data(), &dark, &weight));
    EXPECT_EQ(dark, c.dark) << c.what;
    EXPECT_EQ(weight, c.weight) << c.what;
  }
}

TEST(CartoonDetector, FullModeAndWindowSums) {
  // With ones everywhere, a sum is simply the number of bins counted.
  std::vector<double> v(256, 1.0);
  EXPECT_EQ(integrateHist(v.data(), 100, 14), 15.0);  // centre twice, 7 below, 6 above
  EXPECT_EQ(integrateHist(v.data(), 100, 15), 15.0);
  EXPECT_EQ(integrateHist(v.data(), 0, 14), 8.0);     // 0..6 plus the centre again
  EXPECT_EQ(integrateHist(v.data(), 100, 1), 1.0);
  // A broad peak at a heavier than the narrow one at b.
  std::vector<double> sm(256, 0.0);
  for (int k = 180; k < 220; ++k) sm[k] = 10.0;
  sm[60] = 30.0;
  // The peak at 60 is three times as high, so height alone would give the opposite answer in both
  // calls.
  EXPECT_TRUE(is_full_mode(sm.data(), 200, 60));
  EXPECT_FALSE(is_full_mode(sm.data(), 60, 200));
}

}  // namespace
