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
#include <string>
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

TEST(DynamicRangeWide, LocusMovesOfEitherSignGiveTheSameBytesInEveryForm) {
  // The rows of words read each locus move green[T[v]] - green[v] (and blue's) as one byte less
  // the least move: locus tables whose moves are all 0 or more (the dictionary's), fall below 0
  // (falling loci), take both signs within a byte's span, or span more than a byte (the 16-pixel
  // form then), with and without a face reference, at two curves; random pixels, a third of them
  // red-led, in every layout, at widths with and without a last odd block of thirty-two, in views
  // below and above the size of the per-pixel form's tables.
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  struct Loci {
    const char* name;
    uint16_t green[256], blue[256], limit[256];
  };
  std::vector<Loci> loci(4);
  loci[0].name = "dictionary";
  loci[1].name = "falling";
  loci[2].name = "both signs";
  loci[3].name = "wider than a byte";
  for (int v = 0; v < 256; ++v) {
    loci[0].green[v] = d.locus1Green[v];
    loci[0].blue[v] = d.locus1Blue[v];
    loci[0].limit[v] = d.locus2Green[v];
    loci[1].green[v] = static_cast<uint16_t>(255 - v);
    loci[1].blue[v] = static_cast<uint16_t>((255 - v) / 2);
    loci[1].limit[v] = static_cast<uint16_t>(v / 2);
    loci[2].green[v] = static_cast<uint16_t>(100 + v * 37 % 101);
    loci[2].blue[v] = static_cast<uint16_t>(60 + v * 53 % 89);
    loci[2].limit[v] = static_cast<uint16_t>(v * 3 / 4);
    loci[3].green[v] = static_cast<uint16_t>(v % 2 ? 255 : 0);
    loci[3].blue[v] = static_cast<uint16_t>(v % 3 ? 0 : 255);
    loci[3].limit[v] = static_cast<uint16_t>(v / 3);
  }
  const colr references[] = {{0, 0, 0}, {200, 150, 120}};
  for (int white : {200, 235}) {
    uint16_t T[256];
    s_find_phot_drng_curv_ia(white, T);
    for (const Loci& l : loci) {
      // The moves' least and span, as the fixture means them.
      int least = 0, most = 0;
      for (int v = 0; v < 256; ++v) {
        least = std::min(least, l.green[T[v]] - l.green[v]);
        most = std::max(most, l.green[T[v]] - l.green[v]);
      }
      if (&l == &loci[0]) {
        EXPECT_EQ(least, 0) << l.name;
      } else if (&l == &loci[3]) {
        EXPECT_GT(most - least, 255) << l.name;
      } else {
        EXPECT_LT(least, 0) << l.name;
      }
      for (const colr& reference : references)
        for (int step : {1, 3, 4})
          for (int W : {100, 203, 4099}) {
            const int H = 17;
            const int stride = W * step + 3;
            const size_t plane = static_cast<size_t>(stride) * H;
            std::vector<uint8_t> px(step == 1 ? 3 * plane : plane);
            uint32_t state = 7u * W + step + white;
            for (uint8_t& v : px) {
              state = state * 1664525u + 1013904223u;
              v = static_cast<uint8_t>(state >> 24);
            }
            const ptrdiff_t gap = step == 1 ? static_cast<ptrdiff_t>(plane) : (step == 4 ? -1 : 1);
            const size_t red = step == 4 ? 2 : 0;
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; x += 3) {
                uint8_t* r = &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * step + red];
                r[gap] = static_cast<uint8_t>(r[0] * (x % 8) / 7);
                r[2 * gap] = static_cast<uint8_t>(r[0] * (y % 6) / 5);
              }
            std::vector<uint8_t> out[3] = {px, px, px};
            const Form forms[3] = {kWide, kAvx2, kPerPixel};
            for (int f = 0; f < 3; ++f) {
              if (!Select(forms[f])) continue;
              uint8_t* base = out[f].data();
              LumivoImageData v{0, 3, W, H, stride, step, base, base + 1, base + 2};
              if (step == 1) v = LumivoImageData{0, 3, W, H, stride, 1, base, base + plane, base + 2 * plane};
              if (step == 4) v = LumivoImageData{0, 3, W, H, stride, 4, base + 2, base + 1, base};
              s_corr_imag_drng_8b___ua(&v, &d, T, l.green, l.blue, l.limit, reference);
            }
            Restore();
            const std::string where = std::string(l.name) + ", white " + std::to_string(white) + ", step " +
                                      std::to_string(step) + ", width " + std::to_string(W) +
                                      (reference.red ? ", face" : "");
            EXPECT_NE(out[2], px) << where;
            if (CoreWideVectorPathAvailable()) {
              EXPECT_TRUE(out[0] == out[2]) << "wide, " << where;
            }
            if (CoreVectorPathAvailable()) {
              EXPECT_TRUE(out[1] == out[2]) << "avx2, " << where;
            }
          }
    }
  }
}
