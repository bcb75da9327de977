/*
 * Scores the curve sets of one prediction and writes repaired ones on request. The constructor
 * copies the curves, puts them into curve order if asked and measures them once; the later queries
 * and fills work from those stored results. Measuring rates the global set and the 256 local sets
 * by their steepest downward slope, then looks for one global channel amplified far more than the
 * other two and weighs it against the image's channel sums. Both fill methods build each repaired
 * set in the shared m_scratch before writeSet copies it out, so one object must not serve two
 * fills at once.
 */
#include "aiengine/DynamicSanitizer.h"

#include "aiengine/Truncate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using lmvai::kCurveSetSize;
using lmvai::kFixedOne;
using lmvai::kLocalSetCount;

namespace {

constexpr int kPoints = 9;
constexpr int kLastPoint = 8;

// The matching intercept sits one higher: point 8, channel 2 gives slope 52 and intercept 53, the
// last value of a set.
inline int slopeIndex(int point, int channel) { return 6 * point + 2 * channel; }

void deshuffleSet(int32_t* set)
{
  // The reordering needs a copy: written straight into set, an early value would overwrite one
  // that a later index still has to read.
  int32_t scratch[kCurveSetSize];
  for (int i = 0; i < kCurveSetSize; ++i)
    scratch[i] = set[lmvai::kDynamicFrom[i]];
  std::memcpy(set, scratch, sizeof scratch);
}

} // namespace

// Finds the most negative slope m over points 1 to 8 and returns 1 / (1 + |m|), m counted in units
// of 1.0: a slope of -130,050 (-2.0) gives 1/3. Point 0 is left out, so a falling first segment
// does not lower the score.
float DynamicSanitizer::maxsNegslopeInt54(const int32_t* set)
{
  int32_t m = 100;
  for (int p = 1; p < kPoints; ++p) {
    for (int c = 0; c < 3; ++c)
      m = std::min(m, set[slopeIndex(p, c)]);
  }
  if (m >= 0)
    return 1.0f;
  return 1.0f / (1.0f + static_cast<float>(static_cast<double>(m) / -static_cast<double>(kFixedOne)));
}

void DynamicSanitizer::deshuffleDynamic(int* globalCurves, int* localCurves)
{
  if (globalCurves)
    deshuffleSet(globalCurves);
  if (localCurves) {
    for (int s = 0; s < kLocalSetCount; ++s)
      deshuffleSet(localCurves + s * kCurveSetSize);
  }
}

DynamicSanitizer::DynamicSanitizer(const int* globalCurves, const int* localCurves,
                                   const int* /*localWeights*/, bool reorder,
                                   const unsigned char* pixels, int width, int height,
                                   int stride, int is16Bit, int isBGR, int hasAlpha)
    : DynamicSanitizer(globalCurves, localCurves, reorder, [&] {
        lmvai::ImageView view;
        view.data = pixels;
        view.width = width;
        view.height = height;
        view.stride = stride;
        view.format = lmvai::pixelFormatFromFlags(is16Bit, isBGR, hasAlpha);
        return view;
      }())
{
}

DynamicSanitizer::DynamicSanitizer(const int* globalCurves, const int* localCurves, bool reorder,
                                   const lmvai::ImageView& image)
    : m_global(new int32_t[kCurveSetSize]()),
      m_local(new int32_t[kCurveSetSize * kLocalSetCount]()),
      m_scratch(new int32_t[kCurveSetSize]()),
      m_localScores(new float[kLocalSetCount]())
{
  // A null array keeps the zeros it was created with, and flat curves score 1.0. Because the
  // curves are copied, the fill methods may write over the arrays they came from.
  if (globalCurves)
    std::memcpy(m_global, globalCurves, sizeof(int32_t) * kCurveSetSize);
  if (localCurves)
    std::memcpy(m_local, localCurves, sizeof(int32_t) * kCurveSetSize * kLocalSetCount);
  // Must come before measure(), which finds slopes through slopeIndex() and so needs curve order.
  if (reorder)
    deshuffleDynamic(m_global, m_local);
  measure(image);
}

DynamicSanitizer::~DynamicSanitizer()
{
  delete[] m_global;
  delete[] m_local;
  delete[] m_scratch;
  delete[] m_localScores;
}

// Runs once, from the constructor: the counters start at 0 in the class and are not reset here, so
// a second call would add to them. The global score enters m_minScore but none of the counters.
void DynamicSanitizer::measure(const lmvai::ImageView& image)
{
  const float globalScore = maxsNegslopeInt54(m_global);
  m_minScore = globalScore;
  for (int s = 0; s < kLocalSetCount; ++s) {
    const float score = maxsNegslopeInt54(m_local + s * kCurveSetSize);
    m_localScores[s] = score;
    // The first bound is compared in single precision, the others in double, as the models
    // were tuned.
    if (score < 0.5f)
      ++m_below5;
    // The counts are cumulative: a score of 0.15 raises the counters for 0.5, 0.4, 0.3 and 0.2.
    if (static_cast<double>(score) < 0.4)
      ++m_below4;
    if (static_cast<double>(score) < 0.3)
      ++m_below3;
    if (static_cast<double>(score) < 0.2)
      ++m_below2;
    if (static_cast<double>(score) < 0.1)
      ++m_below1;
    m_minScore = std::min(m_minScore, score);
  }
  m_channelStrength = 1.0f;
  m_weakChannelFailure = false;
  m_outlierChannel = -1;

  // Weak-channel test on the global curves, in single precision.
  const float k = 1.0f / static_cast<float>(kFixedOne);
  float gain[3] = {0.0f, 0.0f, 0.0f};
  int firstAboveOne = -1;
  // Each line is evaluated at x = p / 9, and value / x is its gain over the identity: 0.6 at point
  // 3 is a gain of 1.8.
  for (int p = 3; p < kPoints; ++p) {
    const float x = static_cast<float>(p) / 9.0f;
    for (int c = 0; c < 3; ++c) {
      const float slope = static_cast<float>(m_global[slopeIndex(p, c)]);
      const float intercept = static_cast<float>(m_global[slopeIndex(p, c) + 1]);
      const float value = intercept * k + slope * x * k;
      if (value > 1.0f && firstAboveOne < 0)
        firstAboveOne = p;
      gain[c] = std::max(gain[c], value / x);
    }
  }
  // The test goes on only if some channel passes 1.0 as early as points 3 to 6; passing it first
  // at 7 or 8 is tolerated.
  if (firstAboveOne < 0 || firstAboveOne > 6)
    return;
  const float limit = 1.5f;
  int outlier;
  // Gains of 1.8, 1.1 and 1.0 make red the outlier, as 1.8 / 1.1 is about 1.64; gains of 1.8, 1.3
  // and 1.0 give none, as 1.8 / 1.3 is about 1.38.
  if (gain[0] / gain[2] > limit && gain[0] / gain[1] > limit)
    outlier = 0;
  else if (gain[1] / gain[2] > limit && gain[1] / gain[0] > limit)
    outlier = 1;
  else if (gain[2] / gain[0] > limit && gain[2] / gain[1] > limit)
    outlier = 2;
  else
    return;

  // Channel sums over every tenth row, leaving out the last ten rows.
  uint64_t sums[3] = {0, 0, 0};  // red, green, blue
  // A height of 30 reads rows 0 and 10. For an unusable or lower image the sums stay 0, and the
  // strict comparison below then reports no weak channel.
  if (image.usable() && image.height >= 11) {
    const bool is16 = lmvai::formatIs16Bit(image.format);
    const bool bgr = lmvai::formatIsBGR(image.format);
    const int bpp = image.bytesPerPixel();
    for (int y = 0; y < image.height - 10; y += 10) {
      const unsigned char* row = image.row(y);
      for (int x = 0; x < image.width; ++x) {
        const unsigned char* p = row + static_cast<size_t>(x) * bpp;
        // At 16 bits the second byte of each sample is taken, the high one in little-endian order,
        // so both depths are summed on an 8-bit scale.
        const unsigned s0 = is16 ? p[1] : p[0];
        const unsigned s1 = is16 ? p[3] : p[1];
        const unsigned s2 = is16 ? p[5] : p[2];
        sums[0] += bgr ? s2 : s0;
        sums[1] += s1;
        sums[2] += bgr ? s0 : s2;
      }
    }
  }
  // Kept even if the channel turns out not to be weak: the outlier fill checks this field, not the
  // failure flag.
  m_outlierChannel = outlier;
  const uint64_t greatest = std::max({sums[0], sums[1], sums[2]});
  // Weak means less than a fifth of the greatest sum: 100 against 600 is weak (limit 120), 150 is
  // not. A gain of 2.5 then gives a strength of 0.3.
  if (static_cast<double>(sums[outlier]) < static_cast<double>(greatest) / 5.0) {
    m_weakChannelFailure = true;
    m_channelStrength = 0.75f / gain[outlier];
  }
}

bool DynamicSanitizer::isLocalFailure() const
{
  return m_below4 > 20 || m_below3 > 10 || m_below2 > 3 || m_below1 > 0;
}

float DynamicSanitizer::sanitizingStrength() const
{
  return isLocalFailure() ? m_minScore : m_channelStrength;
}

int DynamicSanitizer::countBelow(int tenths) const
{
  switch (tenths) {
  case 5: return m_below5;
  case 4: return m_below4;
  case 3: return m_below3;
  case 2: return m_below2;
  case 1: return m_below1;
  default: return 0;
  }
}

void DynamicSanitizer::writeSet(const int32_t* set, int* out, bool reorder) const
{
  if (!out)
    return;
  for (int i = 0; i < kCurveSetSize; ++i)
    out[i] = reorder ? set[lmvai::kDynamicTo[i]] : set[i];
}

// Blends every set with the identity, s parts curve to 1 - s parts identity, using one s for the
// global and all local sets. With s equal to the lowest score the steepest measured fall becomes
// flat: a slope of -2.0 scores 1/3, and -2/3 + 2/3 = 0. At a strength of 0.45 or more the outputs
// are left untouched.
void DynamicSanitizer::fillWithSanitizedCurves(int* globalOut, int* localOut, bool reorder)
{
  const float t = sanitizingStrength();
  if (static_cast<double>(t) >= 0.45)
    return;
  // Only a channel strength can reach the stretch below, since a local failure implies a score
  // under 0.4. A strength of 0.42 becomes 0.64.
  double s = t;
  // Scores just above 0.4 are stretched onto 0.4 .. 1.0 so that mild faults are tempered mildly.
  if (static_cast<double>(t) > 0.4)
    s = 0.4 + (static_cast<double>(t) - 0.4) * 0.6 / 0.05;
  if (s >= 1.0)
    return;
  const float sf = static_cast<float>(s);
  const float c = static_cast<float>((1.0 - s) * kFixedOne);
  auto temper = [&](const int32_t* source, int* out) {
    std::memcpy(m_scratch, source, sizeof(int32_t) * kCurveSetSize);
    for (int p = 0; p < kPoints; ++p) {
      for (int ch = 0; ch < 3; ++ch) {
        const int i = slopeIndex(p, ch);
        const float slope = static_cast<float>(m_scratch[i]) * sf + c;
        const float intercept = static_cast<float>(m_scratch[i + 1]) * sf;
        m_scratch[i] = lmvai::truncateToInt(slope);
        // The last segment must end at 1.0: its intercept follows the untruncated slope.
        m_scratch[i + 1] = p == kLastPoint ? lmvai::truncateToInt(static_cast<float>(kFixedOne) - slope)
                                           : lmvai::truncateToInt(intercept);
      }
    }
    writeSet(m_scratch, out, reorder);
  };
  temper(m_global, globalOut);
  for (int s2 = 0; s2 < kLocalSetCount; ++s2)
    temper(m_local + s2 * kCurveSetSize, localOut ? localOut + s2 * kCurveSetSize : nullptr);
}

// Gives all three channels of a point the same line, built from the two channels that are not the
// outlier, so the curves no longer shift colour. Without an outlier nothing is written.
void DynamicSanitizer::fillWithSanitizedCurvesOutlierChannel(int* globalOut, int* localOut,
                                                             bool reorder)
{
  if (m_outlierChannel < 0)
    return;
  const int a = m_outlierChannel == 0 ? 1 : 0;
  const int b = m_outlierChannel == 2 ? 1 : 2;
  auto neutral = [&](const int32_t* source, int* out) {
    std::memcpy(m_scratch, source, sizeof(int32_t) * kCurveSetSize);
    for (int p = 0; p < kPoints; ++p) {
      const int32_t* pt = source + 6 * p;
      // One fifth of the other channels' mean line plus four fifths of the identity
      // (52,020 = 0.8 × 65,025).
      const float meanSlope = static_cast<float>(
          lmvai::truncateToInt((static_cast<float>(int64_t(pt[2 * a]) + pt[2 * b])) / 2.0f));
      const int32_t slope = lmvai::truncateToInt(meanSlope * 0.2f + 52020.0f);
      // The factors make a tenth of the two intercepts' sum, which is a fifth of their mean; the
      // identity's intercept is 0 and adds nothing.
      const int32_t intercept = lmvai::truncateToInt(
          static_cast<float>(int64_t(pt[2 * a + 1]) + pt[2 * b + 1]) * 0.2f * 0.5f);
      for (int ch = 0; ch < 3; ++ch) {
        m_scratch[slopeIndex(p, ch)] = slope;
        m_scratch[slopeIndex(p, ch) + 1] = intercept;
      }
    }
    writeSet(m_scratch, out, reorder);
  };
  neutral(m_global, globalOut);
  for (int s = 0; s < kLocalSetCount; ++s)
    neutral(m_local + s * kCurveSetSize, localOut ? localOut + s * kCurveSetSize : nullptr);
}

void DynamicSanitizer::printStats(const char* name) const
{
  // A null name prints as an empty field, and a long one is cut to 99 characters.
  char buffer[100] = {0};
  if (name)
    std::snprintf(buffer, sizeof buffer, "%s", name);
  std::printf("%s,%d,%.2f,%d,%d,%d,%d,%d\n", buffer, isLocalFailure() ? 1 : 0,
              static_cast<double>(m_minScore), m_below5, m_below4, m_below3, m_below2, m_below1);
}
