/*
 * Checks dilation of black-and-white masks, mostly with a single object sample whose spread shows
 * the reach of the window. The dilation calls change the mask in place, so each case starts from a
 * fresh one. The last argument selects the value that grows: 255 when false, 0 when true.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "imaging/Dilation.h"

namespace {

TEST(Dilation, HorizontalWindowFiveAroundOneSample) {
  std::vector<uint8_t> row(20, 0);
  row[10] = 255;
  bwdilateHorizontal(row.data(), 20, 1, 5, false);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(row[x], (x >= 8 && x <= 12) ? 255 : 0) << x;
  std::vector<uint8_t> four(20, 0);
  four[10] = 255;
  bwdilateHorizontal(four.data(), 20, 1, 4, false);  // 4 acts as 5
  EXPECT_EQ(four, row);
  std::vector<uint8_t> one(20, 0);
  one[10] = 255;
  bwdilateHorizontal(one.data(), 20, 1, 1, false);  // 1 acts as 3
  EXPECT_EQ(one[8], 0);
  EXPECT_EQ(one[9], 255);
}

TEST(Dilation, SquareAndZeroObjects) {
  const int w = 9, h = 9;
  std::vector<uint8_t> m(w * h, 0);
  m[4 * w + 4] = 255;
  bwdilate(m.data(), w, h, 3, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(m[y * w + x], (std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1) ? 255 : 0);
  std::vector<uint8_t> z(w * h, 255);
  z[4 * w + 4] = 0;
  bwdilate(z.data(), w, h, 3, true);
  EXPECT_EQ(z[3 * w + 3], 0);
  EXPECT_EQ(z[2 * w + 2], 255);
}

TEST(Dilation, NaiveLeavesTheBorderAndSubsamplesLargeWindows) {
  const int w = 12, h = 12;
  std::vector<uint8_t> m(w * h, 0);
  m[2 * w + 2] = 255;  // within 3 samples of the border
  m[6 * w + 6] = 255;
  bwdilateNaive(m.data(), w, h, 3, false);
  EXPECT_EQ(m[2 * w + 3], 0);  // (3, 2) lies in the untouched border
  EXPECT_EQ(m[5 * w + 5], 255);
  EXPECT_EQ(m[7 * w + 7], 255);
  std::vector<uint8_t> big(30 * 30, 0);
  big[15 * 30 + 15] = 255;
  // Sample 15 falls in cell 15 / 3 = 5 of the small map. A window of 5 reaches cells 3 to 7, and
  // cell 3 starts at sample 9, so (9, 9) is set.
  bwdilateNaive(big.data(), 30, 30, 9, false);  // step 3, window 5 on a 10 x 10 map
  EXPECT_EQ(big[15 * 30 + 15], 255);
  EXPECT_EQ(big[9 * 30 + 9], 255);
  EXPECT_EQ(big[0], 0);
  std::vector<uint8_t> t(6);
  const uint8_t s[6] = {1, 2, 3, 4, 5, 6};
  // Rows 1 2 3 and 4 5 6 become 1 4, 2 5 and 3 6.
  transpose(t.data(), s, 3, 2);
  EXPECT_EQ(t[1], 4);
  EXPECT_EQ(t[2], 2);
}

}  // namespace
