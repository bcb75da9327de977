// The wide (AVX-512) tint row of the apply's curve path against its AVX2 and scalar forms: the
// complete apply gives the same bytes with each, for every 8-bit colour, with gains that push
// bright colours over full scale (the highlight compression) and gains that pull them in.
#include <gtest/gtest.h>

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

}  // namespace

TEST(WideTintRow, EveryColourGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  // Every colour once, 4096 x 4096 pixels of three bytes (blue, green, red: the layout the
  // server hands over), and a view one pixel narrower, so that rows end on tails of 15 pixels.
  const int side = 4096;
  Image8 all(side, side, 3);
  for (size_t i = 0; i < size_t{1} << 24; ++i)
    for (int k = 0; k < 3; ++k) all.px[i * 3 + k] = static_cast<uint8_t>(i >> (16 - 8 * k));
  Image8 small(64, 64, 3);
  for (size_t i = 0; i < small.px.size(); ++i) small.px[i] = static_cast<uint8_t>(i * 37 + i / 7);
  LumivoImageTransfer sv = small.View(true);
  LVIMAGEPARAM* block = MakeBlock(&sv);
  ASSERT_NE(block, nullptr);
  // Strong and mild casts in each tint mode's gains; no dynamic range, vibrancy or contrast, so
  // that the tint reaches the tone curve alone.
  // The third set gives whole-number gains in thousandths (1300, 1000, 700), whose products with
  // many samples are whole numbers: the truncation of an exact quotient.
  const float gains[3][3] = {{0.6f, 1.0f, 1.7f}, {1.05f, 0.97f, 1.0f}, {1.3f, 1.0f, 0.7f}};
  for (int g = 0; g < 3; ++g)
    for (int width : {side, side - 1}) {
      for (int c = 0; c < 3; ++c) block->tintGain[1][c] = gains[g][c];
      block->tintDetected[1] = 1;
      ApplySettings s;
      s.tintOn = 1;
      s.tintMode = 1;
      s.tintScale = g == 2 ? 1.0f : 0.9f;
      s.strength = 60;
      s.biasCurve = BIAS_NONE;
      std::vector<uint8_t> out[3];
      for (int form = 0; form < 3; ++form) {
        if (form == 0 && !CoreWideVectorPathAvailable()) continue;
        SetCoreVectorPathEnabled(form != 2);
        SetCoreWideVectorPathEnabled(form == 0);
        Image8 im = all;
        LumivoImageTransfer t = im.View(true);
        t.width = width;
        ASSERT_EQ(RunApply(&t, block, s, 1), 0);
        out[form] = std::move(im.px);
      }
      SetCoreVectorPathEnabled(true);
      SetCoreWideVectorPathEnabled(true);
      EXPECT_NE(out[2], all.px) << "gains " << g << " changed nothing";
      if (CoreWideVectorPathAvailable()) {
        EXPECT_TRUE(out[0] == out[2]) << "wide, gains " << g << " width " << width;
      }
      EXPECT_TRUE(out[1] == out[2]) << "avx2, gains " << g << " width " << width;
    }
  FreeImageParam(block);
}
