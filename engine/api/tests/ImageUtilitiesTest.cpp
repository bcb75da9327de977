// Resize, sharpen, orientation, crop-to-fill, AI image preparation, background colour and the
// automatic sharpness estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TestImages.h"

namespace {

// Each target starts as an allocated buffer, and LMV_Resize reads the wanted size and format from
// its header. The test pins two results: 0 when the target is filled and -5 when it is refused.
TEST(ApiResize, ChecksAndFormats) {
  OwnedImage src = gradientImage(100, 100);
  OwnedImage dst(150, 80, LMV_PIXEL_RGB24, 3);
  EXPECT_EQ(LMV_Resize(&src.image, &dst.image), 0);
  OwnedImage bgra(50, 50, LMV_PIXEL_BGRA32, 4);
  EXPECT_EQ(LMV_Resize(&src.image, &bgra.image), -5);  // neither 1 nor the source's format
  OwnedImage empty(10, 10, LMV_PIXEL_RGB24, 3);
  // Zeroing the height after allocation leaves a valid buffer behind an invalid header, so the
  // refusal comes from the size check.
  empty.image.height = 0;
  EXPECT_EQ(LMV_Resize(&src.image, &empty.image), -5);
  OwnedImage same(100, 100, LMV_PIXEL_RGB24, 3);
  EXPECT_EQ(LMV_Resize(&src.image, &same.image), 0);
  EXPECT_EQ(same.pixels, src.pixels);  // same size: the image comes back unchanged
}

TEST(ApiResize, SixteenBitCarriesBothBytes) {
  OwnedImage src(64, 48, LMV_PIXEL_BGR48, 6);
  for (size_t i = 0; i < src.pixels.size() / 2; ++i) {
    // The step 523 is 2 * 256 + 11, so from sample to sample both bytes change: sample 1 is
    // 0x020B, high byte 2 and low byte 11. A resize that mixed up or dropped a byte would show.
    const uint16_t v = static_cast<uint16_t>((i * 523) % 65536);
    // memcpy stores the 16-bit value in the byte buffer without casting the pointer, which avoids
    // alignment and aliasing trouble.
    memcpy(&src.pixels[2 * i], &v, 2);
  }
  OwnedImage wide(32, 24, LMV_PIXEL_BGR48, 6), rgb(32, 24, LMV_PIXEL_RGB24, 3);
  EXPECT_EQ(LMV_Resize(&src.image, &wide.image), 0);
  EXPECT_EQ(LMV_Resize(&src.image, &rgb.image), 0);
  // The RGB target carries the high bytes, red first.
  for (int px = 0; px < 32 * 24; ++px) {
    // A BGR48 pixel holds blue in bytes 0-1, green in 2-3 and red in 4-5, low byte first. Byte 5
    // is therefore the high byte of red, and byte 1 below is the high byte of blue.
    EXPECT_EQ(rgb.pixels[px * 3 + 0], wide.pixels[px * 6 + 5]);
    EXPECT_EQ(rgb.pixels[px * 3 + 2], wide.pixels[px * 6 + 1]);
  }
}

TEST(ApiSharpen, ThresholdAndSixteenBit) {
  OwnedImage flat(40, 40, LMV_PIXEL_RGB24, 3);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 100);
  // The index picks the first channel of column 20 in each row, so the other two channels stay
  // flat at 100.
  for (int y = 0; y < 40; ++y) flat.pixels[(y * 40 + 20) * 3] = 110;  // one line 10 brighter
  // LMV_Sharpen works in place, so each call gets its own copy and flat remains the reference.
  OwnedImage a = flat, b = flat;
  EXPECT_EQ(LMV_Sharpen(&a.image, 100, 0, 2.0f), 0);
  EXPECT_NE(a.pixels, flat.pixels);
  EXPECT_EQ(LMV_Sharpen(&b.image, 100, 10, 2.0f), 0);
  EXPECT_EQ(b.pixels, flat.pixels);  // no difference exceeds the threshold
  OwnedImage wide(40, 40, LMV_PIXEL_RGB48, 6);
  for (size_t i = 0; i < wide.pixels.size() / 2; ++i) {
    // Multiplying by 257 repeats the byte in both halves and maps the full range exactly: 100
    // becomes 25700, 110 becomes 28270 and 255 would become 65535.
    const uint16_t v = static_cast<uint16_t>(flat.pixels[i] * 257);
    memcpy(&wide.pixels[2 * i], &v, 2);
  }
  OwnedImage wideBefore = wide;
  EXPECT_EQ(LMV_Sharpen(&wide.image, 100, 0, 2.0f), 0);
  EXPECT_NE(wide.pixels, wideBefore.pixels);
  OwnedImage zero(0, 5, LMV_PIXEL_RGB24, 3);
  EXPECT_EQ(LMV_Sharpen(&zero.image, 10, 0, 1.0f), -5);
}

TEST(ApiOrientation, ExifTable) {
  OwnedImage img(4, 2, LMV_PIXEL_RGB24, 3);
  // The first channel of each pixel holds its number, so reading that channel back after a turn
  // shows where the pixel came from.
  for (int i = 0; i < 8; ++i) img.pixels[i * 3] = static_cast<uint8_t>(i);  // row 0: 0 1 2 3, row 1: 4 5 6 7
  struct Case {
    int32_t orientation, w, h;
    // The source pixel numbers expected in the result, read row by row at the new width.
    std::vector<uint8_t> order;
  };
  // For orientation 6 the first result row is 4 0: the left source column read from bottom to top,
  // a quarter turn clockwise. The out-of-range 9 behaves like 1, and -8 gives the same result as
  // 6, not as 8.
  const Case cases[] = {
      {1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, {9, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, 4, 2, {3, 2, 1, 0, 7, 6, 5, 4}},
      {3, 4, 2, {7, 6, 5, 4, 3, 2, 1, 0}}, {4, 4, 2, {4, 5, 6, 7, 0, 1, 2, 3}}, {5, 2, 4, {0, 4, 1, 5, 2, 6, 3, 7}},
      {6, 2, 4, {4, 0, 5, 1, 6, 2, 7, 3}}, {-8, 2, 4, {4, 0, 5, 1, 6, 2, 7, 3}}, {8, 2, 4, {3, 7, 2, 6, 1, 5, 0, 4}},
      {7, 2, 4, {7, 3, 6, 2, 5, 1, 4, 0}}};
  for (const Case& c : cases) {
    OwnedImage t = img;
    EXPECT_EQ(LMV_TransposeExif(&t.image, c.orientation), 0) << c.orientation;
    EXPECT_EQ(t.image.width, c.w) << c.orientation;
    EXPECT_EQ(t.image.height, c.h) << c.orientation;
    // Width and height swap for 5 to 8, so the stride has to be rewritten too: a turned 4 x 2
    // image has rows of 6 bytes instead of 12.
    EXPECT_EQ(t.image.stride, c.w * 3) << c.orientation;
    // i counts result pixels in reading order. With width 2, i = 5 is row 2, column 1, at byte 2 *
    // 6 + 3 = 15; for orientation 6 it must hold pixel 2.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(t.pixels[(i / c.w) * t.image.stride + (i % c.w) * 3], c.order[i]) << c.orientation << " at " << i;
  }
  OwnedImage wide(4, 2, LMV_PIXEL_RGB48, 6);
  // A 48-bit image is refused for a real turn but accepted for orientation 1, where no pixel has
  // to move.
  EXPECT_EQ(LMV_TransposeExif(&wide.image, 6), -5);
  EXPECT_EQ(LMV_TransposeExif(&wide.image, 1), 0);
}

TEST(ApiCropToFill, SwapsAnOppositeRequest) {
  OwnedImage img(400, 300, LMV_PIXEL_RGB24, 3);
  LMVIMAGE view;
  // A portrait request on a landscape image is turned to 200 x 100 and written back through the
  // pointers. At 2:1 the full width of 400 needs 200 rows, so (300 - 200) / 2 = 50 rows are
  // skipped at the top.
  int32_t w = 100, h = 200;
  LMV_CropToFill(&img.image, &view, &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(view.width, 400);
  EXPECT_EQ(view.height, 200);
  EXPECT_EQ(view.stride, img.image.stride);
  // The view points into the source's pixels and keeps its stride, so the source must outlive the
  // view.
  EXPECT_EQ(view.data, img.pixels.data() + 50 * img.image.stride);
}

TEST(ApiAiImages, FillForDetectionAndHelpers) {
  // The data pointer is null because these calls need just the header: they set the target's size
  // and return the byte count.
  LMVIMAGE src{4000, 3000, 12000, LMV_PIXEL_RGB24, nullptr};
  LMVIMAGE dst{};
  // The short side becomes 256 and the long one 4000 * 256 / 3000 = 341.3, cut to 341. The count
  // is 341 * 256 * 3 = 261888.
  EXPECT_EQ(LMV_FillImageForAiDetection(&dst, &src, 1, 0, 256), 261888);
  EXPECT_EQ(dst.width, 341);
  EXPECT_EQ(dst.height, 256);
  // With the fourth argument set, the result is a full 256 x 256 square of three channels.
  EXPECT_EQ(LMV_FillImageForAiDetection(&dst, &src, 1, 1, 256), 3 * 256 * 256);
  EXPECT_EQ(LMV_FillImageForAiDetection(nullptr, &src, 1, 1, 256), -1);
  const char zeros[33] = "00000000000000000000000000000000";
  char nul[32] = {0};
  EXPECT_TRUE(compareGuid(zeros, nul));
  EXPECT_FALSE(compareGuid(nul, zeros));
  OwnedImage bgra = gradientImage(8, 8, LMV_PIXEL_BGRA32);
  const std::vector<uint8_t> before = bgra.pixels;
  // The swap happens in place and also changes the format in the header. Running the opposite call
  // must restore the exact bytes.
  EXPECT_EQ(ARGB2ABGR(&bgra.image), 1);
  EXPECT_EQ(bgra.image.format, LMV_PIXEL_RGBA32);
  EXPECT_EQ(ABGR2ARGB(&bgra.image), 1);
  EXPECT_EQ(bgra.pixels, before);
  OwnedImage rgb = gradientImage(8, 8);
  // A three-channel image is not converted, and the call reports 0.
  EXPECT_EQ(ARGB2ABGR(&rgb.image), 0);
  EXPECT_EQ(LMV_NeedsAiCorrectionsRecalc(), 0);
  EngineHandle* engine = LMV_CreateEngine();
  CorrectionProfile* p = createDummyProfile();
  EXPECT_EQ(LMV_PrecalcAiCorrections(engine, &rgb.image, p), 0);  // no dynamic model
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(engine);
}

TEST(ApiBackground, ProfilesAndSync) {
  BackgroundProfile* bg = LMV_CreateBGProfile();
  // The -1 values are markers: a new profile holds no colour, so the call returns 0 and must leave
  // the outputs alone.
  double r = -1, g = -1, b = -1;
  EXPECT_EQ(LMV_RGBFromBGProfile(bg, &r, &g, &b), 0);
  EXPECT_EQ(r, -1);
  EngineHandle* engine = LMV_CreateEngine();
  OwnedImage img(100, 100, LMV_PIXEL_RGB24, 3);
  for (size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = 200;
    img.pixels[i + 1] = 100;
    img.pixels[i + 2] = 50;
  }
  EXPECT_EQ(LMV_BGSyncCalc(&img.image, engine, bg, 1), 0);
  // The refused call comes after the successful one on purpose: the colour measured before it must
  // still be readable below.
  EXPECT_EQ(LMV_BGSyncCalc(&img.image, nullptr, bg, 1), -2);
  EXPECT_EQ(LMV_RGBFromBGProfile(bg, &r, &g, &b), 1);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 100);
  EXPECT_EQ(b, 50);
  // From 99 towards 109 on every channel, stopping 1 unit short: N = 99 + 10 (d - 1) / d with
  // d = 10 sqrt(3), gain (1 + N) / 100 = 1.0942: 200 becomes 218 and 255 stays 255.
  OwnedImage t = img;
  // One channel starts at the maximum to test clipping: 255 * 1.0942 is about 279 and must stop at
  // 255 instead of wrapping. The neighbouring pixel gives 218.8, which is truncated to 218.
  t.pixels[0] = 255;
  EXPECT_EQ(LMV_BGSyncApply(&t.image, nullptr, engine, nullptr, 0, 0, 109, 109, 109, 99, 99, 99, 100, 100), 0);
  EXPECT_EQ(t.pixels[3], 218);
  EXPECT_EQ(t.pixels[0], 255);
  // Half the mask strength outside a mask of 0: half the change.
  OwnedImage half = img;
  std::vector<uint8_t> mask(100 * 100, 0);
  // The last argument is the strength where the mask is 0. At 50 percent the rise of 18.8 halves
  // to 9.4, so 200 ends at 209.
  EXPECT_EQ(LMV_BGSyncApply(&half.image, mask.data(), engine, nullptr, 0, 0, 109, 109, 109, 99, 99, 99, 100, 50), 0);
  EXPECT_EQ(half.pixels[3], 209);
  // Current and target 3 apart with tolerance 0: the colour moves 2 units (radius 1).
  OwnedImage u = img;
  EXPECT_EQ(LMV_BGSyncApply(&u.image, nullptr, engine, nullptr, 0, 0, 103, 100, 100, 100, 100, 100, 100, 100), 0);
  EXPECT_EQ(u.pixels[3], static_cast<uint8_t>(200 * (103.0f / 101.0f)));
  // All channels at 8 or less: nothing changes.
  OwnedImage v = img;
  EXPECT_EQ(LMV_BGSyncApply(&v.image, nullptr, engine, nullptr, 0, 0, 50, 50, 50, 5, 5, 5, 100, 100), 0);
  EXPECT_EQ(v.pixels, img.pixels);
  // Fewer than 5 rows: the top band is empty and measures black.
  OwnedImage low(100, 4, LMV_PIXEL_RGB24, 3);
  // The fill of 77 makes the black result meaningful: reading even one real row could not give 0.
  std::fill(low.pixels.begin(), low.pixels.end(), 77);
  EXPECT_EQ(FindBGColor(&low.image, 0, 4, nullptr, 0), 0);
  LMV_ReleaseBGProfile(bg);
  LMV_DestroyEngine(engine);
}

TEST(ApiBackground, MaskOptions) {
  OwnedImage img = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(img.pixels.empty());
  // The mask is prefilled with 7, which is neither mask value, so the zeros found after the
  // refused call prove that it clears the buffer before returning -3.
  std::vector<uint8_t> mask(static_cast<size_t>(img.image.width) * img.image.height, 7);
  BGMaskOptions options{6, true, false, 0, false, 0, 8};
  EXPECT_EQ(LMV_FillBGMask(&img.image, nullptr, nullptr, mask.data(), &options), -3);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<long>(mask.size()));
  options.version = 7;
  EXPECT_EQ(LMV_FillBGMask(&img.image, nullptr, nullptr, mask.data(), &options), 0);
  // Background is 255. A photo with a subject must give some of it, but not a whole mask of it.
  const long background = std::count(mask.begin(), mask.end(), 255);
  EXPECT_GT(background, 0);
  EXPECT_LT(background, static_cast<long>(mask.size()));
}

TEST(ApiAutoSharpness, ContrastRulesForSmallImages) {
  OwnedImage flat(100, 100, LMV_PIXEL_RGB24, 3);
  // A uniform image has no edges, so the metric is 0 and the low contrast alone leads to the
  // largest amount, 150.
  std::fill(flat.pixels.begin(), flat.pixels.end(), 128);
  float amount = -1, metric = -1, contrast = -1;
  EXPECT_EQ(LMV_CalcAutoSharpness(&flat.image, nullptr, &amount, &metric, &contrast, nullptr), 0);
  EXPECT_EQ(metric, 0.0f);
  EXPECT_LT(contrast, 9.0f);
  EXPECT_EQ(amount, 150.0f);
  OwnedImage busy(100, 100, LMV_PIXEL_RGB24, 3);
  // i / 3 is the pixel number, and the width is even, so its parity gives vertical stripes one
  // pixel wide. Contrast above 20 leads to the low amount of 50.
  for (size_t i = 0; i < busy.pixels.size(); ++i) busy.pixels[i] = ((i / 3) % 2) ? 250 : 5;
  EXPECT_EQ(LMV_CalcAutoSharpness(&busy.image, nullptr, &amount, &metric, &contrast, nullptr), 0);
  EXPECT_GT(contrast, 20.0f);
  EXPECT_EQ(amount, 50.0f);
}

// A box blur of radius r (borders repeated, the sum divided by (2r+1)^2 and truncated).
OwnedImage boxBlurred(const OwnedImage& src, int r) {
  // The copy supplies header and size. Sums are read from src, so pixels already blurred do not
  // feed into later ones.
  OwnedImage out = src;
  const int w = src.image.width, h = src.image.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            // Clamping repeats the border: at x = 0 with dx = -1, column 0 is read again. The
            // divisor can therefore stay the full window size everywhere.
            const int yy = std::min(h - 1, std::max(0, y + dy)), xx = std::min(w - 1, std::max(0, x + dx));
            sum += src.pixels[(static_cast<size_t>(yy) * w + xx) * 3 + c];
          }
        out.pixels[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(sum / ((2 * r + 1) * (2 * r + 1)));
      }
  return out;
}

TEST(ApiAutoSharpness, BlurredPhotosGetMoreSharpeningWithinTheRange) {
  for (const char* name : {"motorcycle.jpg", "astronaut.jpg", "coffee.jpg", "chelsea.jpg"}) {
    const OwnedImage sharp = decodePhoto(name);
    ASSERT_FALSE(sharp.pixels.empty()) << name;
    float amount = -1, metric = -1, contrast = -1;
    ASSERT_EQ(LMV_CalcAutoSharpness(&sharp.image, nullptr, &amount, &metric, &contrast, nullptr), 0);
    // Edges are found on every photo, and the suggestion stays an amount of 0 to 150.
    EXPECT_GT(metric, 0.0f) << name;
    EXPECT_GE(amount, 0.0f) << name;
    EXPECT_LE(amount, 150.0f) << name;
    // Radius 1 averages 9 pixels and radius 2 averages 25. Both are compared with the sharp photo,
    // not with each other.
    for (int r : {1, 2}) {
      OwnedImage blurred = boxBlurred(sharp, r);
      float a = -1, e = -1, c = -1;
      ASSERT_EQ(LMV_CalcAutoSharpness(&blurred.image, nullptr, &a, &e, &c, nullptr), 0);
      EXPECT_LE(a, 150.0f) << name << " r " << r;
      // Wider edges: a lower metric and at least as much sharpening as the sharp photo.
      EXPECT_LT(e, metric) << name << " r " << r;
      // Equality is allowed because the amount is capped at 150 and can also be set by contrast
      // alone.
      EXPECT_GE(a, amount) << name << " r " << r;
    }
  }
  // On motorcycle the contrast stays in the middle band, so the metric alone drives the rise.
  const OwnedImage sharp = decodePhoto("motorcycle.jpg");
  OwnedImage blurred = boxBlurred(sharp, 1);
  float a0, e0, c0, a1, e1, c1;
  LMV_CalcAutoSharpness(&sharp.image, nullptr, &a0, &e0, &c0, nullptr);
  LMV_CalcAutoSharpness(&blurred.image, nullptr, &a1, &e1, &c1, nullptr);
  EXPECT_GT(a1, a0);
  // 9 and 20 are the contrast bounds used in the small-image test above. Outside them contrast
  // could fix the amount and hide the effect of the metric.
  EXPECT_GT(c1, 9.0f);
  EXPECT_LT(c1, 20.0f);
}

TEST(ApiAutoSharpness, SixteenBitMatchesItsHighBytes) {
  OwnedImage photo = decodePhoto("motorcycle.jpg");
  ASSERT_FALSE(photo.pixels.empty());
  OwnedImage wide(photo.image.width, photo.image.height, LMV_PIXEL_RGB48, 6);
  for (size_t i = 0; i < photo.pixels.size(); ++i) {
    // The low byte is exactly half a step, so rounding would show: 100 becomes 25728, which rounds
    // to 101 but truncates to 100. Equal results therefore require the high byte to be taken as it
    // is.
    wide.pixels[2 * i] = 0x80;
    wide.pixels[2 * i + 1] = photo.pixels[i];
  }
  float a8 = 0, e8 = 0, c8 = 0, a16 = 0, e16 = 0, c16 = 0;
  // One grey byte per pixel. The plane is requested in the first call alone, so the comparison
  // also shows that asking for it does not change the estimate.
  std::vector<uint8_t> grey(photo.pixels.size() / 3);
  EXPECT_EQ(LMV_CalcAutoSharpness(&photo.image, nullptr, &a8, &e8, &c8, grey.data()), 0);
  EXPECT_EQ(LMV_CalcAutoSharpness(&wide.image, nullptr, &a16, &e16, &c16, nullptr), 0);
  EXPECT_EQ(a8, a16);
  EXPECT_EQ(e8, e16);
  EXPECT_EQ(c8, c16);
  EXPECT_GE(a8, 0.0f);
  // A profile analysed with the estimate returns it without reading the image.
  EngineHandle* engine = LMV_CreateEngine();
  CorrectionProfile* p = LMV_Calc(&photo.image, nullptr, engine, LMV_CALC_CORE | LMV_CALC_AUTO_SHARPNESS, -1, nullptr,
                                  nullptr, nullptr, 0, nullptr);
  float kept = 0, m = 0, c = 0;
  // The image may be null because the amount comes from the profile. Metric and contrast are not
  // supplied on this path and come back as -1.
  EXPECT_EQ(LMV_CalcAutoSharpness(nullptr, p, &kept, &m, &c, nullptr), 0);
  EXPECT_EQ(kept, a8);
  EXPECT_EQ(m, -1.0f);
  EXPECT_EQ(c, -1.0f);
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(engine);
}

}  // namespace
