#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/LightBalance.h"

namespace {

// An RGB image of grey surfaces from dark to bright on the left half and strongly coloured ones
// (greens and oranges, as a meadow or a still life) on the right, every channel multiplied by its
// gain afterwards: a cast of the light.
std::vector<uint8_t> scene(int w, int h, float redGain, float blueGain, int greyShare = 50) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float r, g, b;
      if (x * 100 < w * greyShare) {
        const float level = 40.0f + 180.0f * static_cast<float>(y) / static_cast<float>(h - 1);
        r = g = b = level;
      } else if (((x / 7) + (y / 5)) % 2 == 0) {
        r = 60.0f, g = 150.0f, b = 40.0f;
      } else {
        r = 220.0f, g = 130.0f, b = 40.0f;
      }
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 3;
      p[0] = static_cast<uint8_t>(std::min(255.0f, r * redGain));
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(std::min(255.0f, b * blueGain));
    }
  }
  return px;
}

LightBalance estimate(const std::vector<uint8_t>& rgb, int w, int h) {
  return EstimateLightBalance(rgb.data(), w, h, w * 3, 0, 0, 0);
}

TEST(LightBalance, ABlueLightIsTakenBackToGreyAndAWarmOnePartOfTheWay) {
  // share: the part of the way to grey taken, for red and for blue. Raising red or lowering blue
  // warms and goes all the way; lowering red or raising blue cools and goes 60 % of the way.
  struct Case {
    const char* name;
    float redGain, blueGain, shareR, shareB;
  };
  for (const Case& c : {Case{"warm", 1.08f, 0.92f, 0.6f, 0.6f}, Case{"cool", 0.93f, 1.09f, 1.0f, 1.0f},
                        Case{"green", 0.95f, 0.95f, 1.0f, 0.6f}}) {
    SCOPED_TRACE(c.name);
    const LightBalance b = estimate(scene(160, 120, c.redGain, c.blueGain), 160, 120);
    EXPECT_GT(b.samples, 200);
    // The gain that would make the grey surfaces grey again, in percent, and the part of it taken
    // (whole percent, toward zero).
    const auto want = [](float gain, float share) { return (std::exp(-share * std::log(gain)) - 1.0f) * 100.0f; };
    const float wantR = want(c.redGain, c.shareR), wantB = want(c.blueGain, c.shareB);
    EXPECT_GT(b.deltaR * wantR, 0.0f);
    EXPECT_NEAR(b.deltaR, wantR, 1.0f);
    EXPECT_GT(b.deltaB * wantB, 0.0f);
    EXPECT_NEAR(b.deltaB, wantB, 1.0f);
    // Never past grey.
    EXPECT_LE(std::fabs(b.deltaR), std::fabs(want(c.redGain, 1.0f)) + 0.5f);
    EXPECT_LE(std::fabs(b.deltaB), std::fabs(want(c.blueGain, 1.0f)) + 0.5f);
  }
}

TEST(LightBalance, GreySurfacesUnderNeutralLightAskForNothing) {
  // The coloured half is most of the image: the light, not the commonest colour, decides.
  const LightBalance b = estimate(scene(160, 120, 1.0f, 1.0f, 30), 160, 120);
  EXPECT_GT(b.samples, 200);
  EXPECT_EQ(b.deltaR, 0);
  EXPECT_EQ(b.deltaB, 0);
}

TEST(LightBalance, AnImageWithTooFewNearGreyPixelsIsLeftAlone) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
  };
  // Strong colours only; a clipped highlight with a tint; shadows too dark to measure.
  for (const Case& c : {Case{"colours", 200, 120, 40}, Case{"clipped", 255, 250, 235}, Case{"dark", 20, 18, 30}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px(100 * 80 * 3);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = c.r, px[i + 1] = c.g, px[i + 2] = c.b;
    const LightBalance b = estimate(px, 100, 80);
    EXPECT_EQ(b.samples, 0);
    EXPECT_EQ(b.deltaR, 0);
    EXPECT_EQ(b.deltaB, 0);
  }
  // A sunset: a few hundred grey pixels, but under 3 % of the image, say nothing of its light.
  const LightBalance sunset = estimate(scene(640, 480, 0.9f, 1.1f, 2), 640, 480);
  EXPECT_EQ(sunset.samples, 0);
  EXPECT_EQ(sunset.deltaR, 0);
  EXPECT_EQ(sunset.deltaB, 0);
  // Grey surfaces only in the shadows of a lit photograph (a bright orange wall beside them) are
  // not read either.
  std::vector<uint8_t> shade = scene(160, 120, 1.1f, 0.9f, 40);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = shade.data() + (static_cast<size_t>(y) * 160 + x) * 3;
      if (x < 64) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] * 70 / 220);
      } else {
        p[0] = 240, p[1] = 170, p[2] = 90;
      }
    }
  EXPECT_EQ(estimate(shade, 160, 120).samples, 0);
}

TEST(LightBalance, APhotographDarkThroughoutIsReadFromItsOwnBrightestGreys) {
  // Fog at dusk: the brightest pixels at about a quarter of full scale, grey surfaces under a
  // cool and under a warm light among them.
  for (const float redGain : {0.93f, 1.08f}) {
    SCOPED_TRACE(redGain);
    const float blueGain = 2.0f - redGain;
    std::vector<uint8_t> fog = scene(160, 120, redGain, blueGain, 60);
    for (uint8_t& v : fog) v = static_cast<uint8_t>(v * 3 / 10);
    const LightBalance b = estimate(fog, 160, 120);
    EXPECT_GT(b.samples, 200);
    EXPECT_GT(b.deltaR * (1.0f - redGain), 0.0f);
    EXPECT_GT(b.deltaB * (1.0f - blueGain), 0.0f);
    EXPECT_LT(std::fabs(b.deltaR), std::fabs(1.0f / redGain - 1.0f) * 100.0f + 1.0f);
  }
}

TEST(LightBalance, EveryPixelLayoutAndAMirroredImageGiveOneAnswer) {
  const int w = 700, h = 500;  // large enough to be sampled on a grid
  const std::vector<uint8_t> rgb = scene(w, h, 1.1f, 0.9f, 45);
  const LightBalance reference = estimate(rgb, w, h);
  ASSERT_LT(reference.deltaR, 0);

  struct Layout {
    int samples;
    bool bgr, wide;
  };
  for (const Layout& l : {Layout{3, true, false}, Layout{4, false, false}, Layout{4, true, false}, Layout{3, true, true},
                          Layout{4, true, true}, Layout{3, false, true}, Layout{4, false, true}}) {
    SCOPED_TRACE(testing::Message() << l.samples << " samples, " << (l.bgr ? "BGR" : "RGB") << (l.wide ? ", 16-bit" : ""));
    const int bytes = l.wide ? 2 : 1;
    const int stride = w * l.samples * bytes + 6;  // padded rows
    std::vector<uint8_t> image(static_cast<size_t>(stride) * h, 0xAB);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
        const uint8_t order[3] = {l.bgr ? s[2] : s[0], s[1], l.bgr ? s[0] : s[2]};
        for (int k = 0; k < l.samples; ++k) {
          const int v = k < 3 ? order[k] : 77;
          uint8_t* at = image.data() + static_cast<size_t>(y) * stride + (static_cast<size_t>(x) * l.samples + k) * bytes;
          if (l.wide) {
            const uint16_t word = static_cast<uint16_t>(v * 257);
            std::memcpy(at, &word, 2);
          } else {
            *at = static_cast<uint8_t>(v);
          }
        }
      }
    }
    const LightBalance b = EstimateLightBalance(image.data(), w, h, stride, l.wide, l.samples == 4, l.bgr);
    EXPECT_EQ(b.deltaR, reference.deltaR);
    EXPECT_EQ(b.deltaB, reference.deltaB);
    EXPECT_EQ(b.samples, reference.samples);
  }

  std::vector<uint8_t> mirrored(rgb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&mirrored[(static_cast<size_t>(y) * w + (w - 1 - x)) * 3], &rgb[(static_cast<size_t>(y) * w + x) * 3], 3);
  const LightBalance m = estimate(mirrored, w, h);
  EXPECT_EQ(m.deltaR, reference.deltaR);
  EXPECT_EQ(m.deltaB, reference.deltaB);
}

}  // namespace
