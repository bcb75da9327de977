/*
 * Checks the tone-map entry points, which rewrite an image in place from a global map, a local map
 * per cell and a weight per cell. The tests first pin how model output is reordered into the
 * layout the entry points read, then run the entry points on small synthetic images whose result
 * is known exactly, and last compare the forms with one another on irregular maps. Since pixels
 * are overwritten, a test that needs the input afterwards copies it before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "noise/DynamicMaps.h"

namespace {

// A full set of maps, all zero at first. One map is 54 values: 9 knots x 3 channels x a gain and
// an offset; the local maps are 256 of these in a row, with one weight for each. Weight 0 leaves
// the result to the global map alone, so tests that never touch the weights see only global
// values; 65025 (255 x 255) hands it to the local map.
struct Maps {
  std::vector<int32_t> global = std::vector<int32_t>(54), local = std::vector<int32_t>(256 * 54),
                       weight = std::vector<int32_t>(256, 0);
  void setGlobal(int32_t gain, int32_t offset) {
    for (int i = 0; i < 54; ++i) global[i] = (i & 1) ? offset : gain;
  }
  // Parity of the flat index is enough to tell gain from offset, because 54 is even and so each
  // cell starts on a gain.
  void setLocal(int32_t gain, int32_t offset) {
    for (int i = 0; i < 256 * 54; ++i) local[i] = (i & 1) ? offset : gain;
  }
};

// Packed rows without padding; samples counts bytes per pixel, so 16-bit RGB passes 6. The i / 7
// term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 36.
std::vector<uint8_t> image8(int w, int h, int samples) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * samples);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 53 + i / 7) & 255);
  return px;
}

using Entry = bool (*)(uint8_t*, const int32_t*, const int32_t*, const int32_t*, int, int, int, bool, bool, bool,
                       int, int, int);

TEST(DynamicMaps, OrderIsAPermutationAndReorders) {
  // Sorted, a permutation of 54 indices must read 0, 1, .. 53; a duplicate or a gap breaks the
  // run.
  std::vector<int32_t> seen(kDynamicFrom, kDynamicFrom + 54);
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 54; ++i) EXPECT_EQ(seen[i], i);
  int32_t model[54], ordered[54];
  // Each value carries its own source index, so an ordered entry tells which model output it came
  // from.
  for (int i = 0; i < 54; ++i) model[i] = 1000 + i;
  deshuffleDynamic(model, ordered);
  for (int i = 0; i < 54; ++i) EXPECT_EQ(ordered[i], 1000 + kDynamicFrom[i]);
  // The models emit [9, 3, 2] (knot, channel, gain and offset), which is the order read here: red's
  // gain of knot 1 is model output 6 and stays at knot 1 * 6 + red * 2 + gain.
  EXPECT_EQ(ordered[6], 1006);
  EXPECT_EQ(ordered[1], 1001);  // red offset of knot 0
  EXPECT_EQ(ordered[2 * 6 + 2 * 2 + 1], 1000 + 2 * 6 + 2 * 2 + 1);  // blue offset of knot 2
  Maps m;
  // The hundreds name the cell and the rest the entry (54 < 100), so a value taken from a
  // neighbouring cell shows.
  for (int cell = 0; cell < 256; ++cell)
    for (int i = 0; i < 54; ++i) m.local[cell * 54 + i] = cell * 100 + i;
  for (int i = 0; i < 54; ++i) m.global[i] = i;
  reorderDynamicMaps(m.global.data(), m.local.data());
  for (int i = 0; i < 54; ++i) EXPECT_EQ(m.global[i], kDynamicFrom[i]);
  EXPECT_EQ(m.local[5 * 54 + 6], 500 + kDynamicFrom[6]);
}

// Strength 0 succeeds before the maps are looked at, even when they are null; at strength 50 a
// missing local map is refused. Neither call may touch a pixel, and all four forms share one
// buffer, so a write by any of them shows in the final comparison.
TEST(DynamicMaps, StrengthZeroAndNullMaps) {
  std::vector<uint8_t> px = image8(20, 10, 3), before = px;
  for (Entry e : {doDynamic, doDynamicOpt, doDynamicRef, doDynamicOptAVX}) {
    EXPECT_TRUE(e(px.data(), nullptr, nullptr, nullptr, 20, 10, 60, false, false, false, 0, 100, 4));
    Maps m;
    EXPECT_FALSE(e(px.data(), m.global.data(), nullptr, m.weight.data(), 20, 10, 60, false, false, false, 50, 100, 4));
  }
  EXPECT_EQ(px, before);
  // Maps, stride and strength are all valid here: the 16-bit flag alone makes this form return
  // false.
  std::vector<uint8_t> px16(20 * 10 * 6, 3);
  Maps m;
  EXPECT_FALSE(doDynamicOptAVX(px16.data(), m.global.data(), m.local.data(), m.weight.data(), 20, 10, 120, true,
                               false, false, 100, 100, 2));
}

// A gain of 65025 stands for 1.0, so with offset 0 the result must equal the input exactly, alpha
// included, with no level lost to truncation.
TEST(DynamicMaps, IdentityMapsKeepEverySample) {
  Maps m;
  m.setGlobal(65025, 0);
  m.setLocal(65025, 0);
  for (Entry e : {doDynamic, doDynamicOpt, doDynamicRef}) {
    std::vector<uint8_t> px = image8(37, 19, 4), before = px;
    ASSERT_TRUE(e(px.data(), m.global.data(), m.local.data(), m.weight.data(), 37, 19, 37 * 4, false, true, false,
                  100, 100, 3));
    EXPECT_EQ(px, before);
    std::vector<uint8_t> px16 = image8(21, 9, 6), before16 = px16;
    ASSERT_TRUE(e == doDynamicOptAVX ||
                e(px16.data(), m.global.data(), m.local.data(), m.weight.data(), 21, 9, 21 * 6, true, false, false,
                  100, 100, 2));
    EXPECT_EQ(px16, before16);
  }
}

// Gain and offset 0 turn every colour sample to 0, while an offset of 130050, twice the unit gain,
// drives it past the top, where it must stop at 255 or 65535 and not wrap.
TEST(DynamicMaps, ZeroAndFullOffsetsClamp) {
  Maps zero;
  zero.setGlobal(0, 0);
  Maps full;
  full.setGlobal(0, 130050);
  // Strength 150 must give the same black as 100, with alpha untouched at both.
  for (int strength : {100, 150}) {
    std::vector<uint8_t> px = image8(16, 8, 4), before = px;
    ASSERT_TRUE(doDynamic(px.data(), zero.global.data(), zero.local.data(), zero.weight.data(), 16, 8, 64, false, true,
                          false, strength, 100, 2));
    for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i], i % 4 == 3 ? before[i] : 0) << i;
  }
  std::vector<uint8_t> px = image8(16, 8, 3);
  ASSERT_TRUE(doDynamic(px.data(), full.global.data(), full.local.data(), full.weight.data(), 16, 8, 48, false, false,
                        false, 100, 100, 2));
  EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 255));
  std::vector<uint8_t> px16 = image8(16, 8, 6);
  ASSERT_TRUE(doDynamic(px16.data(), full.global.data(), full.local.data(), full.weight.data(), 16, 8, 96, true,
                        false, false, 100, 100, 2));
  EXPECT_EQ(px16, std::vector<uint8_t>(px16.size(), 255));
}

// The two sets share local maps and differ widely in the global one; at weight 65025 in every cell
// that difference must vanish from the output.
TEST(DynamicMaps, FullWeightIgnoresTheGlobalMap) {
  Maps a, b;
  a.setGlobal(30000, 5000);
  b.setGlobal(90000, -4000);
  for (Maps* m : {&a, &b}) {
    m->setLocal(50000, 3000);
    std::fill(m->weight.begin(), m->weight.end(), 65025);
  }
  std::vector<uint8_t> pa = image8(40, 30, 3), pb = pa;
  doDynamic(pa.data(), a.global.data(), a.local.data(), a.weight.data(), 40, 30, 120, false, false, false, 100, 100, 4);
  doDynamic(pb.data(), b.global.data(), b.local.data(), b.weight.data(), 40, 30, 120, false, false, false, 100, 100, 4);
  EXPECT_EQ(pa, pb);
}

// Sample 255 sits at t = 255 x 0.031372543 (single precision) = 7.9999986: knots 7 and 8 with
// weight 0.9999986 on knot 8. With gain 0 at knot 7 and 1.0 at knot 8 the value is
// 0.9999986 x 255 = 254.9996, truncated to 254; sample 65535 uses the same knots and multiplies
// the gain by the full sample: 65534.906, truncated to 65534.
TEST(DynamicMaps, TopSampleUsesKnotsSevenAndEight) {
  Maps m;
  m.setGlobal(0, 0);
  // Entries 48, 50 and 52: the red, green and blue gains of the last knot.
  for (int c = 0; c < 3; ++c) m.global[8 * 6 + c * 2] = 65025;
  for (Entry e : {doDynamic, doDynamicOpt, doDynamicRef, doDynamicOptAVX}) {
    std::vector<uint8_t> px(2 * 2 * 3, 255);
    ASSERT_TRUE(e(px.data(), m.global.data(), m.local.data(), m.weight.data(), 2, 2, 6, false, false, false, 100, 100,
                  1));
    for (uint8_t v : px) EXPECT_EQ(v, 254);
  }
  // The AVX form is left out because it refuses 16-bit samples.
  for (Entry e : {doDynamic, doDynamicOpt, doDynamicRef}) {
    std::vector<uint16_t> px16(2 * 2 * 3, 65535);
    ASSERT_TRUE(e(reinterpret_cast<uint8_t*>(px16.data()), m.global.data(), m.local.data(), m.weight.data(), 2, 2, 12,
                  true, false, false, 100, 100, 1));
    for (uint16_t v : px16) EXPECT_EQ(v, 65534);
  }
}

TEST(DynamicMaps, BgrAndRgbAgreeAndFormsStayWithinOneLevel) {
  Maps m;
  for (int i = 0; i < 54; ++i) m.global[i] = (i & 1) ? (i * 97) % 9000 - 3000 : 50000 + (i * 131) % 20000;
  for (int i = 0; i < 256 * 54; ++i) m.local[i] = (i & 1) ? (i * 37) % 8000 - 4000 : 55000 + (i * 71) % 15000;
  // Weights climb by 257 from 0 to 65021 at cell 253, then wrap to 253 and 510, so cells range
  // from purely global to almost purely local.
  for (int i = 0; i < 256; ++i) m.weight[i] = (i * 257) % 65025;
  const int w = 53, h = 29;  // a run of columns per cell long enough for groups of eight
  std::vector<uint8_t> rgb = image8(w, h, 3), bgr(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    bgr[i] = rgb[i + 2];
    bgr[i + 1] = rgb[i + 1];
    bgr[i + 2] = rgb[i];
  }
  std::vector<uint8_t> opt = rgb, ref = rgb, wide = rgb, opt1 = rgb;
  ASSERT_TRUE(doDynamicOpt(opt.data(), m.global.data(), m.local.data(), m.weight.data(), w, h, w * 3, false, false,
                           false, 80, 60, 3));
  ASSERT_TRUE(doDynamicOpt(opt1.data(), m.global.data(), m.local.data(), m.weight.data(), w, h, w * 3, false, false,
                           false, 80, 60, h + 5));  // more bands than rows
  // The number of bands only divides the work; 3 bands and 34 bands over 29 rows must give
  // identical bytes.
  EXPECT_EQ(opt, opt1);
  ASSERT_TRUE(doDynamicOpt(bgr.data(), m.global.data(), m.local.data(), m.weight.data(), w, h, w * 3, false, false,
                           true, 80, 60, 3));
  // The maps belong to colours, not byte positions: red gets the same result whether it is stored
  // first or last.
  for (size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_EQ(opt[i], bgr[i + 2]);
    EXPECT_EQ(opt[i + 2], bgr[i]);
  }
  ASSERT_TRUE(doDynamicOptAVX(wide.data(), m.global.data(), m.local.data(), m.weight.data(), w, h, w * 3, false,
                              false, false, 80, 60, 3));
  ASSERT_TRUE(doDynamicRef(ref.data(), m.global.data(), m.local.data(), m.weight.data(), w, h, w * 3, false, false,
                           false, 80, 60, 3));
  // Forms that all left the image alone would also agree, so at least one sample has to change.
  bool anyDifferent = false;
  for (size_t i = 0; i < opt.size(); ++i) {
    EXPECT_LE(std::abs(opt[i] - wide[i]), 1) << i;
    // The reference truncates the global, local, mixed and strength values one after another.
    EXPECT_LE(std::abs(opt[i] - ref[i]), 4) << i;
    anyDifferent = anyDifferent || opt[i] != rgb[i];
  }
  EXPECT_TRUE(anyDifferent);
}

}  // namespace
