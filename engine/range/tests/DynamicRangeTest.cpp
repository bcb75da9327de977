#include "range/DynamicRange.h"
#include "range/VectorPath.h"
#include "RangeCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Pixel {
  int r, g, b;
};

Pixel Correct8(Pixel in, int white, const LMVV8DICTIONARY& d) {
  uint8_t px[3] = {static_cast<uint8_t>(in.r), static_cast<uint8_t>(in.g),
                   static_cast<uint8_t>(in.b)};
  LumivoImageData v{0, 3, 1, 1, 3, 3, px, px + 1, px + 2};
  LMVV8PARAM p{};
  p.imageWhiteLevel = white;
  s_drng_main_1a(&v, &d, &p);
  return Pixel{px[0], px[1], px[2]};
}

}  // namespace

TEST(DynamicRange, StretchCurve) {
  uint16_t T[256];
  s_find_phot_drng_curv_ia(200, T);
  EXPECT_EQ(T[100], 127);
  EXPECT_EQ(T[150], 191);
  EXPECT_EQ(T[180], 229);
  for (int i = 200; i < 256; ++i) EXPECT_EQ(T[i], 255);
  s_find_phot_drng_curv_ia(255, T);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(T[i], i);
  s_find_phot_drng_curv_ia(0, T);  // white point raised to 1
  EXPECT_EQ(T[0], 0);
  EXPECT_EQ(T[1], 255);
}

TEST(DynamicRange, PixelCases) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  struct Case {
    Pixel in;
    int white;
    Pixel want;
  } cases[] = {
      {{100, 100, 100}, 200, {127, 127, 127}},
      {{180, 120, 90}, 200, {229, 164, 130}},
      {{0, 0, 200}, 200, {0, 0, 255}},
      {{0, 0, 0}, 200, {0, 0, 0}},
      {{30, 90, 60}, 255, {30, 90, 60}},
  };
  for (const Case& c : cases) {
    Pixel out = Correct8(c.in, c.white, d);
    EXPECT_EQ(out.r, c.want.r) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(out.g, c.want.g);
    EXPECT_EQ(out.b, c.want.b);
  }
}

TEST(DynamicRange, IdentityWhiteMovesSkinPixelsByAtMostOne) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  for (int r = 1; r < 256; r += 7)
    for (int g = 0; g <= r; g += 11) {
      Pixel out = Correct8(Pixel{r, g, g / 2}, 255, d);
      EXPECT_LE(abs(out.r - r), 1);
      EXPECT_LE(abs(out.g - g), 1);
      EXPECT_LE(abs(out.b - g / 2), 1);
    }
}

TEST(DynamicRange, SixteenBitFollowsHighBytes) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  uint16_t px[3] = {0, 0, 200 * 256 + 10};
  // The gain comes from the high bytes (T[200] / 200), applied to the full sample.
  LumivoImageData v{1, 3, 1, 1, 6, 6, reinterpret_cast<uint8_t*>(px),
                    reinterpret_cast<uint8_t*>(px + 1), reinterpret_cast<uint8_t*>(px + 2)};
  LMVV8PARAM p{};
  p.imageWhiteLevel = 200;
  s_drng_main_1a(&v, &d, &p);
  EXPECT_EQ(px[2], static_cast<uint16_t>((255.0f / 200.0f) * 51210.0f));  // one gain, 16 bits
  uint16_t grey[3] = {100 * 256, 100 * 256, 100 * 256};
  LumivoImageData vg{1, 3, 1, 1, 6, 6, reinterpret_cast<uint8_t*>(grey),
                     reinterpret_cast<uint8_t*>(grey + 1), reinterpret_cast<uint8_t*>(grey + 2)};
  s_drng_main_1a(&vg, &d, &p);
  EXPECT_EQ(grey[0], static_cast<uint16_t>(1.27f * 25600));
}

TEST(DynamicRange, OtherDepthUnchanged) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  uint8_t px[3] = {10, 20, 30};
  LumivoImageData v{2, 3, 1, 1, 3, 3, px, px + 1, px + 2};
  LMVV8PARAM p{};
  p.imageWhiteLevel = 100;
  s_drng_main_1a(&v, &d, &p);
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[2], 30);
}

TEST(DynamicRange, FaceRaisedWhitePoint) {
  EXPECT_EQ(FaceRaisedWhitePoint(200, 190, 25), 215);
  EXPECT_EQ(FaceRaisedWhitePoint(200, 170, 25), 200);
  EXPECT_EQ(FaceRaisedWhitePoint(200, 250, 25), 255);
  EXPECT_EQ(FaceRaisedWhitePoint(0, -10, 5), 1);
}

TEST(DynamicRange, VectorFormGivesTheScalarBytes) {
  // Random pixels at an odd width (scalar tails), three planes or pixels of three or four
  // bytes, with and without a face reference and a vibrancy subtraction: the AVX2 row form
  // against the per-pixel form.
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  for (int step : {1, 3, 4})
    for (const RangeCase& c : kRangeCases) {
      const int W = 203, H = 5;
      const int size = step == 1 ? 3 : step;  // bytes a pixel takes
      std::vector<uint8_t> px(static_cast<size_t>(W) * H * size);
      uint32_t state = 99u + step;
      for (uint8_t& v : px) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
      }
      const size_t planeBytes = static_cast<size_t>(W) * H;
      // Some red-led pixels: green and blue half of red.
      for (size_t k = 0; k < planeBytes; k += 4) {
        if (step == 1) {
          px[k + planeBytes] = px[k + 2 * planeBytes] = px[k] / 2;
        } else {
          px[k * step + 1] = px[k * step + 2] = px[k * step] / 2;
        }
      }
      const LMVV8PARAM p = ParamsOf(c);
      std::vector<uint8_t> out[2] = {px, px};
      for (int vector = 0; vector < 2; ++vector) {
        SetCoreVectorPathEnabled(vector != 0);
        uint8_t* base = out[vector].data();
        LumivoImageData v{0, 3, W, H, W * step, step, base, base + 1, base + 2};
        if (step == 1) v = LumivoImageData{0, 3, W, H, W, 1, base, base + planeBytes, base + 2 * planeBytes};
        s_vibr_drng_main_8b(&v, &d, &p, c.vibrancy);
      }
      SetCoreVectorPathEnabled(true);
      EXPECT_TRUE(out[0] == out[1]) << "white " << c.white << " step " << step;
      EXPECT_NE(out[0], px);
    }
}

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Every 8-bit colour once: 4096 x 4096 pixels of three bytes, or three planes of one byte.
std::vector<uint8_t> EveryColour(int step) {
  const size_t n = size_t{1} << 24;
  std::vector<uint8_t> px(n * (step == 1 ? 3 : step), 0);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c[3] = {static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    for (int k = 0; k < 3; ++k) {
      if (step == 1)
        px[k * n + i] = c[k];
      else
        px[i * step + k] = c[k];
    }
  }
  return px;
}

}  // namespace

TEST(DynamicRange, EveryColourKeepsItsPinnedBytes) {
  // The bytes of the whole stage over every colour, pinned from the code before its vector form
  // was reworked: the vector form (whole view), the table form (whole view, vector path off) and
  // the per-pixel form (strips too small for the tables) must all keep them.
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  // By case of kRangeCases: pixels of three bytes, three planes.
  const uint64_t pinned[4][2] = {
      {16688645451913121672ull, 10709965135745522726ull},
      {1701027479954668407ull, 3687332157693868509ull},
      {17916563157048985607ull, 5150143770095765953ull},
      {15631111537589735824ull, 11893227742324010954ull},
  };
  const int side = 4096, strip = 15;
  const size_t n = size_t{1} << 24;
  for (int step : {3, 1}) {
    const std::vector<uint8_t> px = EveryColour(step);
    for (int i = 0; i < 4; ++i) {
      const RangeCase& c = kRangeCases[i];
      const LMVV8PARAM p = ParamsOf(c);
      for (int form = 0; form < 3; ++form) {
        if (form == 0 && !CoreVectorPathAvailable()) continue;
        SetCoreVectorPathEnabled(form == 0);
        std::vector<uint8_t> out = px;
        for (int y0 = 0; y0 < side; y0 += form == 2 ? strip : side) {
          const int rows = form == 2 ? std::min(strip, side - y0) : side;
          uint8_t* base = out.data() + static_cast<size_t>(y0) * side * (step == 1 ? 1 : step);
          LumivoImageData v{0, 3, side, rows, side * step, step, base, base + 1, base + 2};
          if (step == 1) v = LumivoImageData{0, 3, side, rows, side, 1, base, base + n, base + 2 * n};
          s_vibr_drng_main_8b(&v, &d, &p, c.vibrancy);
        }
        EXPECT_EQ(Fnv1a(out), pinned[i][step == 1]) << "white " << c.white << " step " << step << " form " << form;
      }
      SetCoreVectorPathEnabled(true);
    }
  }
}

TEST(DynamicRange, LargeViewsGiveThePerPixelBytes) {
  // Views large enough for the vector form's share table and the scalar table form, at a width
  // that leaves a scalar tail, rows padded past the pixels, three planes or pixels of three or
  // four bytes (the fourth byte must survive): both against the per-pixel form, run over strips
  // too small for any table.
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  const int W = 4099, H = 17, strip = 15;
  LMVV8PARAM faces[2] = {};
  faces[0].imageWhiteLevel = 210;
  faces[1].imageWhiteLevel = 190;
  faces[1].hasFace = 1;
  faces[1].faceWhiteLevel = 230;
  faces[1].faceGroup = 0;
  faces[1].faceColour = colr{190, 140, 110};
  for (int step : {1, 3, 4})
    for (const LMVV8PARAM& p : faces) {
      const int stride = W * (step == 1 ? 1 : step) + 5;
      const size_t plane = static_cast<size_t>(stride) * H;
      std::vector<uint8_t> px(step == 1 ? 3 * plane : plane);
      uint32_t state = 7u + step;
      for (uint8_t& v : px) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
      }
      // Half the pixels red-led, green and blue spread from 0 up to red.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; x += 2) {
          uint8_t* r = step == 1 ? &px[static_cast<size_t>(y) * stride + x] : &px[static_cast<size_t>(y) * stride + x * step];
          const size_t gap = step == 1 ? plane : 1;
          r[gap] = static_cast<uint8_t>(r[0] * (x / 2 % 8) / 7);
          r[2 * gap] = static_cast<uint8_t>(r[0] * (y % 6) / 5);
        }
      std::vector<uint8_t> out[3] = {px, px, px};
      for (int form = 0; form < 3; ++form) {
        if (form == 0 && !CoreVectorPathAvailable()) continue;
        SetCoreVectorPathEnabled(form == 0);
        for (int y0 = 0; y0 < H; y0 += form == 2 ? strip : H) {
          const int rows = form == 2 ? std::min(strip, H - y0) : H;
          uint8_t* base = out[form].data() + static_cast<size_t>(y0) * stride;
          LumivoImageData v{0, 3, W, rows, stride, step, base, base + 1, base + 2};
          if (step == 1) v = LumivoImageData{0, 3, W, rows, stride, 1, base, base + plane, base + 2 * plane};
          s_vibr_drng_main_8b(&v, &d, &p, 20);
        }
      }
      SetCoreVectorPathEnabled(true);
      if (CoreVectorPathAvailable()) {
        EXPECT_TRUE(out[0] == out[2]) << "vector, step " << step << " face " << static_cast<int>(p.hasFace);
      }
      EXPECT_TRUE(out[1] == out[2]) << "tables, step " << step << " face " << static_cast<int>(p.hasFace);
      EXPECT_NE(out[2], px);
    }
}
