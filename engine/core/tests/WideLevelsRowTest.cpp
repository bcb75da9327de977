// The wide (AVX-512) levels row of the apply's first colour stage without tint against its AVX2
// and scalar forms: the same pixels and the same plane for every sample value, in place (where the
// wide row runs) and from interleaved pixels into planes (as the analysis's calibration pass runs
// it, on the AVX2 row), at widths that leave tails of every length, for levels factors from a
// mild stretch to the steepest one the arithmetic forms take.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/CoreApply.h"
#include "range/VectorPath.h"

namespace {

struct FormGuard {
  ~FormGuard() {
    SetCoreVectorPathEnabled(true);
    SetCoreWideVectorPathEnabled(true);
  }
};

struct Output {
  std::vector<uint8_t> pixels;
  std::vector<int16_t> plane;
};

// The levels table as the apply makes it for an offset and a factor (1000-based).
void MakeLevels(int32_t offset, int64_t D, int16_t levels[256]) {
  for (int i = 0; i < 256; ++i) {
    const int64_t x = static_cast<int64_t>(i - offset) * D;
    levels[i] = static_cast<int16_t>(x <= -1000 ? 0 : (x > 255999 ? 255 : x / 1000));
  }
}

// One band of H rows of width W from `src` (interleaved, `srcStep` bytes a pixel, blue first unless
// `redFirst`) into planes (toPlanes) or in place.
Output RunLevels(const std::vector<uint8_t>& src, int W, int H, int srcStep, bool toPlanes, int32_t black, int32_t D,
                 bool redFirst = false) {
  Output out;
  std::vector<uint8_t> in = src;
  const int P = (W + 3) & ~3;
  out.plane.assign(static_cast<size_t>(P) * H, 0);
  out.pixels = toPlanes ? std::vector<uint8_t>(static_cast<size_t>(W) * H * 3, 0) : in;
  int16_t levels[256];
  MakeLevels(black, D, levels);
  ApplyLevelsBand b{};
  b.srcR = in.data() + (redFirst ? 0 : 2);
  b.srcG = in.data() + 1;
  b.srcB = in.data() + (redFirst ? 2 : 0);
  b.srcStep = srcStep;
  b.srcStride = W * srcStep;
  if (toPlanes) {
    const size_t n = static_cast<size_t>(W) * H;
    b.dstR = out.pixels.data();
    b.dstG = out.pixels.data() + n;
    b.dstB = out.pixels.data() + 2 * n;
    b.dstStep = 1;
    b.dstStride = W;
  } else {
    b.dstR = out.pixels.data() + (redFirst ? 0 : 2);
    b.dstG = out.pixels.data() + 1;
    b.dstB = out.pixels.data() + (redFirst ? 2 : 0);
    b.dstStep = srcStep;
    b.dstStride = W * srcStep;
    b.srcR = b.dstR;
    b.srcG = b.dstG;
    b.srcB = b.dstB;
  }
  b.plane = out.plane.data();
  b.planeStride = P;
  b.width = W;
  b.rows = H;
  b.levels = levels;
  b.black = black;
  b.factorD = D;
  b.limit256 = 256;
  b.limit255 = 255;
  CalcApplyTintFalse8(&b);
  return out;
}

}  // namespace

TEST(WideLevelsRow, EverySampleGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  std::mt19937 rng(11);
  // Black levels and factors: none, a usual stretch, one whose quotients are often whole (1.3 is
  // not a float), a strong one, the steepest of the short arithmetic form (2^21 / 1023 - 1), and
  // a negative black level.
  const int32_t cases[][2] = {{0, 1000}, {5, 1088}, {2, 1300}, {40, 2300}, {3, 2048}, {-6, 990}};
  for (int step : {3, 4})
    for (int W : {15, 16, 17, 47, 203, 256})
      for (bool toPlanes : {true, false}) {
        const int H = 9;
        std::vector<uint8_t> src(static_cast<size_t>(W) * H * step);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
        // Every sample value in each channel somewhere: the first row a ramp.
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) src[static_cast<size_t>(x) * step + c] = static_cast<uint8_t>((x * 256 / W + 85 * c) & 255);
        if (W == 256)
          for (int y = 1; y < H; ++y)
            for (int x = 0; x < W; ++x)
              for (int c = 0; c < 3; ++c)
                src[(static_cast<size_t>(y) * W + x) * step + c] = static_cast<uint8_t>(x + 37 * y * (c + 1));
        for (const auto& k : cases) {
          Output out[3];
          for (int form = 0; form < 3; ++form) {
            if (form == 0 && !CoreWideVectorPathAvailable()) continue;
            SetCoreVectorPathEnabled(form != 2);
            SetCoreWideVectorPathEnabled(form == 0);
            out[form] = RunLevels(src, W, H, step, toPlanes, k[0], k[1]);
          }
          SetCoreVectorPathEnabled(true);
          SetCoreWideVectorPathEnabled(true);
          const std::string where = "step " + std::to_string(step) + " width " + std::to_string(W) +
                                    (toPlanes ? " into planes" : " in place") + " black " + std::to_string(k[0]) +
                                    " factor " + std::to_string(k[1]);
          if (CoreWideVectorPathAvailable()) {
            EXPECT_TRUE(out[0].pixels == out[2].pixels) << "wide pixels, " << where;
            EXPECT_TRUE(out[0].plane == out[2].plane) << "wide plane, " << where;
          }
          EXPECT_TRUE(out[1].pixels == out[2].pixels) << "avx2 pixels, " << where;
          EXPECT_TRUE(out[1].plane == out[2].plane) << "avx2 plane, " << where;
        }
      }
}

// The same row from interleaved pixels into planes (the analysis's calibration pass) in its
// 64-pixel form, a byte table: red-first and blue-first pixels, widths around the 64-pixel step,
// and levels factors beyond the arithmetic forms' range.
TEST(LevelsPlanes64, EverySampleGivesTheSameBytesInEveryForm) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  FormGuard guard;
  std::mt19937 rng(5);
  // Black offset and factor: none, a usual stretch, a negative offset, one past the short
  // arithmetic form, and the step of a white level equal to the black one (256 x 1000 + 1000).
  const int32_t cases[][2] = {{0, 1000}, {8, 1088}, {-6, 990}, {3, 5000}, {120, 257000}};
  for (int W : {63, 64, 65, 100, 128, 191, 256, 333})
    for (bool bgr : {false, true}) {
      const int H = 7;
      std::vector<uint8_t> src(static_cast<size_t>(W) * H * 3);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
      // Every value in every channel: a ramp through the first rows.
      for (int k = 0; k < 256 * 3; ++k) src[static_cast<size_t>(k) % src.size()] = static_cast<uint8_t>(k / 3);
      for (const auto& k : cases) {
        Output out[3];
        for (int form = 0; form < 3; ++form) {
          if (form == 0 && !CoreWideVectorPathAvailable()) continue;
          SetCoreVectorPathEnabled(form != 2);
          SetCoreWideVectorPathEnabled(form == 0);
          out[form] = RunLevels(src, W, H, 3, true, k[0], k[1], !bgr);
        }
        SetCoreVectorPathEnabled(true);
        SetCoreWideVectorPathEnabled(true);
        const std::string where = "width " + std::to_string(W) + (bgr ? " bgr" : " rgb") + " black " +
                                  std::to_string(k[0]) + " factor " + std::to_string(k[1]);
        if (CoreWideVectorPathAvailable()) {
          EXPECT_TRUE(out[0].pixels == out[2].pixels) << "wide planes, " << where;
          EXPECT_TRUE(out[0].plane == out[2].plane) << "wide plane, " << where;
        }
        EXPECT_TRUE(out[1].pixels == out[2].pixels) << "avx2 planes, " << where;
        EXPECT_TRUE(out[1].plane == out[2].plane) << "avx2 plane, " << where;
      }
    }
}
