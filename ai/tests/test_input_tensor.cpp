// Input tensors: centred crop, nearest-neighbour sampling, normalisation, layout, image flags.
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

// The library reads images through the engine's own descriptor, not a copy of it.
static_assert(std::is_same<decltype(LMVIMAGE::format), LMVPIXELFORMAT>::value,
              "LMVIMAGE is the engine's image descriptor");

namespace {

// The descriptor only points into these pixels, so an Image must outlive any descriptor taken from
// it. Rows are packed: the stride is width times bpp, without padding.
struct Image {
  int width, height, bpp;
  std::vector<unsigned char> pixels;
  Image(int w, int h, int bytesPerPixel, unsigned char fill = 0)
      : width(w), height(h), bpp(bytesPerPixel), pixels(static_cast<size_t>(w) * h * bytesPerPixel, fill)
  {
  }
  unsigned char* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * bpp; }
  LMVIMAGE descriptor(int format)
  {
    return LMVIMAGE{width, height, width * bpp, static_cast<LMVPIXELFORMAT>(format), pixels.data()};
  }
};

// Samples at the engine's own input shape, since the last argument turns doubling off. A caller
// that does not need the flags leaves the pointer out and a local takes them.
std::vector<float> sample(LMVAIEngine& engine, Image& image, int format, int* flags = nullptr)
{
  int f = 0;
  LMVIMAGE d = image.descriptor(format);
  auto values = engine.tensor_values_from_rgb(d, flags ? flags : &f, false);
  return values;
}

} // namespace

TEST(AiInputTensor, LandscapeUsesTheCentredSquare)
{
  // Each pixel carries its own column (low and high byte) so the sampled columns can be read back.
  Image image(3000, 2000, 3);
  // Column 2999 is stored as 183 and 11, since 11 * 256 + 183 = 2999. The row drops its low four
  // bits to fit one byte: 1999 >> 4 is 124.
  for (int y = 0; y < image.height; y += 1)
    for (int x = 0; x < image.width; ++x) {
      image.at(x, y)[0] = static_cast<unsigned char>(x & 255);
      image.at(x, y)[1] = static_cast<unsigned char>(x >> 8);
      image.at(x, y)[2] = static_cast<unsigned char>(y >> 4);
    }
  LMVAIEngine engine;
  engine.setModes(0, 4);  // raw values
  engine.setInputShape({1, 448, 448, 3});
  const auto values = sample(engine, image, 1);
  ASSERT_EQ(values.size(), 448u * 448u * 3u);
  // The shorter side gives the square, so the crop starts at column (3000 - 2000) / 2 = 500.
  // Output column 223 lies at 223 * 4.464 = 995.5, which is cut, not rounded, to 995 and reads
  // source column 1495.
  const double step = 2000.0 / 448.0;
  for (int x : {0, 1, 223, 447}) {
    const int column = 500 + static_cast<int>(x * step);
    EXPECT_EQ(static_cast<int>(values[3 * x]) + 256 * static_cast<int>(values[3 * x + 1]), column) << x;
  }
  // The height is used whole, so rows get no offset: 447 * 4.464 = 1995.5 gives row 1995, stored
  // as 124. The index below is the third channel of the first pixel in the last output row.
  const int lastRow = static_cast<int>(447 * step);
  EXPECT_EQ(static_cast<int>(values[3 * (447 * 448) + 2]), lastRow >> 4);
}

TEST(AiInputTensor, PortraitUsesTheSquareStartingAtRow500)
{
  Image image(2000, 3000, 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      image.at(x, y)[0] = static_cast<unsigned char>(y & 255);
      image.at(x, y)[1] = static_cast<unsigned char>(y >> 8);
    }
  LMVAIEngine engine;
  engine.setModes(0, 4);
  engine.setInputShape({1, 448, 448, 3});
  const auto values = sample(engine, image, 1);
  EXPECT_EQ(static_cast<int>(values[0]) + 256 * static_cast<int>(values[1]), 500);
  // Output row 10 starts at value 13440 and reads source row 500 + 44 = 544, because 10 * 4.464 =
  // 44.6 is cut to 44.
  const size_t row10 = 10 * 448 * 3;
  EXPECT_EQ(static_cast<int>(values[row10]) + 256 * static_cast<int>(values[row10 + 1]),
            500 + static_cast<int>(10 * (2000.0 / 448.0)));
}

TEST(AiInputTensor, NormalisationByPreprocessMode)
{
  // Expected first pixel of a white image. Mode 1 gives 128 * 0.0078125 = 1, mode 2 scales to 0..1
  // before applying a mean and a divisor per channel, and mode 9 gives the same 1 as mode 3.
  struct Case {
    int mode;
    float v0, v1, v2;
  } cases[] = {
      {0, 255 - 103.939f, 255 - 116.779f, 255 - 123.68f},  // BGR order for mode 0 (white: 151.061, 138.221, 131.32)
      {1, (255 - 127) * 0.0078125f, (255 - 127) * 0.0078125f, (255 - 127) * 0.0078125f},
      {2, (1.0f - 0.485f) / 0.229f, (1.0f - 0.456f) / 0.224f, (1.0f - 0.406f) / 0.225f},
      {3, 1.0f, 1.0f, 1.0f},
      {4, 255.0f, 255.0f, 255.0f},
      {9, 1.0f, 1.0f, 1.0f},
  };
  Image white(4, 4, 3, 255);
  for (const Case& c : cases) {
    LMVAIEngine engine;
    engine.setModes(0, c.mode);
    engine.setInputShape({1, 2, 2, 3});
    const auto v = sample(engine, white, 1);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_FLOAT_EQ(v[0], c.v0) << c.mode;
    EXPECT_FLOAT_EQ(v[1], c.v1) << c.mode;
    EXPECT_FLOAT_EQ(v[2], c.v2) << c.mode;
  }
  LMVAIEngine engine;
  engine.setModes(0, 0);
  engine.setInputShape({1, 2, 2, 3});
  const auto v = sample(engine, white, 1);
  EXPECT_NEAR(v[0], 151.061, 1e-3);
  EXPECT_NEAR(v[1], 138.221, 1e-3);
  EXPECT_NEAR(v[2], 131.32, 1e-3);
}

TEST(AiInputTensor, PixelFormatsAndLayouts)
{
  // One pixel with distinct samples in every format; read back raw (mode 4) as R, G, B.
  struct Case {
    int format;
    int bpp;
    std::vector<unsigned char> pixel;
  } cases[] = {
      {0, 3, {30, 20, 10}},                        // BGR
      {1, 3, {10, 20, 30}},                        // RGB
      {2, 4, {10, 20, 30, 255}},                   // RGBA
      {5, 4, {30, 20, 10, 255}},                   // BGRA
      {3, 6, {0xFF, 30, 0, 20, 0xAB, 10}},         // BGR 16-bit, high bytes
      {6, 6, {0xFF, 10, 0x00, 20, 0xAB, 30}},      // RGB 16-bit
      {4, 8, {0, 30, 0, 20, 0, 10, 0xFF, 0xFF}},   // BGRA 16-bit
      {7, 8, {0, 10, 0, 20, 0, 30, 0xFF, 0xFF}},   // RGBA 16-bit
  };
  for (const Case& c : cases) {
    Image image(1, 1, c.bpp);
    image.pixels = c.pixel;
    LMVAIEngine engine;
    engine.setModes(0, 4);
    engine.setInputShape({1, 1, 1, 3});
    const auto v = sample(engine, image, c.format);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v, (std::vector<float>{10, 20, 30})) << c.format;
  }
  // The 16-bit pixel 0x12FF, 0x3400, 0x56AB reads as 0x12, 0x34, 0x56.
  Image wide(1, 1, 6);
  // Samples are stored low byte first and the low byte is dropped, not rounded: 0x12FF gives 0x12
  // and not 0x13.
  wide.pixels = {0xFF, 0x12, 0x00, 0x34, 0xAB, 0x56};
  LMVAIEngine engine;
  engine.setModes(0, 4);
  engine.setInputShape({1, 1, 1, 3});
  EXPECT_EQ(sample(engine, wide, 6), (std::vector<float>{0x12, 0x34, 0x56}));

  // Channels first: three planes.
  Image two(2, 1, 3);
  two.pixels = {1, 2, 3, 4, 5, 6};
  // With the 3 in second place the pixels (1, 2, 3) and (4, 5, 6) come out as the planes 1, 4 then
  // 2, 5 then 3, 6. The new shape takes effect on the same engine at the next call.
  engine.setInputShape({1, 3, 1, 2});
  EXPECT_EQ(sample(engine, two, 1), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  engine.setInputShape({1, 1, 2, 3});
  EXPECT_EQ(sample(engine, two, 1), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(AiInputTensor, MonochromeAndTransparencyFlags)
{
  LMVAIEngine engine;
  engine.setModes(0, 3);
  engine.setInputShape({1, 10, 10, 3});
  Image grey(10, 10, 3);
  for (size_t i = 0; i < grey.pixels.size(); i += 3) {
    grey.pixels[i] = 100;
    grey.pixels[i + 1] = static_cast<unsigned char>(100 + (i / 3) % 6);  // spread below 6
    grey.pixels[i + 2] = 103;
  }
  // Starting from -1 shows that the flags are assigned and not merged in: or-ing 1 into -1 would
  // leave -1. Bit 0 stands for a grey image.
  int flags = -1;
  sample(engine, grey, 1, &flags);
  EXPECT_EQ(flags, 1);
  grey.at(0, 0)[0] = 200;  // 2 % coloured
  grey.at(5, 5)[0] = 200;
  sample(engine, grey, 1, &flags);
  EXPECT_EQ(flags, 0);

  // RGBA 20 × 20 sampled at 10: only even columns and rows are read.
  engine.setInputShape({1, 10, 10, 3});
  Image rgba(20, 20, 4, 255);
  for (size_t i = 0; i < rgba.pixels.size(); i += 4)
    rgba.pixels[i] = 0;  // red 0: not grey, so bit 0 stays clear
  // The step is 20 / 10 = 2, so odd positions are skipped and this transparent pixel goes
  // unnoticed.
  rgba.at(3, 3)[3] = 0;  // between sample positions
  sample(engine, rgba, 2, &flags);
  EXPECT_EQ(flags, 0);
  // Output column 2, row 3 reads this pixel, and one transparent sample is enough to set bit 1.
  rgba.at(4, 6)[3] = 0;  // sampled
  sample(engine, rgba, 2, &flags);
  EXPECT_EQ(flags, 2);
  // Without an alpha channel the fourth byte is not alpha.
  Image bgr(10, 10, 3, 0);
  for (size_t i = 0; i < bgr.pixels.size(); i += 3)
    bgr.pixels[i] = 200;
  sample(engine, bgr, 0, &flags);
  EXPECT_EQ(flags, 0);
}

TEST(AiInputTensor, UnusableImagesGiveNoValues)
{
  LMVAIEngine engine;
  engine.setInputShape({1, 4, 4, 3});
  Image image(4, 4, 3);
  int flags = 0;
  LMVIMAGE narrowStride{4, 4, 5, LMV_PIXEL_RGB24, image.pixels.data()};
  EXPECT_TRUE(engine.tensor_values_from_rgb(narrowStride, &flags, false).empty());
  LMVIMAGE noPixels{4, 4, 12, LMV_PIXEL_RGB24, nullptr};
  EXPECT_TRUE(engine.tensor_values_from_rgb(noPixels, &flags, false).empty());
  LMVIMAGE badFormat{4, 4, 12, static_cast<LMVPIXELFORMAT>(9), image.pixels.data()};
  EXPECT_TRUE(engine.tensor_values_from_rgb(badFormat, &flags, false).empty());
  // Open sides leave no size to sample to. The image below is usable, so the shape alone causes
  // the empty result.
  engine.setInputShape({1, -1, -1, 3});
  LMVIMAGE fine{4, 4, 12, LMV_PIXEL_RGB24, image.pixels.data()};
  EXPECT_TRUE(engine.tensor_values_from_rgb(fine, &flags, false).empty());
}

TEST(AiInputTensor, DoubledSamplingUsesTwiceTheSide)
{
  LMVAIEngine engine;
  engine.setModes(1, 4);
  engine.setInputShape({1, 4, 4, 3});
  // The two sides double while batch and channels stay, whether the 3 stands last or second.
  EXPECT_EQ(LMVAIEngine::doubledInputShape({1, 4, 4, 3}), (std::vector<int64_t>{1, 8, 8, 3}));
  EXPECT_EQ(LMVAIEngine::doubledInputShape({1, 3, 4, 4}), (std::vector<int64_t>{1, 3, 8, 8}));
  Image image(8, 8, 3);
  for (int x = 0; x < 8; ++x)
    image.at(x, 0)[0] = static_cast<unsigned char>(x);
  int flags = 0;
  LMVIMAGE d = image.descriptor(1);
  // The engine's shape stays 4 x 4 and the last argument alone asks for 8 x 8. The image then maps
  // one to one, so output column 7 holds 7; at 4 x 4 the step would be 2 and column 7 would not be
  // read.
  const auto doubled = engine.tensor_values_from_rgb(d, &flags, true);
  ASSERT_EQ(doubled.size(), 8u * 8u * 3u);
  EXPECT_EQ(doubled[3 * 7], 7.0f);
}
