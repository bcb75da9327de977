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
     {0xf5be0c5372104771ull, 0xb634e095b970098dull, 0xfbd816caadfe2257ull, 0xb6bd65aa2a3fe548ull, 0xe11b743a2c7e663bull, 0x79e3a1f430c305f6ull},
     {0x9174e0de5ca0a803ull, 0x0e22d80022aa31c5ull, 0x0d3e689414adc161ull, 0xda4eabdc266c0d04ull, 0x6103da21b09372b5ull, 0x4371a7d4e9484822ull},
     {0x3e150e127d56293eull, 0xe99b4c72cafd5e66ull, 0x42410e1e81294a58ull, 0x4cdf23063601f15cull, 0x4ea45dc4fb2ac34full, 0x8db82e2a41c930a1ull}},
    {"motorcycle.jpg",
     {0x1de06f997b7180a9ull, 0x3c8c32aff8433ba5ull, 0xf3d192cb05e4274eull, 0x41d5173da2057223ull, 0x03fb2fb29ed9bb81ull, 0x526c9aff35c7ba8dull},
     {0xb9ae57d9fa301a3dull, 0x95ed8216d58cdc35ull, 0x91155860a4ed0fd8ull, 0x1c3b4ecdfab911e5ull, 0x93a5ad66f7d130cbull, 0x805995ce4dc06f89ull},
     {0x626f5d8690195198ull, 0x3659cd87d78bff7bull, 0xd238884ccf20efd2ull, 0x54bc8ec7288d6fc8ull, 0x5ed7f1f5f116d7a2ull, 0x9c018ca579c25b3aull}},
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
