// The order of the dynamic model's curve values, shared by the AI library (which checks and
// tempers the curves), the engine and the platform's precalculation (which reorder them before
// the dynamic-range stage reads them). There is exactly one table; every reader takes it from here.
//
// Curve order: a set of 54 int32 is 9 points x 3 channels (red, green, blue) x (slope, intercept);
// value 6p + 2c is the slope and 6p + 2c + 1 the intercept of channel c at point p. This is the
// order the dynamic-range stage reads.
//
// Output order: the dynamic models emit their global set as a [*, 9, 3, 2] tensor and each local
// cell as 54 values with the same point, channel, pair nesting. Read row-major, that IS curve
// order, so kDynamicFrom is the identity. It stays a table so that a model family with another
// output order changes this data and nothing else.
#ifndef LUMIVO_LMVDYNAMICORDER_H
#define LUMIVO_LMVDYNAMICORDER_H

#include <cstdint>

namespace lmvdynamic {

constexpr int kCurveSetSize = 54;

// Curve value i = output value kDynamicFrom[i].
inline constexpr int32_t kDynamicFrom[kCurveSetSize] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};

struct Table {
  int32_t v[kCurveSetSize];
};

constexpr Table inverseOf(const int32_t (&from)[kCurveSetSize])
{
  Table to{};
  for (int i = 0; i < kCurveSetSize; ++i)
    to.v[from[i]] = i;
  return to;
}

constexpr bool isPermutation(const int32_t (&from)[kCurveSetSize])
{
  bool seen[kCurveSetSize] = {};
  for (int i = 0; i < kCurveSetSize; ++i) {
    if (from[i] < 0 || from[i] >= kCurveSetSize || seen[from[i]])
      return false;
    seen[from[i]] = true;
  }
  return true;
}
static_assert(isPermutation(kDynamicFrom), "kDynamicFrom must name every output value once");

// Output value i = curve value kDynamicTo[i]: the inverse of kDynamicFrom.
inline constexpr Table kDynamicToTable = inverseOf(kDynamicFrom);
inline constexpr const int32_t (&kDynamicTo)[kCurveSetSize] = kDynamicToTable.v;

} // namespace lmvdynamic

#endif
