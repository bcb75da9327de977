// The dynamic tone-curve checker: scores, failure rules, blending toward identity, neutral
// curves for a weak amplified channel.
#include "aiengine/DynamicSanitizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives DynamicSanitizer with hand-made curves and checks its verdicts and its output. A curve
// set is 54 ints: nine points, three channels, a slope and an intercept each, with 65025 as slope
// 1.0. make() hands a checker one global set, 256 local sets and an RGB image; falling local
// slopes provoke the local failure, a steep global slope over a dark channel the weak-channel
// failure. The fill calls then write curves pulled toward identity into arrays preset to -1, so an
// entry left alone shows.
constexpr int kOne = 65025;

// The initializer of global runs before the constructor body appends 256 identity sets to local,
// so a test starts from 54 + 13824 neutral ints and alters only what it is about.
struct Curves {
  std::vector<int> global = identity();
  std::vector<int> local;

  Curves()
  {
    for (int s = 0; s < 256; ++s) {
      const auto set = identity();
      local.insert(local.end(), set.begin(), set.end());
    }
  }
  static std::vector<int> identity()
  {
    std::vector<int> set(54);
    for (int p = 0; p < 9; ++p)
      for (int c = 0; c < 3; ++c) {
        // Points are the outer step and channels the inner one: the green slope at point 3 sits at
        // 6 * 3 + 2 = 20, its intercept at 21.
        set[6 * p + 2 * c] = kOne;
        set[6 * p + 2 * c + 1] = 0;
      }
    return set;
  }
  // Points straight into local, so it goes stale if local is resized; s must be 0 to 255, as
  // nothing checks it.
  int* localSet(int s) { return local.data() + 54 * s; }
  void setGlobalSlope(int channel, int slope)
  {
    // Intercepts stay 0, which makes the channel a straight line with the gain slope / 65025.
    for (int p = 0; p < 9; ++p)
      global[6 * p + 2 * channel] = slope;
  }
};

// An RGB image of one colour.
std::vector<unsigned char> flat(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return px;
}

DynamicSanitizer make(Curves& c, const std::vector<unsigned char>& px, int w, int h)
{
  // Raw pointers go in, so c and px must outlive the checker and keep their size. Rows are w * 3
  // bytes with no padding.
  return DynamicSanitizer(c.global.data(), c.local.data(), nullptr, true, px.data(), w, h, w * 3, 0, 0, 0);
}

} // namespace

TEST(AiDynamicSanitizer, ScoresOfCurveSets)
{
  struct Case {
    int slope;
    float score;
  } cases[] = {{0, 1.0f}, {kOne, 1.0f}, {-65025, 0.5f}, {-100000, 0.394f}, {-1000000, 0.061f}};
  // The expected scores fit 65025 / (65025 + |slope|) for a falling slope: 65025 / 165025 = 0.394.
  // Rising and flat slopes give 1.0.
  for (const Case& c : cases) {
    auto set = Curves::identity();
    set[6 * 3 + 2] = c.slope;  // green slope at point 3
    EXPECT_NEAR(DynamicSanitizer::maxsNegslopeInt54(set.data()), c.score, 0.0005f) << c.slope;
  }
  auto set = Curves::identity();
  set[0] = -1000000;  // point 0 is not looked at
  EXPECT_EQ(DynamicSanitizer::maxsNegslopeInt54(set.data()), 1.0f);
}

TEST(AiDynamicSanitizer, LocalFailureRules)
{
  const auto px = flat(20, 20, 100, 100, 100);
  struct Case {
    const char* why;
    int sets;
    int slope;
    bool failure;
  } cases[] = {
      {"all rising", 0, 0, false},
      {"one set at 0.394", 1, -100000, false},
      {"one set at 0.061", 1, -1000000, true},
      {"exactly 0.5 is not below", 30, -65025, false},
      {"21 sets below 0.4", 21, -100000, true},
      {"20 sets below 0.4", 20, -100000, false},
      {"11 sets below 0.3", 11, -200000, true},
      {"4 sets below 0.2", 4, -300000, true},
  };
  // By the same arithmetic -200000 scores 0.245 and -300000 scores 0.178. The lower the score, the
  // fewer sets it takes to fail: 21 below 0.4, but one at 0.061.
  for (const Case& c : cases) {
    Curves curves;
    for (int s = 0; s < c.sets; ++s)
      curves.localSet(s)[6 * 2 + 4] = c.slope;  // blue slope at point 2
    DynamicSanitizer check = make(curves, px, 20, 20);
    EXPECT_EQ(check.isLocalFailure(), c.failure) << c.why;
    // The global set is still identity, so no channel is amplified and the two kinds of failure
    // stay apart.
    EXPECT_FALSE(check.isWeakChannelClippingFailure()) << c.why;
  }
  Curves curves;
  curves.localSet(7)[6 * 2 + 4] = -100000;
  DynamicSanitizer check = make(curves, px, 20, 20);
  // The argument is in tenths: 0.394 is below 0.5 and 0.4 but not below 0.3.
  EXPECT_EQ(check.countBelow(5), 1);
  EXPECT_EQ(check.countBelow(4), 1);
  EXPECT_EQ(check.countBelow(3), 0);
  EXPECT_NEAR(check.minimumScore(), 0.394f, 0.0005f);
  EXPECT_EQ(check.sanitizingStrength(), 1.0f);  // no failure: the channel strength

  // The capture has to start before printStats writes; GetCapturedStdout then ends it and returns
  // the text.
  testing::internal::CaptureStdout();
  check.printStats("model-a");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "model-a,0,0.39,1,1,0,0,0\n");
}

TEST(AiDynamicSanitizer, BlendTowardIdentityUnderLocalFailure)
{
  Curves curves;
  // Eleven sets just under 0.3 are enough for a local failure, and their score becomes the
  // blending strength.
  for (int s = 0; s < 11; ++s)
    curves.localSet(s)[6 * 1 + 0] = -152000;  // red slope at point 1: score 0.2996
  for (int p = 0; p < 9; ++p) {
    curves.global[6 * p + 1] = 20000;       // red intercepts
    curves.global[6 * p + 2] = 30000;       // green slopes
  }
  const auto px = flat(20, 20, 100, 100, 100);
  DynamicSanitizer check = make(curves, px, 20, 20);
  ASSERT_TRUE(check.isLocalFailure());
  const float s = check.sanitizingStrength();
  EXPECT_NEAR(s, 0.2996f, 1e-4f);
  std::vector<int> global(54, -1), local(54 * 256, -1);
  check.fillWithSanitizedCurves(global.data(), local.data(), true);
  // The difference is taken in double and the product narrowed to float before the sums are
  // truncated. Another order could shift the exact comparisons by one.
  const float c = static_cast<float>((1.0 - s) * kOne);
  EXPECT_EQ(global[6 * 1 + 2], static_cast<int>(30000.0f * s + c));       // green slope
  EXPECT_EQ(global[6 * 1 + 1], static_cast<int>(20000.0f * s));           // red intercept
  // With s = 65025 / (65025 + 152000) the two terms cancel, so the steepest falling slope ends up
  // at about 0, flat instead of falling.
  EXPECT_EQ(local[6 * 1 + 0], static_cast<int>(-152000.0f * s + c));     // the failing set, tempered
  EXPECT_EQ(local[54 * 20 + 6 * 1 + 0], kOne);                           // identity stays identity
  // Set 0 stands for the global curves, sets 1 to 256 for the local ones.
  for (int set = 0; set < 257; ++set) {
    const int* v = set == 0 ? global.data() : local.data() + 54 * (set - 1);
    for (int ch = 0; ch < 3; ++ch) {
      // Blending alone would leave green at about 54530 here and red near 71017, so the last point
      // must be adjusted to end at 1.0; truncation may cost one.
      const int end = v[6 * 8 + 2 * ch] + v[6 * 8 + 2 * ch + 1];
      EXPECT_TRUE(end == kOne || end == kOne - 1) << set << "/" << ch << ": " << end;
    }
  }
}

TEST(AiDynamicSanitizer, WeakChannelFailureAndItsStrength)
{
  struct Case {
    const char* why;
    int redSlope;
    unsigned char r, g;
    int height;
    bool failure;
  } cases[] = {
      {"red amplified over a weak red", 2 * kOne, 10, 100, 20, true},
      {"same curves on a mostly red image", 2 * kOne, 200, 50, 20, false},
      {"fewer than 11 rows: no sums", 2 * kOne, 10, 100, 10, false},
      {"gain 1.4 is not an outlier", 91035, 10, 100, 20, false},
  };
  for (const Case& c : cases) {
    Curves curves;
    curves.setGlobalSlope(0, c.redSlope);
    // Blue takes the green value, so red alone differs from the other two.
    const auto px = flat(20, c.height, c.r, c.g, c.g);
    DynamicSanitizer check = make(curves, px, 20, c.height);
    EXPECT_EQ(check.isWeakChannelClippingFailure(), c.failure) << c.why;
    EXPECT_FALSE(check.isLocalFailure());
    if (c.failure) {
      EXPECT_FLOAT_EQ(check.sanitizingStrength(), 0.75f / 2.0f) << c.why;
    }
    // The outlier follows from the curves alone: gain 2 names red even where the image prevents a
    // failure, gain 1.4 names none.
    EXPECT_EQ(check.outlierChannel(), c.redSlope == 2 * kOne ? 0 : -1) << c.why;
  }
  // Red first exceeding 1.0 only at point 7 (x = 7/9) is not a failure.
  Curves late;
  // 1.4 * 6/9 = 0.93 is still under 1.0, 1.4 * 7/9 = 1.09 is over. Gain 2 already passes 1.0 at
  // point 5.
  late.setGlobalSlope(0, static_cast<int>(1.4 * kOne));
  const auto px = flat(20, 20, 10, 100, 100);
  EXPECT_FALSE(make(late, px, 20, 20).isWeakChannelClippingFailure());
}

TEST(AiDynamicSanitizer, StretchedStrengthsJustAboveZeroPointFour)
{
  // Channel strength 0.75 / gain: a gain of 0.75 / 0.42 blends with s = 0.64; 0.46 writes nothing.
  struct Case {
    float strength;
    bool writes;
    double s;
  } cases[] = {{0.42f, true, 0.64}, {0.46f, false, 0.0}, {0.3f, true, 0.3}};
  for (const Case& c : cases) {
    Curves curves;
    // For 0.42 the gain is 1.786, a slope of about 116116.
    curves.setGlobalSlope(0, static_cast<int>(kOne * (0.75f / c.strength)));
    // An identity intercept is 0, so the blended intercept is simply 10000 * s and reveals s: 0.64
    // gives about 6400.
    curves.global[6 * 1 + 3] = 10000;  // green intercept at point 1
    const auto px = flat(20, 20, 10, 100, 100);
    DynamicSanitizer check = make(curves, px, 20, 20);
    ASSERT_TRUE(check.isWeakChannelClippingFailure()) << c.strength;
    std::vector<int> global(54, -1), local(54 * 256, -1);
    check.fillWithSanitizedCurves(global.data(), local.data(), true);
    // The failure is still reported for 0.46; only the writing is skipped, so the preset -1 must
    // survive.
    if (!c.writes) {
      EXPECT_EQ(global[0], -1);
      continue;
    }
    EXPECT_NEAR(global[6 * 1 + 3], 10000 * c.s, 2.0) << c.strength;
  }
}

TEST(AiDynamicSanitizer, NeutralCurvesForTheOutlierChannel)
{
  Curves curves;
  curves.setGlobalSlope(0, 2 * kOne);
  for (int p = 0; p < 9; ++p) {
    curves.global[6 * p + 2] = 60001;   // green slope
    curves.global[6 * p + 3] = 1000;    // green intercept
    curves.global[6 * p + 5] = 3000;    // blue intercept
  }
  const auto px = flat(20, 20, 10, 100, 100);
  DynamicSanitizer check = make(curves, px, 20, 20);
  ASSERT_TRUE(check.isWeakChannelClippingFailure());
  std::vector<int> global(54, -1), local(54 * 256, -1);
  check.fillWithSanitizedCurvesOutlierChannel(global.data(), local.data(), true);
  // Red, the outlier, is left out: the green and blue slopes average to 62513, then 0.2 of that
  // plus 0.8 of 65025 (52020) gives 64522.
  const int slope = static_cast<int>(static_cast<float>(static_cast<int>((60001.0f + kOne) / 2.0f)) * 0.2f + 52020.0f);
  // Green and blue intercepts sum to 4000; half of that times 0.2 is 400.
  const int intercept = static_cast<int>(4000.0f * 0.2f * 0.5f);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(global[6 * 4 + 2 * ch], slope);
    EXPECT_EQ(global[6 * 4 + 2 * ch + 1], intercept);
    EXPECT_EQ(local[54 * 9 + 6 * 4 + 2 * ch], kOne);  // identity sets stay identity
    EXPECT_EQ(local[54 * 9 + 6 * 4 + 2 * ch + 1], 0);
  }
  // Nothing recorded, nothing written.
  Curves plain;
  DynamicSanitizer none = make(plain, px, 20, 20);
  std::vector<int> untouched(54, -1);
  // The null local array is acceptable here because the call has nothing to write.
  none.fillWithSanitizedCurvesOutlierChannel(untouched.data(), nullptr, true);
  EXPECT_EQ(untouched[0], -1);
}

TEST(AiDynamicSanitizer, ReorderTablesAreInverse)
{
  // Holding for all 54 indices, this makes each table the exact inverse of the other.
  for (int i = 0; i < 54; ++i)
    EXPECT_EQ(lmvai::kDynamicTo[lmvai::kDynamicFrom[i]], i);
  Curves c;
  auto global = c.global;
  global[5] = 1234;
  auto before = global;
  // Works in place, hence the copy in before; c.local is reordered as well.
  DynamicSanitizer::deshuffleDynamic(global.data(), c.local.data());
  EXPECT_EQ(global[lmvai::kDynamicTo[5]], before[5]);
}
