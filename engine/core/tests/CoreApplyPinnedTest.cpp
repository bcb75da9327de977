// The complete apply's bytes pinned on real photographs: faster forms of its stages must give
// exactly the bytes of the plain ones. The table holds a hash of each result as the stages gave
// it when it was written; a change of any byte of any setting's output fails here.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <ostream>
#include <string>
#include <vector>

#include "ApplyFixture.h"
#include "testsupport/TestPhotos.h"

namespace {

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The settings of the layers and presets the server runs, and the branches between them: the
// levels path with and without tint gains, the vibrancy-0 path with and without the vibrancy
// and dynamic-range stage, with and without the local-contrast blend, and the bias curves.
ApplySettings Variant(int k) {
  ApplySettings s;
  s.strength = 80;
  switch (k) {
    case 0:  // as the default layer: tinted levels, blended curves, a bias curve
      s.tintOn = 1;
      s.vibrancyOn = 1;
      s.vibrancyLevel = 5;
      s.contrastOn = 1;
      s.biasCurve = 2;
      s.dynamicRangeOn = 1;
      break;
    case 1:  // vibrancy level 0: tint curve, vibrancy and dynamic range, highlights, no bias
      s.tintOn = 1;
      s.tintScale = 0.8f;
      s.vibrancyOn = 1;
      s.contrastOn = 1;
      s.contrastAmount = 0.25f;
      s.dynamicRangeOn = 1;
      s.highlightOn = 1;
      s.highlightAmount = 70;
      break;
    case 2:  // as the set-up program's preset: levels without tint gains, skin, colour fidelity
      s.tintOn = 1;
      s.tintMode = 2;  // no tint verdict for this mode
      s.vibrancyOn = 1;
      s.vibrancyLevel = 10;
      s.contrastOn = 1;
      s.contrastAmount = 0.3f;
      s.contrastMode = 1;
      s.skinOn = 1;
      s.dcfOn = 1;
      s.dynamicRangeOn = 1;
      break;
    case 3:  // tinted levels without dynamic range, the first curve alone
      s.tintOn = 1;
      s.vibrancyOn = 1;
      s.vibrancyLevel = 20;
      break;
    case 4:  // nothing before the curves; light diffusion after
      s.contrastOn = 1;
      s.contrastAmount = 0.5f;
      s.lightDiffusionOn = 1;
      s.lightDiffusionStrength = 0.25f;
      break;
    default:  // exposure skipped without blend force: no curve stage
      s.tintOn = 1;
      s.vibrancyOn = 1;
      s.vibrancyLevel = 5;
      s.contrastOn = 1;
      s.biasCurve = BIAS_SKIP_EXPOSURE;
      s.dynamicRangeOn = 1;
      break;
  }
  return s;
}

const int kVariants = 6;

struct Pinned {
  const char* photo;
  uint64_t bgr[kVariants];    // 8-bit BGR, one thread
  uint64_t bgra[kVariants];   // 8-bit BGRA, four threads
  uint64_t rgb48[kVariants];  // 16-bit RGB, one thread
};

const Pinned kPinned[] = {
    {"chelsea.jpg",
     {0x4b799086ba2c879aull, 0xfbb9186f059f1c69ull, 0x79b3307768b9cdd8ull, 0xb6bd65aa2a3fe548ull, 0x26fe8a43b9ab8125ull, 0x5dd53478501f23a5ull},
     {0xb6212153859d730aull, 0xd1f714210c8256b9ull, 0xd10e792cce552bf4ull, 0xda4eabdc266c0d04ull, 0x3b2f6b90e8834ccbull, 0x003ebdf3cac8c6b1ull},
     {0x4fa9414d3443b94aull, 0x2403978e29dac53aull, 0x77065ab15f2f2eb7ull, 0x4cdf23063601f15cull, 0xc19cf1c6cbf4bf68ull, 0xb719950f9e515512ull}},
    {"motorcycle.jpg",
     {0x52f1375fba01c406ull, 0xf90174442c72460bull, 0x2e53dfd8eb3de2e3ull, 0x41d5173da2057223ull, 0xc787ced49961abdfull, 0xfa3c10cb5c37aee8ull},
     {0x73deaf187a6bf5c4ull, 0xaadbda11cb7aa079ull, 0x5f3dbbb27f840c1bull, 0x1c3b4ecdfab911e5ull, 0xa0f88ffd9d79551bull, 0x598df21feb5dab54ull},
     {0x95d8ccf8aab79befull, 0x4e3a3733c952e05cull, 0x7820483d04a0dc0dull, 0x54bc8ec7288d6fc8ull, 0x78735faa53b4406full, 0xa17424ccee4630adull}},
};

void PrintTo(const Pinned& pin, std::ostream* os) { *os << pin.photo; }

class PinnedApply : public testing::TestWithParam<Pinned> {};

}  // namespace

TEST_P(PinnedApply, BytesAsPinned) {
  const Pinned& pin = GetParam();
  lumivo::testsupport::DecodedImage photo = lumivo::testsupport::loadPhoto(pin.photo, TJPF_BGR);
  ASSERT_FALSE(photo.empty());
  const int W = photo.width, H = photo.height;
  Image8 src(W, H, 3);
  src.px = photo.pixels;
  LumivoImageTransfer sv = src.View(true);
  LVIMAGEPARAM* block = MakeBlock(&sv);
  ASSERT_EQ(block->contrastReady, 1);
  for (int k = 0; k < kVariants; ++k) {
    const ApplySettings s = Variant(k);
    Image8 bgr = src;
    LumivoImageTransfer v = bgr.View(true);
    ASSERT_EQ(RunApply(&v, block, s, 1), 0);
    const uint64_t h3 = Fnv1a(bgr.px.data(), bgr.px.size());

    Image8 bgra(W, H, 4);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
      memcpy(&bgra.px[i * 4], &src.px[i * 3], 3);
      bgra.px[i * 4 + 3] = static_cast<uint8_t>(i * 7);
    }
    LumivoImageTransfer v4 = bgra.View(true);
    ASSERT_EQ(RunApply(&v4, block, s, 4), 0);
    const uint64_t h4 = Fnv1a(bgra.px.data(), bgra.px.size());

    std::vector<uint16_t> wide(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
      for (int c = 0; c < 3; ++c) wide[i * 3 + c] = static_cast<uint16_t>(src.px[i * 3 + 2 - c] * 256);
    LMVIMAGE image{W, H, W * 6, LMV_PIXEL_RGB48, reinterpret_cast<uint8_t*>(wide.data())};
    LumivoImageTransfer t = MakeImageTransfer(&image);
    ASSERT_EQ(RunApply(&t, block, s, 1), 0);
    const uint64_t h16 = Fnv1a(reinterpret_cast<const uint8_t*>(wide.data()), wide.size() * 2);

    EXPECT_EQ(h3, pin.bgr[k]) << pin.photo << " variant " << k << " BGR";
    EXPECT_EQ(h4, pin.bgra[k]) << pin.photo << " variant " << k << " BGRA";
    EXPECT_EQ(h16, pin.rgb48[k]) << pin.photo << " variant " << k << " RGB48";
  }
  FreeImageParam(block);
}

INSTANTIATE_TEST_SUITE_P(Photos, PinnedApply, testing::ValuesIn(kPinned),
                         [](const testing::TestParamInfo<Pinned>& info) {
                           std::string n = info.param.photo;
                           return n.substr(0, n.find('.'));
                         });
