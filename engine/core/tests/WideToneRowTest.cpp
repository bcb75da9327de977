// The wide (AVX-512) tone row of the apply, which takes the tone curve and the exposure rescale
// from the pixels in one pass, against the AVX2 and the scalar forms: the complete apply gives
// the same bytes with each, on the levels and the curve paths, the blended and the first curve,
// at widths that leave tails of every length, 3- and 4-byte pixels, one and four threads.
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

// Smooth random colour with sharp spots, some greys and blacks: every branch of the tone steps.
Image8 Picture(int w, int h, int step, unsigned seed) {
  Image8 im(w, h, step);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &im.px[(static_cast<size_t>(y) * w + x) * step];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((x * (3 + c) + y * (5 - c)) * 255 / (w + h + 1) + rng() % 40);
      if (rng() % 9 == 0) p[rng() % 3] = static_cast<uint8_t>(rng());
      if (rng() % 13 == 0) p[0] = p[1] = p[2] = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
      if (step == 4) p[3] = static_cast<uint8_t>(x * 7 + y);
    }
  return im;
}

}  // namespace

TEST(WideToneRow, ApplyGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  for (int step : {3, 4})
    for (int W : {15, 16, 17, 47, 203}) {
      const int H = 37;
      Image8 base = Picture(W, H, step, 5u * W + step);
      Image8 analysis = base;
      LumivoImageTransfer av = analysis.View(step == 4);
      SetCoreVectorPathEnabled(false);
      LVIMAGEPARAM* block = MakeBlock(&av);
      ASSERT_NE(block, nullptr);
      SetCoreVectorPathEnabled(true);
      // Levels path or curve path; blended curves (contrast with its cache) or the first curve;
      // with and without tint, dynamic range and highlight preservation; no bias curve.
      for (int variant = 0; variant < 6; ++variant) {
        ApplySettings s;
        s.strength = 50 + 7 * variant;
        s.vibrancyOn = 1;
        s.vibrancyLevel = variant % 2 ? 30 : 0;
        s.tintOn = variant % 3 != 2;
        s.tintScale = 0.8f;
        s.dynamicRangeOn = variant != 4;
        s.contrastOn = variant < 4;
        s.contrastAmount = 0.25f;
        s.contrastMode = variant % 2 ? HIGH_DEFINITION : HIGH_CONTRAST;
        s.highlightOn = variant == 5;
        s.highlightAmount = 40;
        s.biasCurve = BIAS_NONE;
        for (int threads : {1, 4}) {
          std::vector<uint8_t> out[3] = {base.px, base.px, base.px};
          for (int form = 0; form < 3; ++form) {
            if (form == 0 && !CoreWideVectorPathAvailable()) continue;
            SetCoreVectorPathEnabled(form != 2);
            SetCoreWideVectorPathEnabled(form == 0);
            Image8 im = base;
            LumivoImageTransfer t = im.View(step == 4);
            ASSERT_EQ(RunApply(&t, block, s, threads), 0);
            out[form] = im.px;
          }
          SetCoreVectorPathEnabled(true);
          SetCoreWideVectorPathEnabled(true);
          EXPECT_NE(out[2], base.px) << "variant " << variant << " changed nothing";
          if (CoreWideVectorPathAvailable()) {
            EXPECT_TRUE(out[0] == out[2]) << "wide, step " << step << " width " << W << " variant " << variant
                                          << " threads " << threads;
          }
          EXPECT_TRUE(out[1] == out[2]) << "avx2, step " << step << " width " << W << " variant " << variant
                                        << " threads " << threads;
        }
      }
      FreeImageParam(block);
    }
}
