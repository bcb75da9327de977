#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <utility>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "noise/NoiseDetect.h"
#include "noise/NoisePrimitives.h"
#include "noise/NoiseProfiles.h"
#include "range/VectorPath.h"
#include "NoiseTestImages.h"

namespace {

TEST(NoiseDetect, RejectsInvalidIsoAndLevel) {
  std::vector<uint8_t> px(64 * 64 * 3, 100);
  LMVNProfile p;
  LMVNParams params{3201, 0, 60, 10, nullptr};
  EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 64, 64, 192, nullptr, nullptr, &p), 3);
  params = {-2, 0, 60, 10, nullptr};
  EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 64, 64, 192, nullptr, nullptr, &p), 3);
  params = {100, 6, 60, 10, nullptr};
  EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 64, 64, 192, nullptr, nullptr, &p), 3);
}

TEST(NoiseDetect, PhonesTakeTheBuiltInProfileWithoutLookingAtPixels) {
  LMVNProfile p;
  LMVNParams params{3200, 0, 0, 0, "IPHONE"};
  EXPECT_EQ(NoiseDetect(&params, nullptr, 1, 0, 0, 0, nullptr, nullptr, &p), 0);
  EXPECT_EQ(params.strength, 60);
  EXPECT_EQ(params.detail, 15);  // trunc((3.467 - 3) * -10 + 20)
  EXPECT_EQ(p.lumaSigma[3][0], 2.624);
  EXPECT_EQ(p.lumaLevelScale[3], 1.0);
  EXPECT_EQ(p.cbLevelScale[3], 1.0);
  EXPECT_EQ(p.crLevelScale[3], 1.0);
  params = {250, 0, 0, 0, "iPhone 3GS"};
  EXPECT_EQ(NoiseDetect(&params, nullptr, 1, 0, 0, 0, nullptr, nullptr, &p), 0);
  EXPECT_EQ(params.detail, 17);  // profile 3, s = 3.3
}

TEST(NoiseDetect, FlatImageHasNoNoise) {
  std::vector<uint8_t> px(256 * 200 * 3, 128);
  LMVNProfile p;
  std::memset(&p, 0x11, sizeof p);
  LMVNProfile before = p;
  for (int level : {0, 5}) {
    LMVNParams params{100, level, 60, 10, nullptr};
    EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 256, 200, 256 * 3, nullptr, nullptr, &p), 4);
  }
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);  // untouched without noise
}

TEST(NoiseDetect, SmallImagesProduceNoBlocks) {
  std::vector<uint8_t> px(31 * 32 * 3, 0);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7919) % 251);
  LMVNProfile p;
  LMVNParams params{100, 5, 60, 10, nullptr};
  EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 31, 32, 93, nullptr, nullptr, &p), 4);
}

bool cancelAlways(int32_t, int32_t) { return true; }

TEST(NoiseDetect, ProgressCanCancel) {
  std::vector<uint8_t> px(128 * 128 * 3, 90);
  LMVNProfile p;
  LMVNParams params{100, 0, 60, 10, nullptr};
  EXPECT_EQ(NoiseDetect(&params, px.data(), 1, 128, 128, 384, cancelAlways, nullptr, &p), 1);
}

struct PhotoCase {
  const char* photo;
  int iso;
  double sigma;  // added noise at mid grey; 0 = the clean photo
  bool noisy;
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
  *os << c.photo << " sigma " << c.sigma;
}

class DetectPhotoTest : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(DetectPhotoTest, TellsNoisyFromClean) {
  const PhotoCase& c = GetParam();
  TestPhoto photo = loadPhoto(c.photo);
  ASSERT_FALSE(photo.rgb.empty());
  std::vector<uint8_t> px = c.sigma > 0 ? addSensorNoise(photo.rgb, c.sigma, 7) : photo.rgb;
  LMVIMAGE image{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, px.data()};
  // Preset 4 analyses at level 5, the level whose block tests accept noise as fine as sensor noise.
  LMVNBLOCK* block = PrecalcNoisePreset(&image, 4, c.iso, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->status0, 4);
  EXPECT_EQ(block->status5, c.noisy ? 0 : 4);
  EXPECT_EQ(IsNoiseDetected(block, 4), c.noisy ? 1 : 0);
  EXPECT_EQ(block->analysedWidth, photo.width);
  if (c.noisy) {
    // The measured luminance sigma of the finest level is of the order of the added noise.
    double largest = 0;
    for (int b = 0; b < 9; ++b) largest = std::max(largest, block->profile5->lumaSigma[3][b]);
    EXPECT_GT(largest, 1.0);
    EXPECT_LT(largest, 4 * c.sigma);
  }
  ReleaseLMVNBLOCK(block);
}

INSTANTIATE_TEST_SUITE_P(Photos, DetectPhotoTest,
                         ::testing::Values(PhotoCase{"astronaut.jpg", 800, 0, false},
                                           PhotoCase{"astronaut.jpg", 800, 6, true},
                                           PhotoCase{"astronaut.jpg", 800, 10, true},
                                           PhotoCase{"motorcycle.jpg", 400, 0, false},
                                           PhotoCase{"motorcycle.jpg", 400, 3, true},
                                           PhotoCase{"motorcycle.jpg", 400, 6, true},
                                           PhotoCase{"motorcycle.jpg", 400, 10, true}));

uint64_t fnv1a(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The measured profiles are pinned, so that work on the speed of detection cannot move them, and
// the vector forms and the plain one all give the pinned bytes: a noisy photo (level 0 takes the second,
// stretched pass and finds nothing), and a low-contrast copy on which both levels find the noise
// only in the second pass; packed
// RGB, and a crop of an odd width as BGRA with padded rows. Both levels of PrecalcNoise share
// their measurement, a single level measures its own.
TEST(NoiseDetect, KeepsItsPinnedProfilesOnBothPaths) {
  TestPhoto photo = loadPhoto("astronaut.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const std::vector<uint8_t> noisy = addSensorNoise(photo.rgb, 6, 3);
  std::vector<uint8_t> flat = noisy;
  for (uint8_t& v : flat) v = static_cast<uint8_t>(90 + v / 5);
  const int cropWidth = photo.width - 101, padding = 12;
  const struct {
    bool lowContrast, bgra;
    int status0, status5;
    uint64_t hash;
  } cases[] = {
      {false, false, 4, 0, 0xf6918504e0b45d54ull},
      {true, false, 0, 0, 0xb2de109ba68c312full},
      {false, true, 4, 0, 0xf6918504e0b45d54ull},
      {true, true, 0, 0, 0x047c47b1dc9d0492ull},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t>& rgb = c.lowContrast ? flat : noisy;
    const int width = c.bgra ? cropWidth : photo.width;
    const int stride = c.bgra ? width * 4 + padding : width * 3;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * photo.height, 0xA5);
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = &rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
        uint8_t* d = &px[static_cast<size_t>(y) * stride + x * (c.bgra ? 4 : 3)];
        if (c.bgra) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = static_cast<uint8_t>(x);
        } else {
          std::memcpy(d, s, 3);
        }
      }
    LMVIMAGE image{width, photo.height, stride, c.bgra ? LMV_PIXEL_BGRA32 : LMV_PIXEL_RGB24, px.data()};
    // The AVX-512 forms (where the processor has them), the AVX2 forms, the plain ones.
    for (int form = 0; form < 3; ++form) {
      NoiseUseVectorPath(form != 2);
      SetCoreWideVectorPathEnabled(form == 0);
      LMVNBLOCK* block = PrecalcNoise(&image, 800, nullptr);
      LMVNProfile single;
      std::memset(&single, 0, sizeof single);
      LMVNParams params{400, 2, 60, 10, nullptr};
      const int32_t status = NoiseDetect(&params, px.data(), NoiseLayoutFromFormat(image.format), width, photo.height,
                                         stride, nullptr, nullptr, &single);
      NoiseUseVectorPath(true);
      SetCoreWideVectorPathEnabled(true);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->status0, c.status0);
      EXPECT_EQ(block->status5, c.status5);
      uint64_t h = fnv1a(block->profile0, sizeof(LMVNProfile));
      h = fnv1a(block->profile5, sizeof(LMVNProfile), h);
      h = fnv1a(&status, sizeof status, h);
      h = fnv1a(&single, sizeof single, h);
      EXPECT_EQ(h, c.hash) << (c.lowContrast ? "low contrast" : "noisy") << (c.bgra ? " BGRA" : " RGB")
                           << (form == 0 ? " AVX-512" : form == 1 ? " AVX2" : " plain") << ": 0x" << std::hex << h;
      ReleaseLMVNBLOCK(block);
    }
  }
}

TEST(NoiseDetect, UnknownIsoBehavesLikeIso800) {
  TestPhoto photo = loadPhoto("chelsea.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  std::vector<uint8_t> px = addSensorNoise(photo.rgb, 6, 13);
  for (int level : {0, 5}) {
    LMVNProfile unknown, iso800;
    std::memset(&unknown, 0, sizeof unknown);
    std::memset(&iso800, 0, sizeof iso800);
    LMVNParams a{-1, level, 60, 10, nullptr}, b{800, level, 60, 10, nullptr};
    const int sa = NoiseDetect(&a, px.data(), 1, photo.width, photo.height, photo.width * 3, nullptr, nullptr, &unknown);
    const int sb = NoiseDetect(&b, px.data(), 1, photo.width, photo.height, photo.width * 3, nullptr, nullptr, &iso800);
    EXPECT_EQ(sa, sb) << level;
    EXPECT_EQ(std::memcmp(&unknown, &iso800, sizeof unknown), 0) << level;
  }
}

// The luminance detection measures is the same on every form for every colour: all 2^24 colours
// in rows of an odd width (the last one shorter) held in buffers of exactly their bytes, in the
// 3- and 4-byte layouts with red first and last, and a 16-bit one (taken by the plain form).
TEST(NoiseDetect, LuminanceRowsOfEveryColourOnEveryForm) {
  const int32_t formats[] = {LMV_PIXEL_RGB24, LMV_PIXEL_BGR24, LMV_PIXEL_BGRA32, LMV_PIXEL_RGBA32, LMV_PIXEL_RGB48};
  const int width = 4093;
  const int64_t colours = int64_t{1} << 24;
  for (const int32_t format : formats) {
    const int32_t flags = NoiseLayoutFromFormat(format);
    const NoiseLayout l = NoiseLayoutOffsets(flags);
    std::vector<uint8_t> expected(static_cast<size_t>(width)), out(static_cast<size_t>(width));
    for (int64_t first = 0; first < colours; first += width) {
      const int count = static_cast<int>(std::min<int64_t>(width, colours - first));
      std::vector<uint8_t> row(static_cast<size_t>(count) * l.bytesPerPixel);
      for (int x = 0; x < count; ++x) {
        const int64_t c = first + x;
        const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 255), b = static_cast<int>(c & 255);
        uint8_t* p = row.data() + static_cast<size_t>(x) * l.bytesPerPixel;
        for (int k = 0; k < l.bytesPerPixel; ++k) p[k] = static_cast<uint8_t>(x * 7 + k);
        p[l.red] = static_cast<uint8_t>(r);
        p[l.green] = static_cast<uint8_t>(g);
        p[l.blue] = static_cast<uint8_t>(b);
        expected[static_cast<size_t>(x)] = static_cast<uint8_t>((1224 * r + 2403 * g + 469 * b + 2048) >> 12);
      }
      for (int form = 0; form < 3; ++form) {
        NoiseUseVectorPath(form != 2);
        SetCoreWideVectorPathEnabled(form == 0);
        std::fill(out.begin(), out.end(), 0xEE);
        NoiseLuminanceRow(row.data(), flags, count, out.data());
        NoiseUseVectorPath(true);
        SetCoreWideVectorPathEnabled(true);
        for (int x = 0; x < count; ++x) {
          ASSERT_EQ(out[static_cast<size_t>(x)], expected[static_cast<size_t>(x)])
              << "colour " << std::hex << first + x << std::dec << ", format " << format
              << (form == 0 ? " AVX-512" : form == 1 ? " AVX2" : " plain");
        }
        if (count < width) {
          EXPECT_EQ(out[static_cast<size_t>(count)], 0xEE) << "written past the row";
        }
      }
    }
  }
}

TEST(NoiseDetect, PrecalcNoiseRunsBothLevelsAndCopiesTheModel) {
  TestPhoto photo = loadPhoto("astronaut.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  std::vector<uint8_t> px = addSensorNoise(photo.rgb, 10, 3);
  LMVIMAGE image{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, px.data()};
  char model[] = "Some Camera";
  LMVNBLOCK* block = PrecalcNoise(&image, 800, model);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->status5, 0);
  EXPECT_EQ(block->iso, 800);
  ASSERT_NE(block->cameraModel, nullptr);
  EXPECT_NE(block->cameraModel, model);
  EXPECT_STREQ(block->cameraModel, "Some Camera");
  // Detection is deterministic: its dither comes from a private generator.
  LMVNBLOCK* again = PrecalcNoise(&image, 800, model);
  EXPECT_EQ(std::memcmp(block->profile5, again->profile5, sizeof(LMVNProfile)), 0);
  ReleaseLMVNBLOCK(block);
  ReleaseLMVNBLOCK(again);
}

TEST(NoiseDetect, PresetThreeLeavesLevelZeroUnanalysed) {
  std::vector<uint8_t> px(64 * 64 * 3, 10);
  LMVIMAGE image{64, 64, 192, LMV_PIXEL_BGR24, px.data()};
  LMVNBLOCK* block = PrecalcNoisePreset(&image, 3, 100, nullptr);
  EXPECT_EQ(block->status0, 4);
  EXPECT_EQ(IsNoiseDetected(block, 1), 0);
  ReleaseLMVNBLOCK(block);
}

TEST(RefineSigmaProfile, SinglePositiveLuminanceBinSpreadsByShape) {
  double row[9] = {0, 0, 0, 0, 0, 0, 4.0, 0, 0};
  RefineSigmaProfile(row, 1.0, false, 60);
  const double d = 4.0 / 0.7;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(row[k], d, 1e-12);
  EXPECT_NEAR(row[4], 0.9 * d, 1e-12);
  EXPECT_NEAR(row[5], 0.8 * d, 1e-12);
  EXPECT_NEAR(row[6], 0.7 * d, 1e-12);
  EXPECT_NEAR(row[7], 0.6 * d, 1e-12);
  EXPECT_NEAR(row[8], 0.5 * d, 1e-12);
}

TEST(RefineSigmaProfile, EmptyRowEndsAsZerosAndChromaIsScaled) {
  double empty[9] = {0, -1, 0, 0, 0, 0, 0, 0, 0};
  RefineSigmaProfile(empty, 1.75, true, 60);
  for (double v : empty) EXPECT_EQ(v, 0.0);
  double chroma[9] = {1, 1, 2, 2, 2, 2, 2, 2, 2};
  RefineSigmaProfile(chroma, 1.75, true, 60);
  EXPECT_DOUBLE_EQ(chroma[0], 1.75);
  EXPECT_DOUBLE_EQ(chroma[4], 3.5);
  // Bin 8 equals the maximum and is dropped, then refilled with the smaller of the mean of the
  // positive bins and its left neighbour.
  EXPECT_DOUBLE_EQ(chroma[8], (2 * 1.75 + 6 * 3.5) / 8);
}

TEST(RefineSigmaProfile, HolesAreInterpolated) {
  double row[9] = {1, 0, 3, 3, 3, 3, 3, 2, 1};
  RefineSigmaProfile(row, 1.0, false, 60);
  EXPECT_DOUBLE_EQ(row[1], (3 + 1 * 1.0) / 2);
}

TEST(ScaledownNoiseProfile, BandsOfTheScale) {
  LMVNProfile src;
  double* v = reinterpret_cast<double*>(&src);
  for (int i = 0; i < 120; ++i) v[i] = i + 1;
  LMVNProfile dst;
  EXPECT_EQ(ScaledownNoiseProfile(&dst, &src, 0.8), 0);
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof src), 0);
  EXPECT_EQ(ScaledownNoiseProfile(&dst, &src, 2.0), 3);
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof src), 0);
  EXPECT_EQ(ScaledownNoiseProfile(&dst, &src, 0.5), 0);
  for (int b = 0; b < 9; ++b) {
    EXPECT_EQ(dst.lumaSigma[0][b], 0.0);
    EXPECT_EQ(dst.lumaSigma[1][b], src.lumaSigma[0][b]);
    EXPECT_EQ(dst.crSigma[3][b], src.crSigma[2][b]);
  }
  EXPECT_EQ(dst.lumaLevelScale[0], 1.0);
  EXPECT_EQ(dst.cbLevelScale[2], src.cbLevelScale[1]);
  EXPECT_EQ(ScaledownNoiseProfile(&dst, &src, 0.1), 0);
  EXPECT_EQ(dst.lumaSigma[3][2], src.lumaSigma[0][2]);
  EXPECT_EQ(dst.lumaSigma[2][2], 0.0);
  EXPECT_EQ(ScaledownNoiseProfile(&dst, &src, 0.7), 0);
  const double t = 2 * (0.7 - 0.5);
  EXPECT_DOUBLE_EQ(dst.lumaSigma[0][1], t * src.lumaSigma[0][1]);
  EXPECT_DOUBLE_EQ(dst.lumaLevelScale[0], 1 + t * (src.lumaLevelScale[0] - 1));
  EXPECT_DOUBLE_EQ(dst.lumaSigma[2][1], src.lumaSigma[1][1] + t * (src.lumaSigma[2][1] - src.lumaSigma[1][1]));
  EXPECT_EQ(ScaledownNoiseProfile(&dst, nullptr, 0.5), 4);
  // In place: the source may be the destination.
  LMVNProfile same = src;
  EXPECT_EQ(ScaledownNoiseProfile(&same, &same, 0.5), 0);
  EXPECT_EQ(same.lumaSigma[1][0], src.lumaSigma[0][0]);
}

TEST(TestNoiseBlock, FlatBlockShowsNoStructure) {
  std::vector<uint8_t> mag(10000), dir(512 * 512);
  FillMagnitudeTable(mag.data());
  FillNoiseDirectionTable(dir.data());
  std::vector<uint8_t> block(32 * 32, 60);
  EXPECT_EQ(TestNoiseBlock(block.data(), 32, 2.0, 0.1, 3.0, mag.data(), dir.data()), 0);
  EXPECT_DOUBLE_EQ(BlockSigma(block.data(), 32), 0.0);
  EXPECT_TRUE(std::isnan(BlockSigma(block.data(), 0)));
}

}  // namespace

namespace {

// Pixels that reach every test of the counts: smooth ramps, fine noise of every strength, flat
// patches (thresholds of 0), hard steps of full swing (gradients up to 255) and blocks of
// white noise (deviations past 100).
std::vector<uint8_t> countsFixture(int width, int height, int stride, int bytesPerPixel) {
  std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 0x5A);
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int kind = ((x / 32) + 3 * (y / 32)) % 5;
      int v;
      if (kind == 0) v = 128;
      else if (kind == 1) v = (x * 3 + y * 2) % 256;
      else if (kind == 2) v = std::clamp(100 + static_cast<int>(next() % (1 + (x + y) % 41)) - 20, 0, 255);
      else if (kind == 3) v = ((x / 3 + y / 5) & 1) ? 255 : 0;
      else v = static_cast<int>(next());
      uint8_t* p = &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytesPerPixel];
      for (int k = 0; k < bytesPerPixel; ++k) p[k] = static_cast<uint8_t>(std::clamp(v + (k - 1) * ((x + y) % 7), 0, 255));
    }
  return px;
}

}  // namespace

// Every block's statistics are the same on the AVX-512, AVX2 and plain forms, for odd sizes,
// padded rows and each pixel layout, on the plain and on a stretched luminance.
TEST(NoiseDetect, BlockMeasuresAgreeOnEveryForm) {
  const struct {
    int32_t format;
    int width, height, padding;
  } cases[] = {
      {LMV_PIXEL_RGB24, 97, 65, 0},     {LMV_PIXEL_BGR24, 333, 131, 5},   {LMV_PIXEL_RGBA32, 1001, 99, 12},
      {LMV_PIXEL_BGRA32, 641, 257, 0},  {LMV_PIXEL_RGBA32, 32, 97, 4},    {LMV_PIXEL_BGRA32, 65, 33, 3},
      {LMV_PIXEL_RGB24, 2049, 101, 7},
  };
  uint8_t stretch[256];
  for (int v = 0; v < 256; ++v) stretch[v] = static_cast<uint8_t>(std::clamp(256 * (v - 40) / 150, 0, 255));
  for (const auto& c : cases) {
    const int32_t flags = NoiseLayoutFromFormat(c.format);
    const int bpp = NoiseLayoutOffsets(flags).bytesPerPixel;
    const int stride = c.width * bpp + c.padding;
    const std::vector<uint8_t> px = countsFixture(c.width, c.height, stride, bpp);
    for (const uint8_t* mapping : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(stretch)}) {
      std::vector<NoiseBlockMeasure> forms[3];
      for (int form = 0; form < 3; ++form) {
        NoiseUseVectorPath(form != 2);
        SetCoreWideVectorPathEnabled(form == 0);
        forms[form] = MeasureNoiseBlocks(px.data(), flags, c.width, c.height, stride, mapping);
        NoiseUseVectorPath(true);
        SetCoreWideVectorPathEnabled(true);
      }
      const size_t blocks = static_cast<size_t>(c.width / 32) * static_cast<size_t>((c.height - 1) / 32);
      ASSERT_EQ(forms[2].size(), blocks) << c.width << "x" << c.height;
      int strongSeen = 0, edgesSeen = 0, flatSeen = 0, wildSeen = 0;
      for (size_t i = 0; i < blocks; ++i) {
        const NoiseBlockMeasure& e = forms[2][i];
        strongSeen += e.strong > 0 && e.strong < e.edges;
        edgesSeen += e.edges > 0;
        flatSeen += e.s == 0;
        wildSeen += e.s >= 100;
        for (int form = 0; form < 2; ++form) {
          const NoiseBlockMeasure& g = forms[form][i];
          const char* name = form == 0 ? "AVX-512" : "AVX2";
          ASSERT_EQ(g.sigma, e.sigma) << name << " block " << i << " of " << c.width << "x" << c.height;
          ASSERT_EQ(g.bin, e.bin) << name << " block " << i << " of " << c.width << "x" << c.height;
          ASSERT_EQ(g.s, e.s) << name << " block " << i << " of " << c.width << "x" << c.height;
          ASSERT_EQ(g.edges, e.edges) << name << " block " << i << " of " << c.width << "x" << c.height;
          ASSERT_EQ(g.along, e.along) << name << " block " << i << " of " << c.width << "x" << c.height;
          ASSERT_EQ(g.strong, e.strong) << name << " block " << i << " of " << c.width << "x" << c.height;
        }
      }
      // The fixture reaches the cases the tests tell apart.
      if (blocks >= 5 && !mapping) {
        EXPECT_GT(strongSeen, 0);
        EXPECT_GT(edgesSeen, 0);
        EXPECT_GT(flatSeen, 0);
        EXPECT_GT(wildSeen, 0);
      }
    }
  }
}

namespace {

// The stretch bounds as the whole histogram of the first sweep's luminance gives them: the rows of
// its whole strips, the columns of its whole blocks (the first column alone when there is none).
void referenceStretch(const std::vector<uint8_t>& rgb, int width, int height, int* low, int* high) {
  int64_t hist[256] = {};
  const int columns = std::max(width / 32 * 32, 1), rows = height < 33 ? 0 : (height - 1) / 32 * 32;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      ++hist[(1224 * p[0] + 2403 * p[1] + 469 * p[2] + 2048) >> 12];
    }
  const int64_t P = static_cast<int64_t>(std::floor(width * 0.001 * height));
  *low = 0;
  *high = 256;
  int64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v];
    if (cum < P) *low = v;
  }
  int64_t tail = 0;
  for (int v = 255; v >= 0 && (tail += hist[v]) < P; --v) *high = v;
}

// A smooth slope of mid greys with, by kind: 0 nothing else; 1 a dark and a bright speck in two
// blocks; 2 specks darker and brighter still in the columns and rows no block covers; 3 a large
// area at the level of the dark tail, so that it spreads over many blocks; 4 clipped corners at 0
// and 255; 5 one grey.
std::vector<uint8_t> stretchFixture(int width, int height, int kind) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int v = kind == 5 ? 128 : 90 + (x * 40) / std::max(width, 1) + (y * 30) / std::max(height, 1) + (x * 7 + y * 3) % 5;
      if (kind == 1 && x >= 40 && x < 44 && y >= 35 && y < 45) v = 20 + (x + y) % 3;
      if (kind == 1 && x >= 70 && x < 78 && y >= 3 && y < 10) v = 230 - (x * y) % 4;
      if (kind == 2 && (x >= width / 32 * 32 || y >= (height - 1) / 32 * 32)) v = (x + y) % 2 ? 2 : 253;
      if (kind == 3 && y < height / 2 && x < width / 3) v = 60;
      if (kind == 4 && ((x < 20 && y < 20) || (x > width - 15 && y > height - 40))) v = x < 20 ? 0 : 255;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(v + 6, 0, 255));
      p[1] = static_cast<uint8_t>(v);
      p[2] = static_cast<uint8_t>(std::clamp(v - 9, 0, 255));
    }
  return rgb;
}

}  // namespace

// The bounds of the second sweep's stretch are those of the whole histogram of the first sweep's
// luminance, wherever its tails lie: in a few blocks, outside every block, spread over many, at
// the ends of the range; for sizes below a block and each pixel layout, on every form.
TEST(NoiseDetect, StretchBoundsAreThoseOfTheWholeHistogram) {
  TestPhoto photo = loadPhoto("astronaut.jpg");
  ASSERT_FALSE(photo.rgb.empty());
  const struct {
    int kind;  // stretchFixture's, or -1 for the noisy photograph
    int width, height;
    int32_t format;
    int padding;
  } cases[] = {
      {-1, photo.width, photo.height, LMV_PIXEL_RGB24, 0},
      {-1, photo.width, photo.height, LMV_PIXEL_BGRA32, 8},
      {0, 301, 197, LMV_PIXEL_RGB24, 0},
      {1, 301, 197, LMV_PIXEL_BGR24, 5},
      {1, 1100, 90, LMV_PIXEL_RGBA32, 0},
      {2, 301, 197, LMV_PIXEL_RGB24, 0},
      {3, 333, 131, LMV_PIXEL_BGRA32, 3},
      {4, 257, 250, LMV_PIXEL_RGB24, 0},
      {5, 96, 70, LMV_PIXEL_RGB24, 0},
      {1, 20, 300, LMV_PIXEL_RGB24, 1},   // narrower than a block
      {1, 300, 32, LMV_PIXEL_RGB24, 0},   // no whole strip
  };
  const std::vector<uint8_t> noisy = addSensorNoise(photo.rgb, 6, 21);
  std::set<std::pair<int, int>> seen;
  for (const auto& c : cases) {
    const std::vector<uint8_t> rgb = c.kind < 0 ? noisy : stretchFixture(c.width, c.height, c.kind);
    const int32_t flags = NoiseLayoutFromFormat(c.format);
    const NoiseLayout layout = NoiseLayoutOffsets(flags);
    const int stride = c.width * layout.bytesPerPixel + c.padding;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * c.height, 0xEE);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* s = &rgb[(static_cast<size_t>(y) * c.width + x) * 3];
        uint8_t* d = &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * layout.bytesPerPixel];
        d[layout.red] = s[0];
        d[layout.green] = s[1];
        d[layout.blue] = s[2];
      }
    int expectedLow = -1, expectedHigh = -1;
    referenceStretch(rgb, c.width, c.height, &expectedLow, &expectedHigh);
    seen.insert({expectedLow, expectedHigh});
    for (int form = 0; form < 3; ++form) {
      NoiseUseVectorPath(form != 2);
      SetCoreWideVectorPathEnabled(form == 0);
      int32_t low = -1, high = -1;
      NoiseStretchBounds(px.data(), flags, c.width, c.height, stride, &low, &high);
      NoiseUseVectorPath(true);
      SetCoreWideVectorPathEnabled(true);
      EXPECT_EQ(low, expectedLow) << "kind " << c.kind << ", " << c.width << "x" << c.height << ", form " << form;
      EXPECT_EQ(high, expectedHigh) << "kind " << c.kind << ", " << c.width << "x" << c.height << ", form " << form;
    }
  }
  // The cases reach bounds of their own, the empty histogram's (255, 0) among them.
  EXPECT_GE(seen.size(), 7u);
  EXPECT_EQ(seen.count({255, 0}), 1u);
}
