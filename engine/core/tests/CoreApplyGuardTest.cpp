// The core apply on views whose pixels end (or start) exactly at a page nobody may touch, in every
// place of the channels in a four-byte pixel: every stage's vector forms must read and write only
// the view's pixels, keep the fourth byte, and give the per-pixel forms' bytes.
#include "core/CoreApply.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "ApplyFixture.h"
#include "range/VectorPath.h"
#include "range/tests/GuardedBytes.h"
#include "range/tests/VectorForms.h"

namespace {

struct Layout {
  const char* name;
  int step, red, green, blue;
};

const Layout kLayouts[] = {
    {"xRGB", 4, 1, 2, 3}, {"xBGR", 4, 3, 2, 1}, {"RGBx", 4, 0, 1, 2},
    {"BGRx", 4, 2, 1, 0}, {"RxGB", 4, 0, 2, 3}, {"RGB", 3, 0, 1, 2},
};

using namespace vectorforms;

// Gradients with skin-like and saturated patches and a little noise, by pixel; the fourth byte
// of each pixel varies too.
std::vector<uint8_t> PixelsOf(const Layout& l, int W, int H) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * l.step);
  uint32_t state = 17u * W + H;
  auto noise = [&state](int span) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 24) % span);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * l.step];
      if (l.step == 4) p[0 + 1 + 2 + 3 - l.red - l.green - l.blue] = static_cast<uint8_t>(x * 37 + y);
      p[l.red] = static_cast<uint8_t>(std::min(255, 20 + (x * 200) / W + noise(9)));
      p[l.green] = static_cast<uint8_t>(std::min(255, 10 + (y * 180) / H + noise(9)));
      p[l.blue] = static_cast<uint8_t>(((x / 7 + y / 5) % 3) * 90 + noise(5));
    }
  return px;
}

LumivoImageTransfer ViewOf(uint8_t* px, const Layout& l, int W, int H) {
  LumivoImageTransfer t{};
  t.bitDepth = 0;
  t.width = W;
  t.height = H;
  t.rowStride = W * l.step;
  t.pixelStep = l.step;
  t.red = px + l.red;
  t.green = px + l.green;
  t.blue = px + l.blue;
  return t;
}

// Every 8-bit stage: tint, vibrancy and dynamic range, contrast, bias, skin, highlights, colour
// fidelity and light diffusion (the curve path), and the same on the levels path.
std::vector<ApplySettings> Settings() {
  ApplySettings s;
  s.strength = 70;
  s.contrastOn = 1;
  s.contrastAmount = 0.3f;
  s.biasCurve = BIAS_ASIAN_PREFERENCE;
  s.dcfOn = 1;
  s.dcfStrength = 0.35f;
  s.lightDiffusionOn = 1;
  s.lightDiffusionStrength = 0.2f;
  s.tintOn = 1;
  s.vibrancyOn = 1;
  s.dynamicRangeOn = 1;
  s.skinOn = 1;
  s.highlightOn = 1;
  s.highlightAmount = 60;
  ApplySettings levels = s;
  levels.vibrancyLevel = 50;
  levels.biasCurve = BIAS_NONE;
  return {s, levels};
}

}  // namespace

TEST(CoreApplyGuard, EveryFormStaysWithinTheViewAndGivesThePerPixelBytes) {
  FormGuard restore;
  const std::vector<ApplySettings> settings = Settings();
  for (int W : {8, 16, 24, 32, 33, 47, 64, 97}) {
    const int H = 6;
    // One analysis block for every layout: made from the three-byte form of the same pixels.
    std::vector<uint8_t> rgb = PixelsOf(kLayouts[std::size(kLayouts) - 1], W, H);
    LumivoImageTransfer analysed = ViewOf(rgb.data(), kLayouts[std::size(kLayouts) - 1], W, H);
    LVIMAGEPARAM* block = MakeBlock(&analysed);
    for (const Layout& l : kLayouts)
      for (size_t k = 0; k < settings.size(); ++k)
        for (int threads : {1, 4}) {
          const std::vector<uint8_t> in = PixelsOf(l, W, H);
          std::vector<uint8_t> want = in;
          ASSERT_TRUE(Select(kPerPixel));
          LumivoImageTransfer plain = ViewOf(want.data(), l, W, H);
          ASSERT_EQ(RunApply(&plain, block, settings[k], threads), 0);
          ASSERT_NE(want, in);
          if (l.step == 4) {
            const int spare = 0 + 1 + 2 + 3 - l.red - l.green - l.blue;
            for (size_t o = spare; o < in.size(); o += 4) ASSERT_EQ(want[o], in[o]) << l.name;
          }
          for (Form form : {kWide, kAvx2})
            for (GuardedBytes::Edge edge : {GuardedBytes::kEndAtGuard, GuardedBytes::kStartAtGuard}) {
              if (!Select(form)) continue;
              GuardedBytes px(in, edge);
              ASSERT_NE(px.data(), nullptr) << "no guarded pages";
              LumivoImageTransfer v = ViewOf(px.data(), l, W, H);
              ASSERT_EQ(RunApply(&v, block, settings[k], threads), 0);
              EXPECT_TRUE(px.bytes() == want)
                  << "form " << form << ", " << l.name << ", width " << W << ", settings " << k << ", threads "
                  << threads << (edge == GuardedBytes::kEndAtGuard ? ", at the end" : ", at the start");
            }
        }
    FreeImageParam(block);
  }
}
