/*
 * Checks padding, reconstruction, hole filling, component labelling and area opening on byte maps
 * small enough to verify by eye. Maps are drawn as rows of text and flattened row by row, so
 * column x of row y is read back at y * width + x. Fills and area openings work in place, so
 * several cases keep a copy from before the call to compare with.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/Morphology.h"

namespace {

using Map = std::vector<uint8_t>;

Map fromRows(const std::vector<const char*>& rows) {
  // Only '#' becomes 255. Rows are joined without padding, so each must have the width later
  // passed to the operation.
  Map m;
  for (const char* r : rows)
    for (const char* c = r; *c; ++c) m.push_back(*c == '#' ? 255 : 0);
  return m;
}

TEST(Morphology, MirroredBorderDoesNotRepeatTheEdgeSideways) {
  const uint8_t row[4] = {10, 20, 30, 40};
  int pw = 0;
  uint8_t* p = create_padded(row, 4, 1, 0, 2, true, &pw);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(pw, 8);
  const uint8_t expected[8] = {30, 20, 10, 20, 30, 40, 30, 20};
  // Two rows were added on top, so the image's own row starts at 2 * pw.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[2 * pw + i], expected[i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], expected[i]);  // top rows repeat the edge row
  uint8_t back[4];
  unpad(back, p, 4, 1, 2);
  EXPECT_EQ(back[3], 40);
  std::free(p);
}

TEST(Morphology, ReconstructionBounds) {
  Map mask = fromRows({"##..#", "#...#", "##..#"});
  Map out(mask.size());
  ASSERT_TRUE(imreconstruct(out.data(), mask.data(), mask.data(), 5, 3, 8));
  EXPECT_EQ(out, mask);
  Map zero(mask.size(), 0);
  ASSERT_TRUE(imreconstruct(out.data(), zero.data(), mask.data(), 5, 3, 8));
  EXPECT_EQ(out, zero);
}

TEST(Morphology, FillKeepsAWindingCorridorToTheLeftColumn) {
  // The 0-corridor reaches column 0 only by going down, across, up and across.
  Map m = fromRows({"#######",
                    "..#...#",
                    "#.#.#.#",
                    "#...#.#",
                    "#######"});
  Map before = m;
  imfill_grey(m.data(), 7, 5, 4, false);
  EXPECT_EQ(m, before);
}

TEST(Morphology, FillClosesRingsAndTopEdgeGaps) {
  Map m = fromRows({"#.#....",
                    "#.#.###",
                    "###.#.#",
                    "....###"});
  imfill_grey(m.data(), 7, 4, 8, false);
  EXPECT_EQ(m[1 * 7 + 1], 255);  // touches only the top edge between two 255 columns
  EXPECT_EQ(m[2 * 7 + 5], 255);  // inside the ring
  EXPECT_EQ(m[3 * 7 + 0], 0);    // reaches the left column
}

TEST(Morphology, FillWithComplementRemovesEnclosedIslands) {
  Map m = fromRows({"#.....#", "#.##..#", "#.##..#", "#.....#"});
  imfill_grey(m.data(), 7, 4, 8, true);
  EXPECT_EQ(m[1 * 7 + 2], 0);
  EXPECT_EQ(m[0], 255);  // connected to the side column
}

TEST(Morphology, ComponentsByConnectivity) {
  Map m = fromRows({"#...", ".#..", "....", "...#"});
  auto four = connected_components(m.data(), 4, 4, 4, true);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->size(), 3u);
  // A connectivity of 6 joins diagonal neighbours: index 0 and index 5 (row 1, column 1) merge,
  // leaving two components instead of three.
  auto eight = connected_components(m.data(), 4, 4, 6, true);
  ASSERT_TRUE(eight.has_value());
  ASSERT_EQ(eight->size(), 2u);
  EXPECT_EQ((*eight)[0], (std::vector<int32_t>{0, 5}));
  Map empty(16, 0);
  // An empty map still yields a value, holding an empty list.
  EXPECT_TRUE(connected_components(empty.data(), 4, 4, 8, true)->empty());
  auto zeros = connected_components(m.data(), 4, 4, 8, false);
  EXPECT_EQ(zeros->size(), 1u);
}

TEST(Morphology, AreaOpening) {
  Map m = fromRows({"##......", "##......", "......#.", "........"});
  Map before = m;
  bwareaopen_grey(m.data(), 8, 4, 0, 8, true);
  EXPECT_EQ(m, before);
  bwareaopen_grey(m.data(), 8, 4, -5, 8, true);
  EXPECT_EQ(m, before);
  bwareaopen_grey(m.data(), 8, 4, 1000, 8, true);  // minimum trunc(0.1 * 32) = 3 samples
  // The lone sample is below the minimum of 3; the 2 x 2 block has 4 and stays.
  EXPECT_EQ(m[2 * 8 + 6], 0);
  EXPECT_EQ(m[0], 255);
  // On the same scale the minimum is now all 32 samples, so the block goes too.
  bwareaopen_grey(m.data(), 8, 4, 10000, 8, true);
  EXPECT_EQ(m, Map(32, 0));
  Map holes = fromRows({"########", "###.####", "########", "########"});
  // With false the zero regions are opened instead: the single 0 is too small and becomes 255.
  bwareaopen_grey(holes.data(), 8, 4, 1000, 4, false);
  EXPECT_EQ(holes, Map(32, 255));
}

}  // namespace
