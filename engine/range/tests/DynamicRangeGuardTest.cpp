// The 8-bit dynamic-range stage on views that end (or start) exactly at a page nobody may touch:
// every form (wide, AVX2, per-pixel) must read and write only the view's pixels, whatever the
// place of the three channels in a pixel (a spare byte first, last or between them), and give the
// per-pixel form's bytes there.
#include "range/DynamicRange.h"
#include "range/VectorPath.h"
#include "RangeCases.h"
#include "GuardedBytes.h"
#include "VectorForms.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// Where red, green and blue lie in a pixel of `step` bytes.
struct Layout {
  const char* name;
  int step, red, green, blue;
};

const Layout kLayouts[] = {
    {"xRGB", 4, 1, 2, 3}, {"xBGR", 4, 3, 2, 1}, {"RGBx", 4, 0, 1, 2}, {"BGRx", 4, 2, 1, 0},
    {"RxGB", 4, 0, 2, 3}, {"RGxB", 4, 0, 1, 3}, {"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},
};

// Widths that end a vector of 8, 16 or 32 pixels exactly at the view's end, and the odd ones
// around them (tails for the narrower forms).
const int kWidths[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 63, 64, 65, 97};

using namespace vectorforms;

// Random pixels, every third one red-led (the skin locus branch), rows packed without padding so
// that the last row's last byte is the view's last byte.
std::vector<uint8_t> PixelsOf(const Layout& l, int W, int H) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * l.step);
  uint32_t state = 7u * W + 131u * H + l.red;
  for (uint8_t& v : px) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(state >> 24);
  }
  for (size_t p = 0; p < px.size() / l.step; p += 3) {
    uint8_t* q = &px[p * l.step];
    q[l.green] = static_cast<uint8_t>(q[l.red] * (p % 8) / 7);
    q[l.blue] = static_cast<uint8_t>(q[l.red] * (p % 6) / 5);
  }
  return px;
}

void RunStage(uint8_t* px, const Layout& l, int W, int H, const LMVV8DICTIONARY& d, const RangeCase& c) {
  const LMVV8PARAM p = ParamsOf(c);
  LumivoImageData v{0, 3, W, H, W * l.step, l.step, px + l.red, px + l.green, px + l.blue};
  s_vibr_drng_main_8b(&v, &d, &p, c.vibrancy);
}

}  // namespace

TEST(DynamicRangeGuard, EveryFormStaysWithinTheViewAndGivesThePerPixelBytes) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  FormGuard restore;
  int guardedRuns = 0;
  for (const Layout& l : kLayouts)
    for (int W : kWidths)
      for (int H : {1, 3})
        for (const RangeCase& c : kRangeCases) {
          const std::vector<uint8_t> in = PixelsOf(l, W, H);
          std::vector<uint8_t> want = in;
          ASSERT_TRUE(Select(kPerPixel));
          RunStage(want.data(), l, W, H, d, c);
          ASSERT_NE(want, in);
          if (l.step == 4) {
            const int spare = 0 + 1 + 2 + 3 - l.red - l.green - l.blue;
            for (size_t o = spare; o < in.size(); o += 4) ASSERT_EQ(want[o], in[o]) << l.name;
          }
          for (Form form : {kWide, kAvx2, kPerPixel})
            for (GuardedBytes::Edge edge : {GuardedBytes::kEndAtGuard, GuardedBytes::kStartAtGuard}) {
              if (!Select(form)) continue;
              GuardedBytes px(in, edge);
              ASSERT_NE(px.data(), nullptr) << "no guarded pages";
              RunStage(px.data(), l, W, H, d, c);
              ++guardedRuns;
              EXPECT_TRUE(px.bytes() == want) << "form " << form << ", " << l.name << ", width " << W << ", rows "
                                              << H << ", white " << c.white
                                              << (edge == GuardedBytes::kEndAtGuard ? ", at the end" : ", at the start");
            }
        }
  // The per-pixel form at least, on every case at both edges.
  EXPECT_GE(guardedRuns, static_cast<int>(2 * std::size(kLayouts) * std::size(kWidths) * 2 * std::size(kRangeCases)));
}
