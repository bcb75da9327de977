/*
 * Checks the exposure bias, which moves a pixel towards a target brightness, first on single
 * pixels with known results and then by comparing the vector forms with the per-pixel form.
 * Targets of the 8-bit functions are levels times 128, and those of the 16-bit function are floats
 * on the scale of the samples. Run8 carries the single 8-bit pixels; the block tests call the
 * functions directly on whole rows. The switch for the vector path is global, so a test that turns
 * it off has to turn it on again.
 */
#include "core/ExposureBias.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Px {
  int r, g, b;
};

// Sends one pixel through the function for its curve: BIAS_NONE has a pixel function of its own
// and ignores the scale, and the other curves go through Bias8S as a 1 x 1 block, which must
// return 1. The target has to fit in 16 signed bits.
Px Run8(Px in, int target, BIASCURVE curve, float scale) {
  uint8_t p[3] = {static_cast<uint8_t>(in.r), static_cast<uint8_t>(in.g),
                  static_cast<uint8_t>(in.b)};
  int16_t t = static_cast<int16_t>(target);
  if (curve == BIAS_NONE)
    Bias8PixelNone(p, p + 1, p + 2, t);
  else
    EXPECT_EQ(Bias8S(p, p + 1, p + 2, &t, 1, 1, 1, 3, 3, curve, scale), 1);
  return Px{p[0], p[1], p[2]};
}

}  // namespace

// The target is compared with the largest channel: 12800 / 128 = 100 against 200 halves all three
// channels. 32640 is 255 * 128, so a largest channel of 100 is raised to 255.
TEST(ExposureBias, NoneRescalesToTarget) {
  Px out = Run8(Px{200, 100, 50}, 12800, BIAS_NONE, 0);
  EXPECT_EQ(out.r, 100);
  EXPECT_EQ(out.g, 50);
  EXPECT_EQ(out.b, 25);
  out = Run8(Px{200, 100, 50}, 0, BIAS_NONE, 0);
  EXPECT_EQ(out.r, 0);
  out = Run8(Px{100, 10, 10}, 32640, BIAS_NONE, 0);
  EXPECT_EQ(out.r, 255);
}

TEST(ExposureBias, BlackStaysBlackAndResultsStayInRange) {
  for (BIASCURVE c : {BIAS_ASIAN_PREFERENCE, BIAS_AVERAGE_PREFERENCE, BIAS_BRIGHTER_PREFERENCE}) {
    // The largest channel is 0 here, so there is no ratio to scale by; black must come out black
    // even with a target well above it.
    Px out = Run8(Px{0, 0, 0}, 20000, c, 1.0f);
    EXPECT_EQ(out.r + out.g + out.b, 0);
    out = Run8(Px{250, 240, 10}, 32767, c, 1.0f);
    EXPECT_LE(out.r, 255);
  }
}

TEST(ExposureBias, ScaleZeroEqualsNoneForPixelsNotLedByRed) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Red is drawn below 150 so that the filter below throws away fewer pixels.
    Px in{static_cast<int>(rng() % 150), static_cast<int>(rng() % 256),
          static_cast<int>(rng() % 256)};
    const int m = std::max(in.r, std::max(in.g, in.b));
    // Pixels whose red reaches 0.8 of the largest channel are left out, as the curves may treat
    // them differently even at scale 0; black is left out too.
    if (m == 0 || in.r >= 0.8f * m) continue;
    const int target = static_cast<int>(rng() % 32641);
    for (BIASCURVE c : {BIAS_ASIAN_PREFERENCE, BIAS_AVERAGE_PREFERENCE, BIAS_BRIGHTER_PREFERENCE}) {
      Px a = Run8(in, target, c, 0.0f), b = Run8(in, target, BIAS_NONE, 0.0f);
      ASSERT_EQ(a.r, b.r);
      ASSERT_EQ(a.g, b.g);
      ASSERT_EQ(a.b, b.b);
    }
  }
}

TEST(ExposureBias, BlockFormEqualsPixelForm) {
  // 16 is one full group of sixteen, 17 leaves one pixel over, and 40 leaves eight, so whatever
  // handles the end of a row is compared too.
  for (int width : {16, 17, 40}) {
    for (int step : {3, 4}) {
      std::mt19937 rng(width * step);
      std::vector<uint8_t> img(width * step * 2), ref;
      std::vector<int16_t> target(width * 2);
      for (auto& v : img) v = static_cast<uint8_t>(rng());
      for (auto& t : target) t = static_cast<int16_t>(rng() % 32641);
      ref = img;
      // Image as BGR(A): red at byte 2.
      SetBiasVectorPathEnabled(true);
      Bias8S(img.data() + 2, img.data() + 1, img.data(), target.data(), width, 2, width, step,
             width * step, BIAS_AVERAGE_PREFERENCE, 0.7f);
      SetBiasVectorPathEnabled(false);
      Bias8S(ref.data() + 2, ref.data() + 1, ref.data(), target.data(), width, 2, width, step,
             width * step, BIAS_AVERAGE_PREFERENCE, 0.7f);
      SetBiasVectorPathEnabled(true);
      EXPECT_EQ(img, ref) << width << " " << step;
    }
  }
}

TEST(ExposureBias, NoneBlockEqualsPixelForm) {
  std::mt19937 rng(3);
  std::vector<uint8_t> img(16 * 3), ref;
  std::vector<int16_t> target(16);
  for (auto& v : img) v = static_cast<uint8_t>(rng());
  for (auto& t : target) t = static_cast<int16_t>(rng() % 32641);
  ref = img;
  // Works on sixteen pixels in one call; with false as the last argument red is the first byte,
  // which is the order the per-pixel loop below uses.
  Bias8S_BIAS_NONE_one_vec(img.data(), target.data(), 0, 3, false);
  for (int x = 0; x < 16; ++x) Bias8PixelNone(&ref[x * 3], &ref[x * 3 + 1], &ref[x * 3 + 2], target[x]);
  EXPECT_EQ(img, ref);
}

TEST(ExposureBias, SixteenBit) {
  uint16_t p[3] = {200 * 256, 100 * 256, 50 * 256};
  // The target is on the sample scale without the factor of 128: 100 * 256 against a red of 200 *
  // 256 halves the pixel.
  float t = 100 * 256;
  EXPECT_EQ(Bias16S(p, p + 1, p + 2, &t, 1, 1, 3, 3, BIAS_ASIAN_PREFERENCE, 0.0f), 1);
  EXPECT_EQ(p[0], 100 * 256);
  EXPECT_EQ(p[1], 50 * 256);
  uint16_t q[3] = {60000, 100, 100};
  float big = 1e6f;
  Bias16S(q, q + 1, q + 2, &big, 1, 1, 3, 3, BIAS_BRIGHTER_PREFERENCE, 1.0f);
  EXPECT_EQ(q[0], 65280);
  uint16_t z[3] = {0, 0, 0};
  Bias16S(z, z + 1, z + 2, &big, 1, 1, 3, 3, BIAS_BRIGHTER_PREFERENCE, 1.0f);
  EXPECT_EQ(z[0] + z[1] + z[2], 0);
  uint16_t u[3] = {1000, 2000, 3000};
  // A curve value outside the known ones must leave the pixel as it was.
  Bias16S(u, u + 1, u + 2, &big, 1, 1, 3, 3, static_cast<BIASCURVE>(9), 1.0f);
  EXPECT_EQ(u[0], 1000);
}

TEST(ExposureBias, RedLedPixelShiftsChannelsTogether) {
  // Red leads: the chroma table draws green and blue up, the tone table adds one shift.
  Px out = Run8(Px{200, 100, 80}, 200 * 128, BIAS_ASIAN_PREFERENCE, 1.0f);
  EXPECT_GT(out.g, 100);
  EXPECT_GT(out.b, 80);
  EXPECT_LE(out.r, 255);
}

namespace {

// Takes the bytes in order and lets the product wrap at 64 bits, which is well defined for
// unsigned types. The pinned values below hold only for this start value and multiplier.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

TEST(ExposureBias, NoneOverEveryColourKeepsItsPinnedBytes) {
  // Every 8-bit colour once (4096 x 4096, pixels of `step` bytes, a varying fourth byte that must
  // survive) against targets as the apply makes them (whole levels times 128) and against any
  // 16-bit target (negative ones, fractions of a level); the row form the apply runs, pinned
  // from the per-pixel form.
  const int side = 4096;
  struct Case {
    int step;
    bool wholeLevels;
    uint64_t hash;
  } cases[] = {
      {3, true, 17830800367153013779ull},
      {3, false, 15812381482108601559ull},
      {4, true, 11112611578339337607ull},
      {4, false, 17220263295368120975ull},
  };
  for (const Case& c : cases) {
    const int step = c.step, stride = side * step;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * side);
    std::vector<int16_t> target(static_cast<size_t>(side) * side);
    std::mt19937 rng(11);
    for (size_t i = 0; i < target.size(); ++i) {
      // The index runs to 4096 * 4096 - 1 = 2^24 - 1, and its three bytes become the channels, so
      // each colour turns up exactly once.
      uint8_t* p = &px[i * step];
      p[0] = static_cast<uint8_t>(i >> 16);
      p[1] = static_cast<uint8_t>(i >> 8);
      p[2] = static_cast<uint8_t>(i);
      if (step == 4) p[3] = static_cast<uint8_t>(i * 7);
      // Whole levels go up to 255 * 128 = 32640; the other form draws all 16 bits, and values from
      // 32768 on turn negative in the cast.
      target[i] = static_cast<int16_t>(c.wholeLevels ? (rng() % 256) * 128 : rng() % 65536);
    }
    for (int vector = 0; vector < 2; ++vector) {
      std::vector<uint8_t> out = px;
      // Red last in the pixel for four bytes (BGRA), first for three.
      uint8_t* r = out.data() + (step == 4 ? 2 : 0);
      uint8_t* g = out.data() + 1;
      uint8_t* b = out.data() + (step == 4 ? 0 : 2);
      for (int y = 0; y < side; ++y) {
        const size_t o = static_cast<size_t>(y) * stride;
        const int16_t* t = target.data() + static_cast<size_t>(y) * side;
        // The vector run returns how many pixels it has done, and the loop below finishes the row
        // from there. In the first round the start is 0 and every pixel takes the per-pixel form,
        // so both rounds must reach the same hash.
        int x = vector ? Bias8NoneVectorRun(r + o, g + o, b + o, t, side, step) : 0;
        for (; x < side; ++x) Bias8PixelNone(r + o + x * step, g + o + x * step, b + o + x * step, t[x]);
      }
      EXPECT_EQ(Fnv1a(out.data(), out.size()), c.hash)
          << "step " << step << (c.wholeLevels ? " whole levels" : " any target") << " vector " << vector;
    }
  }
}
