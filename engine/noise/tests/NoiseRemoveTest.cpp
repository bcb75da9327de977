#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "noise/NoiseDetect.h"
#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "noise/NoiseRemove.h"
#include "range/BandWorkers.h"
#include "range/VectorPath.h"
#include "NoiseTestImages.h"

namespace {

// A block whose level-5 detection "found" the built-in profile 0 with its detail factor folded
// into the level scales, so that removal runs without depending on detection.
LMVNBLOCK* blockWithProfile(int width, int status0, int status5) {
  LMVNBLOCK* b = static_cast<LMVNBLOCK*>(std::calloc(1, sizeof(LMVNBLOCK)));
  b->status0 = status0;
  b->status5 = status5;
  b->iso = 800;
  b->analysedWidth = width;
  b->profile0 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  b->profile5 = static_cast<LMVNProfile*>(std::calloc(1, sizeof(LMVNProfile)));
  for (LMVNProfile* p : {b->profile0, b->profile5}) {
    GetProfileParams(0, p);
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k < 9; ++k) {
        p->lumaSigma[l][k] *= 3;
        p->cbSigma[l][k] *= 3;
        p->crSigma[l][k] *= 3;
      }
    p->lumaLevelScale[3] = p->cbLevelScale[3] = p->crLevelScale[3] = 1.0;
  }
  return b;
}

// The filter's paths: its widest vector forms (AVX-512 where the processor has it), its AVX2 forms
// (the wide ones switched off), and the plain path.
enum { kWidePath, kNarrowPath, kPlainPath };
void usePath(int path) {
  NoiseUseVectorPath(path != kPlainPath);
  SetCoreWideVectorPathEnabled(path == kWidePath);
}

std::vector<uint8_t> gradientImage(int w, int h, int bpp) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c)
        px[(static_cast<size_t>(y) * w + x) * bpp + c] = static_cast<uint8_t>((x * 3 + y * 5 + c * 40 + ((x * y) % 7)) & 255);
  return px;
}

TEST(RemoveNoise, NothingDetectedLeavesTheImage) {
  const int w = 64, h = 64;
  std::vector<uint8_t> px = gradientImage(w, h, 3), before = px;
  LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
  LMVNBLOCK* none = blockWithProfile(w, 4, 4);
  EXPECT_EQ(RemoveNoise(&image, none, 0, 0, 0, 4), 7);
  LMVNBLOCK* level5Only = blockWithProfile(w, 4, 0);
  EXPECT_EQ(RemoveNoise(&image, level5Only, 1, 0, 0, 4), 7);  // preset 1 asks level 0
  EXPECT_EQ(RemoveNoise(&image, nullptr, 0, 0, 0, 4), 7);
  EXPECT_EQ(px, before);
  ReleaseLMVNBLOCK(none);
  ReleaseLMVNBLOCK(level5Only);
}

TEST(NoiseFilter, RejectsInvalidArgumentsBeforeTouchingPixels) {
  std::vector<uint8_t> px = gradientImage(32, 32, 3), before = px;
  LMVNProfile p;
  GetProfileParams(0, &p);
  LMVNParams params{100, 0, 101, 10, nullptr};
  EXPECT_EQ(NoiseFilter(&params, 0, px.data(), 1, 32, 32, 0.0, 96, nullptr, nullptr, &p), 3);
  params = {100, 0, 50, 21, nullptr};
  EXPECT_EQ(NoiseFilter(&params, 0, px.data(), 1, 32, 32, 0.0, 96, nullptr, nullptr, &p), 3);
  params = {100, 0, 50, -1, nullptr};
  EXPECT_EQ(NoiseFilter(&params, 0, px.data(), 1, 32, 32, 0.0, 96, nullptr, nullptr, &p), 3);
  params = {100, 0, 50, 10, nullptr};
  EXPECT_EQ(NoiseFilter(&params, 0, px.data(), 1, 32, 32, 0.0, 96, nullptr, nullptr, nullptr), 3);
  EXPECT_EQ(px, before);
}

bool cancelAlways(int32_t, int32_t) { return true; }

TEST(NoiseFilter, CancelsThroughProgress) {
  std::vector<uint8_t> px = gradientImage(48, 40, 3);
  LMVNProfile p;
  GetProfileParams(0, &p);
  LMVNParams params{100, 0, 60, 10, nullptr};
  EXPECT_EQ(NoiseFilter(&params, 0, px.data(), 1, 48, 40, 0.0, 144, cancelAlways, nullptr, &p), 1);
}

// A cancel at any progress report before the luminance pass (the first, after Cb, after Cr) leaves
// the image as it was: only the luminance pass writes pixels.
int progressCalls = 0, cancelAtCall = 0;
bool cancelAtNthCall(int32_t, int32_t) { return ++progressCalls == cancelAtCall; }

TEST(NoiseFilter, CancelBeforeTheLuminancePassLeavesThePixels) {
  const std::vector<uint8_t> before = gradientImage(48, 40, 3);
  LMVNProfile p;
  GetProfileParams(0, &p);
  LMVNParams params{100, 0, 60, 10, nullptr};
  for (int n : {1, 2, 3}) {
    std::vector<uint8_t> px = before;
    progressCalls = 0;
    cancelAtCall = n;
    NoiseFilter(&params, 0, px.data(), 1, 48, 40, 0.0, 144, cancelAtNthCall, nullptr, &p);
    EXPECT_EQ(progressCalls, n);
    EXPECT_EQ(px, before) << "cancelled at report " << n;
  }
  std::vector<uint8_t> px = before;
  progressCalls = 0;
  cancelAtCall = -1;
  NoiseFilter(&params, 0, px.data(), 1, 48, 40, 0.0, 144, cancelAtNthCall, nullptr, &p);
  EXPECT_EQ(progressCalls, 3);  // one tile: the three reports above, then the luminance pass
  EXPECT_NE(px, before) << "the filter left the test image alone: the cancels above prove nothing";
}

TEST(RemoveNoise, SixteenBitImagesKeepTheirLowBytes) {
  const int w = 80, h = 50;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 8);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 131 + (i >> 7)) & 255);
  std::vector<uint8_t> before = px;
  LMVIMAGE image{w, h, w * 8, LMV_PIXEL_BGRA64, px.data()};
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  ASSERT_EQ(RemoveNoise(&image, b, 0, 0, 0, 1), 0);
  bool changed = false;
  for (size_t i = 0; i < px.size(); i += 2) {
    EXPECT_EQ(px[i], before[i]);                 // low bytes of every sample
    if ((i / 2) % 4 == 3) {
      EXPECT_EQ(px[i + 1], before[i + 1]);  // alpha
    }
    changed = changed || px[i + 1] != before[i + 1];
  }
  EXPECT_TRUE(changed);
  ReleaseLMVNBLOCK(b);
}

TEST(RemoveNoise, IsDeterministicAndBandedResultStaysCloseToOneBand) {
  TestPhoto photo = loadPhoto("motorcycle.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const std::vector<uint8_t> noisy = addSensorNoise(photo.rgb, 8, 11);
  LMVNBLOCK* b = blockWithProfile(photo.width, 0, 0);
  std::vector<uint8_t> one = noisy, four = noisy, fourAgain = noisy;
  LMVIMAGE i1{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, one.data()};
  LMVIMAGE i4{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, four.data()};
  LMVIMAGE i4b{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, fourAgain.data()};
  ASSERT_EQ(RemoveNoise(&i1, b, 0, 0, 0, 1), 0);
  ASSERT_EQ(RemoveNoise(&i4, b, 0, 0, 0, 4), 0);  // 500 rows: three bands with two seams
  ASSERT_EQ(RemoveNoise(&i4b, b, 0, 0, 0, 4), 0);
  EXPECT_EQ(four, fourAgain);
  EXPECT_NE(one, noisy);
  // Bands run their own pyramids, so the bytes differ; the seams must not cost quality.
  const double rmsOne = rmsDifference(one, photo.rgb), rmsFour = rmsDifference(four, photo.rgb);
  EXPECT_NEAR(rmsFour, rmsOne, 0.05 * rmsOne);
  ReleaseLMVNBLOCK(b);
}

// Band threads that run their band to the end inside the start call, one after another on the
// calling thread; the handle they leave is a real thread with nothing to do, so joins stay valid.
void* idle(void*) { return nullptr; }
int serialCreate(pthread_t* thread, void* (*body)(void*), void* arg) {
  body(arg);
  return pthread_create(thread, nullptr, idle, nullptr);
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The top left width x height pixels of an RGB image `imageWidth` wide, in rows of `stride`
// bytes (the padding bytes 7).
std::vector<uint8_t> cropOf(const std::vector<uint8_t>& rgb, int imageWidth, int width, int height, int stride) {
  std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 7);
  for (int y = 0; y < height; ++y)
    std::copy_n(rgb.data() + static_cast<size_t>(y) * imageWidth * 3, static_cast<size_t>(width) * 3,
                px.data() + static_cast<size_t>(y) * stride);
  return px;
}

// The filter's bytes are pinned, so that work on its speed or working memory cannot move them:
// the whole image in one call, the banded plan of a threaded engine, a crop whose height is not
// a multiple of 16 (four blended tiles) and whose width needs padding, and crops whose heights
// end a window of rows just past a strip, leave a short last strip or fit in one window, down to
// a single row and a single column.
TEST(RemoveNoise, KeepsItsPinnedBytes) {
  TestPhoto photo = loadPhoto("coffee.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const std::vector<uint8_t> noisy = addSensorNoise(photo.rgb, 9, 21);
  // The last cases take the lowest and the highest detail: eight smoothing passes and five (an
  // odd count leaves each row's result in the scratch plane until the level ends).
  const struct {
    int width, height, threads;
    uint64_t hash;
    int detail;
  } cases[] = {
      {photo.width, photo.height, 1, 0xddd8bc1fc7b1e658ull, 0},
      {photo.width, photo.height, 4, 0xbc80298aeaf28082ull, 0},
      {photo.width - 3, photo.height - 10, 1, 0xaed08425e4db6b0aull, 0},
      {160, 144, 1, 0x2ccc45247e2d217eull, 0},
      {97, 128, 1, 0xa2cb021cd7026bf0ull, 0},
      {250, 160, 1, 0x7c5719d74b4a8e51ull, 0},
      {333, 272, 1, 0x58bca49856a2a0f9ull, 0},
      {64, 48, 1, 0xca362d1273ca6d3eull, 0},
      {77, 100, 1, 0xe2114613c475f0f5ull, 0},
      {45, 1, 1, 0x54af7d98c2240092ull, 0},
      {1, 37, 1, 0x7e4e98f242437074ull, 0},
      {120, 112, 1, 0x1e78c00d48053ac9ull, 0},
      {90, 208, 1, 0x0fd1a2fa9b0e4c3bull, 0},
      {photo.width, photo.height, 1, 0x3a5456368a11af11ull, -10},
      {photo.width, photo.height, 1, 0xc4a8ae767cffac6aull, 10},
      {333, 272, 1, 0xcd8427360f3f0771ull, 10},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> px = cropOf(noisy, photo.width, c.width, c.height, c.width * 3);
    LMVNBLOCK* b = blockWithProfile(c.width, 0, 0);
    LMVIMAGE image{c.width, c.height, c.width * 3, LMV_PIXEL_RGB24, px.data()};
    ASSERT_EQ(RemoveNoise(&image, b, 0, 0, c.detail, c.threads), 0);
    EXPECT_EQ(fnv1a(px), c.hash) << c.width << " x " << c.height << ", " << c.threads << " threads, detail "
                                 << c.detail << ": 0x" << std::hex << fnv1a(px);
    ReleaseLMVNBLOCK(b);
  }
}

// Tiles of a memory-bounded call whose last tile reaches far past the image: the rows beyond
// it repeat its last row even though that row is written before the windows below it are read.
TEST(NoiseFilter, BoundedMemoryTilesKeepTheirBytes) {
  TestPhoto photo = loadPhoto("coffee.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  // The photo and its mirror image below it: tall enough for every crop of the table.
  std::vector<uint8_t> tall(photo.rgb);
  const size_t rowBytes = static_cast<size_t>(photo.width) * 3;
  for (int y = photo.height - 1; y >= 0; --y)
    tall.insert(tall.end(), photo.rgb.begin() + y * rowBytes, photo.rgb.begin() + (y + 1) * rowBytes);
  const std::vector<uint8_t> noisy = addSensorNoise(tall, 9, 21);
  const struct {
    int width, height, padding;
    double memoryLimit;
    uint64_t hash;
  } cases[] = {
      {200, 500, 0, 0.15, 0x70a45be3699b64d2ull},
      {131, 333, 5, 0.05, 0x084abd34c8786711ull},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.height, 2 * photo.height);
    const int stride = c.width * 3 + c.padding;
    std::vector<uint8_t> px = cropOf(noisy, photo.width, c.width, c.height, stride);
    LMVNBLOCK* b = blockWithProfile(c.width, 0, 0);
    LMVNParams params{b->iso, 0, 0, 0, nullptr};
    PrefillParams(&params, 0);
    LMVNProfile profile;
    ScaledownNoiseProfile(&profile, b->profile0, 1.0);
    ASSERT_EQ(NoiseFilter(&params, 0, px.data(), 1, c.width, c.height, c.memoryLimit, stride, nullptr, nullptr,
                          &profile),
              0);
    EXPECT_EQ(fnv1a(px), c.hash) << c.width << " x " << c.height << ": 0x" << std::hex << fnv1a(px);
    ReleaseLMVNBLOCK(b);
  }
}

// Removal must not depend on how its bands are scheduled: the bands run in parallel give the
// bytes of the same bands run one after another on one thread, for every thread count that
// plans them (two or more; one thread plans a single band, which is another plan). The filter's
// vector and scalar paths give the same bytes too.
TEST(RemoveNoise, BytesDependOnNeitherSchedulingNorVectorPath) {
  TestPhoto photo = loadPhoto("coffee.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const int w = photo.width, h = photo.height;  // 400 rows: three bands, two seams
  const std::vector<uint8_t> noisy = addSensorNoise(photo.rgb, 9, 21);
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  auto run = [&](int threads) {
    std::vector<uint8_t> px = noisy;
    LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
    EXPECT_EQ(RemoveNoise(&image, b, 0, 0, 0, threads), 0);
    return px;
  };
  const std::vector<uint8_t> parallel = run(4);
  EXPECT_EQ(run(2), parallel);
  EXPECT_EQ(run(16), parallel);
  LmvSetThreadCreateFunction(serialCreate);
  const std::vector<uint8_t> serial = run(4);
  LmvSetThreadCreateFunction(nullptr);
  EXPECT_EQ(serial, parallel);
  const std::vector<uint8_t> single = run(1);

  NoiseUseVectorPath(false);
  EXPECT_EQ(run(4), parallel);
  EXPECT_EQ(run(1), single);
  NoiseUseVectorPath(true);

  // The exported multi-band filter likewise, on its own band plan.
  LMVNParams params{800, 0, 70, 3, nullptr};
  std::vector<uint8_t> mt = noisy, mtSerial = noisy;
  EXPECT_EQ(NoiseFilterMT(&params, 0, mt.data(), 1, w, h, w * 3, nullptr, nullptr, b->profile0), 0);
  LmvSetThreadCreateFunction(serialCreate);
  EXPECT_EQ(NoiseFilterMT(&params, 0, mtSerial.data(), 1, w, h, w * 3, nullptr, nullptr, b->profile0), 0);
  LmvSetThreadCreateFunction(nullptr);
  EXPECT_EQ(mtSerial, mt);
  ReleaseLMVNBLOCK(b);
}

// The vector forms (SSE2, AVX2 and AVX-512) must give the plain path's bytes on shapes that leave
// remainders everywhere: widths that are no multiple of the vector widths, single rows and
// columns, padded strides, and pixels of three and four bytes in both channel orders. Rows
// wider than 65,300 pixels take the expansion's dither bytes round the end of their table, where
// the vector row forms hand a group over to the plain one.
TEST(RemoveNoise, VectorPathsMatchThePlainPathOnAwkwardShapes) {
  const struct {
    int width, height, bytesPerPixel, padding;
    LMVPIXELFORMAT format;
  } cases[] = {
      {1, 1, 3, 0, LMV_PIXEL_RGB24},     {1, 37, 3, 1, LMV_PIXEL_BGR24},    {45, 1, 4, 0, LMV_PIXEL_RGBA32},
      {37, 19, 3, 5, LMV_PIXEL_RGB24},   {133, 70, 4, 12, LMV_PIXEL_BGRA32}, {301, 83, 3, 7, LMV_PIXEL_BGR24},
      {258, 131, 4, 0, LMV_PIXEL_RGBA32}, {90, 61, 6, 4, LMV_PIXEL_RGB48},    {65601, 9, 3, 2, LMV_PIXEL_BGR24},
  };
  for (const auto& c : cases) {
    const int stride = c.width * c.bytesPerPixel + c.padding;
    std::vector<uint8_t> clean = gradientImage(stride, c.height, 1);
    const std::vector<uint8_t> noisy = addSensorNoise(clean, 12, static_cast<uint32_t>(c.width));
    LMVNBLOCK* b = blockWithProfile(c.width, 0, 0);
    auto run = [&](int path) {
      std::vector<uint8_t> px = noisy;
      LMVIMAGE image{c.width, c.height, stride, c.format, px.data()};
      usePath(path);
      EXPECT_EQ(RemoveNoise(&image, b, 0, 0, 0, 1), 0);
      usePath(kWidePath);
      return px;
    };
    const std::vector<uint8_t> plain = run(kPlainPath);
    EXPECT_EQ(run(kNarrowPath), plain) << c.width << " x " << c.height << ", " << c.bytesPerPixel
                                       << " bytes per pixel, AVX2";
    EXPECT_EQ(run(kWidePath), plain) << c.width << " x " << c.height << ", " << c.bytesPerPixel
                                     << " bytes per pixel, widest";
    if (c.width * c.height > 1000) {
      EXPECT_NE(plain, noisy);
    }
    ReleaseLMVNBLOCK(b);
  }
}

// The directional smoothing's vector forms (AVX2 and the widest) give the plain rule's bytes on
// planes of every shape the groups of 32 and 64 leave remainders in, with codes that smooth
// everywhere or only in a few groups, values over the whole range and at its ends, and one to
// eight passes; one pass is also checked against the rule written out here. The last case puts
// every pair of values above and at a pixel, so that the means meet every sum the bytes can make.
TEST(RemoveNoise, SmoothingFormsGiveThePlainBytes) {
  enum Values { kAnyValue, kEnds, kAllPairs };
  enum Codes { kAnyCode, kFewGroups, kVertical };
  const struct {
    int width, height, passes;
    Values values;
    Codes codes;
  } cases[] = {
      {5, 4, 1, kAnyValue, kAnyCode},      {18, 3, 1, kAnyValue, kAnyCode},    {31, 7, 2, kEnds, kAnyCode},
      {63, 5, 1, kEnds, kAnyCode},         {64, 9, 3, kAnyValue, kAnyCode},    {65, 4, 1, kAnyValue, kFewGroups},
      {66, 33, 8, kAnyValue, kAnyCode},    {129, 6, 1, kEnds, kFewGroups},     {130, 17, 2, kAnyValue, kFewGroups},
      {257, 12, 1, kAnyValue, kAnyCode},   {1001, 21, 8, kEnds, kFewGroups},   {700, 40, 1, kEnds, kAnyCode},
      {65537, 3, 1, kAllPairs, kVertical},
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const auto& c : cases) {
    const size_t n = static_cast<size_t>(c.width) * c.height;
    std::vector<uint8_t> plane(n), dir(n);
    const uint8_t ends[] = {0, 1, 2, 253, 254, 255};
    for (size_t i = 0; i < n; ++i) {
      const size_t x = i % c.width, y = i / c.width;
      if (c.values == kAnyValue) plane[i] = static_cast<uint8_t>(next());
      if (c.values == kEnds) plane[i] = ends[next() % 6];
      if (c.values == kAllPairs) plane[i] = static_cast<uint8_t>(y == 0 ? x : y == 1 ? x >> 8 : next());
      if (c.codes == kAnyCode) dir[i] = static_cast<uint8_t>(next() % 8 == 7 ? 255 : next() % 7);
      if (c.codes == kFewGroups) dir[i] = static_cast<uint8_t>((x / 64 + y) % 3 == 0 && next() % 4 == 0 ? next() % 4 : 4 + next() % 252);
      if (c.codes == kVertical) dir[i] = static_cast<uint8_t>(y == 1 ? 0 : 4);
    }
    auto run = [&](int path) {
      std::vector<uint8_t> px = plane;
      usePath(path);
      EXPECT_TRUE(NoiseSmoothPlane(px.data(), dir.data(), c.width, c.height, c.passes));
      usePath(kWidePath);
      return px;
    };
    const std::vector<uint8_t> plain = run(kPlainPath);
    EXPECT_NE(plain, plane) << c.width << " x " << c.height;
    EXPECT_EQ(run(kNarrowPath), plain) << c.width << " x " << c.height << ", " << c.passes << " passes, AVX2";
    EXPECT_EQ(run(kWidePath), plain) << c.width << " x " << c.height << ", " << c.passes << " passes, widest";
    if (c.passes != 1) continue;
    const int w = c.width, h = c.height;
    auto at = [&](int x, int y) { return static_cast<int>(plane[static_cast<size_t>(y) * w + x]); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int code = dir[static_cast<size_t>(y) * w + x];
        const bool inRow = y > 0 && y < h - 1, inColumn = x > 0 && x < w - 1;
        const int u = inRow ? y - 1 : y, d = inRow ? y + 1 : y, l = inColumn ? x - 1 : x, r = inColumn ? x + 1 : x;
        const int pair[4] = {at(x, u) + at(x, d), at(r, u) + at(l, d), at(l, y) + at(r, y), at(r, d) + at(l, u)};
        const int expected = code > 3 ? at(x, y) : (pair[code] + at(x, y) + 1) / 3;
        ASSERT_EQ(plain[static_cast<size_t>(y) * w + x], expected) << x << ", " << y << " of " << w << " x " << h;
      }
  }
}

// The stages of a level taken a band of rows at a time give the bytes of each stage over the
// whole plane or window: on every path, for bands of one row up to more than a window, on images
// of one and of several windows (odd widths and heights, a window edge falling inside a band),
// three and four bytes per pixel, and four detail settings (their smoothing passes set the
// windows' context, and whether the last pass leaves a row's result in the band, so that the
// finest luminance rows go out as the bands finish them, or in the scratch plane: from eight
// passes at the lowest detail to five at the highest).
TEST(RemoveNoise, StageBandsGiveTheBytesOfWholeStages) {
  const struct {
    int width, height, bytesPerPixel;
    LMVPIXELFORMAT format;
  } cases[] = {
      {1, 1, 3, LMV_PIXEL_RGB24},    {45, 3, 4, LMV_PIXEL_RGBA32},  {133, 97, 3, LMV_PIXEL_BGR24},
      {301, 211, 3, LMV_PIXEL_RGB24}, {190, 259, 4, LMV_PIXEL_BGRA32}, {67, 403, 3, LMV_PIXEL_RGB24},
  };
  const int defaultRows = NoiseStageBandRows();
  for (const auto& c : cases) {
    const int stride = c.width * c.bytesPerPixel;
    const std::vector<uint8_t> noisy =
        addSensorNoise(gradientImage(stride, c.height, 1), 12, static_cast<uint32_t>(c.height));
    LMVNBLOCK* b = blockWithProfile(c.width, 0, 0);
    for (int detail : {-10, 0, 6, 10})
      for (int path : {kWidePath, kNarrowPath, kPlainPath}) {
        auto run = [&](int bandRows) {
          std::vector<uint8_t> px = noisy;
          LMVIMAGE image{c.width, c.height, stride, c.format, px.data()};
          usePath(path);
          NoiseSetStageBandRows(bandRows);
          EXPECT_EQ(RemoveNoise(&image, b, 0, 0, detail, 1), 0);
          NoiseSetStageBandRows(defaultRows);
          usePath(kWidePath);
          return px;
        };
        const std::vector<uint8_t> whole = run(0);
        for (int rows : {1, 2, 3, 8, 13, 200})
          EXPECT_EQ(run(rows), whole) << c.width << " x " << c.height << ", detail " << detail << ", path " << path
                                      << ", bands of " << rows << " rows";
        if (c.width * c.height > 1000) {
          EXPECT_NE(whole, noisy);
        }
      }
    ReleaseLMVNBLOCK(b);
  }
}

std::atomic<int> g_starts{0};
int g_failAfter = 0;
int failingCreate(pthread_t* thread, void* (*body)(void*), void* arg) {
  if (g_starts++ >= g_failAfter) return 11;  // EAGAIN
  return pthread_create(thread, nullptr, body, arg);
}

TEST(RemoveNoise, FailedBandThreadLeavesTheImageUntouched) {
  const int w = 96, h = 1041;
  std::vector<uint8_t> px = gradientImage(w, h, 3), before = px;
  LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  g_starts = 0;
  g_failAfter = 3;  // three bands start and are joined, the fourth cannot
  LmvSetThreadCreateFunction(failingCreate);
  EXPECT_EQ(RemoveNoise(&image, b, 0, 0, 0, 4), 5);
  LmvSetThreadCreateFunction(nullptr);
  EXPECT_EQ(g_starts.load(), 4);
  EXPECT_EQ(px, before);
  ReleaseLMVNBLOCK(b);
}

std::atomic<int> g_bandThreads{0};
int countingCreate(pthread_t* thread, void* (*body)(void*), void* arg) {
  ++g_bandThreads;
  return pthread_create(thread, nullptr, body, arg);
}

// The band plan of four engine threads: min(8, floor(height / 128)) bands of
// B = floor((floor(height / (n - 1)) - 1) / 32) * 32 rows, plus a last band for a remainder of
// 17 rows or more; below two bands the image is filtered in place without threads.
TEST(RemoveNoise, BandPlanFollowsTheHeight) {
  struct Case {
    int height, threads, bands;
  };
  const Case cases[] = {{255, 4, 0}, {256, 4, 2}, {1024, 4, 8}, {1041, 4, 9}, {1041, 1, 0}};
  for (const Case& c : cases) {
    const int w = 32;
    std::vector<uint8_t> px = gradientImage(w, c.height, 3);
    LMVIMAGE image{w, c.height, w * 3, LMV_PIXEL_RGB24, px.data()};
    LMVNBLOCK* b = blockWithProfile(w, 0, 0);
    g_bandThreads = 0;
    LmvSetThreadCreateFunction(countingCreate);
    EXPECT_EQ(RemoveNoise(&image, b, 0, 0, 0, c.threads), 0) << c.height;
    LmvSetThreadCreateFunction(nullptr);
    EXPECT_EQ(g_bandThreads.load(), c.bands) << c.height << " rows, " << c.threads << " threads";
    ReleaseLMVNBLOCK(b);
  }
}

// Height 256 on four threads: band 0 filters rows 0..239 (224 own rows and 16 overlap rows),
// band 1 rows 224..255; rows 224..239 blend the two with band 1's weight floor(255 r / 16).
TEST(RemoveNoise, SeamRowsBlendTheTwoBands) {
  const int w = 48, h = 256, stride = w * 3;
  const std::vector<uint8_t> source = addSensorNoise(gradientImage(w, h, 3), 8, 4);
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  LMVNParams params{b->iso, 0, 0, 0, nullptr};
  PrefillParams(&params, 0);
  LMVNProfile profile;
  ScaledownNoiseProfile(&profile, b->profile0, 1.0);
  std::vector<uint8_t> band0(source.begin(), source.begin() + 240 * stride);
  std::vector<uint8_t> band1(source.begin() + 224 * stride, source.end());
  ASSERT_EQ(NoiseFilter(&params, 0, band0.data(), 1, w, 240, 0.0, stride, nullptr, nullptr, &profile), 0);
  ASSERT_EQ(NoiseFilter(&params, 0, band1.data(), 1, w, 32, 0.0, stride, nullptr, nullptr, &profile), 0);
  std::vector<uint8_t> expected(source.size());
  std::copy(band0.begin(), band0.begin() + 224 * stride, expected.begin());
  for (int r = 0; r < 16; ++r) {
    const int wB = 255 * r / 16, wA = 255 - wB;
    for (int i = 0; i < stride; ++i)
      expected[(224 + r) * stride + i] =
          static_cast<uint8_t>((band0[(224 + r) * stride + i] * wA + band1[r * stride + i] * wB) / 255);
  }
  std::copy(band1.begin() + 16 * stride, band1.end(), expected.begin() + 240 * stride);

  std::vector<uint8_t> px = source;
  LMVIMAGE image{w, h, stride, LMV_PIXEL_RGB24, px.data()};
  ASSERT_EQ(RemoveNoise(&image, b, 0, 0, 0, 4), 0);
  for (int y = 0; y < h; ++y)
    ASSERT_TRUE(std::equal(px.begin() + y * stride, px.begin() + (y + 1) * stride, expected.begin() + y * stride))
        << "row " << y;
  ReleaseLMVNBLOCK(b);
}

// Strength 0 mixes none of the filtered luminance: (255 Y) >> 8 is one level below Y from 1 up.
// On a grey image both colour differences are a flat 127, which the filter keeps, so every
// sample ends one level lower.
TEST(RemoveNoise, StrengthZeroLowersGreyByOneLevel) {
  const int w = 64, h = 48;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t p = 0; p < px.size() / 3; ++p) {
    const uint8_t v = static_cast<uint8_t>((p * 37 + p / 5) & 255);
    px[3 * p] = px[3 * p + 1] = px[3 * p + 2] = v;
  }
  const std::vector<uint8_t> before = px;
  LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  ASSERT_EQ(RemoveNoise(&image, b, 0, -100, 0, 1), 0);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], (255 * before[i]) >> 8) << i;
  ReleaseLMVNBLOCK(b);
}

// Removal clamps the detail to 0..10: an offset of +20 on a row whose detail is 10 filters with
// detail 10, not with the 20 the filter itself would accept.
TEST(RemoveNoise, DetailOffsetIsClampedToTen) {
  const int w = 64, h = 64;
  const std::vector<uint8_t> noisy = addSensorNoise(gradientImage(w, h, 3), 8, 9);
  LMVNBLOCK* b = blockWithProfile(w, 0, 0);
  b->iso = 200;  // no model, ISO 101..250: strength 60, detail 10
  auto run = [&](int detailOffset) {
    std::vector<uint8_t> px = noisy;
    LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
    EXPECT_EQ(RemoveNoise(&image, b, 0, 0, detailOffset, 1), 0);
    return px;
  };
  const std::vector<uint8_t> ten = run(0);
  EXPECT_EQ(run(20), ten);
  std::vector<uint8_t> twenty = noisy;
  LMVNParams params{200, 0, 60, 20, nullptr};
  ASSERT_EQ(NoiseFilter(&params, 0, twenty.data(), 1, w, h, 0.0, w * 3, nullptr, nullptr, b->profile0), 0);
  EXPECT_NE(twenty, ten);
  ReleaseLMVNBLOCK(b);
}

TEST(NoiseFilterMT, ShortImagesRunAsOneBand) {
  std::vector<uint8_t> px = gradientImage(64, 100, 3), before = px;
  LMVNProfile p;
  GetProfileParams(0, &p);
  LMVNParams params{100, 0, 60, 10, nullptr};
  EXPECT_EQ(NoiseFilterMT(&params, 0, px.data(), 1, 64, 100, 192, nullptr, nullptr, &p), 0);
  EXPECT_NE(px, before);
}

// The behaviour that matters: on a photo with sensor-like noise, detection's own profile drives a
// removal that brings the image closer to the clean photo while its strong edges keep their
// contrast.
TEST(RemoveNoise, LowersNoiseAndKeepsEdges) {
  TestPhoto photo = loadPhoto("astronaut.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const int w = photo.width, h = photo.height;
  std::vector<uint8_t> px = addSensorNoise(photo.rgb, 10, 5);
  const std::vector<uint8_t> noisy = px;
  LMVIMAGE image{w, h, w * 3, LMV_PIXEL_RGB24, px.data()};
  LMVNBLOCK* block = PrecalcNoisePreset(&image, 4, 800, nullptr);
  ASSERT_EQ(block->status5, 0);
  ASSERT_EQ(RemoveNoise(&image, block, 4, 0, 0, 4), 0);
  // Noise is measured where the clean photo is smooth (its gradient below 6 grey levels), so
  // that texture the filter softens does not count as noise.
  double before = 0, after = 0;
  int flat = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      if (gradientAt(photo.rgb, w, x, y) >= 6) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        before += (noisy[i] - photo.rgb[i]) * (noisy[i] - photo.rgb[i]);
        after += (px[i] - photo.rgb[i]) * (px[i] - photo.rgb[i]);
      }
      ++flat;
    }
  ASSERT_GT(flat, w * h / 10);
  before = std::sqrt(before / (3.0 * flat));
  after = std::sqrt(after / (3.0 * flat));
  // Tolerance: the noise left in smooth areas is at most 60 % of the added noise.
  EXPECT_LT(after, 0.6 * before) << before << " -> " << after;
  std::printf("smooth-area noise %.2f -> %.2f\n", before, after);
  // Edges: at the strongest 2 % of the clean photo's gradients, the filtered gradient keeps at
  // least 80 % of the clean one on average.
  std::vector<std::pair<double, int>> edges;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) edges.push_back({gradientAt(photo.rgb, w, x, y), y * w + x});
  std::sort(edges.rbegin(), edges.rend());
  edges.resize(edges.size() / 50);
  double clean = 0, filtered = 0;
  for (const auto& e : edges) {
    clean += e.first;
    filtered += gradientAt(px, w, e.second % w, e.second / w);
  }
  EXPECT_GT(filtered, 0.8 * clean) << filtered / clean;
  std::printf("edge gradient kept %.2f\n", filtered / clean);
  ReleaseLMVNBLOCK(block);
}

}  // namespace

namespace {

// The photo mirrored and repeated over width x height pixels of `bytesPerPixel` (the channels
// at the offsets the format gives, a fourth byte varying), rows of `stride` bytes.
std::vector<uint8_t> tiledPhoto(const TestPhoto& photo, int width, int height, int bytesPerPixel, int stride,
                                const int offsets[3]) {
  std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 7);
  for (int y = 0; y < height; ++y) {
    int sy = y % (2 * photo.height);
    if (sy >= photo.height) sy = 2 * photo.height - 1 - sy;
    for (int x = 0; x < width; ++x) {
      int sx = x % (2 * photo.width);
      if (sx >= photo.width) sx = 2 * photo.width - 1 - sx;
      uint8_t* out = px.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytesPerPixel;
      if (bytesPerPixel == 4) out[6 - offsets[0] - offsets[1] - offsets[2]] = static_cast<uint8_t>(x * 31 + y);
      for (int c = 0; c < 3; ++c)
        out[offsets[c]] = photo.rgb[(static_cast<size_t>(sy) * photo.width + sx) * 3 + c];
    }
  }
  return px;
}

}  // namespace

// The vector forms again on photographic content wide enough for every group width of the
// kernels (the expansion's chunks of columns, sixteen-pixel conversions, groups of 32 that the
// smoothing passes skip where nothing is smoothed beside groups where much is), with flat
// stretches, clipped whites and noise, in both channel orders of three-byte pixels and with four
// bytes, at strengths that take every smoothing count from odd to even.
TEST(RemoveNoise, VectorPathsMatchThePlainPathOnPhotographs) {
  TestPhoto photo = loadPhoto("coffee.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const struct {
    int width, height, bytesPerPixel, padding;
    LMVPIXELFORMAT format;
    int offsets[3];
    int detailOffset;
  } cases[] = {
      {1031, 300, 3, 0, LMV_PIXEL_RGB24, {0, 1, 2}, 0},   {777, 261, 3, 5, LMV_PIXEL_BGR24, {2, 1, 0}, 5},
      {530, 197, 4, 12, LMV_PIXEL_RGBA32, {0, 1, 2}, -5}, {1283, 150, 3, 1, LMV_PIXEL_RGB24, {0, 1, 2}, 10},
  };
  for (const auto& c : cases) {
    const int stride = c.width * c.bytesPerPixel + c.padding;
    std::vector<uint8_t> clean = tiledPhoto(photo, c.width, c.height, c.bytesPerPixel, stride, c.offsets);
    // A flat band and a clipped one across the image: nothing to smooth there.
    for (int y = c.height / 4; y < c.height / 3; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int k = 0; k < 3; ++k)
          clean[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * c.bytesPerPixel + c.offsets[k]] =
              static_cast<uint8_t>(y < c.height * 7 / 24 ? 128 : 255);
    const std::vector<uint8_t> noisy = addSensorNoise(clean, 10, static_cast<uint32_t>(c.width));
    LMVNBLOCK* b = blockWithProfile(c.width, 0, 0);
    auto run = [&](int path) {
      std::vector<uint8_t> px = noisy;
      LMVIMAGE image{c.width, c.height, stride, c.format, px.data()};
      usePath(path);
      EXPECT_EQ(RemoveNoise(&image, b, 0, 0, c.detailOffset, 1), 0);
      usePath(kWidePath);
      return px;
    };
    const std::vector<uint8_t> plain = run(kPlainPath);
    EXPECT_NE(plain, noisy);
    EXPECT_TRUE(run(kNarrowPath) == plain) << c.width << " x " << c.height << ", " << c.bytesPerPixel
                                           << " bytes per pixel, AVX2";
    EXPECT_TRUE(run(kWidePath) == plain) << c.width << " x " << c.height << ", " << c.bytesPerPixel
                                         << " bytes per pixel, widest";
    ReleaseLMVNBLOCK(b);
  }
}
