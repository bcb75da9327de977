// The complete apply on real photographs: one and four threads give identical bytes, in 8-bit
// and 16-bit layouts.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "ApplyFixture.h"
#include "testsupport/TestPhotos.h"

namespace {

struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};

// Gives false, leaving `out` untouched, when the photo comes back empty; otherwise the pixels are
// moved into it as packed blue, green, red bytes.
bool Decode(const std::string& name, Photo* out) {
  lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name, TJPF_BGR);
  if (decoded.empty()) return false;
  *out = Photo{decoded.width, decoded.height, std::move(decoded.pixels)};
  return true;
}

// The common base of the variants: the test takes a fresh copy for each and changes a few fields,
// so no variant inherits another's changes.
ApplySettings FullSettings() {
  ApplySettings s;
  s.strength = 75;
  s.tintOn = 1;
  s.tintScale = 0.8f;
  s.vibrancyOn = 1;
  s.dynamicRangeOn = 1;
  s.contrastOn = 1;
  s.contrastAmount = 0.25f;
  s.contrastMode = HIGH_DEFINITION;
  s.biasCurve = BIAS_ASIAN_PREFERENCE;
  s.biasScale = 0.8f;
  s.skinOn = 1;
  s.skinStrength = 0.6f;
  s.dcfOn = 1;
  s.dcfStrength = 0.3f;
  s.lightDiffusionOn = 1;
  s.lightDiffusionStrength = 0.25f;
  return s;
}

class PhotoApply : public testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(PhotoApply, OneAndFourThreadsIdentical) {
  Photo photo;
  ASSERT_TRUE(Decode(GetParam(), &photo));
  Image8 src(photo.width, photo.height, 3);
  src.px = photo.bgr;
  LumivoImageTransfer sv = src.View(true);
  // One block, made from the three-byte picture, serves every variant, both thread counts and the
  // 16-bit runs, so it is freed only after the loop.
  LVIMAGEPARAM* block = MakeBlock(&sv);
  // Every variant keeps contrastOn set, so the block has to be ready for contrast before any of
  // them runs.
  ASSERT_EQ(block->contrastReady, 1);

  for (int variant = 0; variant < 3; ++variant) {
    ApplySettings s = FullSettings();
    if (variant == 1) {
      s.vibrancyLevel = 40;  // levels path
      s.biasCurve = BIAS_NONE;
      s.contrastMode = HIGH_CONTRAST;
    }
    if (variant == 0) {
      s.highlightOn = 1;  // 8-bit only
      s.highlightAmount = 70;
    }
    if (variant == 2) {
      s.contrastScale = 2.0f;  // as for an image twice the analysed size
      s.dcfMode = DCF_VIVID;
      s.biasCurve = BIAS_BRIGHTER_PREFERENCE;
    }
    // 8-bit BGRA: the fourth byte passes through.
    Image8 one(photo.width, photo.height, 4);
    for (size_t i = 0; i < photo.bgr.size() / 3; ++i) {
      memcpy(&one.px[i * 4], &photo.bgr[i * 3], 3);
      one.px[i * 4 + 3] = 0xA5;
    }
    // Both copies are taken before the first apply, which writes in place; a later one would start
    // from corrected pixels.
    Image8 four = one;
    const std::vector<uint8_t> original = one.px;
    LumivoImageTransfer a = one.View(true), b = four.View(true);
    ASSERT_EQ(RunApply(&a, block, s, 1), 0);
    ASSERT_EQ(RunApply(&b, block, s, 4), 0);
    EXPECT_EQ(one.px, four.px) << GetParam() << " variant " << variant;
    size_t changed = 0;
    for (size_t i = 0; i < one.px.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(one.px[i], 0xA5);
      }
      // Fourth bytes never add to the count but are part of the size below, so a tenth of all
      // bytes means about 13% of the colour bytes must change.
      changed += one.px[i] != original[i];
    }
    EXPECT_GT(changed, one.px.size() / 10) << "the correction changed too little";

    // 16-bit RGB48 of the same picture (samples on the 0..65280 scale).
    std::vector<uint16_t> w1(photo.bgr.size());
    // The index 2 - c turns blue-first bytes into red-first samples; the largest, 255 * 256 =
    // 65280, still fits 16 bits.
    for (size_t i = 0; i < photo.bgr.size() / 3; ++i)
      for (int c = 0; c < 3; ++c) w1[i * 3 + c] = static_cast<uint16_t>(photo.bgr[i * 3 + 2 - c] * 256);
    std::vector<uint16_t> w4 = w1;
    LMVIMAGE i1{photo.width, photo.height, photo.width * 6, LMV_PIXEL_RGB48,
                reinterpret_cast<uint8_t*>(w1.data())};
    // The copied descriptor still points at w1, so its data must be redirected or both runs would
    // write the same buffer.
    LMVIMAGE i4 = i1;
    i4.data = reinterpret_cast<uint8_t*>(w4.data());
    LumivoImageTransfer t1 = MakeImageTransfer(&i1), t4 = MakeImageTransfer(&i4);
    ASSERT_EQ(RunApply(&t1, block, s, 1), 0);
    ASSERT_EQ(RunApply(&t4, block, s, 4), 0);
    EXPECT_EQ(w1, w4) << GetParam() << " 16-bit variant " << variant;
    // Without the 8-bit-only highlight preservation the 16-bit result follows the 8-bit one.
    if (variant == 0) continue;
    // Mean absolute difference per sample in 8-bit levels: a 16-bit 25728 counts as 100.5, against
    // the BGRA byte of the same channel, found at 2 - c.
    double diff = 0;
    for (size_t i = 0; i < photo.bgr.size() / 3; ++i)
      for (int c = 0; c < 3; ++c)
        diff += std::abs(w1[i * 3 + c] / 256.0 - one.px[i * 4 + 2 - c]);
    EXPECT_LT(diff / photo.bgr.size(), 8.0) << GetParam() << " variant " << variant;
  }
  FreeImageParam(block);
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoApply,
                         testing::Values("astronaut.jpg", "coffee.jpg", "chelsea.jpg",
                                         "motorcycle.jpg"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain a dot, so "coffee.jpg" becomes "coffee";
                           // the stems must stay distinct.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });
