/*
 * Checks how a measured vibrancy level is throttled and then subtracted from the samples, in 8 and
 * 16 bits. Samples change in place, so each call gets a fresh image.
 */
#include "range/Vibrancy.h"

#include <gtest/gtest.h>

TEST(Vibrancy, ThrottleTable) {
  // The mapping is not monotonic: 50 gives 31, but 60 gives 30.
  struct Case {
    int measured, applied;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {20, 20}, {21, 20}, {25, 23}, {30, 26}, {40, 30},
               {50, 31}, {59, 30}, {60, 30}, {80, 40}, {100, 50}, {150, 75}, {200, 100},
               {255, 100}};
  for (const Case& c : cases) EXPECT_EQ(ThrottledVibrancyLevel(c.measured), c.applied) << c.measured;
}

TEST(Vibrancy, SubtractsLevel8Bit) {
  uint8_t px[6] = {1, 2, 30, 31, 255, 100};
  LumivoImageData v{0, 3, 2, 1, 6, 3, px, px + 1, px + 2};
  LMVV8DICTIONARY d{};
  LMVV8PARAM p{};
  p.vibrancyLevel = 0;
  EXPECT_EQ(s_thrt_vibr_main_1a(&v, &d, &p), 1);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 1);
  uint8_t q[6] = {30, 31, 255, 0, 10, 200};
  LumivoImageData w{0, 3, 2, 1, 6, 3, q, q + 1, q + 2};
  p.vibrancyLevel = 40;
  // The applied level is returned: 40 throttles to 30, and samples up to 30 end at 0.
  EXPECT_EQ(s_thrt_vibr_main_1a(&w, &d, &p), 30);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 1);
  EXPECT_EQ(q[2], 225);
  EXPECT_EQ(q[5], 170);
  uint8_t top[3] = {255, 254, 0};
  LumivoImageData t{0, 3, 1, 1, 3, 3, top, top + 1, top + 2};
  // This call skips the throttling and caps the level at 254: 255 - 254 = 1.
  s_corr_vibr_ua(&t, 300);
  EXPECT_EQ(top[0], 1);
  EXPECT_EQ(top[1], 0);
}

TEST(Vibrancy, SubtractsLevel16Bit) {
  uint16_t px[3] = {7680, 65535, 7681};
  LumivoImageData v{1, 3, 1, 1, 6, 6, reinterpret_cast<uint8_t*>(px),
                    reinterpret_cast<uint8_t*>(px + 1), reinterpret_cast<uint8_t*>(px + 2)};
  // For 16-bit samples the level becomes 30 * 256 = 7680.
  s_corr_vibr_ua(&v, 30);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 57855);
  EXPECT_EQ(px[2], 1);
}

TEST(Vibrancy, StrengthForm) {
  uint8_t px[3] = {50, 60, 70};
  LumivoImageData v{0, 3, 1, 1, 3, 3, px, px + 1, px + 2};
  LMVV8DICTIONARY d{};
  LMVV8PARAM p{};
  p.vibrancyLevel = 40;
  // Strength 5 halves the unthrottled level; throttling 40 to 30 first would leave 35, not 30.
  s_vibr_main_1a(&v, &d, &p, 5.0f);  // level 20
  EXPECT_EQ(px[0], 30);
  uint8_t q[3] = {50, 60, 70};
  LumivoImageData w{0, 3, 1, 1, 3, 3, q, q + 1, q + 2};
  s_vibr_main_1a(&w, &d, &p, -5.0f);  // a negative level subtracts nothing
  EXPECT_EQ(q[0], 50);
}
