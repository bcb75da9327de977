#include "core/ColourFidelity.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "range/VectorPath.h"
#include "range/tests/GuardedBytes.h"
#include "testsupport/TestPhotos.h"

namespace {

struct Rgb {
  int r, g, b;
};

const s_ReravidCoeffs* TableOf(int t) {
  return t == 0 ? &coeffs_full : (t == 1 ? &coeffs_vivid : &coeffs_diffusion);
}

// One pixel through a stage's per-pixel path (a row of one pixel never takes the block path).
Rgb Dcf8(DCFMODE mode, float s, Rgb in) {
  uint8_t p[3] = {static_cast<uint8_t>(in.r), static_cast<uint8_t>(in.g),
                  static_cast<uint8_t>(in.b)};
  DCF_correction8(mode, s, 0, 0, p, p + 1, p + 2, 1, 1, 3, 3);
  return Rgb{p[0], p[1], p[2]};
}

// The same pixel in the first column of a 17-pixel row: the block path.
Rgb Dcf8Block(DCFMODE mode, float s, Rgb in) {
  std::vector<uint8_t> row(17 * 3);
  for (int x = 0; x < 17; ++x) {
    row[x * 3] = static_cast<uint8_t>(in.r);
    row[x * 3 + 1] = static_cast<uint8_t>(in.g);
    row[x * 3 + 2] = static_cast<uint8_t>(in.b);
  }
  DCF_correction8(mode, s, 0, 0, row.data(), row.data() + 1, row.data() + 2, 17, 1, 3, 51);
  return Rgb{row[0], row[1], row[2]};
}

// Restores the vector path whatever a test does.
struct VectorPathGuard {
  ~VectorPathGuard() {
    SetCoreVectorPathEnabled(true);
    SetDcfDotProductPathEnabled(true);
  }
};

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

// Pixels that reach every cell and both ends of each axis, with runs that stay in one cell (flat
// areas and gentle ramps) beside noise that changes cell on every pixel.
std::vector<uint8_t> AwkwardPixels(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  const uint8_t edges[] = {0, 1, 31, 32, 33, 63, 64, 127, 128, 223, 224, 225, 254, 255};
  for (size_t i = 0; i < n; ++i) {
    switch ((i / 48) % 4) {
      case 0: v[i] = static_cast<uint8_t>(rng()); break;
      case 1: v[i] = edges[rng() % sizeof(edges)]; break;
      case 2: v[i] = static_cast<uint8_t>(40 + (i % 3) * 70 + (i / 12) % 5); break;
      default: v[i] = static_cast<uint8_t>((i / 3) % 256); break;
    }
  }
  return v;
}

}  // namespace

TEST(ColourFidelity, TableHeadersAndTellingRows) {
  for (int t = 0; t < 3; ++t) {
    const s_ReravidCoeffs* T = TableOf(t);
    EXPECT_EQ(T->format, 1);
    EXPECT_EQ(T->nR, 8);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(T->redKnots[k], k == 8 ? 255 : 32 * k);
  }
  EXPECT_EQ(sizeof(s_ReravidCoeffs), 49184u);
  struct Row {
    int table, channel, cell;
    double v[8];
  } rows[] = {
      {0, 0, 0, {0.000458, -0.005859, -0.005859, 0.90625, -0.015625, 0.34375, 0.15625, 0}},
      {0, 0, 511, {0.000067, -0.001041, -0.001041, 1.0, -0.002081, 0.032258, 0.032258, 224}},
      {0, 1, 0, {0.000061, 0.001953, -0.001953, 0.0625, 0, 0.875, 0, 0}},
      {0, 1, 511, {0.000034, 0, -0.001041, 0, 0, 1.0, 0, 224}},
      {0, 2, 0, {-0.000214, 0, 0.010742, 0, 0, 0, 0.875, 0}},
      {0, 2, 511, {0, 0, 0, 0, 0, 0, 1.0, 224}},
      {1, 0, 0, {0.000305, -0.003906, -0.003906, 0.71875, -0.010742, 0.25, 0.09375, 0}},
      {1, 0, 511, {0.000067, -0.001041, -0.001041, 0.806452, -0.002081, 0.032258, 0.032258, 230}},
      {2, 0, 0, {-0.000031, 0, 0, 1.15625, 0, 0, 0, 0}},
      {2, 0, 511, {-0.000034, 0.001041, 0.001041, 1.129032, 0.001041, -0.032258, -0.032258, 220}},
  };
  for (const Row& r : rows)
    for (int t = 0; t < 8; ++t)
      EXPECT_NEAR(convert_coefftype_to_double(TableOf(r.table)->coeffs[r.channel * 4096 + r.cell * 8 + t]),
                  r.v[t], 1e-5)
          << r.table << "/" << r.channel << "/" << r.cell << "/" << t;
}

TEST(ColourFidelity, TableColours) {
  struct Case {
    Rgb in;
    Rgb out[3];
  } cases[] = {
      {{0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {{10, 20, 30}, {{11, 18, 28}, {8, 14, 22}, {11, 22, 34}}},
      {{64, 64, 64}, {{64, 64, 64}, {55, 55, 55}, {69, 69, 69}}},
      {{128, 128, 128}, {{128, 128, 128}, {127, 127, 127}, {127, 127, 127}}},
      {{200, 150, 120}, {{199, 151, 120}, {206, 155, 117}, {197, 144, 114}}},
      {{50, 100, 200}, {{61, 83, 189}, {53, 75, 196}, {49, 99, 200}}},
      {{200, 40, 40}, {{196, 45, 41}, {204, 37, 33}, {200, 40, 40}}},
      {{255, 255, 255}, {{255, 255, 255}, {255, 255, 254}, {254, 254, 254}}},
  };
  for (const Case& c : cases)
    for (int t = 0; t < 3; ++t) {
      int out[3];
      ReravidEvaluate8(TableOf(t), c.in.r, c.in.g, c.in.b, out);
      EXPECT_EQ(out[0], c.out[t].r) << t << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
      EXPECT_EQ(out[1], c.out[t].g) << t << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
      EXPECT_EQ(out[2], c.out[t].b) << t << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
    }
  int out[3];
  ReravidEvaluate8(&coeffs_diffusion, 250, 250, 250, out);
  EXPECT_EQ(out[0], 249);
}

TEST(ColourFidelity, StrengthsAndRoundings) {
  struct Case {
    float s;
    Rgb pixel, block;
  } cases[] = {
      {0.5f, {61, 83, 189}, {61, 83, 189}},
      {1.0f, {72, 66, 178}, {72, 66, 178}},
      {0.25f, {55, 92, 195}, {56, 92, 194}},
      {0.0f, {50, 100, 200}, {50, 100, 200}},
  };
  for (const Case& c : cases) {
    Rgb p = Dcf8(DCF_STANDARD, c.s, Rgb{50, 100, 200});
    Rgb b = Dcf8Block(DCF_STANDARD, c.s, Rgb{50, 100, 200});
    EXPECT_EQ(p.r, c.pixel.r) << c.s;
    EXPECT_EQ(p.g, c.pixel.g) << c.s;
    EXPECT_EQ(p.b, c.pixel.b) << c.s;
    EXPECT_EQ(b.r, c.block.r) << c.s;
    EXPECT_EQ(b.g, c.block.g) << c.s;
    EXPECT_EQ(b.b, c.block.b) << c.s;
  }
  // Light diffusion rounds halves up: with the table colours above (61, 83, 189) at 0.25 that
  // would give (56, 92, 195); the diffusion table itself at 0.5 gives its own colours.
  uint8_t p[3] = {50, 100, 200};
  LightDiffusion8(0.5f, p, p + 1, p + 2, 1, 1, 3, 3);
  EXPECT_EQ(p[0], 49);
  EXPECT_EQ(p[1], 99);
  EXPECT_EQ(p[2], 200);
  Rgb v = Dcf8(static_cast<DCFMODE>(7), 0.5f, Rgb{64, 64, 64});
  EXPECT_EQ(v.r, 55);  // any non-zero mode is vivid
  Rgb black = Dcf8(DCF_VIVID, 1.0f, Rgb{0, 0, 0});
  EXPECT_EQ(black.r + black.g + black.b, 0);
}

TEST(ColourFidelity, DiffusionPassSeesFidelityOutput) {
  uint8_t a[3] = {50, 100, 200};
  DCF_correction8(DCF_STANDARD, 0.5f, 1, 0.5f, a, a + 1, a + 2, 1, 1, 3, 3);
  int f[3], d[3];
  ReravidEvaluate8(&coeffs_full, 50, 100, 200, f);
  ReravidEvaluate8(&coeffs_diffusion, f[0], f[1], f[2], d);
  EXPECT_EQ(a[0], d[0]);
  EXPECT_EQ(a[1], d[1]);
  EXPECT_EQ(a[2], d[2]);
}

TEST(ColourFidelity, RowSplitMatchesWholeRow) {
  // A region that starts inside a row rounds every pixel as the whole row does.
  for (int width : {16, 17, 33, 61}) {
    std::mt19937 rng(width);
    std::vector<uint8_t> whole(width * 4);
    for (auto& v : whole) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> split = whole;
    DCF_correction8At(DCF_VIVID, 0.3f, 1, 0.35f, whole.data() + 2, whole.data() + 1,
                      whole.data(), width, 1, 4, width * 4, 0, width);
    const int cut = width / 2;
    DCF_correction8At(DCF_VIVID, 0.3f, 1, 0.35f, split.data() + 2, split.data() + 1,
                      split.data(), cut, 1, 4, width * 4, 0, width);
    uint8_t* right = split.data() + cut * 4;
    DCF_correction8At(DCF_VIVID, 0.3f, 1, 0.35f, right + 2, right + 1, right, width - cut, 1, 4,
                      width * 4, cut, width);
    EXPECT_EQ(whole, split) << width;
  }
}

TEST(ColourFidelity, PlanarLayoutIsCorrectedToo) {
  // Pixel step 1: no blocks, every column per pixel.
  std::vector<uint8_t> r(20, 50), g(20, 100), b(20, 200);
  DCF_correction8(DCF_STANDARD, 0.5f, 0, 0, r.data(), g.data(), b.data(), 20, 1, 1, 20);
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(r[x], 61);
    EXPECT_EQ(g[x], 83);
    EXPECT_EQ(b[x], 189);
  }
}

TEST(ColourFidelity, SixteenBit) {
  uint16_t p[3] = {0, 65535, 65281};
  DCF_correction16(DCF_STANDARD, 0.0f, 0, 0, p, p + 1, p + 2, 1, 1, 3, 3);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 65280);
  EXPECT_EQ(p[2], 65280);
  uint16_t q[3] = {12800, 25600, 51200};
  DCF_correction16(DCF_STANDARD, 0.5f, 0, 0, q, q + 1, q + 2, 1, 1, 3, 3);
  EXPECT_NEAR(q[0] / 256.0, 61.0, 1.0);
  EXPECT_NEAR(q[1] / 256.0, 83.0, 1.0);
  EXPECT_NEAR(q[2] / 256.0, 189.0, 1.0);
  uint16_t keep[3] = {1000, 30000, 65280};
  LightDiffusion16(0.0f, keep, keep + 1, keep + 2, 1, 1, 3, 3);
  EXPECT_EQ(keep[0], 1000);
  EXPECT_EQ(keep[1], 30000);
  EXPECT_EQ(keep[2], 65280);
}

TEST(ColourFidelity, VectorRunsGiveThePixelBytes) {
  // The vector blocks (with and without dot products) against the per-pixel evaluation on
  // widths around the block sizes, one row and one column, padded strides (the padding and a
  // fourth byte must survive), both channel orders and strengths that push the blend past
  // either end.
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  VectorPathGuard guard;
  const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 18, 23, 24, 31, 32, 33, 40, 47, 64, 97};
  // Strengths past 2^20 or below 2^-64 take the vector form's general blend.
  const float strengths[] = {0.4f, 1.0f, 0.0f, 3.7f, -0.6f, 1e30f, -3e6f, 1e-30f};
  const int cases = sizeof(strengths) / sizeof(strengths[0]) + 1;
  for (bool dot : {true, false})
  for (int step : {3, 4})
    for (bool bgr : {false, true})
      for (int width : widths)
        for (int rows : {1, 3}) {
          const int stride = width * step + 7;
          const std::vector<uint8_t> in =
              AwkwardPixels(static_cast<size_t>(stride) * rows, 31u * width + step + rows);
          for (int k = 0; k < cases; ++k) {
            std::vector<uint8_t> a = in, b = in;
            auto run = [&](std::vector<uint8_t>& px) {
              uint8_t* r = px.data() + (bgr ? 2 : 0);
              uint8_t* g = px.data() + 1;
              uint8_t* bl = px.data() + (bgr ? 0 : 2);
              if (k == cases - 1)
                LightDiffusion8(3.7f, r, g, bl, width, rows, step, stride);
              else
                DCF_correction8(k % 2 ? DCF_VIVID : DCF_STANDARD, strengths[k], k == 1, 0.3f, r, g,
                                bl, width, rows, step, stride);
            };
            SetCoreVectorPathEnabled(false);
            run(a);
            SetCoreVectorPathEnabled(true);
            SetDcfDotProductPathEnabled(dot);
            run(b);
            ASSERT_TRUE(a == b) << (dot ? "dot " : "") << "step " << step << (bgr ? " bgr" : " rgb") << " width " << width
                                << " rows " << rows << " case " << k;
            for (int y = 0; y < rows; ++y)
              for (int x = width * step; x < stride; ++x)
                ASSERT_EQ(b[static_cast<size_t>(y) * stride + x], in[static_cast<size_t>(y) * stride + x]);
            if (step == 4) {
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                  ASSERT_EQ(b[static_cast<size_t>(y) * stride + x * 4 + 3],
                            in[static_cast<size_t>(y) * stride + x * 4 + 3]);
            }
          }
        }
}

TEST(ColourFidelity, PhotographBytesArePinned) {
  // Whole photographs through both tables with diffusion after them, and diffusion alone, as
  // RGB and as BGRA: the bytes any faster form of the stage must keep.
  struct Case {
    const char* photo;
    int step;
    DCFMODE mode;
    uint64_t fidelity, diffusion;
  } cases[] = {
      {"coffee.jpg", 3, DCF_STANDARD, 0xcc93eed0de11b192ull, 0x3709c7b346277164ull},
      {"chelsea.jpg", 4, DCF_VIVID, 0xd3c69b995976dc38ull, 0x8dac175604fd9d45ull},
      {"astronaut.jpg", 3, DCF_VIVID, 0x66dcb911c20bf01cull, 0x46446cd6bf4a9d74ull},
  };
  VectorPathGuard guard;
  for (bool dot : {true, false})
  for (const Case& c : cases) {
    SetDcfDotProductPathEnabled(dot);
    const lumivo::testsupport::DecodedImage d = lumivo::testsupport::loadPhoto(c.photo);
    ASSERT_FALSE(d.empty()) << c.photo;
    const size_t n = static_cast<size_t>(d.width) * d.height;
    std::vector<uint8_t> px(n * c.step);
    for (size_t i = 0; i < n; ++i)
      for (int ch = 0; ch < c.step; ++ch)
        px[i * c.step + ch] = ch < 3 ? d.pixels[i * 3 + (c.step == 4 ? 2 - ch : ch)]
                                     : static_cast<uint8_t>(i * 5);
    uint8_t* r = px.data() + (c.step == 4 ? 2 : 0);
    uint8_t* b = px.data() + (c.step == 4 ? 0 : 2);
    const int stride = d.width * c.step;
    DCF_correction8(c.mode, 0.45f, 1, 0.4f, r, px.data() + 1, b, d.width, d.height, c.step, stride);
    EXPECT_EQ(Fnv1a(px), c.fidelity) << c.photo << (dot ? " dot" : "");
    LightDiffusion8(0.5f, r, px.data() + 1, b, d.width, d.height, c.step, stride);
    EXPECT_EQ(Fnv1a(px), c.diffusion) << c.photo << (dot ? " dot" : "");
  }
}

TEST(ColourFidelity, StrengthsFarBeyondOneSaturate) {
  // Strengths no setting gives (they are limited to 0..1), pushed to the ends of float: the blend
  // saturates to the byte the sign of its change asks for, in the per-pixel path (fidelity:
  // truncated; diffusion: halves up) as in the block path, and a channel the table leaves where
  // it is stays unless the strength is infinite (then it is 0, as a NaN blend has always given).
  // The table colours of (50, 100, 200): fidelity (61, 83, 189), diffusion (49, 99, 200).
  const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float s;
    Rgb fidelity, diffusion;
  } cases[] = {
      {1e30f, {255, 0, 0}, {0, 0, 200}},      {-1e30f, {0, 255, 255}, {255, 255, 200}},
      {big, {255, 0, 0}, {0, 0, 200}},        {-big, {0, 255, 255}, {255, 255, 200}},
      {inf, {255, 0, 0}, {0, 0, 0}},          {-inf, {0, 255, 255}, {255, 255, 0}},
      {NAN, {0, 0, 0}, {0, 0, 0}},            {3e6f, {255, 0, 0}, {0, 0, 200}},
  };
  VectorPathGuard guard;
  auto diffusion = [](float s, int width) {
    std::vector<uint8_t> row(width * 3);
    for (int x = 0; x < width; ++x) {
      row[x * 3] = 50;
      row[x * 3 + 1] = 100;
      row[x * 3 + 2] = 200;
    }
    LightDiffusion8(s, row.data(), row.data() + 1, row.data() + 2, width, 1, 3, width * 3);
    return Rgb{row[0], row[1], row[2]};
  };
  auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  for (bool vector : {false, true}) {
    SetCoreVectorPathEnabled(vector);
    for (const Case& c : cases) {
      const Rgb in{50, 100, 200};
      EXPECT_TRUE(same(Dcf8(DCF_STANDARD, c.s, in), c.fidelity)) << "per pixel, strength " << c.s;
      EXPECT_TRUE(same(Dcf8Block(DCF_STANDARD, c.s, in), c.fidelity)) << "block, strength " << c.s;
      EXPECT_TRUE(same(diffusion(c.s, 1), c.diffusion)) << "diffusion per pixel, strength " << c.s;
      EXPECT_TRUE(same(diffusion(c.s, 17), c.diffusion)) << "diffusion block, strength " << c.s;
    }
  }
}

TEST(ColourFidelity, RowsEndingAtAGuardPageKeepToTheirPixels) {
  // Rows packed without padding whose last (or first) byte touches a page nobody may touch, in
  // every place of the channels in a pixel (a fourth byte first, last or between them): the
  // vector blocks and the vector tail must read and write only the pixels, keep the fourth byte,
  // and give the per-pixel bytes, for strengths of each blend (plain, general, far beyond 1,
  // NaN) and for diffusion.
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  VectorPathGuard guard;
  struct Layout {
    const char* name;
    int step, red, green, blue;
  } layouts[] = {
      {"xRGB", 4, 1, 2, 3}, {"xBGR", 4, 3, 2, 1}, {"RGBx", 4, 0, 1, 2}, {"BGRx", 4, 2, 1, 0},
      {"RxGB", 4, 0, 2, 3}, {"RGxB", 4, 0, 1, 3}, {"RGB", 3, 0, 1, 2},  {"BGR", 3, 2, 1, 0},
  };
  const float strengths[] = {0.4f, 3.7f, 1e30f, NAN};
  const int runs = sizeof(strengths) / sizeof(strengths[0]) + 1;  // the last: diffusion
  for (const Layout& l : layouts)
    for (int width : {1, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48, 64, 97})
      for (int rows : {1, 3}) {
        const int stride = width * l.step;
        const std::vector<uint8_t> in = AwkwardPixels(static_cast<size_t>(stride) * rows, 7u * width + l.red);
        for (int k = 0; k < runs; ++k) {
          auto run = [&](uint8_t* px) {
            if (k == runs - 1)
              LightDiffusion8(0.5f, px + l.red, px + l.green, px + l.blue, width, rows, l.step, stride);
            else
              DCF_correction8(k % 2 ? DCF_VIVID : DCF_STANDARD, strengths[k], 0, 0.0f, px + l.red, px + l.green,
                              px + l.blue, width, rows, l.step, stride);
          };
          std::vector<uint8_t> want = in;
          SetCoreVectorPathEnabled(false);
          run(want.data());
          SetCoreVectorPathEnabled(true);
          if (l.step == 4) {
            const int spare = 0 + 1 + 2 + 3 - l.red - l.green - l.blue;
            for (size_t o = spare; o < in.size(); o += 4) ASSERT_EQ(want[o], in[o]) << l.name;
          }
          for (bool dot : {true, false})
            for (GuardedBytes::Edge edge : {GuardedBytes::kEndAtGuard, GuardedBytes::kStartAtGuard}) {
              SetDcfDotProductPathEnabled(dot);
              GuardedBytes px(in, edge);
              ASSERT_NE(px.data(), nullptr) << "no guarded pages";
              run(px.data());
              ASSERT_TRUE(px.bytes() == want) << l.name << ", width " << width << ", rows " << rows << ", run " << k
                                              << (dot ? ", dot" : "")
                                              << (edge == GuardedBytes::kEndAtGuard ? ", at the end" : ", at the start");
            }
        }
      }
}
