#include "range/V8Adapters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "range/Vibrancy.h"

namespace {

struct BlockDeleter {
  void operator()(LVIMAGEPARAM* p) const { free(p); }
};
using Block = std::unique_ptr<LVIMAGEPARAM, BlockDeleter>;

Block NewBlock() { return Block(static_cast<LVIMAGEPARAM*>(calloc(1, sizeof(LVIMAGEPARAM)))); }

}  // namespace

TEST(V8Adapters, PrecalcMeasuresWhiteAndDark) {
  // 200 x 100 image: values spread over 40..210 with a few outliers.
  std::vector<uint8_t> px(200 * 100 * 3);
  for (int i = 0; i < 200 * 100; ++i)
    for (int c = 0; c < 3; ++c) px[i * 3 + c] = static_cast<uint8_t>(40 + (i * 7 + c * 13) % 171);
  LumivoImageData v{0, 3, 200, 100, 600, 3, px.data(), px.data() + 1, px.data() + 2};
  Block b = NewBlock();
  s_pre__calc_vibr_dynr_v7___adpt(&v, nullptr, b.get());
  EXPECT_EQ(b->v8Dictionary.kernelTaps, 9);
  EXPECT_GE(b->v8WhiteLevel, 205);
  EXPECT_LE(b->v8WhiteLevel, 214);
  EXPECT_GE(b->v8VibrancyLevel, 36);
  EXPECT_LE(b->v8VibrancyLevel, 45);
  EXPECT_EQ(b->v8FaceGroup, 0);
  EXPECT_EQ(b->v8FaceWhiteLevel, 0);
}

TEST(V8Adapters, SmallImageUsesBaseOfOne) {
  uint8_t px[2 * 2 * 3] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  LumivoImageData v{0, 3, 2, 2, 6, 3, px, px + 1, px + 2};
  Block b = NewBlock();
  s_pre__calc_vibr_dynr_v7___adpt(&v, nullptr, b.get());
  // Three counted samples in bin 100, smoothed over 96..104: below 10,000 samples the base is
  // 1, so each walk stops once its running sum passes min(total / 2, 1), one bin past the peak.
  EXPECT_EQ(b->v8WhiteLevel, 101);
  EXPECT_EQ(b->v8VibrancyLevel, 99);
}

TEST(V8Adapters, FaceLimitsVibrancyLevel) {
  LMVV8DICTIONARY d;
  s_init_dict(&d);
  std::vector<uint8_t> img(50 * 50 * 3, 120);
  LumivoImageData v{0, 3, 50, 50, 150, 3, img.data(), img.data() + 1, img.data() + 2};
  // A face exactly on locus 1 at red 150: nearest point is itself, so the level is 0.
  std::vector<uint8_t> face(20 * 20 * 3);
  for (int i = 0; i < 400; ++i) {
    face[i * 3] = 150;
    face[i * 3 + 1] = static_cast<uint8_t>(d.locus1Green[150]);
    face[i * 3 + 2] = static_cast<uint8_t>(d.locus1Blue[150]);
  }
  LumivoImageData f{0, 3, 20, 20, 60, 3, face.data(), face.data() + 1, face.data() + 2};
  LMVV8PARAM out{};
  s_pre__calc_vibr_dynr(&v, &f, &d, &out);
  EXPECT_EQ(out.hasFace, 1);
  EXPECT_EQ(out.faceGroup, 1);
  EXPECT_EQ(out.faceColour.red, 150);
  EXPECT_EQ(out.vibrancyLevel, 0);
  // The smoothing spreads the face's reds up to 154, already more than one sample there.
  EXPECT_EQ(out.faceWhiteLevel, 154);
}

TEST(V8Adapters, ApplyOrderAndSwitches) {
  Block b = NewBlock();
  s_init_dict(&b->v8Dictionary);
  b->v8WhiteLevel = 200;
  b->v8VibrancyLevel = 40;
  struct Case {
    bool dr, vib;
    int in, want;
  } cases[] = {
      {false, true, 100, 70},                                      // black level 30 only
      {true, false, 100, 127},                                     // white 200 unchanged
      {true, true, 100, static_cast<int>(255.0f / 170 * 70 / 255 * 255)},  // white 170 after 30
      {false, false, 100, 100},
  };
  for (const Case& c : cases) {
    uint8_t px[3] = {static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in),
                     static_cast<uint8_t>(c.in)};
    LumivoImageData v{0, 3, 1, 1, 3, 3, px, px + 1, px + 2};
    s_appl_vibr_dynr_v7___adpt(&v, b.get(), c.dr, c.vib);
    EXPECT_EQ(px[1], c.want) << c.dr << c.vib;
  }
}

TEST(V8Adapters, SameLevelsOn8And16Bit) {
  Block b = NewBlock();
  s_init_dict(&b->v8Dictionary);
  b->v8WhiteLevel = 220;
  b->v8VibrancyLevel = 25;
  uint8_t p8[3] = {90, 150, 60};
  uint16_t p16[3] = {90 * 256, 150 * 256, 60 * 256};
  LumivoImageData v8{0, 3, 1, 1, 3, 3, p8, p8 + 1, p8 + 2};
  LumivoImageData v16{1, 3, 1, 1, 6, 6, reinterpret_cast<uint8_t*>(p16),
                      reinterpret_cast<uint8_t*>(p16 + 1), reinterpret_cast<uint8_t*>(p16 + 2)};
  s_appl_vibr_dynr_v7___adpt(&v8, b.get(), true, true);
  s_appl_vibr_dynr_v7___adpt(&v16, b.get(), true, true);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p16[c] >> 8, p8[c], 1) << c;
}
