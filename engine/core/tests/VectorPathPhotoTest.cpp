// The AVX2 kernels of the core and their scalar twins give identical bytes: the complete apply on
// real photographs (every stage, several settings, 3- and 4-byte pixels, one and four threads),
// and each vector stage on its own over random pixels that reach every branch.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ApplyFixture.h"
#include "core/ColourFidelity.h"
#include "core/CoreApply.h"
#include "core/ExposureBias.h"
#include "core/LocalContrast.h"
#include "core/SkinTone.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

namespace {

// Restores the vector path whatever a test does.
struct VectorPathGuard {
  ~VectorPathGuard() { SetCoreVectorPathEnabled(true); }
};

// A photograph decoded and enlarged by 3/2 (bilinear), so that the apply runs at a scale above
// 1 and on a view large enough for the engine's table forms; `step` 3 (RGB) or 4 (BGRA with a
// varying fourth byte that must survive).
struct Photo {
  int width = 0, height = 0, step = 3;
  std::vector<uint8_t> px;
};

bool Load(const std::string& name, int step, Photo* out) {
  const lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name);
  if (decoded.empty()) return false;
  const int w = decoded.width, hh = decoded.height;
  const std::vector<uint8_t>& rgb = decoded.pixels;
  out->width = w * 3 / 2 + 1;
  out->height = hh * 3 / 2;
  out->step = step;
  out->px.assign(static_cast<size_t>(out->width) * out->height * step, 0);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      const float fy = y * (hh - 1) / static_cast<float>(out->height - 1);
      const float fx = x * (w - 1) / static_cast<float>(out->width - 1);
      const int y0 = static_cast<int>(fy), x0 = static_cast<int>(fx);
      const int y1 = y0 + 1 < hh ? y0 + 1 : y0, x1 = x0 + 1 < w ? x0 + 1 : x0;
      uint8_t* p = &out->px[(static_cast<size_t>(y) * out->width + x) * step];
      for (int c = 0; c < 3; ++c) {
        auto s = [&](int xx, int yy) { return rgb[(static_cast<size_t>(yy) * w + xx) * 3 + c]; };
        const float top = s(x0, y0) + (fx - x0) * (s(x1, y0) - s(x0, y0));
        const float bottom = s(x0, y1) + (fx - x0) * (s(x1, y1) - s(x0, y1));
        // BGRA keeps blue first.
        p[step == 4 ? 2 - c : c] = static_cast<uint8_t>(top + (fy - y0) * (bottom - top) + 0.5f);
      }
      if (step == 4) p[3] = static_cast<uint8_t>(x * 7 + y);
    }
  return true;
}

LumivoImageTransfer ViewOf(Photo& p, std::vector<uint8_t>& px) {
  LumivoImageTransfer t{};
  t.bitDepth = 0;
  t.width = p.width;
  t.height = p.height;
  t.rowStride = p.width * p.step;
  t.pixelStep = p.step;
  const bool bgr = p.step == 4;
  t.red = px.data() + (bgr ? 2 : 0);
  t.green = px.data() + 1;
  t.blue = px.data() + (bgr ? 0 : 2);
  return t;
}

ApplySettings Settings(int variant) {
  ApplySettings s;
  s.strength = 60 + 10 * variant;
  s.tintOn = 1;
  s.tintScale = 0.8f;
  s.vibrancyOn = 1;
  s.vibrancyLevel = variant == 2 ? 30 : 0;  // 0: curve path with tint; else the levels path
  s.dynamicRangeOn = variant != 3;
  s.contrastOn = variant != 1;
  s.contrastAmount = 0.25f;
  s.contrastMode = variant % 2 ? HIGH_DEFINITION : HIGH_CONTRAST;
  s.biasCurve = variant == 0 ? BIAS_NONE : (variant == 1 ? BIAS_ASIAN_PREFERENCE
                                          : (variant == 2 ? BIAS_AVERAGE_PREFERENCE : BIAS_BRIGHTER_PREFERENCE));
  s.biasScale = 0.8f;
  s.skinOn = variant != 0;
  s.skinStrength = 0.6f;
  s.dcfOn = variant != 0;
  s.dcfMode = variant == 3 ? DCF_VIVID : DCF_STANDARD;
  s.dcfStrength = 0.3f;
  s.lightDiffusionOn = variant >= 2;
  s.lightDiffusionStrength = 0.25f;
  return s;
}

struct PhotoCase {
  const char* name;
  int step;
};
std::ostream& operator<<(std::ostream& os, const PhotoCase& c) {
  return os << c.name << " with " << c.step << "-byte pixels";
}

class VectorTwinPhoto : public testing::TestWithParam<PhotoCase> {};

TEST_P(VectorTwinPhoto, CompleteApplyGivesTheScalarBytes) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  VectorPathGuard guard;
  Photo photo;
  ASSERT_TRUE(Load(GetParam().name, GetParam().step, &photo));
  // The analysis block comes from the analysis copy (the photograph at its own size).
  Photo small = photo;
  LumivoImageTransfer analysis = ViewOf(small, small.px);
  SetCoreVectorPathEnabled(false);
  LVIMAGEPARAM* block = MakeBlock(&analysis);
  ASSERT_NE(block, nullptr);
  for (int variant = 0; variant < 4; ++variant) {
    const ApplySettings s = Settings(variant);
    std::vector<uint8_t> scalar = photo.px, vector = photo.px, vector4 = photo.px;
    LumivoImageTransfer ts = ViewOf(photo, scalar), tv = ViewOf(photo, vector), t4 = ViewOf(photo, vector4);
    SetCoreVectorPathEnabled(false);
    ASSERT_EQ(RunApply(&ts, block, s, 1), 0);
    SetCoreVectorPathEnabled(true);
    ASSERT_EQ(RunApply(&tv, block, s, 1), 0);
    ASSERT_EQ(RunApply(&t4, block, s, 4), 0);
    EXPECT_NE(scalar, photo.px) << "variant " << variant << " changed nothing";
    EXPECT_TRUE(scalar == vector) << GetParam().name << " variant " << variant;
    EXPECT_TRUE(scalar == vector4) << GetParam().name << " variant " << variant << ", four threads";
  }
  FreeImageParam(block);
}

INSTANTIATE_TEST_SUITE_P(Photos, VectorTwinPhoto,
                         testing::Values(PhotoCase{"astronaut.jpg", 3}, PhotoCase{"coffee.jpg", 4},
                                         PhotoCase{"chelsea.jpg", 3}, PhotoCase{"motorcycle.jpg", 4}));

// Random pixels (every value, dark and saturated ones, grey ones, one-channel maxima) and random
// targets through each vector stage on its own, at odd widths so that scalar tails run too.
struct Noise {
  int width, height, step;
  std::vector<uint8_t> px;
  std::vector<int16_t> target;
  Noise(int w, int h, int s, unsigned seed) : width(w), height(h), step(s) {
    std::mt19937 rng(seed);
    px.resize(static_cast<size_t>(w) * h * s);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 2 < px.size(); i += s * 5) px[i + 1] = px[i + 2] = px[i];  // greys
    for (size_t i = 0; i + 2 < px.size(); i += s * 11) px[i] = px[i + 1] = 0;         // near black
    target.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < target.size(); ++i)
      target[i] = static_cast<int16_t>(i % 3 ? (rng() % 256) * 128 : rng() % 32641);
  }
};

template <typename F>
void ExpectSameBytes(const Noise& n, F stage, const char* what) {
  VectorPathGuard guard;
  std::vector<uint8_t> a = n.px, b = n.px;
  SetCoreVectorPathEnabled(false);
  stage(a.data());
  SetCoreVectorPathEnabled(true);
  stage(b.data());
  EXPECT_NE(a, n.px) << what << " changed nothing";
  EXPECT_TRUE(a == b) << what;
}

TEST(VectorTwinStages, EachStageGivesTheScalarBytes) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  for (int step : {3, 4}) {
    const Noise n(613, 97, step, 17u + step);
    const int W = n.width, H = n.height, stride = W * step;
    auto planes = [&](uint8_t* p, uint8_t** r, uint8_t** g, uint8_t** b) {
      *r = p + (step == 4 ? 2 : 0);
      *g = p + 1;
      *b = p + (step == 4 ? 0 : 2);
    };
    for (int mode : {DCF_STANDARD, DCF_VIVID})
      ExpectSameBytes(n, [&](uint8_t* p) {
        uint8_t *r, *g, *b;
        planes(p, &r, &g, &b);
        DCF_correction8(mode, 0.4f, 1, 0.3f, r, g, b, W, H, step, stride);
      }, "colour fidelity");
    ExpectSameBytes(n, [&](uint8_t* p) {
      uint8_t *r, *g, *b;
      planes(p, &r, &g, &b);
      LightDiffusion8At(0.35f, r, g, b, W - 5, H, step, stride, 5, W);
    }, "light diffusion");
    for (int curve : {BIAS_ASIAN_PREFERENCE, BIAS_AVERAGE_PREFERENCE, BIAS_BRIGHTER_PREFERENCE})
      ExpectSameBytes(n, [&](uint8_t* p) {
        uint8_t *r, *g, *b;
        planes(p, &r, &g, &b);
        Bias8S(r, g, b, n.target.data(), W, H, W, step, stride, curve, 0.7f);
      }, "exposure bias");
    ExpectSameBytes(n, [&](uint8_t* p) {
      uint8_t *r, *g, *b;
      planes(p, &r, &g, &b);
      for (int y = 0; y < H; ++y) {
        const size_t o = static_cast<size_t>(y) * stride;
        const int16_t* t = n.target.data() + static_cast<size_t>(y) * W;
        for (int x = Bias8NoneVectorRun(r + o, g + o, b + o, t, W, step); x < W; ++x)
          Bias8PixelNone(r + o + x * step, g + o + x * step, b + o + x * step, t[x]);
      }
    }, "exposure without bias");
    ExpectSameBytes(n, [&](uint8_t* p) {
      uint8_t *r, *g, *b;
      planes(p, &r, &g, &b);
      sdf_modi_skin_ia8(r, g, b, H, W, step, stride, 0.8f);
    }, "skin tone");
  }
}

TEST(VectorTwinStages, ContrastResamplingGivesTheScalarSamples) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  VectorPathGuard guard;
  const int sw = 67, sh = 41;
  std::vector<int16_t> src(static_cast<size_t>(sw) * sh);
  std::mt19937 rng(5);
  for (auto& v : src) v = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
  for (float scale : {1.0f, 2.5f, 4.0f, 6.3f}) {
    const int W = static_cast<int>(sw * scale) - 3, H = static_cast<int>(sh * scale) - 2;
    std::vector<int16_t> a(static_cast<size_t>(W) * H), b(a.size());
    SetCoreVectorPathEnabled(false);
    ScaleContrast16(src.data(), a.data(), W, H, W, scale, 3, 2, sw, sh, sw);
    SetCoreVectorPathEnabled(true);
    ScaleContrast16(src.data(), b.data(), W, H, W, scale, 3, 2, sw, sh, sw);
    EXPECT_TRUE(a == b) << "scale " << scale;
  }
}

// A levels band over the noise image into `out` (pixels as the noise's) and `plane`, both
// cleared, the plane rows padded by 4.
ApplyLevelsBand NoiseBand(const Noise& n, std::vector<uint8_t>* out, std::vector<int16_t>* plane) {
  const int step = n.step;
  out->assign(n.px.size(), 0);
  plane->assign(static_cast<size_t>(n.width + 4) * n.height, 0);
  ApplyLevelsBand b{};
  b.srcR = n.px.data() + (step == 4 ? 2 : 0);
  b.srcG = n.px.data() + 1;
  b.srcB = n.px.data() + (step == 4 ? 0 : 2);
  b.dstR = out->data() + (step == 4 ? 2 : 0);
  b.dstG = out->data() + 1;
  b.dstB = out->data() + (step == 4 ? 0 : 2);
  b.srcStep = b.dstStep = step;
  b.srcStride = b.dstStride = n.width * step;
  b.plane = plane->data();
  b.planeStride = n.width + 4;
  b.width = n.width;
  b.rows = n.height;
  return b;
}

// `run` on a NoiseBand over `n`, the plain path into out[0] and plane[0], the vector path into
// out[1] and plane[1].
template <typename Run>
void BothPaths(const Noise& n, std::vector<uint8_t> out[2], std::vector<int16_t> plane[2], Run run) {
  VectorPathGuard guard;
  for (int vector = 0; vector < 2; ++vector) {
    SetCoreVectorPathEnabled(vector != 0);
    ApplyLevelsBand b = NoiseBand(n, &out[vector], &plane[vector]);
    run(b, out[vector]);
  }
}

// The levels band: tables of the apply's own formula (computed by the vector form where it
// reproduces every entry) and one that is not (read by gathers), odd widths, both pixel sizes,
// into interleaved pixels or into three planes (as the calibration pass writes).
TEST(VectorTwinStages, LevelsBandGivesTheScalarBytes) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Table { int32_t black, staticWhite; int64_t factor; bool formula; };
  const Table tables[] = {{0, 0, 1000, true},     {3, 2, 1108, true},  {7, 0, 256000, true},
                          {-4, 0, 997, true},     {12, 3, 9, true},    {0, 0, 3000000, false}};
  for (int step : {3, 4})
    for (const bool planar : {false, true})
    for (const Table& t : tables) {
      const Noise n(613, 9, step, 5u + step);
      const int W = n.width, H = n.height;
      int16_t levels[256];
      for (int i = 0; i < 256; ++i) {
        const int64_t x = static_cast<int64_t>(i - t.black - t.staticWhite) * t.factor;
        levels[i] = static_cast<int16_t>(x <= -1000 ? 0 : (x > 255999 ? 255 : x / 1000));
        if (!t.formula) levels[i] = static_cast<int16_t>((i * 7919) % 256);
      }
      std::vector<uint8_t> out[2];
      std::vector<int16_t> plane[2];
      BothPaths(n, out, plane, [&](ApplyLevelsBand& b, std::vector<uint8_t>& into) {
        if (planar) {
          const size_t plane = static_cast<size_t>(W) * H;
          b.dstR = into.data();
          b.dstG = into.data() + plane;
          b.dstB = into.data() + 2 * plane;
          b.dstStep = 1;
          b.dstStride = W;
        }
        b.levels = levels;
        b.black = t.black;
        b.staticWhite = t.staticWhite;
        b.factorD = static_cast<int32_t>(t.factor);
        CalcApplyTintFalse8(&b);
      });
      EXPECT_TRUE(out[0] == out[1]) << "factor " << t.factor << " step " << step << " planar " << planar;
      EXPECT_TRUE(plane[0] == plane[1]) << "factor " << t.factor << " step " << step << " planar " << planar;
      EXPECT_NE(out[0], std::vector<uint8_t>(n.px.size(), 0));
    }
}

// The tinted levels band: mild and strong gains (compressed highlights), gains past the vector
// range (the plain loop alone), levels factors of both signs and zero at the extremes the levels
// stretch gives, blacks below zero and above white, widths around the vector width.
TEST(VectorTwinStages, TintLevelsBandGivesTheScalarBytes) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Case { float gains[3]; int32_t staticWhite, black, D; };
  const Case cases[] = {{{0.95f, 1.0f, 1.08f}, 2, 5, 1108},     {{0.95f, 1.0f, 1.08f}, 0, 0, 1000},
                        {{3.0f, 0.1f, 1.0f}, 3, 12, 256000},    {{0.0f, 0.0f, 0.0f}, 0, -4, 997},
                        {{1.5f, 1.0f, 0.5f}, 255, 7, -255000},  {{40.0f, 1.0f, 0.01f}, 17, 300, 9},
                        {{1.2f, 0.8f, 1.0f}, 10, 250, 0},       {{1.0f, 1.0f, 1.0f}, 4, -3, -1},
                        {{2.0e4f, 1.0f, 1.0f}, 1, 0, 1000},     {{-0.5f, 1.0f, 2.0f}, 8, 2, 1500},
                        {{-1.0f, 0.5f, 1.03f}, 0, 0, 1000},     {{-1.0f, 0.5f, 1.02f}, 3, 5, 1000}};
  for (const int W : {1, 7, 8, 9, 613})
  for (const int step : {3, 4})
    for (const Case& t : cases) {
      const Noise n(W, 5, step, 11u + step);
      std::vector<uint8_t> out[2];
      std::vector<int16_t> plane[2];
      BothPaths(n, out, plane, [&](ApplyLevelsBand& b, std::vector<uint8_t>&) {
        for (int c = 0; c < 3; ++c) b.gains[c] = t.gains[c];
        b.staticWhite = t.staticWhite;
        b.black = t.black;
        b.factorD = t.D;
        b.limit256 = 256;
        b.limit255 = 255;
        CalcApplyTintTrue8(&b);
      });
      EXPECT_TRUE(out[0] == out[1]) << "width " << W << " step " << step << " D " << t.D << " black " << t.black;
      EXPECT_TRUE(plane[0] == plane[1]) << "width " << W << " step " << step << " D " << t.D << " black " << t.black;
    }
}

}  // namespace
