// The wide (AVX-512) form of the 8-bit dynamic-range stage against its AVX2 form and the
// per-pixel form: the same bytes for every colour, at widths that leave tails of every length,
// for each pixel layout.
#include "range/DynamicRange.h"
#include "range/VectorPath.h"
#include "RangeCases.h"
#include "VectorForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Every case of the per-pixel tests and a small white level with a bright face reference; then
// curves whose float products are not whole steps at some brightest levels (white 208 and 60,
// the latter with gains above 4), a large subtraction, and a face reference whose band leaves the
// place of a pure red-green level pair between 0 and 1.
const std::vector<RangeCase> kWideCases = [] {
  std::vector<RangeCase> cases(std::begin(kRangeCases), std::end(kRangeCases));
  cases.push_back({120, 250, 1, 7, true, {240, 235, 60}});
  cases.push_back({208, 0, 1, 12, false, {0, 0, 0}});
  cases.push_back({60, 0, 1, 3, false, {0, 0, 0}});
  cases.push_back({250, 255, 2, 200, true, {250, 80, 40}});
  cases.push_back({220, 230, 1, 5, true, {200, 200, 100}});
  return cases;
}();

using namespace vectorforms;

// Runs the stage over `rows`-row strips of a W x H view of `px` (three planes for step 1).
void RunStage(std::vector<uint8_t>& px, int W, int H, int step, int stride, int rows, const LMVV8DICTIONARY& d,
         const RangeCase& c) {
  const size_t plane = static_cast<size_t>(stride) * H;
  const LMVV8PARAM p = ParamsOf(c);
  for (int y0 = 0; y0 < H; y0 += rows) {
    const int n = std::min(rows, H - y0);
    uint8_t* base = px.data() + static_cast<size_t>(y0) * stride;
    LumivoImageData v{0, 3, W, n, stride, step, base, base + 1, base + 2};
    if (step == 1) v = LumivoImageData{0, 3, W, n, stride, 1, base, base + plane, base + 2 * plane};
    if (step == 4) v = LumivoImageData{0, 3, W, n, stride, 4, base + 2, base + 1, base};  // blue first, a spare byte
    s_vibr_drng_main_8b(&v, &d, &p, c.vibrancy);
  }
}

}  // namespace

TEST(DynamicRangeWide, EveryColourGivesTheAvx2Bytes) {
  // Every 8-bit colour once (4096 x 4096), pixels of three bytes and three planes, each case:
  // the wide form against the AVX2 form over the whole view. The wide rows take their blocks of
  // thirty-two pixels in pairs and a last odd block alone: the same colours also go as rows of
  // one block (32 x 524288, pixels of three bytes).
  if (!CoreWideVectorPathAvailable()) GTEST_SKIP() << "no AVX-512 byte permutes on this processor";
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  const int side = 4096;
  const size_t n = size_t{1} << 24;
  for (int shape = 0; shape < 3; ++shape) {
    const int step = shape == 1 ? 1 : 3;
    const int W = shape == 2 ? 32 : side, H = static_cast<int>(n / W);
    std::vector<uint8_t> px(n * 3);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        const uint8_t v = static_cast<uint8_t>(i >> (16 - 8 * k));
        if (step == 1)
          px[k * n + i] = v;
        else
          px[i * 3 + k] = v;
      }
    for (const RangeCase& c : kWideCases) {
      std::vector<uint8_t> out[2] = {px, px};
      for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(Select(f == 0 ? kWide : kAvx2));
        RunStage(out[f], W, H, step, step == 1 ? W : W * 3, H, d, c);
      }
      Restore();
      EXPECT_TRUE(out[0] == out[1]) << "white " << c.white << " step " << step << " width " << W;
      EXPECT_NE(out[0], px);
    }
  }
}

TEST(DynamicRangeWide, OddWidthsAndLayoutsGiveTheSameBytesInEveryForm) {
  // Random pixels, a third of them red-led, at widths around the sixteen pixels of the wide form
  // (tails for the AVX2 form and the per-pixel form), rows padded past the pixels, three planes
  // or pixels of three or four bytes (the spare byte must survive); large views (the tables of
  // the other forms) and strips too small for them.
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  for (int step : {1, 3, 4})
    for (int W : {1, 7, 15, 16, 17, 31, 33, 47, 100, 203, 4099})
      for (const RangeCase& c : kWideCases) {
        const int H = W < 100 ? 9 : 17;
        const int stride = W * (step == 1 ? 1 : step) + 5;
        const size_t plane = static_cast<size_t>(stride) * H;
        std::vector<uint8_t> px(step == 1 ? 3 * plane : plane);
        uint32_t state = 11u * W + step;
        for (uint8_t& v : px) {
          state = state * 1664525u + 1013904223u;
          v = static_cast<uint8_t>(state >> 24);
        }
        // Where green and blue lie from red.
        const ptrdiff_t gap = step == 1 ? static_cast<ptrdiff_t>(plane) : (step == 4 ? -1 : 1);
        const size_t red = step == 4 ? 2 : 0;  // the four-byte layout holds blue, green, red
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; x += 3) {
            uint8_t* r = &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * (step == 1 ? 1 : step) + red];
            r[gap] = static_cast<uint8_t>(r[0] * (x % 8) / 7);
            r[2 * gap] = static_cast<uint8_t>(r[0] * (y % 6) / 5);
          }
        std::vector<uint8_t> out[4] = {px, px, px, px};
        const Form forms[4] = {kWide, kAvx2, kPerPixel, kPerPixel};
        for (int f = 0; f < 4; ++f) {
          if (!Select(forms[f])) continue;
          RunStage(out[f], W, H, step, stride, f == 3 ? 2 : H, d, c);
        }
        Restore();
        if (CoreWideVectorPathAvailable()) {
          EXPECT_TRUE(out[0] == out[3]) << "wide, step " << step << " width " << W << " white " << c.white;
        }
        if (CoreVectorPathAvailable()) {
          EXPECT_TRUE(out[1] == out[3]) << "avx2, step " << step << " width " << W << " white " << c.white;
        }
        EXPECT_TRUE(out[2] == out[3]) << "tables, step " << step << " width " << W << " white " << c.white;
        EXPECT_NE(out[3], px);
        // The fourth byte of each pixel is not the stage's.
        if (step == 4)
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + 3;
              ASSERT_EQ(out[0][o], px[o]);
            }
      }
}
