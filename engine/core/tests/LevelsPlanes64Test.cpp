// The levels row without tint from interleaved pixels into planes (the analysis's calibration
// pass) in its 64-pixel form, a byte table, against the AVX2 and scalar forms: the same planes and
// the same plane of brightest levels for every sample value, red-first and blue-first pixels,
// widths around the 64-pixel step, and levels factors beyond the arithmetic forms' range.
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
  std::vector<uint8_t> planes;
  std::vector<int16_t> plane;
};

// W x H pixels of `src` (three bytes a pixel, red first unless `bgr`) into three planes, through
// the levels table of a black offset and a 1000-based factor as the apply makes it.
Output IntoPlanes(const std::vector<uint8_t>& src, int W, int H, bool bgr, int32_t black, int64_t D) {
  int16_t levels[256];
  for (int i = 0; i < 256; ++i) {
    const int64_t x = static_cast<int64_t>(i - black) * D;
    levels[i] = static_cast<int16_t>(x <= -1000 ? 0 : (x > 255999 ? 255 : x / 1000));
  }
  std::vector<uint8_t> in = src;
  const int P = (W + 3) & ~3;
  const size_t n = static_cast<size_t>(W) * H;
  Output out;
  out.planes.assign(3 * n, 0);
  out.plane.assign(static_cast<size_t>(P) * H, 0);
  ApplyLevelsBand b{};
  b.srcR = in.data() + (bgr ? 2 : 0);
  b.srcG = in.data() + 1;
  b.srcB = in.data() + (bgr ? 0 : 2);
  b.srcStep = 3;
  b.srcStride = W * 3;
  b.dstR = out.planes.data();
  b.dstG = out.planes.data() + n;
  b.dstB = out.planes.data() + 2 * n;
  b.dstStep = 1;
  b.dstStride = W;
  b.plane = out.plane.data();
  b.planeStride = P;
  b.width = W;
  b.rows = H;
  b.levels = levels;
  b.black = black;
  b.factorD = static_cast<int32_t>(D);
  b.limit256 = 256;
  b.limit255 = 255;
  CalcApplyTintFalse8(&b);
  return out;
}

}  // namespace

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
          out[form] = IntoPlanes(src, W, H, bgr, k[0], k[1]);
        }
        SetCoreVectorPathEnabled(true);
        SetCoreWideVectorPathEnabled(true);
        const std::string where = "width " + std::to_string(W) + (bgr ? " bgr" : " rgb") + " black " +
                                  std::to_string(k[0]) + " factor " + std::to_string(k[1]);
        if (CoreWideVectorPathAvailable()) {
          EXPECT_TRUE(out[0].planes == out[2].planes) << "wide planes, " << where;
          EXPECT_TRUE(out[0].plane == out[2].plane) << "wide plane, " << where;
        }
        EXPECT_TRUE(out[1].planes == out[2].planes) << "avx2 planes, " << where;
        EXPECT_TRUE(out[1].plane == out[2].plane) << "avx2 plane, " << where;
      }
    }
}
